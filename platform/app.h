// The application object and the program's entry: the layer's main creates the display
// connection and calls InitInstance of the one application object; the process ends when it
// returns.
#pragma once

#include "platform/msgbox.h"
#include "platform/window.h"

#ifndef _WIN32
struct XIcon;
typedef XIcon* HICON;
typedef HICON HCURSOR;

#define ID_HELP 0xE146u
#else
// The framework's standard Help command; Win32 itself has no such id.
#define ID_HELP 0xE146u
#endif

class CWinApp {
  public:
    // Without a name the application is named after its program file, without the extension.
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Loads an icon of the program's resources ("ICON" with that id) at the standard icon size;
    // null when there is none.
    HICON LoadIcon(UINT nIDResource) const;
    // Nothing to do on this platform: controls look the same either way.
    BOOL Enable3dControlsStatic();
    // The framework's Help command; the launcher has no help file, so it does nothing.
    void OnHelp();

    CWnd* m_pMainWnd;
    LPCSTR m_pszAppName;
};

CWinApp* AfxGetApp();

#ifndef _WIN32
// Linux only: what the program does with its arguments before the window side starts, with no
// display needed. Returns the exit status, or -1 when the arguments ask for the launcher as it
// always runs (none, or none that the handler knows). Set once, by a static object of the
// program; without one the arguments are ignored.
typedef int (*XCommandLineHandler)(int argc, char** argv);
void XSetCommandLineHandler(XCommandLineHandler pfnHandler);
#endif
// Lets windows host the browser control; the layer needs nothing for it.
void AfxEnableControlContainer();
// A message box with the application's name as caption; without an icon in nType, the
// warning icon.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
