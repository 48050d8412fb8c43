// CWnd on GTK 3. A top-level window is a GtkWindow whose only child, a GtkFixed, is the client
// area; a child window is a widget placed on its parent's GtkFixed at its rectangle. The layer
// keeps its own tree of windows so that destruction runs in the platform's order whatever order
// GTK tears the widgets down in.
#include "platform/gtk/a11ybridge.h"
#include "platform/gtk/glcache.h"
#include "platform/gtk/gtkwindow.h"

#include <X11/extensions/shape.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <gdk/gdkx.h>
#include <unordered_set>

namespace {

std::unordered_set<XWindowHandle*>& LiveWindows() {
    static std::unordered_set<XWindowHandle*> windows;
    return windows;
}

bool IsTopLevel(const XWindowHandle* h) {
    return GTK_IS_WINDOW(h->pWidget);
}

// OnDestroy for the window, then for its children: the parent's handler still sees them.
void DispatchDestroy(XWindowHandle* h) {
    if (h->bDestroyDispatched)
        return;
    h->bDestroyDispatched = true;
    if (h->pOwner != nullptr && !h->bOwnerGone)
        h->pOwner->OnDestroy();
    const std::vector<XWindowHandle*> children = h->children;
    for (XWindowHandle* pChild : children)
        DispatchDestroy(pChild);
}

// How long a window waits for its children's first frame, at most. The launcher's page draws
// in a few hundred milliseconds; one that does not draw at all still gets its window.
const guint kShowLimitMs = 2500;

// The shape is set on the X window behind GDK's back: a shape that GDK knows of clips GTK's
// painting too, and a window that never paints keeps the web view from drawing its frames.
bool SetEmptyShape(GtkWidget* pWindow, bool bEmpty) {
    GdkWindow* pGdkWindow = gtk_widget_get_window(pWindow);
    if (pGdkWindow == nullptr || !GDK_IS_X11_WINDOW(pGdkWindow))
        return false;
    Display* pDisplay = GDK_WINDOW_XDISPLAY(pGdkWindow);
    const Window xid = GDK_WINDOW_XID(pGdkWindow);
    int nEventBase = 0, nErrorBase = 0;
    if (!XShapeQueryExtension(pDisplay, &nEventBase, &nErrorBase))
        return false;
    if (bEmpty) {
        // No background of the server's either: where the window comes into view it shows
        // what was there until GTK paints, never a plain colour.
        XSetWindowBackgroundPixmap(pDisplay, xid, None);
        XShapeCombineRectangles(pDisplay, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        XShapeCombineMask(pDisplay, xid, ShapeBounding, 0, 0, None, ShapeSet);
    }
    XFlush(pDisplay);
    return true;
}

void ShowInFull(XWindowHandle* h) {
    if (h->idShowLimit != 0) {
        g_source_remove(h->idShowLimit);
        h->idShowLimit = 0;
    }
    if (h->bShownBlind) {
        h->bShownBlind = false;
        SetEmptyShape(h->pWidget, false);
    }
}

gboolean OnShowLimit(gpointer pData) {
    auto* h = static_cast<XWindowHandle*>(pData);
    h->idShowLimit = 0;
    ShowInFull(h);
    return G_SOURCE_REMOVE;
}

void Detach(XWindowHandle* h) {
    if (h->idShowLimit != 0) {
        g_source_remove(h->idShowLimit);
        h->idShowLimit = 0;
    }
    g_signal_handlers_disconnect_by_data(h->pWidget, h);
    if (h->pClient != nullptr && h->pClient != h->pWidget)
        g_signal_handlers_disconnect_by_data(h->pClient, h);
    if (h->pParent != nullptr) {
        auto& siblings = h->pParent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), h), siblings.end());
    }
    LiveWindows().erase(h);
}

