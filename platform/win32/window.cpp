// CWnd on Win32. Each window of the layer knows its object through a window property, so that
// the layer's own window class and the dialogs share one dispatch of the message map; a handle
// that the layer only borrows (the browser control's window) has none and is never destroyed
// by its CWnd.
#include "platform/win32/winstate.h"

namespace {

const char kObjectProperty[] = "VelmoraCWnd";
const char kWindowClass[] = "VelmoraWindow";

LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // A window that cannot know its object is not made: CreateEx fails.
        if (!XAttachWindow(hWnd, static_cast<CWnd*>(pCreate->lpCreateParams)))
            return FALSE;
    }
    CWnd* pWnd = XWindowFromHandle(hWnd);
    if (pWnd != nullptr && XDispatchCommon(pWnd, hWnd, message, wParam, lParam))
        return 0;
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool RegisterWindowClass() {
    static const bool bRegistered = [] {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        // IDC_ARROW; without it the class has no cursor of its own and the pointer keeps the
        // one it had, which costs nothing but looks.
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExA(&wc) != 0;
    }();
    return bRegistered;
}

} // namespace

CWnd* XWindowFromHandle(HWND hWnd) {
    return hWnd != nullptr ? static_cast<CWnd*>(GetPropA(hWnd, kObjectProperty)) : nullptr;
}

bool XAttachWindow(HWND hWnd, CWnd* pWnd) {
    if (!SetPropA(hWnd, kObjectProperty, pWnd))
        return false;
    pWnd->m_hWnd = hWnd;
    return true;
}

// What RemoveProp returns is the object that was there; the property goes with the window in
// any case.
void XDetachWindow(HWND hWnd) {
    RemovePropA(hWnd, kObjectProperty);
}

bool XDispatchCommon(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        pWnd->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return true;
    case WM_DESTROY:
        pWnd->OnDestroy();
        return true;
    case WM_NCDESTROY:
        XDetachWindow(hWnd);
        pWnd->m_hWnd = nullptr;
        pWnd->PostNcDestroy();
        return true;
    default:
        return false;
    }
}

CWnd::CWnd() : m_hWnd(nullptr) {}

CWnd::~CWnd() {
    // The object is going: its window goes without calling its handlers.
    if (m_hWnd != nullptr && XWindowFromHandle(m_hWnd) == this) {
        XDetachWindow(m_hWnd);
        // A window that cannot be destroyed here (another thread's) no longer reaches the object.
        ::DestroyWindow(m_hWnd);
    }
    m_hWnd = nullptr;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR /*lpszClassName*/, LPCSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, UINT nID) {
    if (m_hWnd != nullptr || !RegisterWindowClass())
        return FALSE;
    if ((dwStyle & WS_CHILD) && !::IsWindow(hWndParent))
        return FALSE;
    HMENU hMenuOrId =
        (dwStyle & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)) : nullptr;
    HWND hWnd = CreateWindowExA(dwExStyle, kWindowClass, lpszWindowName ? lpszWindowName : "",
                                dwStyle | WS_CLIPCHILDREN, x, y, nWidth, nHeight, hWndParent,
                                hMenuOrId, GetModuleHandleA(nullptr), this);
    return hWnd != nullptr ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    // WM_DESTROY and WM_NCDESTROY run the handlers and clear m_hWnd.
    return ::DestroyWindow(m_hWnd);
}

DWORD CWnd::GetStyle() const {
    return m_hWnd != nullptr ? static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE)) : 0;
}

UINT CWnd::GetDlgCtrlID() const {
    return m_hWnd != nullptr ? static_cast<UINT>(::GetDlgCtrlID(m_hWnd)) : 0;
}

CWnd* CWnd::GetParent() const {
    return m_hWnd != nullptr ? XWindowFromHandle(::GetParent(m_hWnd)) : nullptr;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
    // The framework's call reports nothing either: a title that cannot be set keeps the old one.
    if (m_hWnd != nullptr)
        ::SetWindowText(m_hWnd, lpszString != nullptr ? lpszString : "");
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    if (m_hWnd == nullptr)
        return FALSE;
    HWND hInsertAfter = pWndInsertAfter != nullptr ? pWndInsertAfter->m_hWnd : nullptr;
    return ::SetWindowPos(m_hWnd, hInsertAfter, x, y, cx, cy, nFlags);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (m_hWnd == nullptr || !::GetClientRect(m_hWnd, lpRect))
        *lpRect = RECT{0, 0, 0, 0};
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    return m_hWnd != nullptr ? ::ShowWindow(m_hWnd, nCmdShow) : FALSE;
}

void CWnd::OnDestroy() {}

void CWnd::OnSize(UINT /*nType*/, int /*cx*/, int /*cy*/) {}

void CWnd::PostNcDestroy() {}
