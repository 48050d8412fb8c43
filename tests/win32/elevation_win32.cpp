// The runtime's spawn and the shell's start for a program that needs elevation (winsupport.h),
// through the import slots of hooks.cpp.
#include "winsupport.h"

#include <cerrno>
#include <cstdlib>

namespace testsupport {

namespace {

// Stands in for two ways of starting a program: the runtime's spawn, which fails with a chosen
// error, and the shell's start, which records the request and then fails or starts the file with
// CreateProcessA. Both are plain functions without a context argument, so they reach the live
// ElevatingShell through this pointer. Its constructor sets the pointer and installs them; its
// destructor undoes both, so only one object may live at a time.
ElevatingShell* g_pShell = nullptr;

std::intptr_t FailSpawn(int, const char*, const char* const*, const char* const*) {
    _doserrno = g_pShell->dwSpawnError;
    // ERROR_FILE_NOT_FOUND gives ENOENT; any other code, such as 740 for elevation, gives EINVAL,
    // so only _doserrno and the last error tell those apart.
    errno = g_pShell->dwSpawnError == ERROR_FILE_NOT_FOUND ? ENOENT : EINVAL;
    SetLastError(g_pShell->dwSpawnError);
    return -1;
}

std::string Text(const char* psz) {
    return psz ? psz : "(null)";
}

BOOL StartAsTheShellDoes(SHELLEXECUTEINFOA* pInfo) {
    // Recorded before the outcome is chosen, so a refused start is listed too.
    g_pShell->requests.push_back(ShellRequest{pInfo->fMask, pInfo->hwnd, Text(pInfo->lpVerb),
                                              Text(pInfo->lpFile), Text(pInfo->lpParameters),
                                              Text(pInfo->lpDirectory), pInfo->nShow});
    if (g_pShell->dwShellError != 0) {
        SetLastError(g_pShell->dwShellError);
        return FALSE;
    }
    std::string strLine = "\"" + Text(pInfo->lpFile) + "\" " + Text(pInfo->lpParameters);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(pInfo->lpFile, &strLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        pInfo->lpDirectory, &startup, &process))
        return FALSE;
    CloseHandle(process.hThread);
    if (g_pShell->hStarted)
        CloseHandle(g_pShell->hStarted);
    g_pShell->hStarted = nullptr;
    // A second handle, good only for waiting: the caller may close the one it gets in hProcess
    // without ending this one. Only the latest started process is kept.
    DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &g_pShell->hStarted,
                    SYNCHRONIZE, FALSE, 0);
    if (pInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pInfo->hProcess = process.hProcess;
    else
        CloseHandle(process.hProcess);
    return TRUE;
}

} // namespace

ElevatingShell::ElevatingShell() {
    g_pShell = this;
    XSetRuntimeSpawn(FailSpawn);
    XSetShellExecuteEx(StartAsTheShellDoes);
}

ElevatingShell::~ElevatingShell() {
    XSetRuntimeSpawn(nullptr);
    XSetShellExecuteEx(nullptr);
    if (hStarted)
        CloseHandle(hStarted);
    g_pShell = nullptr;
}

} // namespace testsupport
