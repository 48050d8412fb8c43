// The import slots of the resource calls, of MessageBoxA, of the runtime's _spawnvpe and of
// ShellExecuteExA, defined in the test program so that the linker takes them instead of the
// import libraries'. Each forwards to the real function unless a test has put its own resources,
// box handler or hook in place.
#include "hooks.h"

#include <cstdio>
#include <string.h>
#include <vector>

// The symbol of a function's import slot, as the compiler names it for a call through dllimport.
#if defined(__i386__)
#define VELMORA_IMPORT_SLOT(name, argbytes) "__imp__" #name "@" #argbytes
#define VELMORA_CDECL_IMPORT_SLOT(name) "__imp__" #name
#else
// Without stdcall decoration the argument size plays no part: FindResourceA gives
// __imp_FindResourceA here, but __imp__FindResourceA@12 on i386.
#define VELMORA_IMPORT_SLOT(name, argbytes) "__imp_" #name
#define VELMORA_CDECL_IMPORT_SLOT(name) "__imp_" #name
#endif

namespace {

// Keeps a table of in-memory resources and replaceable handlers behind the import slots. A lookup
// in the own module yields the address of a table entry, and that address then serves as the
// resource handle and as the loaded handle, so the size and lock calls recognise it by comparing
// addresses. Handles of real resources match no entry and go on to kernel32. The XUse and XSet
// functions at the end switch the table and the handlers while the program runs.
struct XFakeResource {
    const char* pszType;
    int nId;
    const void* pData;
    DWORD cbData;
};

// Kept apart from the table because an empty table is also a valid choice: with the flag set and
// no entries, each lookup in the own module finds nothing.
bool g_bFakeResources = false;
std::vector<XFakeResource> g_resources;

// Compares addresses only and reads nothing through p, so a real handle can be passed in. The flag
// is not consulted; clearing the table is what ends recognition.
bool IsFake(const void* p) {
    for (const XFakeResource& r : g_resources)
        if (p == &r)
            return true;
    return false;
}

// Null and the handle of the program file both mean the own module; lookups in other modules still
// reach the real function.
bool IsOwnModule(HMODULE hModule) {
    return hModule == nullptr || hModule == GetModuleHandleA(nullptr);
}

template <typename F> F RealFunction(const char* pszDll, const char* pszName) {
    // GetProcAddress takes the address from the DLL itself. A direct call by name would go through
    // the slot defined below and come straight back to the hook.
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA(pszDll), pszName)));
}

typedef HRSRC(WINAPI* PFNFINDRESOURCEA)(HMODULE, LPCSTR, LPCSTR);
typedef HGLOBAL(WINAPI* PFNLOADRESOURCE)(HMODULE, HRSRC);
typedef DWORD(WINAPI* PFNSIZEOFRESOURCE)(HMODULE, HRSRC);
typedef LPVOID(WINAPI* PFNLOCKRESOURCE)(HGLOBAL);
typedef int(WINAPI* PFNMESSAGEBOXA)(HWND, LPCSTR, LPCSTR, UINT);

HRSRC WINAPI HookFindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (!g_bFakeResources || !IsOwnModule(hModule))
        return RealFunction<PFNFINDRESOURCEA>("kernel32.dll", "FindResourceA")(hModule, lpName,
                                                                               lpType);
    // Entries have a numeric name and a textual type, so a lookup by string name or by a numeric
    // type such as RT_RCDATA finds nothing.
    if (!IS_INTRESOURCE(lpName) || IS_INTRESOURCE(lpType) || lpType == nullptr)
        return nullptr;
    // MAKEINTRESOURCE stores the number in the pointer's value: 101 arrives as address 101 and is
    // compared with nId. The first entry that matches wins.
    const int nId = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpName));
    for (XFakeResource& r : g_resources)
        if (r.nId == nId && _stricmp(r.pszType, lpType) == 0)
            return reinterpret_cast<HRSRC>(&r);
    return nullptr;
}

HGLOBAL WINAPI HookLoadResource(HMODULE hModule, HRSRC hResInfo) {
    if (IsFake(hResInfo))
        return reinterpret_cast<HGLOBAL>(hResInfo);
    return RealFunction<PFNLOADRESOURCE>("kernel32.dll", "LoadResource")(hModule, hResInfo);
}

DWORD WINAPI HookSizeofResource(HMODULE hModule, HRSRC hResInfo) {
    if (IsFake(hResInfo))
        return reinterpret_cast<XFakeResource*>(hResInfo)->cbData;
    return RealFunction<PFNSIZEOFRESOURCE>("kernel32.dll", "SizeofResource")(hModule, hResInfo);
}

LPVOID WINAPI HookLockResource(HGLOBAL hResData) {
    // Static, so that its address stays valid after the call returns.
    static const char kEmpty = 0;
    if (IsFake(hResData)) {
        // Like a real empty resource: a valid pointer to no bytes, never null.
        const void* pData = reinterpret_cast<XFakeResource*>(hResData)->pData;
        return const_cast<void*>(pData ? pData : &kEmpty);
    }
    return RealFunction<PFNLOCKRESOURCE>("kernel32.dll", "LockResource")(hResData);
}

int ShowOnStderr(HWND, const char* pszText, const char* pszCaption, UINT) {
    std::fprintf(stderr, "%s: %s\n", pszCaption ? pszCaption : "", pszText ? pszText : "");
    return IDOK;
}

