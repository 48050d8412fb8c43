#include "app/setupapp.h"

#include "app/setupdlg.h"

CSetupApp theApp;

CSetupApp::CSetupApp() : CWinApp(nullptr) {}

BOOL CSetupApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    {
        CSetupDlg dlg(nullptr);
        m_pMainWnd = &dlg;
        dlg.DoModal();
        m_pMainWnd = nullptr;
    }
    // FALSE: the framework ends the application instead of running a message loop of its own.
    return FALSE;
}