// PostNcDestroy for the children, then for the window; the handles go.
void DispatchNcDestroy(XWindowHandle* h) {
    const std::vector<XWindowHandle*> children = h->children;
    for (XWindowHandle* pChild : children)
        DispatchNcDestroy(pChild);
    Detach(h);
    CWnd* pOwner = h->pOwner;
    const bool bOwnerGone = h->bOwnerGone;
    delete h;
    if (pOwner != nullptr) {
        pOwner->m_hWnd = nullptr;
        if (!bOwnerGone)
            pOwner->PostNcDestroy();
    }
}

void OnWidgetDestroy(GtkWidget* /*pWidget*/, gpointer pData) {
    auto* h = static_cast<XWindowHandle*>(pData);
    DispatchDestroy(h);
    DispatchNcDestroy(h);
}

void OnClientSizeAllocate(GtkWidget* /*pWidget*/, GdkRectangle* pAllocation, gpointer pData) {
    auto* h = static_cast<XWindowHandle*>(pData);
    if (pAllocation->width == h->cxReported && pAllocation->height == h->cyReported)
        return;
    h->cxReported = h->cxWanted = pAllocation->width;
    h->cyReported = h->cyWanted = pAllocation->height;
    if (h->pOwner != nullptr && !h->bOwnerGone)
        h->pOwner->OnSize(SIZE_RESTORED, pAllocation->width, pAllocation->height);
}

void Connect(XWindowHandle* h) {
    g_signal_connect(h->pWidget, "destroy", G_CALLBACK(OnWidgetDestroy), h);
    GtkWidget* pSized = h->pClient != nullptr ? h->pClient : h->pWidget;
    g_signal_connect(pSized, "size-allocate", G_CALLBACK(OnClientSizeAllocate), h);
}

// GTK 3 leaves a Wayland window's frame to the compositor unless told that the client draws
// its own; a window without a caption draws none, so it must say so, or sway adds a title bar.
void OnTopLevelRealize(GtkWidget* pWidget, gpointer /*pData*/) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkWindow* pWindow = gtk_widget_get_window(pWidget);
    if (pWindow != nullptr && GDK_IS_WAYLAND_WINDOW(pWindow) &&
        !gtk_window_get_decorated(GTK_WINDOW(pWidget)))
        gdk_wayland_window_announce_csd(pWindow);
#else
    (void)pWidget;
#endif
}

void DiscardWidget(GtkWidget* pWidget) {
    g_object_ref_sink(pWidget);
    gtk_widget_destroy(pWidget);
    g_object_unref(pWidget);
}

} // namespace

bool XEnsureGtk() {
    static bool bReady = false;
    if (!bReady) {
        XHoldAccessibilityBridge();
        bReady = gtk_init_check(nullptr, nullptr) != FALSE;
        XStartAccessibilityBridgeWhenAnswered(bReady);
    }
    return bReady;
}

HWND XFindActiveTopLevel() {
    XWindowHandle* pShown = nullptr;
    for (XWindowHandle* h : LiveWindows()) {
        if (!IsTopLevel(h) || !gtk_widget_get_visible(h->pWidget))
            continue;
        if (gtk_window_is_active(GTK_WINDOW(h->pWidget)))
            return h;
        pShown = pShown ? pShown : h;
    }
    return pShown;
}

GAppLaunchContext* XNewLaunchContext() {
    GdkDisplay* pDisplay = gdk_display_get_default();
    GAppLaunchContext* pContext =
        pDisplay != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(pDisplay))
                            : g_app_launch_context_new();
    if (const char* pszName = XLauncherOnlyVariable())
        g_app_launch_context_unsetenv(pContext, pszName);
    return pContext;
}

