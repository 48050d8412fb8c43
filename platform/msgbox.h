// Message boxes: modal, with the caption, text, icon and single OK button that the caller names.
#pragma once

#include "platform/types.h"

#ifndef _WIN32
#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_ICONMASK 0x000000F0u
#define IDOK 1

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Who shows the box. The default writes "caption: text" to stderr, for programs without a
// display such as the packing tool; the launcher installs the GTK dialog, tests a recorder.
typedef int (*XMessageBoxHandler)(HWND hWnd, const char* pszText, const char* pszCaption,
                                  UINT uType);
// Returns the handler it replaces; null restores the default.
XMessageBoxHandler XSetMessageBoxHandler(XMessageBoxHandler pfnHandler);

// The window that owns a box the layer shows on the launcher's behalf (the active top-level
// window, else a shown one), as Windows gives it; null where there is none, as in the packing
// tool. The window side of the layer says which window that is.
HWND GetActiveWindow();
typedef HWND (*XActiveWindowFinder)();
void XSetActiveWindowFinder(XActiveWindowFinder pfnFinder);
#endif
