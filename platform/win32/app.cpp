// The application object and the program's start on Win32.
#include "platform/app.h"
#include "platform/win32/winstate.h"

#include <string>

namespace {

CWinApp* g_pApp = nullptr;
std::string g_strAppName;

// The program file's name without its folder and extension: the name of an application that
// was given none.
std::string NameProgramFile() {
    char szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath)
        return "setup";
    std::string strName(szPath, n);
    const std::size_t nSlash = strName.find_last_of("\\/:");
    if (nSlash != std::string::npos)
        strName.erase(0, nSlash + 1);
    const std::size_t nDot = strName.find_last_of('.');
    if (nDot != std::string::npos && nDot > 0)
        strName.erase(nDot);
    return strName;
}

} // namespace

int XRunApplication() {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    if (g_strAppName.empty())
        g_strAppName = NameProgramFile();
    pApp->m_pszAppName = g_strAppName.c_str();
    pApp->InitInstance();
    return 0;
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

// At the standard icon size, as the system's LoadIcon gives it; shared, never destroyed.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIcon(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nIDResource));
}

BOOL CWinApp::Enable3dControlsStatic() {
    return TRUE; // controls are three-dimensional on every Windows since 4.0
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_pApp;
}

// The view initialises OLE itself when it first creates the browser control.
void AfxEnableControlContainer() {}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONWARNING;
    const char* pszCaption = g_pApp != nullptr && g_pApp->m_pszAppName ? g_pApp->m_pszAppName : "";
    return MessageBoxA(nullptr, lpszText, pszCaption, nType);
}
