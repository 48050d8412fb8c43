// The modal dialog on GTK: a top-level window made from the program's dialog template, run in a
// main loop of its own until EndDialog.
#include "platform/dialog.h"
#include "platform/gtk/appstate.h"
#include "platform/gtk/gtkwindow.h"

#include <algorithm>
#include <gdk/gdkkeysyms.h>

namespace {

// Dialog units of the template's 8-point font at 96 dots per inch: a quarter of the average
// character width (6 pixels) across, an eighth of the character height (13 pixels) down.
int DialogUnitsToPixelsX(int n) {
    return n * 6 / 4;
}
int DialogUnitsToPixelsY(int n) {
    return n * 13 / 8;
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer pData) {
    static_cast<CDialog*>(pData)->OnCancel();
    return TRUE; // the dialog decides; its window goes when the run ends
}

// The window sees keys before the web view inside it, so Escape always reaches the dialog.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* pEvent, gpointer pData) {
    if (pEvent->keyval == GDK_KEY_Escape) {
        static_cast<CDialog*>(pData)->OnCancel();
        return TRUE;
    }
    return FALSE;
}

// A window larger than the work area starts at its top-left corner, as the Windows framework's
// centring clamps it, so that its header and its left side stay on the screen.
int CentredOrigin(int nAreaStart, int nAreaSize, int nSize) {
    return nAreaStart + std::max(0, (nAreaSize - nSize) / 2);
}

void CentreOnScreen(GtkWindow* pWindow, int cx, int cy) {
    GdkDisplay* pDisplay = gtk_widget_get_display(GTK_WIDGET(pWindow));
    GdkMonitor* pMonitor = gdk_display_get_primary_monitor(pDisplay);
    if (!pMonitor)
        pMonitor = gdk_display_get_monitor(pDisplay, 0);
    if (!pMonitor) {
        gtk_window_set_position(pWindow, GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(pMonitor, &area);
    gtk_window_move(pWindow, CentredOrigin(area.x, area.width, cx),
                    CentredOrigin(area.y, area.height, cy));
}

} // namespace

std::intptr_t CDialog::DoModal() {
    if (!XEnsureGtk())
        return -1;
    const XDialogTemplate* pTemplate = XFindDialogTemplate(m_nIDTemplate);
    const DWORD dwStyle = pTemplate ? pTemplate->dwStyle : WS_POPUP;
    const DWORD dwExStyle = pTemplate ? pTemplate->dwExStyle : 0;
    const int x = pTemplate ? DialogUnitsToPixelsX(pTemplate->x) : 0;
    const int y = pTemplate ? DialogUnitsToPixelsY(pTemplate->y) : 0;
    const int cx = pTemplate ? DialogUnitsToPixelsX(pTemplate->cx) : 320;
    const int cy = pTemplate ? DialogUnitsToPixelsY(pTemplate->cy) : 240;
    HWND hParent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    // Hidden until initialised: nothing is on the screen while the payload is unpacked.
    if (!CreateEx(dwExStyle, nullptr, nullptr, (dwStyle & ~WS_VISIBLE) & ~WS_CHILD, x, y, cx, cy,
                  hParent, 0))
        return -1;
    GtkWindow* pWindow = GTK_WINDOW(m_hWnd->pWidget);
    gtk_window_set_resizable(pWindow, FALSE);
    // A window of its own in the task bar and the task switcher.
    gtk_window_set_skip_taskbar_hint(pWindow, FALSE);
    gtk_window_set_type_hint(pWindow, GDK_WINDOW_TYPE_HINT_NORMAL);
    g_signal_connect(m_hWnd->pWidget, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(m_hWnd->pWidget, "key-press-event", G_CALLBACK(OnKeyPress), this);
    if (m_hBigIcon)
        SetIcon(m_hBigIcon, TRUE);

    m_bEnded = FALSE;
    XSetModalDialog(this);
    OnInitDialog();
    if (!m_bEnded && !XTakePendingCancel() && m_hWnd) {
        RECT rect;
        GetClientRect(&rect);
        gtk_widget_set_size_request(m_hWnd->pWidget, rect.right, rect.bottom);
        CentreOnScreen(pWindow, rect.right, rect.bottom);
        if (dwStyle & WS_VISIBLE)
            XShowWhenDrawn(m_hWnd);
        GMainLoop* pLoop = g_main_loop_new(nullptr, FALSE);
        m_pLoop = pLoop;
        if (!m_bEnded)
            g_main_loop_run(pLoop);
        m_pLoop = nullptr;
        g_main_loop_unref(pLoop);
    } else if (!m_bEnded) {
        m_nModalResult = IDCANCEL; // a termination signal came during the initialisation
    }
    XSetModalDialog(nullptr);
    if (m_hWnd) {
        // Off the screen at once: the destroy handlers may wait for the installers.
        gtk_widget_hide(m_hWnd->pWidget);
        gdk_display_flush(gtk_widget_get_display(m_hWnd->pWidget));
        DestroyWindow();
    }
    return m_nModalResult;
}

void CDialog::WakeModalLoop() {
    if (m_pLoop)
        g_main_loop_quit(static_cast<GMainLoop*>(m_pLoop));
}

HICON CDialog::SetIcon(HICON hIcon, BOOL bBigIcon) {
    HICON hOld = m_hBigIcon;
    if (!bBigIcon)
        return nullptr; // the launcher sets only the big one; the window system scales it
    m_hBigIcon = hIcon;
    if (m_hWnd && hIcon)
        gtk_window_set_icon(GTK_WINDOW(m_hWnd->pWidget), XGetIconPixbuf(hIcon));
    return hOld;
}

BOOL CDialog::IsIconic() const {
    if (!m_hWnd)
        return FALSE;
    GdkWindow* pWindow = gtk_widget_get_window(m_hWnd->pWidget);
    return pWindow && (gdk_window_get_state(pWindow) & GDK_WINDOW_STATE_ICONIFIED) ? TRUE : FALSE;
}

std::intptr_t CDialog::SendMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_SETICON)
        return reinterpret_cast<std::intptr_t>(
            SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG ? TRUE : FALSE));
    return 0; // WM_ICONERASEBKGND: the window system draws a minimised window's icon itself
}

void CDialog::OnPaint() {}

// A minimised window is drawn by the window manager from the window's icon, so the layer never
// asks the program to paint it; these exist for the program's painting code.
int GetSystemMetrics(int nIndex) {
    return nIndex == SM_CXICON || nIndex == SM_CYICON ? 32 : 0;
}

BOOL DrawIcon(HDC hDC, int, int, HICON hIcon) {
    return hDC && hIcon ? TRUE : FALSE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(nullptr), m_pWnd(pWnd) {}

CPaintDC::~CPaintDC() = default;