BOOL XAttachChildWindow(CWnd* pWnd, GtkWidget* pWidget, GtkWidget* pClient, DWORD dwStyle, int x,
                        int y, int cx, int cy, HWND hWndParent, UINT nID) {
    if (pWnd->m_hWnd != nullptr || !::IsWindow(hWndParent) || hWndParent->pClient == nullptr) {
        DiscardWidget(pWidget);
        return FALSE;
    }
    auto* h = new XWindowHandle;
    h->pOwner = pWnd;
    h->pWidget = pWidget;
    h->pClient = pClient;
    h->pParent = hWndParent;
    h->dwStyle = dwStyle;
    h->nID = nID;
    h->cxWanted = std::max(cx, 0);
    h->cyWanted = std::max(cy, 0);
    gtk_widget_set_size_request(pWidget, h->cxWanted, h->cyWanted);
    gtk_fixed_put(GTK_FIXED(hWndParent->pClient), pWidget, x, y);
    hWndParent->children.push_back(h);
    LiveWindows().insert(h);
    Connect(h);
    pWnd->m_hWnd = h;
    if (dwStyle & WS_VISIBLE)
        gtk_widget_show(pWidget);
    return TRUE;
}

HWND XHoldFirstShow(HWND hWnd) {
    XWindowHandle* h = ::IsWindow(hWnd) ? hWnd : nullptr;
    while (h != nullptr && h->pParent != nullptr)
        h = h->pParent;
    if (h == nullptr || !IsTopLevel(h) || (gtk_widget_get_visible(h->pWidget) && !h->bShownBlind))
        return nullptr;
    ++h->nShowHolds;
    return h;
}

void XReleaseFirstShow(HWND hTopLevel) {
    if (!::IsWindow(hTopLevel) || hTopLevel->nShowHolds == 0)
        return;
    if (--hTopLevel->nShowHolds == 0)
        ShowInFull(hTopLevel);
}

void XShowWhenDrawn(HWND hTopLevel) {
    if (!::IsWindow(hTopLevel) || !IsTopLevel(hTopLevel))
        return;
    XWindowHandle* h = hTopLevel;
    // Without X11's shape extension the window shows at once.
    if (h->nShowHolds > 0 && !gtk_widget_get_visible(h->pWidget)) {
        gtk_widget_realize(h->pWidget);
        if (SetEmptyShape(h->pWidget, true)) {
            h->bShownBlind = true;
            h->idShowLimit = g_timeout_add(kShowLimitMs, OnShowLimit, h);
        }
    }
    gtk_widget_show(h->pWidget);
}

BOOL IsWindow(HWND hWnd) {
    return hWnd != nullptr && LiveWindows().count(hWnd) != 0 ? TRUE : FALSE;
}

BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD /*dwStyle*/, BOOL /*bMenu*/, DWORD /*dwExStyle*/) {
    // GTK widgets here have no sunken edges or borders of the platform's kind.
    return lpRect != nullptr ? TRUE : FALSE;
}

CWnd::CWnd() : m_hWnd(nullptr) {}

CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        m_hWnd->bOwnerGone = true;
        gtk_widget_destroy(m_hWnd->pWidget);
    }
}

BOOL CWnd::CreateEx(DWORD /*dwExStyle*/, LPCSTR /*lpszClassName*/, LPCSTR lpszWindowName,
                    DWORD dwStyle, int x, int y, int nWidth, int nHeight, HWND hWndParent,
                    UINT nID) {
    if (m_hWnd != nullptr || !XEnsureGtk())
        return FALSE;
    if (dwStyle & WS_CHILD) {
        GtkWidget* pFixed = gtk_fixed_new();
        if (!XAttachChildWindow(this, pFixed, pFixed, dwStyle, x, y, nWidth, nHeight, hWndParent,
                                nID))
            return FALSE;
        if (lpszWindowName != nullptr)
            m_hWnd->strText = lpszWindowName;
        return TRUE;
    }
    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* pFixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(pWindow), pFixed);
    gtk_widget_show(pFixed);
    // A popup window without a caption has no frame at all.
    gtk_window_set_decorated(GTK_WINDOW(pWindow), (dwStyle & WS_CAPTION) == WS_CAPTION);
    g_signal_connect(pWindow, "realize", G_CALLBACK(OnTopLevelRealize), nullptr);
    gtk_window_set_default_size(GTK_WINDOW(pWindow), std::max(nWidth, 1), std::max(nHeight, 1));
    gtk_window_move(GTK_WINDOW(pWindow), x, y);
    if (::IsWindow(hWndParent) && IsTopLevel(hWndParent))
        gtk_window_set_transient_for(GTK_WINDOW(pWindow), GTK_WINDOW(hWndParent->pWidget));
    auto* h = new XWindowHandle;
    h->pOwner = this;
    h->pWidget = pWindow;
    h->pClient = pFixed;
    h->dwStyle = dwStyle;
    h->nID = nID;
    h->cxWanted = std::max(nWidth, 0);
    h->cyWanted = std::max(nHeight, 0);
    LiveWindows().insert(h);
    Connect(h);
    m_hWnd = h;
    SetWindowText(lpszWindowName != nullptr ? lpszWindowName : "");
    if (dwStyle & WS_VISIBLE)
        gtk_widget_show(pWindow);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    // The destroy handler dispatches OnDestroy and PostNcDestroy and clears m_hWnd.
    gtk_widget_destroy(m_hWnd->pWidget);
    return TRUE;
}

