// The runtime's start of a program on Windows, and the wait for the installers so started.
//
// The launcher runs with the user's own token (its manifest says so), so an installer that needs
// elevation cannot be started by the runtime's spawn: CreateProcess refuses it with
// ERROR_ELEVATION_REQUIRED. The shell starts it then, and Windows asks the user. The program so
// started cannot inherit the folder's lock; the launcher keeps holding it, and its cleanup waits
// for that program as for the others.
#include "platform/crt.h"
#include "platform/win32/heldfolder.h"
#include "platform/win32/ownedhandle.h"

#include <windows.h>

#include <process.h>
#include <shellapi.h>

#include <cerrno>
#include <string>
#include <vector>

// What CreateProcess reports for a program that needs elevation; mingw-w64's headers lack it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

// The runtime's own call from here on.
#undef _spawnvpe

namespace {

// The programs started without waiting, for XWaitForStartedPrograms.
std::vector<XOwnedHandle> g_started;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments of the command line that the runtime makes of argv (its entries joined with
// spaces): what follows the program name, which is read as Windows reads it (up to the closing
// quote when it starts with one, else up to the first blank), and the blanks after it. Their
// quoting stays as it is.
std::string ArgumentsOf(const char* const* argv) {
    std::string strLine;
    for (const char* const* p = argv; p && *p; ++p)
        strLine += (p == argv ? "" : " ") + std::string(*p);
    std::size_t n = 0;
    if (!strLine.empty() && strLine[0] == '"') {
        n = strLine.find('"', 1);
        n = n == std::string::npos ? strLine.size() : n + 1;
    } else {
        while (n < strLine.size() && !IsBlank(strLine[n]))
            ++n;
    }
    while (n < strLine.size() && IsBlank(strLine[n]))
        ++n;
    return strLine.substr(n);
}

BOOL CALLBACK NoteShownTopLevel(HWND hWnd, LPARAM lParam) {
    if (!IsWindowVisible(hWnd) || GetWindow(hWnd, GW_OWNER) != nullptr)
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

// The launcher's window, which owns what Windows asks on its behalf: the active one, or, while
// another program has the focus, the shown top-level window of this thread.
HWND FindOwnerWindow() {
    HWND hWnd = GetActiveWindow();
    // FALSE from the enumeration only says that the callback stopped it at the window found.
    if (hWnd == nullptr)
        EnumThreadWindows(GetCurrentThreadId(), NoteShownTopLevel, reinterpret_cast<LPARAM>(&hWnd));
    return hWnd;
}

// A program that cannot be started at all is said so; one that starts and then fails is its own
// business.
void ShowCannotStart(HWND hOwner, const char* pszCmdName) {
    const std::string strText = std::string("Cannot start ") + XPathAsShown(pszCmdName);
    // The one answer is OK; a box that cannot be shown leaves the failure to the caller's result.
    MessageBoxA(hOwner, strText.c_str(), "Error", MB_ICONERROR | MB_OK);
}

bool NeedsElevation(std::intptr_t nResult, DWORD dwDosError, DWORD dwLastError) {
    return nResult == -1 &&
           (dwDosError == ERROR_ELEVATION_REQUIRED || dwLastError == ERROR_ELEVATION_REQUIRED);
}

// Starts the program through the shell, as the runtime would have started it: the same file,
// arguments and working folder, with the launcher's window as the owner of what Windows asks. A
// user who declines has answered already; any other failure is reported.
std::intptr_t StartThroughShell(const char* pszCmdName, const char* const* argv) {
    char szFolder[MAX_PATH];
    const DWORD nFolder = GetCurrentDirectoryA(sizeof szFolder, szFolder);
    const std::string strArguments = ArgumentsOf(argv);
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = FindOwnerWindow();
    info.lpVerb = "open";
    info.lpFile = pszCmdName;
    info.lpParameters = strArguments.c_str();
    info.lpDirectory = nFolder > 0 && nFolder < sizeof szFolder ? szFolder : nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExA(&info)) {
        if (info.hProcess)
            g_started.emplace_back(info.hProcess);
        return reinterpret_cast<std::intptr_t>(info.hProcess);
    }
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_CANCELLED)
        ShowCannotStart(info.hwnd, pszCmdName);
    SetLastError(dwError);
    errno = EACCES;
    return -1;
}

} // namespace

std::intptr_t XSpawnProgram(int nMode, const char* pszCmdName, const char* const* argv,
                            const char* const* envp) {
    XPassHeldFolderLocks(true);
    _doserrno = ERROR_SUCCESS;
    SetLastError(ERROR_SUCCESS);
    const std::intptr_t nResult = _spawnvpe(nMode, pszCmdName, argv, envp);
    const int nError = errno;
    const DWORD dwDosError = _doserrno, dwLastError = GetLastError();
    XPassHeldFolderLocks(false);
    // Only the mode that does not wait, as the shell's start does not; the shell gives the
    // program the launcher's environment, which is what the launcher asks for (a null envp).
    if (nMode == _P_NOWAIT && NeedsElevation(nResult, dwDosError, dwLastError))
        return StartThroughShell(pszCmdName, argv);
    // With _P_NOWAIT the runtime hands over the process handle; other modes give no handle.
    if (nMode == _P_NOWAIT && nResult != -1)
        g_started.emplace_back(reinterpret_cast<HANDLE>(nResult));
    if (nMode == _P_NOWAIT && nResult == -1)
        ShowCannotStart(FindOwnerWindow(), pszCmdName);
    errno = nError;
    SetLastError(dwLastError);
    return nResult;
}

void XWaitForStartedPrograms() {
    for (const XOwnedHandle& hProcess : g_started) {
        // Ends when the program has ended, and on WAIT_FAILED too: a handle that cannot be
        // waited on is no program that could still hold the folder's files.
        HANDLE h = hProcess.Get();
        while (MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            // Handles the messages sent to this thread, whatever it returns: sent messages are
            // delivered inside the call. Posted ones wait, as nothing runs them.
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    g_started.clear();
}
