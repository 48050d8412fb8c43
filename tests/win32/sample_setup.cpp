// setup.exe of the Windows demo payload: a stand-in for the product's installer that shows how it
// was started. With VELMORA_SETUP_RECORD=FILE it appends its command line and working directory
// to FILE and shows nothing, so that tests can read them.
#include <windows.h>

#include <string>

namespace {

std::string ReadWorkingDirectory() {
    char szDir[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(sizeof szDir, szDir);
    return n > 0 && n < sizeof szDir ? std::string(szDir, n) : std::string();
}

// Installers started at once append to the one file: each holds the file's lock from finding its
// end to writing there, so that no record lands on another. The lock is on a byte far past any
// record, so that readers of the file are never kept out.
bool AppendRecord(const char* pszFile, const std::string& strRecord) {
    HANDLE hFile = CreateFileA(pszFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED lock = {};
    lock.OffsetHigh = 0x7FFFFFFF;
    bool bWritten = false;
    if (LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) {
        const LARGE_INTEGER zero = {};
        DWORD cbWritten = 0;
        bWritten = SetFilePointerEx(hFile, zero, nullptr, FILE_END) &&
                   WriteFile(hFile, strRecord.data(), static_cast<DWORD>(strRecord.size()),
                             &cbWritten, nullptr) &&
                   cbWritten == strRecord.size();
        UnlockFileEx(hFile, 0, 1, 0, &lock);
    }
    return CloseHandle(hFile) && bWritten;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::string strText = std::string("command line: ") + GetCommandLineA() +
                                "\r\nworking directory: " + ReadWorkingDirectory() + "\r\n";
    char szRecord[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("VELMORA_SETUP_RECORD", szRecord, sizeof szRecord);
    if (n > 0 && n < sizeof szRecord)
        return AppendRecord(szRecord, strText) ? 0 : 4;
    MessageBoxA(nullptr,
                (strText + "\r\nThe Velmora server or client would be installed now.").c_str(),
                "Velmora Setup", MB_OK | MB_ICONINFORMATION);
    return 0;
}
