// Test-only stand-ins on Windows for what the Linux layer offers its tests: in-memory resources
// of the own module, and a handler in place of real message boxes; and hooks in the runtime's
// spawn and the shell's start, which a test may make fail as Windows would.
//
// The code under test calls the real FindResourceA, LoadResource, SizeofResource, LockResource,
// MessageBoxA, _spawnvpe (the runtime's, under the layer's own) and ShellExecuteExA. The test
// programs define those functions' import slots themselves (hooks.cpp), so the linker takes these
// instead of the import libraries' and every call passes through here; the launcher itself is
// linked without them.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <cstdint>

// What CreateProcess reports for a program that needs elevation; mingw-w64's headers lack it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

struct XResourceEntry {
    const char* pszType;
    int nId;
    const void* pData;
    std::size_t cbData;
};
// The given resources become the own module's, and only they; the caller keeps the bytes alive.
// The module path is not used on Windows.
void XUseModuleResources(const XResourceEntry* pEntries, int nCount, const char* pszModulePath);
// Back to the program's real resources.
void XUseOwnExecutable();

typedef int (*XMessageBoxHandler)(HWND hWnd, const char* pszText, const char* pszCaption,
                                  UINT uType);
// Returns the handler it replaces; null restores the default, which writes "caption: text" to
// stderr and answers IDOK, so that no box ever waits for a user.
XMessageBoxHandler XSetMessageBoxHandler(XMessageBoxHandler pfnHandler);

// The runtime's _spawnvpe as the layer calls it; null restores the real one.
typedef std::intptr_t (*XRuntimeSpawnHook)(int nMode, const char* pszCmdName,
                                           const char* const* argv, const char* const* envp);
XRuntimeSpawnHook XSetRuntimeSpawn(XRuntimeSpawnHook pfnHook);
// ShellExecuteExA; null restores the real one.
typedef BOOL (*XShellExecuteExHook)(SHELLEXECUTEINFOA* pInfo);
XShellExecuteExHook XSetShellExecuteEx(XShellExecuteExHook pfnHook);
