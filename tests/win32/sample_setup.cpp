// setup.exe of the Windows demo payload: a stand-in for the product's installer that shows how it
// was started. With VELMORA_SETUP_RECORD=FILE it appends its command line and working directory
// to FILE and shows nothing, so that tests can read them.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string ReadWorkingDirectory() {
    char szDir[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(sizeof szDir, szDir);
    return n > 0 && n < sizeof szDir ? std::string(szDir, n) : std::string();
}

bool AppendRecord(const char* pszFile, const std::string& strRecord) {
    std::FILE* pFile = std::fopen(pszFile, "ab");
    if (pFile == nullptr)
        return false;
    const bool bWritten = std::fwrite(strRecord.data(), strRecord.size(), 1, pFile) == 1;
    return std::fclose(pFile) == 0 && bWritten;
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
