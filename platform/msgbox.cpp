/*
 * Two replaceable function pointers stand behind the Windows-style calls, so callers can show a
 * box or ask for its owner window without knowing what displays it.
 */
#include "platform/msgbox.h"

#include <cstdio>

namespace {

int ShowOnStderr(HWND, const char* pszText, const char* pszCaption, UINT) {
    std::fprintf(stderr, "%s: %s\n", pszCaption ? pszCaption : "", pszText ? pszText : "");
    return IDOK;
}

XMessageBoxHandler g_pfnMessageBox = ShowOnStderr;
XActiveWindowFinder g_pfnActiveWindow = nullptr;

} // namespace

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return g_pfnMessageBox(hWnd, lpText, lpCaption, uType);
}

XMessageBoxHandler XSetMessageBoxHandler(XMessageBoxHandler pfnHandler) {
    XMessageBoxHandler pfnOld = g_pfnMessageBox;
    // The pointer is therefore never null, which lets MessageBoxA call it unchecked.
    g_pfnMessageBox = pfnHandler ? pfnHandler : ShowOnStderr;
    return pfnOld;
}

HWND GetActiveWindow() {
    return g_pfnActiveWindow ? g_pfnActiveWindow() : nullptr;
}

void XSetActiveWindowFinder(XActiveWindowFinder pfnFinder) {
    g_pfnActiveWindow = pfnFinder;
}
