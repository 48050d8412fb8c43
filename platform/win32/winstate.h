// What the layer's windows, dialog, view and application share on Win32.
#pragma once

#include "platform/window.h"

// The object of a window of this layer; null for windows of others (the browser control's).
CWnd* XWindowFromHandle(HWND hWnd);
// False when the window cannot take the object (the system is out of room for it): the object
// then stays without a window.
bool XAttachWindow(HWND hWnd, CWnd* pWnd);
void XDetachWindow(HWND hWnd);
// The handlers that every window of the layer shares: WM_SIZE, WM_DESTROY, WM_NCDESTROY. True
// when the message was one of them.
bool XDispatchCommon(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// A modal run's messages go here before the dialog's own keyboard handling: an active browser
// control takes the keys that are its accelerators. True when the message was used up.
bool XPreTranslateMessage(MSG* pMsg);

// Runs the one application object: names it after the program file and calls InitInstance.
int XRunApplication();