DWORD CWnd::GetStyle() const {
    if (m_hWnd == nullptr)
        return 0;
    const DWORD dwVisible = gtk_widget_get_visible(m_hWnd->pWidget) ? WS_VISIBLE : 0;
    return (m_hWnd->dwStyle & ~WS_VISIBLE) | dwVisible;
}

UINT CWnd::GetDlgCtrlID() const {
    return m_hWnd != nullptr ? m_hWnd->nID : 0;
}

CWnd* CWnd::GetParent() const {
    if (m_hWnd == nullptr || m_hWnd->pParent == nullptr)
        return nullptr;
    return m_hWnd->pParent->pOwner;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
    if (m_hWnd == nullptr)
        return;
    m_hWnd->strText = lpszString != nullptr ? lpszString : "";
    if (IsTopLevel(m_hWnd))
        gtk_window_set_title(GTK_WINDOW(m_hWnd->pWidget), m_hWnd->strText.c_str());
}

BOOL CWnd::SetWindowPos(const CWnd* /*pWndInsertAfter*/, int x, int y, int cx, int cy,
                        UINT nFlags) {
    if (m_hWnd == nullptr)
        return FALSE;
    XWindowHandle* h = m_hWnd;
    const bool bTopLevel = IsTopLevel(h);
    if (!(nFlags & SWP_NOMOVE)) {
        if (bTopLevel)
            gtk_window_move(GTK_WINDOW(h->pWidget), x, y);
        else
            gtk_fixed_move(GTK_FIXED(h->pParent->pClient), h->pWidget, x, y);
    }
    if (!(nFlags & SWP_NOSIZE)) {
        h->cxWanted = std::max(cx, 0);
        h->cyWanted = std::max(cy, 0);
        if (bTopLevel)
            gtk_window_resize(GTK_WINDOW(h->pWidget), std::max(h->cxWanted, 1),
                              std::max(h->cyWanted, 1));
        else
            gtk_widget_set_size_request(h->pWidget, h->cxWanted, h->cyWanted);
    }
    if (nFlags & SWP_SHOWWINDOW)
        gtk_widget_show(h->pWidget);
    if (nFlags & SWP_HIDEWINDOW)
        gtk_widget_hide(h->pWidget);
    return TRUE;
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    lpRect->left = 0;
    lpRect->top = 0;
    lpRect->right = m_hWnd != nullptr ? m_hWnd->cxWanted : 0;
    lpRect->bottom = m_hWnd != nullptr ? m_hWnd->cyWanted : 0;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_hWnd == nullptr)
        return FALSE;
    const BOOL bWasVisible = gtk_widget_get_visible(m_hWnd->pWidget) ? TRUE : FALSE;
    if (nCmdShow == SW_HIDE)
        gtk_widget_hide(m_hWnd->pWidget);
    else
        gtk_widget_show(m_hWnd->pWidget);
    return bWasVisible;
}

void CWnd::OnDestroy() {}

void CWnd::OnSize(UINT /*nType*/, int /*cx*/, int /*cy*/) {}

void CWnd::PostNcDestroy() {}
