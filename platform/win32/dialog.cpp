// The modal dialog on Win32: the window is made from the program's dialog template, hidden,
// initialised by OnInitDialog, then centred and shown, and run in a modal loop of the layer's
// own until EndDialog, so that a dialog ended during its initialisation never shows.
#include "platform/dialog.h"
#include "platform/win32/winstate.h"

#include <vector>

namespace {

// Set by the base OnPaint: the dialog's default painting is wanted.
bool g_bDefaultPaint = false;

// The template's style word, in either form of dialog template.
DWORD* TemplateStyle(std::vector<DWORD>& copy) {
    const WORD* pWords = reinterpret_cast<const WORD*>(copy.data());
    const bool bExtended = pWords[0] == 1 && pWords[1] == 0xFFFF;
    // An extended template: version, signature, help id, extended style, then the style.
    return bExtended ? &copy[3] : &copy[0];
}

// A copy of the template, DWORD-aligned as the dialog calls need it; empty when there is none.
std::vector<DWORD> LoadTemplate(UINT nId) {
    HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hRes = FindResourceA(hModule, MAKEINTRESOURCEA(nId), MAKEINTRESOURCEA(5)); // RT_DIALOG
    const void* pData = hRes ? LockResource(LoadResource(hModule, hRes)) : nullptr;
    const DWORD cb = hRes ? SizeofResource(hModule, hRes) : 0;
    std::vector<DWORD> copy;
    if (pData && cb >= 16 && cb <= 0x10000) { // a template is small; anything else is damage
        copy.resize((cb + 3) / 4);
        CopyMemory(copy.data(), pData, cb);
    }
    return copy;
}

// A window whose size or screen cannot be read stays where the template placed it, as it does
// when the move itself fails: it is shown all the same.
void CentreOnScreen(HWND hWnd) {
    RECT rcWindow;
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!GetWindowRect(hWnd, &rcWindow) ||
        !GetMonitorInfoA(MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info))
        return;
    const RECT& rcWork = info.rcWork;
    const int cx = rcWindow.right - rcWindow.left;
    const int cy = rcWindow.bottom - rcWindow.top;
    ::SetWindowPos(hWnd, nullptr, rcWork.left + (rcWork.right - rcWork.left - cx) / 2,
                   rcWork.top + (rcWork.bottom - rcWork.top - cy) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        CDialog* pDialog = reinterpret_cast<CDialog*>(lParam);
        if (!XAttachWindow(hWnd, pDialog))
            return FALSE; // DoModal finds the dialog without its window and lets it go
        return pDialog->OnInitDialog();
    }
    CDialog* pDialog = static_cast<CDialog*>(XWindowFromHandle(hWnd));
    if (pDialog == nullptr)
        return FALSE;
    switch (message) {
    case WM_PAINT:
        g_bDefaultPaint = false;
        pDialog->OnPaint();
        return g_bDefaultPaint ? FALSE : TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(pDialog->OnQueryDragIcon());
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            pDialog->OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            pDialog->OnCancel(); // also Escape and the window's close request
        else
            return FALSE;
        return TRUE;
    default:
        // Handled or not, the dialog's default handling follows for these.
        XDispatchCommon(pDialog, hWnd, message, wParam, lParam);
        return FALSE;
    }
}

void RunModalLoop(CDialog& dialog) {
    while (!dialog.m_bEnded) {
        MSG msg;
        const BOOL bGot = GetMessageA(&msg, nullptr, 0, 0);
        if (bGot == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for whoever runs the outer loop
            dialog.EndDialog(IDCANCEL);
            break;
        }
        if (bGot == -1)
            break;
        if (XPreTranslateMessage(&msg) || IsDialogMessageA(dialog.m_hWnd, &msg))
            continue;
        // What these return says only whether a character was made or what a handler answered.
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

std::intptr_t CDialog::DoModal() {
    std::vector<DWORD> dialogTemplate = LoadTemplate(m_nIDTemplate);
    if (dialogTemplate.empty())
        return -1;
    // Hidden until initialised: nothing is on the screen while the payload is unpacked.
    DWORD* pStyle = TemplateStyle(dialogTemplate);
    const bool bVisible = (*pStyle & WS_VISIBLE) != 0;
    *pStyle &= ~WS_VISIBLE;
    HWND hParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    m_bEnded = FALSE;
    m_nModalResult = -1;
    // WM_INITDIALOG, and with it OnInitDialog, runs before this returns.
    HWND hWnd = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                           reinterpret_cast<LPCDLGTEMPLATEA>(dialogTemplate.data()),
                                           hParent, DialogProc, reinterpret_cast<LPARAM>(this));
    if (hWnd == nullptr)
        return -1;
    if (m_hWnd == nullptr && ::IsWindow(hWnd)) {
        // The window could not be tied to the dialog: as a window that could not be made.
        ::DestroyWindow(hWnd);
        return -1;
    }
    if (!m_bEnded && m_hWnd != nullptr) {
        // The template places the window at its origin and OnInitDialog leaves it there:
        // the centre of the screen is its place.
        CentreOnScreen(m_hWnd);
        // ShowWindow and EnableWindow answer with the window's state before, not with success.
        if (bVisible)
            ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        if (hParent != nullptr)
            EnableWindow(hParent, FALSE);
        m_pLoop = this;
        RunModalLoop(*this);
        m_pLoop = nullptr;
        if (hParent != nullptr)
            EnableWindow(hParent, TRUE);
    }
    if (m_hWnd != nullptr) {
        // Off the screen at once, then gone; a window that will not hide is destroyed all the
        // same, and one that cannot be destroyed is the system's to take with the process.
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::DestroyWindow(m_hWnd);
    }
    return m_nModalResult;
}

void CDialog::WakeModalLoop() {
    // Wakes the loop, which then sees the end. A queue too full to take the message has others
    // waiting, each of which wakes it as well.
    if (m_pLoop != nullptr && m_hWnd != nullptr)
        PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

HICON CDialog::SetIcon(HICON hIcon, BOOL bBigIcon) {
    HICON hOld = nullptr;
    if (m_hWnd != nullptr)
        hOld = reinterpret_cast<HICON>(::SendMessageA(
            m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
    if (bBigIcon)
        m_hBigIcon = hIcon;
    return hOld;
}

BOOL CDialog::IsIconic() const {
    return m_hWnd != nullptr ? ::IsIconic(m_hWnd) : FALSE;
}

std::intptr_t CDialog::SendMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
    return m_hWnd != nullptr ? ::SendMessageA(m_hWnd, message, wParam, lParam) : 0;
}

void CDialog::OnPaint() {
    g_bDefaultPaint = true;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(nullptr), m_ps(), m_pWnd(pWnd) {
    if (m_pWnd != nullptr && m_pWnd->m_hWnd != nullptr)
        m_hDC = BeginPaint(m_pWnd->m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    if (m_hDC != nullptr)
        EndPaint(m_pWnd->m_hWnd, &m_ps); // never fails, as its documentation says
}
