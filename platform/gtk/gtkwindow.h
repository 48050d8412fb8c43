// The GTK side of CWnd, for the layer's own window classes and their tests.
#pragma once

#include "platform/window.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

// What HWND points to: one GTK widget per window.
struct XWindowHandle {
    CWnd* pOwner = nullptr;
    // The window: a GtkWindow for a top-level window, else the child's own widget.
    GtkWidget* pWidget = nullptr;
    // Where child windows sit, at their rectangles: a GtkFixed; null when the window takes none.
    GtkWidget* pClient = nullptr;
    XWindowHandle* pParent = nullptr;
    std::vector<XWindowHandle*> children;
    DWORD dwStyle = 0;
    UINT nID = 0;
    std::string strText;
    // The size asked for, and the client size last reported through OnSize (-1: none yet).
    int cxWanted = 0;
    int cyWanted = 0;
    int cxReported = -1;
    int cyReported = -1;
    bool bDestroyDispatched = false;
    // The owner is being destroyed: its handlers are not called any more.
    bool bOwnerGone = false;
    // A top-level window's first showing: the children that still draw their first frame, and
    // while they do, the window is on the screen without a pixel of it (an empty shape).
    int nShowHolds = 0;
    bool bShownBlind = false;
    guint idShowLimit = 0;
};

// Initialises GTK once; false when there is no display.
bool XEnsureGtk();

// The top-level window that has the keyboard, else a shown one; null when none is shown.
HWND XFindActiveTopLevel();

// A child that draws later than GTK does (a web view) holds back the first showing of its
// top-level window until it has drawn, so that the window never shows a blank frame.
// XHoldFirstShow returns the top-level window held, or null when it is shown already.
HWND XHoldFirstShow(HWND hWnd);
void XReleaseFirstShow(HWND hTopLevel);
// Shows a top-level window. While holds remain, it is mapped with an empty shape, so that its
// children draw as on the screen while nothing of it shows, up to a time limit: a child that
// never draws does not keep the window away.
void XShowWhenDrawn(HWND hTopLevel);

// Makes pWidget (new, not yet placed) the window of pWnd: a child of hWndParent at (x, y) of
// its client area, cx by cy. pClient is where the window's own children go, or null. The widget
// is destroyed when this fails.
BOOL XAttachChildWindow(CWnd* pWnd, GtkWidget* pWidget, GtkWidget* pClient, DWORD dwStyle, int x,
                        int y, int cx, int cy, HWND hWndParent, UINT nID);

// A launch context on the default display for the programs the layer starts through GIO (the
// user's default applications): the environment they get is the launcher's as it was started.
GAppLaunchContext* XNewLaunchContext();
