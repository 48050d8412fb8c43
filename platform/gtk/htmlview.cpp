// CHtmlView on WebKitGTK 4.1: a GtkFixed as the view's window with a WebKitWebView filling it as
// the control's window.
//
// The engine's navigation policy decisions become the before-navigate and new-window events,
// the end of a load the navigate-complete event, the hovered link the status text. The document
// is the live page: its write and close run the page's document.write and document.close, in
// the order called.
#include "platform/gtk/htmlview_gtk.h"

#include "platform/gtk/embeddedfont.h"
#include "platform/gtk/gtkwindow.h"
#include "platform/gtk/htmlutil.h"
#include "platform/gtk/userlaunch.h"
#include "platform/htmlview.h"
#include "platform/resources.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace {

// The id of the control's window inside the view.
const UINT kControlId = 0xE900;

// Reads res://MODULE/TYPE/#ID out of the module; anything wrong answers a load error. The page
// names the own module by its module file name, which a long path cuts short: that name is read
// from the own image, never from a file that happens to have it.
void ServeResource(WebKitURISchemeRequest* pRequest, gpointer /*pData*/) {
    htmlutil::ResUrl url;
    std::string strError;
    std::vector<unsigned char> data;
    if (!htmlutil::ParseResUrl(webkit_uri_scheme_request_get_uri(pRequest), url, strError) ||
        !XReadNamedModuleResource(url.strModule.c_str(), url.strType.c_str(), url.nId, data,
                                  strError)) {
        GError* pError = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", strError.c_str());
        webkit_uri_scheme_request_finish_error(pRequest, pError);
        g_error_free(pError);
        return;
    }
    const char* pszContentType = htmlutil::SniffContentType(data.data(), data.size());
    const gint64 cbData = static_cast<gint64>(data.size());
    auto* pOwned = new std::vector<unsigned char>(std::move(data));
    GBytes* pBytes = g_bytes_new_with_free_func(
        pOwned->data(), pOwned->size(),
        [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, pOwned);
    GInputStream* pStream = g_memory_input_stream_new_from_bytes(pBytes);
    g_bytes_unref(pBytes);
    webkit_uri_scheme_request_finish(pRequest, pStream, cbData, pszContentType);
    g_object_unref(pStream);
}

// The bold face the view offers the page is served from the program's own bytes: nothing is
// written to disk for it. The engine loads a font from it for the blank page as it is, with no
// CORS or secure registration of the scheme.
const char kFontScheme[] = "velmora-font";
const char kBoldFontUrl[] = "velmora-font:arial-bold.ttf";

void ServeFont(WebKitURISchemeRequest* pRequest, gpointer /*pData*/) {
    if (std::strcmp(webkit_uri_scheme_request_get_uri(pRequest), kBoldFontUrl) != 0) {
        GError* pError = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such font");
        webkit_uri_scheme_request_finish_error(pRequest, pError);
        g_error_free(pError);
        return;
    }
    const XFontBytes font = XEmbeddedBoldFont();
    GInputStream* pStream =
        g_memory_input_stream_new_from_data(font.pData, static_cast<gssize>(font.cbData), nullptr);
    webkit_uri_scheme_request_finish(pRequest, pStream, static_cast<gint64>(font.cbData),
                                     "font/ttf");
    g_object_unref(pStream);
}

// One context for every view of the process. Ephemeral: no cache, cookies or storage on disk.
// The res scheme is not registered as local, which would keep the blank page from loading it.
WebKitWebContext* SharedContext() {
    static WebKitWebContext* pContext = [] {
        WebKitWebContext* p = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(p, "res", ServeResource, nullptr, nullptr);
        webkit_web_context_register_uri_scheme(p, kFontScheme, ServeFont, nullptr, nullptr);
        return p;
    }();
    return pContext;
}

// The control honours a body's scroll=no: a page that says so never shows scroll bars. Where
// the machine has no Tahoma, a page asking for "tahoma,arial" bold gets the carried face, with
// the metrics the page was laid out for; a machine's Arial look-alike may be missing or differ.
std::string UserStyleSheet() {
    std::string strSheet = "body[scroll=\"no\" i] { overflow: hidden !important; }";
    if (g_bXOfferEmbeddedFont) {
        strSheet += "@font-face { font-family: arial; font-weight: bold; src: url(";
        strSheet += kBoldFontUrl;
        strSheet += ") format(\"truetype\"); }";
    }
    return strSheet;
}

// The screen's font resolution, as the engine reads it for its text scale; 0 when unknown.
double FontResolution(GtkWidget* pWidget) {
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(pWidget));
    if (dpi > 0)
        return dpi;
    int nXftDpi = -1;
    g_object_get(gtk_widget_get_settings(pWidget), "gtk-xft-dpi", &nXftDpi, nullptr);
    return nXftDpi > 0 ? nXftDpi / 1024.0 : 0;
}

