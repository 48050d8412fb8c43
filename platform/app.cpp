// The application object as both back ends have it: the one instance, its name and the
// framework's defaults. LoadIcon and the program's run are the back ends' own.
#include "platform/app.h"
#include "platform/appname.h"
#include "platform/resources.h"

#include <string>

namespace {

CWinApp* g_pApp = nullptr;
std::string g_strAppName;

// Where the module file's name may end its folder, and how long a name is read: Windows takes
// either slash and a drive's colon, within its path limit.
#ifdef _WIN32
const char kFolderEnds[] = "\\/:";
const DWORD kPathCapacity = MAX_PATH;
#else
const char kFolderEnds[] = "/";
const DWORD kPathCapacity = 4096;
#endif

// The program file's name without its folder and extension: the name of an application that
// was given none.
std::string NameProgramFile() {
    char szPath[kPathCapacity];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath)
        return "setup";
    std::string strName(szPath, n);
    const std::size_t nSlash = strName.find_last_of(kFolderEnds);
    if (nSlash != std::string::npos)
        strName.erase(0, nSlash + 1);
    const std::size_t nDot = strName.find_last_of('.');
    if (nDot != std::string::npos && nDot > 0)
        strName.erase(nDot);
    return strName;
}

} // namespace

void XNameApplication(CWinApp& app) {
    if (g_strAppName.empty())
        g_strAppName = NameProgramFile();
    app.m_pszAppName = g_strAppName.c_str();
}

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pMainWnd(nullptr), m_pszAppName(nullptr) {
    if (lpszAppName != nullptr)
        g_strAppName = lpszAppName;
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() {
    return FALSE;
}

// Controls are three-dimensional on every Windows since 4.0, and look the same either way on
// the other windows.
BOOL CWinApp::Enable3dControlsStatic() {
    return TRUE;
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_pApp;
}

// The view sets up what its control needs itself when it first creates it.
void AfxEnableControlContainer() {}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONWARNING;
    const char* pszCaption = g_pApp != nullptr && g_pApp->m_pszAppName ? g_pApp->m_pszAppName : "";
    return MessageBoxA(nullptr, lpszText, pszCaption, nType);
}
