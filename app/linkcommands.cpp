/*
 * Turns clicks on the menu's links into actions. HandleLinkCommand reduces the URL to a short
 * command name, compares it with the known names and starts the installer, opens a document or
 * ends the dialog. Paths are built by appending directly to g_strUnpackDir, which must therefore
 * end in a separator.
 */
#include "app/linkcommands.h"

#include "app/setupdlg.h"
#include "base/xstring.h"
#include "payload/resunpacker.h"
#include "platform/crt.h"
#include "platform/cstring.h"
#include "platform/shell.h"

namespace {

// Starts setup.exe from the unpack folder, in that folder, without waiting for it.
void StartInstaller(const char* pszArgs) {
    // The child inherits the working directory, so it is changed before the spawn;
    // HandleLinkCommand puts the old one back.
    _chdir(g_strUnpackDir);
    CXString strProgram = g_strUnpackDir + "setup.exe";
    SpawnProgram(strProgram, pszArgs, _P_NOWAIT);
}

void OpenDocument(const char* pszRelativePath) {
    CXString strPath = g_strUnpackDir + pszRelativePath;
    ShellOpen(strPath);
}

} // namespace

int HandleLinkCommand(XBrowserCallback* pSlot) {
    const char* pszUrl = pSlot->m_pszArg;
    if (_strnicmp(pszUrl, "mailto:", 7) == 0)
        pSlot->m_bResult = TRUE;

    // The forms about:blank/a1, about:/a1 and a1 all reduce to a1.
    const char* pszCommand = pszUrl;
    if (_strnicmp(pszUrl, "about:blank/", 12) == 0)
        pszCommand = pszUrl + 12;
    else if (_strnicmp(pszUrl, "about:/", 7) == 0)
        pszCommand = pszUrl + 7;

    // Ending the dialog does not stop this handler: the working directory is restored below.
    if (_stricmp(pszCommand, "exit") == 0)
        static_cast<CSetupDlg*>(pSlot->m_pContext)->EndDialog(0);

    char szSavedDir[260] = "";
    const bool bSaved = _getcwd(szSavedDir, sizeof szSavedDir) != nullptr;

    if (_stricmp(pszCommand, "a1") == 0)
        StartInstaller(g_bRomanian ? "main.xnq -server" : "main.xnq -server lang=en");
    if (_stricmp(pszCommand, "a2") == 0)
        StartInstaller(g_bRomanian ? "main.xnq -client localhost 2200"
                                   : "main.xnq -client localhost 2200 lang=en");
    if (_stricmp(pszCommand, "p1") == 0)
        OpenDocument(g_bRomanian ? "doc\\Velmora - Prezentare.pdf"
                                 : "doc_en\\Velmora - Product info.pdf");
    if (_stricmp(pszCommand, "p2") == 0)
        OpenDocument(g_bRomanian ? "doc\\Velmora - Ghid de Instalare.pdf"
                                 : "doc_en\\Velmora - Install guide.pdf");

    // An unsaved directory cannot be restored; changing to an empty name would be a guess.
    return bSaved ? _chdir(szSavedDir) : -1;
}

bool ShellOpen(const char* pszPath) {
    HINSTANCE hResult = ShellExecuteA(nullptr, "open", pszPath, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32 and errors as smaller ones.
    return reinterpret_cast<INT_PTR>(hResult) > 32;
}

int SpawnProgram(const char* pszProgram, const char* pszArgs, int nMode) {
    CString strCommandLine;
    // The quotes keep a program path with spaces in one piece. The pointer in argv stays valid
    // because strCommandLine lives until the call returns.
    strCommandLine.Format("\"%s\" %s", pszProgram, pszArgs);
    const char* const argv[] = {strCommandLine, nullptr};
    return static_cast<int>(_spawnvpe(nMode, pszProgram, argv, nullptr));
}