// The engine scales the whole page by the font resolution over 96 (Xft/DPI, GDK_DPI_SCALE)
// while the window keeps its fixed size, so a larger text scale pushes the page's lower links
// out of the window. The page zoom takes that factor back out: the page keeps its design size.
// Display scaling (GDK_SCALE) is not part of it and still scales window and page together.
void KeepDesignSize(WebKitWebView* pWebView) {
    const double dpi = FontResolution(GTK_WIDGET(pWebView));
    webkit_web_view_set_zoom_level(pWebView, dpi > 0 ? 96.0 / dpi : 1.0);
}

void OnResolutionChanged(GObject* /*pObject*/, GParamSpec* /*pSpec*/, gpointer pWebView) {
    KeepDesignSize(WEBKIT_WEB_VIEW(pWebView));
}

// Hands a URL to the user's default program for its scheme: mail program, web browser.
// Failures are silent, as the control's are.
void LaunchDefault(const char* pszUrl) {
    GAppLaunchContext* pLaunch = XNewLaunchContext();
    GError* pError = nullptr;
    if (!XLaunchDefaultForUri(pszUrl, pLaunch, &pError))
        g_clear_error(&pError);
    g_object_unref(pLaunch);
}

bool IsMailto(const char* pszUrl) {
    return g_ascii_strncasecmp(pszUrl, "mailto:", 7) == 0;
}

// True when a widget other than pView, and not inside it, can take the keyboard focus.
bool OthersCanFocus(GtkWidget* pWidget, GtkWidget* pView) {
    if (pWidget == pView || !gtk_widget_get_visible(pWidget) || !gtk_widget_is_sensitive(pWidget))
        return false;
    if (gtk_widget_get_can_focus(pWidget) && !GTK_IS_WINDOW(pWidget))
        return true;
    if (!GTK_IS_CONTAINER(pWidget))
        return false;
    GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pWidget));
    bool bFound = false;
    for (GList* p = pChildren; p != nullptr && !bFound; p = p->next)
        bFound = OthersCanFocus(GTK_WIDGET(p->data), pView);
    g_list_free(pChildren);
    return bFound;
}

// Tab past the page's last link (Shift+Tab before its first) hands the focus to the window.
// With nothing else to take it, GTK gives it back to the view itself, where the page has no
// element focused: an empty stop before the first link. The view keeps the focus instead and
// the page starts over at its first (last) link. Focusing that link is the same however often
// the engine reports the one key, so a key never moves on twice, and nothing loops on a page
// without links.
const char kFocusFirstLink[] =
    "(function(){var l=document.querySelectorAll('a[href]');if(l.length)l[0].focus();})()";
const char kFocusLastLink[] = "(function(){var l=document.querySelectorAll('a[href]');"
                              "if(l.length)l[l.length-1].focus();})()";

