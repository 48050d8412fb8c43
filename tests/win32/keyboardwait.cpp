// For the end-to-end scripts under Wine (wine-e2e.sh): waits until the window behind an X window
// has the keyboard. A key pressed on an X window goes to the keyboard focus of the thread that
// owns the window; while that thread has neither the focus nor an active window (another
// launcher was active, and the activation that its closing passed on has not been taken yet),
// Wine drops the key.
//
//   keyboardwait XWINDOW SECONDS
//
// Has the keyboard: the window is the foreground window and the active window of its thread,
// and that thread's focus lies in it. Exit status 0 then; 1 when SECONDS passed first (what was
// seen goes to standard error); 2 for wrong arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Where Wine's X11 driver keeps a top-level window's X window.
const char kXWindowProperty[] = "__wine_x11_whole_window";

struct XSearch {
    ULONG_PTR xWindow;
    HWND hWnd;
};

BOOL CALLBACK FindByXWindow(HWND hWnd, LPARAM lParam) {
    XSearch* pSearch = reinterpret_cast<XSearch*>(lParam);
    if (reinterpret_cast<ULONG_PTR>(GetPropA(hWnd, kXWindowProperty)) != pSearch->xWindow)
        return TRUE;
    pSearch->hWnd = hWnd;
    return FALSE;
}

HWND WindowOfX(ULONG_PTR xWindow) {
    XSearch search = {xWindow, nullptr};
    EnumWindows(FindByXWindow, reinterpret_cast<LPARAM>(&search));
    return search.hWnd;
}

struct XKeyboardState {
    HWND hWnd = nullptr;
    HWND hForeground = nullptr;
    HWND hActive = nullptr;
    HWND hFocus = nullptr;

    bool HasKeyboard() const {
        return hWnd != nullptr && hForeground == hWnd && hActive == hWnd && hFocus != nullptr &&
               (hFocus == hWnd || IsChild(hWnd, hFocus));
    }
};

XKeyboardState ReadState(ULONG_PTR xWindow) {
    XKeyboardState state;
    state.hWnd = WindowOfX(xWindow);
    if (state.hWnd == nullptr)
        return state;
    state.hForeground = GetForegroundWindow();
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(state.hWnd, nullptr), &info)) {
        state.hActive = info.hwndActive;
        state.hFocus = info.hwndFocus;
    }
    return state;
}

} // namespace

int main(int argc, char** argv) {
    char* pEnd = nullptr;
    const unsigned long xWindow = argc == 3 ? std::strtoul(argv[1], &pEnd, 0) : 0;
    if (xWindow == 0 || *pEnd != '\0') {
        std::fprintf(stderr, "usage: keyboardwait XWINDOW SECONDS\n");
        return 2;
    }
    const DWORD dwLimit = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) * 1000;
    const DWORD dwStart = GetTickCount();
    for (;;) {
        const XKeyboardState state = ReadState(xWindow);
        if (state.HasKeyboard())
            return 0;
        if (GetTickCount() - dwStart >= dwLimit) {
            std::fprintf(stderr,
                         "X window %#lx: window %p, foreground %p, active %p, focus %p: not the "
                         "keyboard's\n",
                         xWindow, static_cast<void*>(state.hWnd),
                         static_cast<void*>(state.hForeground), static_cast<void*>(state.hActive),
                         static_cast<void*>(state.hFocus));
            return 1;
        }
        Sleep(20);
    }
}
