// Windows of the platform layer: rectangles, styles and CWnd, the base of every window class.
//
// A CWnd owns one native window through m_hWnd. A top-level window's client area is a plain
// surface on which child windows sit at the rectangles they are given, in client coordinates.
// The layer dispatches the window's events to its virtual handlers (the message map): OnSize
// when the client area changes size, OnDestroy when the window goes, first for the window itself,
// then for its children; after that PostNcDestroy, children first. The object outlives its window.
#pragma once

#include "platform/types.h"

#ifndef _WIN32
#include <cstdint>

typedef std::int32_t LONG;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_BORDER 0x00800000u
#define WS_CAPTION 0x00C00000u
#define WS_EX_CLIENTEDGE 0x00000200u

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

#define SW_HIDE 0
#define SW_SHOW 5

#define SIZE_RESTORED 0

// TRUE while the handle names a window that has not been destroyed.
BOOL IsWindow(HWND hWnd);
// Grows a client rectangle to the window rectangle for that style. This layer draws no frames
// inside a window: WS_EX_CLIENTEDGE and WS_BORDER add nothing, so the rectangle stays as it is.
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
#endif

class CWnd {
  public:
    CWnd();
    // Destroys a window that is still there, without calling this object's handlers.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // A top-level window without WS_CHILD (WS_POPUP: without decorations), else a child of
    // hWndParent at (x, y) in its client coordinates. The class name is not used. FALSE when no
    // window could be made, also when there is no display.
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                  int x, int y, int nWidth, int nHeight, HWND hWndParent, UINT nID);
    BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    DWORD GetStyle() const;
    UINT GetDlgCtrlID() const;
    CWnd* GetParent() const;

    // The title of a top-level window; a child keeps the text without showing it.
    void SetWindowText(LPCSTR lpszString);
    // Position in the parent's client coordinates (a top-level window: on the screen) and size.
    // The insert-after window is not used: this layer has no z-order between siblings.
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void GetClientRect(LPRECT lpRect) const;
    BOOL ShowWindow(int nCmdShow);

    // The message map. Defaults do nothing.
    virtual void OnDestroy();
    virtual void OnSize(UINT nType, int cx, int cy);
    virtual void PostNcDestroy();

    HWND m_hWnd;
};