gboolean OnViewFocus(GtkWidget* pView, GtkDirectionType direction, gpointer /*pData*/) {
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return FALSE;
    if (!gtk_widget_has_focus(pView) || OthersCanFocus(gtk_widget_get_toplevel(pView), pView))
        return FALSE;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(pView),
                                        direction == GTK_DIR_TAB_BACKWARD ? kFocusLastLink
                                                                          : kFocusFirstLink,
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

void WatchFirstFrame(WebKitWebView* pWebView);

class XWebDocument : public XHtmlDocument {
  public:
    explicit XWebDocument(WebKitWebView* pWebView)
        : m_nRefs(1), m_pWebView(WEBKIT_WEB_VIEW(g_object_ref(pWebView))) {}

    unsigned long AddRef() override { return ++m_nRefs; }

    unsigned long Release() override {
        const unsigned long nRefs = --m_nRefs;
        if (nRefs == 0)
            delete this;
        return nRefs;
    }

    void write(BSTR bstrText) override {
        if (bstrText == nullptr)
            return;
        // The text goes in as a string literal, never as script of its own.
        Run("document.write(" + htmlutil::JsStringLiteral(bstrText, SysStringLen(bstrText)) + ");");
        WatchFirstFrame(m_pWebView);
    }

    void close() override { Run("document.close();"); }

  private:
    ~XWebDocument() override { g_object_unref(m_pWebView); }

    void Run(const std::string& strScript) {
        if (gtk_widget_in_destruction(GTK_WIDGET(m_pWebView)))
            return;
        // Scripts run in the order they are sent.
        webkit_web_view_evaluate_javascript(m_pWebView, strScript.c_str(),
                                            static_cast<gssize>(strScript.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    unsigned long m_nRefs;
    WebKitWebView* m_pWebView;
};

} // namespace

bool g_bXOfferEmbeddedFont = true;

struct XHtmlControl {
    XHtmlControl(CHtmlView* pOwner, WebKitWebView* pView)
        : pView(pOwner), pWebView(WEBKIT_WEB_VIEW(g_object_ref(pView))) {}
    ~XHtmlControl() {
        if (pDocument != nullptr)
            pDocument->Release();
        g_object_unref(pWebView);
    }
    XHtmlControl(const XHtmlControl&) = delete;
    XHtmlControl& operator=(const XHtmlControl&) = delete;

    CHtmlView* pView;
    WebKitWebView* pWebView;
    // Made when the first navigation completes; the control keeps one reference.
    XWebDocument* pDocument = nullptr;
    // The navigation that Navigate has started and already reported.
    std::string strStartedUrl;
    // The link under the mouse pointer, as last reported; empty when none.
    std::string strLink;
    // Handlers running in the view; the view may destroy its window meanwhile.
    int nCallsOut = 0;
    bool bReleased = false;
    // The top-level window whose first showing waits for the page's first frame; null once
    // the page has drawn.
    HWND hHeldTopLevel = nullptr;
    bool bWatchingFirstFrame = false;
};

namespace {

const char kControlKey[] = "velmora-html-control";

// Resolves once the page has the pictures and fonts it shows and the engine has drawn them.
// A written document stays open, so its load event never comes: the pictures are looked up in
// the page and decoded. The engine paints a picture one frame after the text and hands a frame
// to the window a frame later, so the third animation frame comes after both have arrived.
const char kWhenDrawn[] =
    "return new Promise(function (resolve) {"
    "  var waits = [], seen = {};"
    "  if (document.fonts) waits.push(document.fonts.ready);"
    "  function picture(url) {"
    "    if (seen[url]) return;"
    "    seen[url] = true;"
    "    var image = new Image();"
    "    image.src = url;"
    "    waits.push(image.decode());"
    "  }"
    "  var all = document.getElementsByTagName('*');"
    "  for (var i = 0; i < all.length && i < 5000; i++) {"
    "    var re = /url\\(\\s*[\"']?([^\"')]+)/g, m;"
    "    var bg = getComputedStyle(all[i]).backgroundImage;"
    "    while ((m = re.exec(bg))) picture(m[1]);"
    "    if (all[i].tagName === 'IMG' && all[i].src) picture(all[i].src);"
    "  }"
    "  function frames(n) {"
    "    if (n === 0) resolve(true); else requestAnimationFrame(function () { frames(n - 1); });"
    "  }"
    "  Promise.all(waits.map(function (p) { return p.catch(function () {}); }))"
    "    .then(function () { frames(3); });"
    "});";

void ReleaseHeldWindow(XHtmlControl* pControl) {
    if (pControl->hHeldTopLevel != nullptr) {
        XReleaseFirstShow(pControl->hHeldTopLevel);
        pControl->hHeldTopLevel = nullptr;
    }
}

void OnPageDrawn(GObject* pSource, GAsyncResult* pResult, gpointer /*pData*/) {
    GError* pError = nullptr;
    JSCValue* pValue = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(pSource), pResult, &pError);
    if (pValue != nullptr)
        g_object_unref(pValue);
    g_clear_error(&pError);
    // A failed wait shows the window too: a page that cannot say it drew is no reason to hide.
    auto* pControl = static_cast<XHtmlControl*>(g_object_get_data(pSource, kControlKey));
    if (pControl != nullptr)
        ReleaseHeldWindow(pControl);
}

gboolean StartWatchingFirstFrame(gpointer pWebView) {
    auto* pControl = static_cast<XHtmlControl*>(g_object_get_data(G_OBJECT(pWebView), kControlKey));
    if (pControl != nullptr && pControl->hHeldTopLevel != nullptr)
        webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(pWebView), kWhenDrawn, -1,
                                                       nullptr, nullptr, nullptr, nullptr,
                                                       OnPageDrawn, nullptr);
    return G_SOURCE_REMOVE;
}

// The page to wait for is the one written into the blank document or the first one loaded
// after it, never the blank page itself, which is white. The wait starts once, after the texts
// written in one go, and runs after them in the order sent.
void WatchFirstFrame(WebKitWebView* pWebView) {
    auto* pControl = static_cast<XHtmlControl*>(g_object_get_data(G_OBJECT(pWebView), kControlKey));
    if (pControl == nullptr || pControl->hHeldTopLevel == nullptr || pControl->bWatchingFirstFrame)
        return;
    pControl->bWatchingFirstFrame = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, StartWatchingFirstFrame, g_object_ref(pWebView),
                    g_object_unref);
}

void ReleaseControl(XHtmlControl*& pControl) {
    if (pControl == nullptr)
        return;
    XHtmlControl* p = pControl;
    pControl = nullptr;
    g_signal_handlers_disconnect_by_data(p->pWebView, p);
    g_object_set_data(G_OBJECT(p->pWebView), kControlKey, nullptr);
    ReleaseHeldWindow(p);
    p->bReleased = true;
    if (p->nCallsOut == 0)
        delete p;
}

// Keeps the control while one of the view's handlers runs.
class XCallOut {
  public:
    explicit XCallOut(XHtmlControl* pControl) : m_pControl(pControl) { ++m_pControl->nCallsOut; }
    ~XCallOut() {
        if (--m_pControl->nCallsOut == 0 && m_pControl->bReleased)
            delete m_pControl;
    }
    XCallOut(const XCallOut&) = delete;
    XCallOut& operator=(const XCallOut&) = delete;
    bool ControlKept() const { return !m_pControl->bReleased; }

  private:
    XHtmlControl* m_pControl;
};

const std::vector<unsigned char> kNoPostedData;

// True when the navigation goes ahead.
bool RaiseBeforeNavigate(XHtmlControl* pControl, const char* pszUri, const char* pszFrame) {
    XCallOut callOut(pControl);
    const std::string strUrl = htmlutil::ControlUrl(pszUri);
    BOOL bCancel = FALSE;
    pControl->pView->OnBeforeNavigate2(strUrl.c_str(), 0, pszFrame != nullptr ? pszFrame : "",
                                       kNoPostedData, "", &bCancel);
    return callOut.ControlKept() && !bCancel;
}

void RaiseNewWindow(XHtmlControl* pControl, const char* pszUri) {
    XCallOut callOut(pControl);
    void* pDisp = nullptr;
    BOOL bCancel = FALSE;
    pControl->pView->OnNewWindow2(&pDisp, &bCancel);
    // A new window of the control's own cannot be had here: the link opens in the user's
    // web browser instead.
    if (callOut.ControlKept() && !bCancel)
        LaunchDefault(pszUri);
}

gboolean OnDecidePolicy(WebKitWebView* /*pWebView*/, WebKitPolicyDecision* pDecision,
                        WebKitPolicyDecisionType type, gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* pAction = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(pDecision));
    const std::string strUri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(pAction));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(pDecision);
        RaiseNewWindow(pControl, strUri.c_str());
        return TRUE;
    }
    if (!pControl->strStartedUrl.empty() && strUri == pControl->strStartedUrl &&
        webkit_navigation_action_get_navigation_type(pAction) == WEBKIT_NAVIGATION_TYPE_OTHER) {
        pControl->strStartedUrl.clear();
        webkit_policy_decision_use(pDecision);
        return TRUE;
    }
    const std::string strFrame = webkit_navigation_action_get_frame_name(pAction) != nullptr
                                     ? webkit_navigation_action_get_frame_name(pAction)
                                     : "";
    GtkWidget* pWidget = GTK_WIDGET(g_object_ref(pControl->pWebView));
    g_object_ref(pDecision);
    bool bGoAhead = RaiseBeforeNavigate(pControl, strUri.c_str(), strFrame.c_str());
    if (bGoAhead && IsMailto(strUri.c_str())) {
        // The page stays; the mail program takes the address.
        LaunchDefault(strUri.c_str());
        bGoAhead = false;
    }
    if (bGoAhead)
        webkit_policy_decision_use(pDecision);
    else
        webkit_policy_decision_ignore(pDecision);
    g_object_unref(pDecision);
    g_object_unref(pWidget);
    return TRUE;
}

