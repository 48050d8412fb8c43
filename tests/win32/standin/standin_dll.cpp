// The stand-in as an in-process server, for the end-to-end test: registered for the control's
// CLSID in a private Wine prefix, it is what the unchanged launcher gets from CoCreateInstance.
// There navigations complete by themselves, and the script named by VELMORA_STANDIN_SCRIPT runs
// once the first document is complete. The log (VELMORA_STANDIN_LOG) ends with what was left
// alive when the process ended.
#include "standin.h"
#include "standin_internal.h"

namespace {

void ConfigureOnce() {
    static const bool bConfigured = [] {
        standin::SetCompletesByItself(true);
        standin::SetDocumentCompleteHook(standin::StartScript);
        char szPath[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("VELMORA_STANDIN_SCRIPT", szPath, sizeof szPath);
        if (n > 0 && n < sizeof szPath)
            standin::LoadScript(szPath);
        return true;
    }();
    (void)bConfigured;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(hInstance);
        standin::Log("loaded");
    } else if (dwReason == DLL_PROCESS_DETACH) {
        standin::Log("unloaded; " + standin::Summary());
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    ConfigureOnce();
    return standin::GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return standin::HasLiveObjects() ? S_FALSE : S_OK;
}
