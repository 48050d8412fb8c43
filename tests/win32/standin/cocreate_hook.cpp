// The import slot of CoCreateInstance, defined in the test program (as hooks.cpp does for the
// resource calls), so that the view's creation of the WebBrowser control gets the stand-in while
// every other class goes to the real function.
#include "standin.h"

#include <exdisp.h>

namespace {

#if defined(__i386__)
#define VELMORA_IMPORT_SLOT(name, argbytes) "__imp__" #name "@" #argbytes
#else
#define VELMORA_IMPORT_SLOT(name, argbytes) "__imp_" #name
#endif

typedef HRESULT(WINAPI* PFNCOCREATEINSTANCE)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

HRESULT WINAPI HookCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                    REFIID riid, LPVOID* ppv) {
    if (IsEqualCLSID(rclsid, CLSID_WebBrowser)) {
        standin::Log("call CoCreateInstance WebBrowser");
        const HRESULT hrInjected = standin::InjectedFailure("CoCreateInstance");
        if (FAILED(hrInjected)) {
            standin::Log("  fails as asked");
            if (ppv != nullptr)
                *ppv = nullptr;
            return hrInjected;
        }
        return standin::CreateInstance(pUnkOuter, riid, ppv);
    }
    static const PFNCOCREATEINSTANCE pfnReal = reinterpret_cast<PFNCOCREATEINSTANCE>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("ole32.dll"), "CoCreateInstance")));
    return pfnReal(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

} // namespace

extern "C" {
extern PFNCOCREATEINSTANCE g_pfnImpCoCreateInstance __asm__(VELMORA_IMPORT_SLOT(CoCreateInstance,
                                                                                20));
PFNCOCREATEINSTANCE g_pfnImpCoCreateInstance = HookCoCreateInstance;
}