// The blank page can be written to once its load has finished.
void OnLoadChanged(WebKitWebView* pWebView, WebKitLoadEvent event, gpointer pData) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* pControl = static_cast<XHtmlControl*>(pData);
    if (pControl->pDocument == nullptr)
        pControl->pDocument = new XWebDocument(pWebView);
    const char* pszUri = webkit_web_view_get_uri(pWebView);
    if (pszUri != nullptr && std::strcmp(pszUri, "about:blank") != 0)
        WatchFirstFrame(pWebView);
    XCallOut callOut(pControl);
    const std::string strUrl = htmlutil::ControlUrl(webkit_web_view_get_uri(pWebView));
    pControl->pView->OnNavigateComplete2(strUrl.c_str());
}

void OnMouseTargetChanged(WebKitWebView* /*pWebView*/, WebKitHitTestResult* pHit,
                          guint /*nModifiers*/, gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    const std::string strLink =
        webkit_hit_test_result_context_is_link(pHit)
            ? htmlutil::ControlUrl(webkit_hit_test_result_get_link_uri(pHit))
            : std::string();
    if (strLink == pControl->strLink)
        return;
    pControl->strLink = strLink;
    XCallOut callOut(pControl);
    pControl->pView->OnStatusTextChange(strLink.c_str());
}

} // namespace

