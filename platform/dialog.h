// The modal dialog: a top-level window made from a dialog template of the program, initialised
// by OnInitDialog before it is first shown, centred on the screen, and run until EndDialog.
#pragma once

#include "platform/app.h"
#include "platform/window.h"

#include <cstdint>

#ifndef _WIN32
#define IDOK 1
#define IDCANCEL 2

#define DS_SETFONT 0x00000040u
#define WS_EX_APPWINDOW 0x00040000u

#define WM_SETICON 0x0080u
#define WM_ICONERASEBKGND 0x0027u
#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12

// A dialog template as the program's resources hold it: position and size in dialog units.
struct XDialogTemplate {
    UINT nId;
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;
    LPCSTR pszFaceName;
    short nPointSize;
};

// The templates of the program, defined with its resources; null for an unknown id.
const XDialogTemplate* XFindDialogTemplate(UINT nId);

struct XPaintContext;
typedef XPaintContext* HDC;

int GetSystemMetrics(int nIndex);
BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon);
#endif

// Drawing on a window while it paints (on Windows, BeginPaint and EndPaint around the object's
// life).
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }
    HDC m_hDC;
#ifdef _WIN32
    PAINTSTRUCT m_ps;
#endif

  private:
    CWnd* m_pWnd;
};

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Makes the window from the template, hidden; runs OnInitDialog; unless the dialog was
    // ended meanwhile, centres and shows it and runs until EndDialog. The window is destroyed
    // before it returns. -1 when no window could be made.
    virtual std::intptr_t DoModal();
    virtual BOOL OnInitDialog();
    // Ends the modal run with that result once the current event has been handled; the caller
    // goes on with its own code.
    void EndDialog(int nResult);
    // The framework's defaults: Enter or OK ends with IDOK; Escape, the window manager's close
    // request and the termination signals with IDCANCEL.
    virtual void OnOK();
    virtual void OnCancel();

    // The window's icon for the task bar and the task switcher.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;
    // WM_ICONERASEBKGND and WM_SETICON are what the launcher sends; others are ignored.
    std::intptr_t SendMessage(UINT message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // The message map of a dialog; the defaults do nothing (the window system paints).
    virtual void OnPaint();
    virtual HCURSOR OnQueryDragIcon();

    // The result given to EndDialog; valid once it was called.
    int m_nModalResult;
    BOOL m_bEnded;

  protected:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    HICON m_hBigIcon;

  private:
    // Lets the modal run see that EndDialog was called; the back end's own.
    void WakeModalLoop();

    void* m_pLoop; // the modal run's main loop, while it runs
};
