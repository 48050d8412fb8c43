// A second process for the held folder tests: it makes, holds and starts as another launcher
// would, through the same layer.
//
//   lockhelper mkdir FOLDER            exit status: 0, or the errno of _mkdir
//   lockhelper hold FOLDER READY GO    _mkdir, set event READY, wait for event GO, end (no _rmdir)
//   lockhelper spawn FOLDER GO         _mkdir, change into it and start "lockhelper wait GO" with
//                                      _spawnvpe, as the launcher starts its installer, and end at
//                                      once; exit status: the started program's id, 0 if none
//   lockhelper wait GO                 wait for event GO
//   lockhelper sleep MS MARKER         sleep MS milliseconds, then write the file MARKER
#include "platform/crt.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int MakeFolder(const char* pszFolder) {
    errno = 0;
    return _mkdir(pszFolder) == 0 ? 0 : errno;
}

bool WaitForEvent(const char* pszName) {
    HANDLE hEvent = OpenEventA(SYNCHRONIZE, FALSE, pszName);
    if (!hEvent)
        return false;
    const bool bSet = WaitForSingleObject(hEvent, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(hEvent);
    return bSet;
}

bool SetNamedEvent(const char* pszName) {
    HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, pszName);
    const bool bSet = hEvent && SetEvent(hEvent);
    if (hEvent)
        CloseHandle(hEvent);
    return bSet;
}

std::string OwnPath() {
    char szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    return n > 0 && n < sizeof szPath ? std::string(szPath, n) : std::string();
}

} // namespace

int main(int argc, char** argv) {
    const std::string strCommand = argc > 1 ? argv[1] : "";
    if (strCommand == "mkdir" && argc == 3)
        return MakeFolder(argv[2]);
    if (strCommand == "hold" && argc == 5) {
        const int nError = MakeFolder(argv[2]);
        if (nError != 0 && nError != EEXIST)
            return 100 + nError;
        return SetNamedEvent(argv[3]) && WaitForEvent(argv[4]) ? 0 : 99;
    }
    if (strCommand == "spawn" && argc == 4) {
        const int nError = MakeFolder(argv[2]);
        if ((nError != 0 && nError != EEXIST) || _chdir(argv[2]) != 0)
            return 0;
        const std::string strProgram = OwnPath();
        const std::string strLine = "\"" + strProgram + "\" wait " + argv[3];
        const char* const args[] = {strLine.c_str(), nullptr};
        const std::intptr_t hProcess = _spawnvpe(_P_NOWAIT, strProgram.c_str(), args, nullptr);
        return hProcess == -1 ? 0
                              : static_cast<int>(GetProcessId(reinterpret_cast<HANDLE>(hProcess)));
    }
    if (strCommand == "wait" && argc == 3)
        return WaitForEvent(argv[2]) ? 0 : 99;
    if (strCommand == "sleep" && argc == 4) {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        HANDLE hFile = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (hFile == INVALID_HANDLE_VALUE)
            return 98;
        CloseHandle(hFile);
        return 0;
    }
    return 97;
}