WebKitWebView* XWebViewOf(const CHtmlView& view) {
    return view.GetControl() != nullptr ? view.GetControl()->pWebView : nullptr;
}

CHtmlView::CHtmlView() : m_pBrowserApp(nullptr) {}

CHtmlView::~CHtmlView() {
    ReleaseControl(m_pBrowserApp);
}

BOOL CHtmlView::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, UINT nID, void* /*pContext*/) {
    if (m_hWnd != nullptr)
        return FALSE;
    const int cx = rect.right - rect.left;
    const int cy = rect.bottom - rect.top;
    if (!CreateEx(0, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, cx, cy,
                  pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr, nID))
        return FALSE;
    WebKitUserContentManager* pContent = webkit_user_content_manager_new();
    WebKitUserStyleSheet* pStyle =
        webkit_user_style_sheet_new(UserStyleSheet().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(pContent, pStyle);
    webkit_user_style_sheet_unref(pStyle);
    GtkWidget* pWebView =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedContext(),
                                "user-content-manager", pContent, nullptr));
    g_object_unref(pContent);
    if (!XAttachChildWindow(&m_wndBrowser, pWebView, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, cx, cy,
                            m_hWnd, kControlId)) {
        DestroyWindow();
        return FALSE;
    }
    // A still page of the window's size needs no compositing on the GPU: drawn in software it
    // starts sooner and takes less memory than with the shaders compiled at every start.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(pWebView)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    KeepDesignSize(WEBKIT_WEB_VIEW(pWebView));
    g_signal_connect_object(gtk_widget_get_screen(pWebView), "notify::resolution",
                            G_CALLBACK(OnResolutionChanged), pWebView,
                            static_cast<GConnectFlags>(0)); // GLib 2.66 lacks the name
    m_pBrowserApp = new XHtmlControl(this, WEBKIT_WEB_VIEW(pWebView));
    m_pBrowserApp->hHeldTopLevel = XHoldFirstShow(m_hWnd);
    g_object_set_data(G_OBJECT(pWebView), kControlKey, m_pBrowserApp);
    g_signal_connect(pWebView, "decide-policy", G_CALLBACK(OnDecidePolicy), m_pBrowserApp);
    g_signal_connect(pWebView, "load-changed", G_CALLBACK(OnLoadChanged), m_pBrowserApp);
    g_signal_connect(pWebView, "mouse-target-changed", G_CALLBACK(OnMouseTargetChanged),
                     m_pBrowserApp);
    g_signal_connect(pWebView, "focus", G_CALLBACK(OnViewFocus), nullptr);
    // The page has the keyboard from the start: a first Tab that had to bring the focus into
    // the view first would move on past the first link.
    gtk_widget_grab_focus(pWebView);
    return TRUE;
}