XMessageBoxHandler g_pfnMessageBox = ShowOnStderr;

int WINAPI HookMessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    // Needs no null check, because XSetMessageBoxHandler puts ShowOnStderr in place of null.
    return g_pfnMessageBox(hWnd, lpText, lpCaption, uType);
}

typedef std::intptr_t(__cdecl* PFNSPAWNVPE)(int, const char*, const char* const*,
                                            const char* const*);
typedef BOOL(WINAPI* PFNSHELLEXECUTEEXA)(SHELLEXECUTEINFOA*);

XRuntimeSpawnHook g_pfnSpawnHook = nullptr;
XShellExecuteExHook g_pfnShellExecuteExHook = nullptr;

std::intptr_t __cdecl HookSpawnvpe(int nMode, const char* pszCmdName, const char* const* argv,
                                   const char* const* envp) {
    // Here null is a normal state and means the real function, unlike the message box handler.
    if (g_pfnSpawnHook)
        return g_pfnSpawnHook(nMode, pszCmdName, argv, envp);
    return RealFunction<PFNSPAWNVPE>("msvcrt.dll", "_spawnvpe")(nMode, pszCmdName, argv, envp);
}

BOOL WINAPI HookShellExecuteExA(SHELLEXECUTEINFOA* pInfo) {
    if (g_pfnShellExecuteExHook)
        return g_pfnShellExecuteExHook(pInfo);
    return RealFunction<PFNSHELLEXECUTEEXA>("shell32.dll", "ShellExecuteExA")(pInfo);
}

} // namespace

extern "C" {
// These declarations tie each variable to its slot's symbol before it is defined below. The byte
// counts are four per argument on i386: three arguments make 12. _spawnvpe is cdecl and carries no
// count.
extern PFNFINDRESOURCEA g_pfnImpFindResourceA __asm__(VELMORA_IMPORT_SLOT(FindResourceA, 12));
extern PFNLOADRESOURCE g_pfnImpLoadResource __asm__(VELMORA_IMPORT_SLOT(LoadResource, 8));
extern PFNSIZEOFRESOURCE g_pfnImpSizeofResource __asm__(VELMORA_IMPORT_SLOT(SizeofResource, 8));
extern PFNLOCKRESOURCE g_pfnImpLockResource __asm__(VELMORA_IMPORT_SLOT(LockResource, 4));
extern PFNMESSAGEBOXA g_pfnImpMessageBoxA __asm__(VELMORA_IMPORT_SLOT(MessageBoxA, 16));
extern PFNSPAWNVPE g_pfnImpSpawnvpe __asm__(VELMORA_CDECL_IMPORT_SLOT(_spawnvpe));
extern PFNSHELLEXECUTEEXA g_pfnImpShellExecuteExA __asm__(VELMORA_IMPORT_SLOT(ShellExecuteExA, 4));

// Initialised with constant addresses, so the slots are filled before any constructor of a static
// object runs.
PFNFINDRESOURCEA g_pfnImpFindResourceA = HookFindResourceA;
PFNLOADRESOURCE g_pfnImpLoadResource = HookLoadResource;
PFNSIZEOFRESOURCE g_pfnImpSizeofResource = HookSizeofResource;
PFNLOCKRESOURCE g_pfnImpLockResource = HookLockResource;
PFNMESSAGEBOXA g_pfnImpMessageBoxA = HookMessageBoxA;
PFNSPAWNVPE g_pfnImpSpawnvpe = HookSpawnvpe;
PFNSHELLEXECUTEEXA g_pfnImpShellExecuteExA = HookShellExecuteExA;
}

void XUseModuleResources(const XResourceEntry* pEntries, int nCount, const char*) {
    // Replaces the earlier set instead of adding to it. Handles found before this call point into
    // the old contents and must not be used afterwards.
    g_resources.clear();
    // Only the pointers are copied, so the type strings must stay alive as well as the data.
    for (int i = 0; i < nCount; ++i)
        g_resources.push_back(XFakeResource{pEntries[i].pszType, pEntries[i].nId, pEntries[i].pData,
                                            static_cast<DWORD>(pEntries[i].cbData)});
    g_bFakeResources = true;
}

void XUseOwnExecutable() {
    g_bFakeResources = false;
    g_resources.clear();
}

XMessageBoxHandler XSetMessageBoxHandler(XMessageBoxHandler pfnHandler) {
    XMessageBoxHandler pfnOld = g_pfnMessageBox;
    g_pfnMessageBox = pfnHandler ? pfnHandler : ShowOnStderr;
    return pfnOld;
}

XRuntimeSpawnHook XSetRuntimeSpawn(XRuntimeSpawnHook pfnHook) {
    // A returned null means the real function was in use; passing the returned value back restores
    // the earlier state either way.
    XRuntimeSpawnHook pfnOld = g_pfnSpawnHook;
    g_pfnSpawnHook = pfnHook;
    return pfnOld;
}

XShellExecuteExHook XSetShellExecuteEx(XShellExecuteExHook pfnHook) {
    XShellExecuteExHook pfnOld = g_pfnShellExecuteExHook;
    g_pfnShellExecuteExHook = pfnHook;
    return pfnOld;
}
