// The application's start and its icons on Win32.
#include "platform/app.h"
#include "platform/appname.h"
#include "platform/win32/winstate.h"

int XRunApplication() {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    XNameApplication(*pApp);
    pApp->InitInstance();
    return 0;
}

// At the standard icon size, as the system's LoadIcon gives it; shared, never destroyed.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIcon(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nIDResource));
}