void CHtmlView::Navigate(LPCSTR lpszURL, DWORD dwFlags, LPCSTR lpszTargetFrameName,
                         LPCSTR lpszHeaders, const void* lpvPostData, DWORD dwPostDataLen) {
    if (m_pBrowserApp == nullptr || lpszURL == nullptr)
        return;
    std::vector<unsigned char> baPostedData;
    if (lpvPostData != nullptr)
        baPostedData.assign(static_cast<const unsigned char*>(lpvPostData),
                            static_cast<const unsigned char*>(lpvPostData) + dwPostDataLen);
    BOOL bCancel = FALSE;
    {
        XCallOut callOut(m_pBrowserApp);
        OnBeforeNavigate2(lpszURL, dwFlags,
                          lpszTargetFrameName != nullptr ? lpszTargetFrameName : "", baPostedData,
                          lpszHeaders != nullptr ? lpszHeaders : "", &bCancel);
    }
    if (bCancel || m_pBrowserApp == nullptr)
        return;
    // The engine raises its own decision for this load later; it is the one reported here.
    // Headers and posted data are reported, not sent: the view only ever loads plain pages.
    m_pBrowserApp->strStartedUrl = lpszURL;
    webkit_web_view_load_uri(m_pBrowserApp->pWebView, lpszURL);
}

XHtmlDocument* CHtmlView::GetHtmlDocument() const {
    if (m_pBrowserApp == nullptr || m_pBrowserApp->pDocument == nullptr)
        return nullptr;
    m_pBrowserApp->pDocument->AddRef();
    return m_pBrowserApp->pDocument;
}

void CHtmlView::OnBeforeNavigate2(LPCSTR /*lpszURL*/, DWORD /*nFlags*/,
                                  LPCSTR /*lpszTargetFrameName*/,
                                  const std::vector<unsigned char>& /*baPostedData*/,
                                  LPCSTR /*lpszHeaders*/, BOOL* /*pbCancel*/) {}

void CHtmlView::OnNavigateComplete2(LPCSTR /*strURL*/) {}

void CHtmlView::OnStatusTextChange(LPCSTR /*lpszText*/) {}

void CHtmlView::OnNewWindow2(void** /*ppDisp*/, BOOL* /*pbCancel*/) {}

void CHtmlView::OnDestroy() {
    CWnd::OnDestroy();
    ReleaseControl(m_pBrowserApp);
}

void CHtmlView::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    if (::IsWindow(m_wndBrowser.m_hWnd)) {
        RECT rc;
        GetClientRect(&rc);
        m_wndBrowser.SetWindowPos(nullptr, 0, 0, rc.right, rc.bottom,
                                  SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
