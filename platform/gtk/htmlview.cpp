// CHtmlView on WebKitGTK, loaded when the first view is made (engine.h), or drawn natively where
// no engine loads or its page does not come: a GtkFixed as the view's window, with a host filling
// it as the control's window that holds the web view or, in its place, the native page.
//
// The engine's navigation policy decisions become the before-navigate and new-window events,
// the end of a load the navigate-complete event, the hovered link the status text. The document
// is the live page: its write and close run the page's document.write and document.close, in
// the order called.
#include "platform/gtk/htmlview_gtk.h"

#include "platform/gtk/embeddedfont.h"
#include "platform/gtk/engine.h"
#include "platform/gtk/gtkwindow.h"
#include "platform/gtk/htmlutil.h"
#include "platform/gtk/nativepage.h"
#include "platform/gtk/userlaunch.h"
#include "platform/htmlcontrol.h"
#include "platform/htmlview.h"
#include "platform/resources.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The id of the control's window inside the view.
const UINT kControlId = 0xE900;

// Reads res://MODULE/TYPE/#ID out of the module; anything wrong answers a load error. The page
// names the own module by its module file name, which a long path cuts short: that name is read
// from the own image, never from a file that happens to have it.
void ServeResource(XWkSchemeRequest* pRequest, gpointer /*pData*/) {
    const XEngine& engine = *XLoadEngine();
    htmlutil::ResUrl url;
    std::string strError;
    std::vector<unsigned char> data;
    if (!htmlutil::ParseResUrl(engine.uri_scheme_request_get_uri(pRequest), url, strError) ||
        !XReadNamedModuleResource(url.strModule.c_str(), url.strType.c_str(), url.nId, data,
                                  strError)) {
        GError* pError = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", strError.c_str());
        engine.uri_scheme_request_finish_error(pRequest, pError);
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
    engine.uri_scheme_request_finish(pRequest, pStream, cbData, pszContentType);
    g_object_unref(pStream);
}

// The bold face the view offers the page is served from the program's own bytes: nothing is
// written to disk for it. The engine loads a font from it for the blank page as it is, with no
// CORS or secure registration of the scheme.
const char kFontScheme[] = "velmora-font";
const char kBoldFontUrl[] = "velmora-font:arial-bold.ttf";

void ServeFont(XWkSchemeRequest* pRequest, gpointer /*pData*/) {
    const XEngine& engine = *XLoadEngine();
    if (std::strcmp(engine.uri_scheme_request_get_uri(pRequest), kBoldFontUrl) != 0) {
        GError* pError = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such font");
        engine.uri_scheme_request_finish_error(pRequest, pError);
        g_error_free(pError);
        return;
    }
    const XFontBytes font = XEmbeddedBoldFont();
    GInputStream* pStream =
        g_memory_input_stream_new_from_data(font.pData, static_cast<gssize>(font.cbData), nullptr);
    engine.uri_scheme_request_finish(pRequest, pStream, static_cast<gint64>(font.cbData),
                                     "font/ttf");
    g_object_unref(pStream);
}

// One context for every view of the process. Ephemeral: no cache, cookies or storage on disk.
// The res scheme is not registered as local, which would keep the blank page from loading it.
XWkContext* SharedContext(const XEngine& engine) {
    static XWkContext* pContext = [&engine] {
        XWkContext* p = engine.web_context_new_ephemeral();
        engine.web_context_register_uri_scheme(p, "res", ServeResource, nullptr, nullptr);
        engine.web_context_register_uri_scheme(p, kFontScheme, ServeFont, nullptr, nullptr);
        return p;
    }();
    return pContext;
}

// The control honours a body's scroll=no: a page that says so never shows scroll bars. A page
// asking for "tahoma,arial" bold gets the carried face under both names, with the metrics the
// page was laid out for: also where the machine has a Tahoma or an Arial look-alike of its own,
// since a font configuration's rules may put any face in their place (a CJK locale's rules bind
// a CJK face to every sans-serif family, Tahoma among them).
std::string UserStyleSheet() {
    std::string strSheet = "body[scroll=\"no\" i] { overflow: hidden !important; }";
    if (g_bXOfferEmbeddedFont) {
        for (const char* pszFamily : {"tahoma", "arial"}) {
            strSheet += "@font-face { font-family: ";
            strSheet += pszFamily;
            strSheet += "; font-weight: bold; src: url(";
            strSheet += kBoldFontUrl;
            strSheet += ") format(\"truetype\"); }";
        }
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
void KeepDesignSize(GtkWidget* pWebView) {
    const double dpi = FontResolution(pWebView);
    XLoadEngine()->web_view_set_zoom_level(pWebView, dpi > 0 ? 96.0 / dpi : 1.0);
}

void OnResolutionChanged(GObject* /*pObject*/, GParamSpec* /*pSpec*/, gpointer pWebView) {
    KeepDesignSize(GTK_WIDGET(pWebView));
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
    XRunScript(*XLoadEngine(), pView,
               direction == GTK_DIR_TAB_BACKWARD ? kFocusLastLink : kFocusFirstLink);
    return TRUE;
}

// How long the engine has to load the blank page, and then to draw the page written into it,
// before the view draws the page natively: a web process that cannot start (a sandbox inside a
// container) never says so.
const guint kEngineDrawLimitMs = 6000;

// UTF-8 of wide text; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const WCHAR* pText, std::size_t nUnits) {
    std::string strOut;
    strOut.reserve(nUnits);
    for (std::size_t i = 0; i < nUnits; ++i) {
        unsigned long c = pText[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nUnits && pText[i + 1] >= 0xDC00 &&
            pText[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (pText[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char buffer[6];
        const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
        strOut.append(buffer, static_cast<std::size_t>(n));
    }
    return strOut;
}

bool IsNewWindowTarget(const std::string& strTarget) {
    return !strTarget.empty() && g_ascii_strcasecmp(strTarget.c_str(), "_self") != 0 &&
           g_ascii_strcasecmp(strTarget.c_str(), "_top") != 0 &&
           g_ascii_strcasecmp(strTarget.c_str(), "_parent") != 0;
}

class XWebDocument;

} // namespace

bool g_bXOfferEmbeddedFont = true;

struct XHtmlControl : XHtmlControlBase {
    XHtmlControl(CHtmlView* pOwner, GtkWidget* pHostWidget)
        : XHtmlControlBase(pOwner), pHost(GTK_WIDGET(g_object_ref(pHostWidget))) {}
    ~XHtmlControl() override;

    // The control's window; it holds the web view or, in its place, the native page.
    GtkWidget* pHost;
    // The engine while the web view draws the page; null once the page is drawn natively.
    const XEngine* pEngine = nullptr;
    GtkWidget* pWebView = nullptr;
    GtkWidget* pNativePage = nullptr;
    // Made when the first navigation completes; the control keeps one reference.
    XWebDocument* pDocument = nullptr;
    // The text of the document written since it started: what the native page draws, also
    // when it takes over from the engine.
    std::string strPage;
    bool bNewPage = true;
    // The navigation that Navigate has started and already reported.
    std::string strStartedUrl;
    // The navigation that has not completed yet.
    std::string strLoadingUrl;
    // The link under the mouse pointer, as last reported; empty when none.
    std::string strLink;
    // The top-level window whose first showing waits for the page's first frame; null once
    // the page has drawn.
    HWND hHeldTopLevel = nullptr;
    bool bWatchingFirstFrame = false;
    guint idDrawLimit = 0;
    guint idNativeShow = 0;
    guint idNativeLoad = 0;
    guint idNativeSwitch = 0;
};

namespace {

const char kControlKey[] = "velmora-html-control";

void WriteText(XHtmlControl* pControl, const WCHAR* pText, std::size_t nUnits);
void CloseText(XHtmlControl* pControl);

class XWebDocument : public XCountedHtmlDocument {
  public:
    explicit XWebDocument(XHtmlControl* pControl) : m_pControl(pControl) {}

    void write(BSTR bstrText) override {
        if (bstrText != nullptr && m_pControl != nullptr)
            WriteText(m_pControl, bstrText, SysStringLen(bstrText));
    }

    void close() override {
        if (m_pControl != nullptr)
            CloseText(m_pControl);
    }

    // The control has gone: the document shows nothing any more.
    void Detach() { m_pControl = nullptr; }

  private:
    ~XWebDocument() override = default;

    XHtmlControl* m_pControl;
};

// Resolves once the page has the pictures and fonts it shows and the engine has drawn them.
// A written document stays open, so its load event never comes: the pictures are looked up in
// the page and waited for until loaded. The engine paints a picture one frame after the text
// and hands a frame to the window a frame later, so the third animation frame comes after both
// have arrived. A picture is never decoded on the side (Image.decode()): that decode of the
// shared picture swallows the repaint that the page's own use of it waits for, and a body
// background then stays unpainted until something else lays the page out again, such as a web
// font arriving; with the page's faces all on the machine, nothing ever does.
const char kWhenDrawn[] =
    "return new Promise(function (resolve) {"
    "  var waits = [], seen = {};"
    "  if (document.fonts) waits.push(document.fonts.ready);"
    "  function picture(url) {"
    "    if (seen[url]) return;"
    "    seen[url] = true;"
    "    var image = new Image();"
    "    waits.push(new Promise(function (done) { image.onload = image.onerror = done; }));"
    "    image.src = url;"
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

void RemoveSource(guint& id) {
    if (id != 0) {
        g_source_remove(id);
        id = 0;
    }
}

void RunInPage(XHtmlControl* pControl, const std::string& strScript) {
    if (pControl->pWebView == nullptr || gtk_widget_in_destruction(pControl->pWebView))
        return;
    // Scripts run in the order they are sent.
    XRunScript(*pControl->pEngine, pControl->pWebView, strScript.c_str());
}

// The native page

gboolean ShowNativeWhenIdle(gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    pControl->idNativeShow = 0;
    XShowNativePage(pControl->pNativePage, pControl->strPage);
    if (!pControl->strPage.empty())
        ReleaseHeldWindow(pControl);
    return G_SOURCE_REMOVE;
}

// Writes come in pieces; the page is laid out again once they are in.
void ShowNativeSoon(XHtmlControl* pControl) {
    if (pControl->idNativeShow == 0)
        pControl->idNativeShow = g_idle_add(ShowNativeWhenIdle, pControl);
}

void RaiseNavigateComplete(XHtmlControl* pControl, const std::string& strUrl);
bool RaiseBeforeNavigate(XHtmlControl* pControl, const char* pszUri, const char* pszFrame);
void RaiseNewWindow(XHtmlControl* pControl, const char* pszUri);
void ReportLink(XHtmlControl* pControl, const std::string& strLink);

// A native load shows a blank page, whatever it was asked for: without an engine, the view
// shows only the documents written into it.
gboolean CompleteNativeLoad(gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    pControl->idNativeLoad = 0;
    const std::string strUrl = pControl->strLoadingUrl;
    pControl->strLoadingUrl.clear();
    if (pControl->pDocument == nullptr)
        pControl->pDocument = new XWebDocument(pControl);
    pControl->strPage.clear();
    pControl->bNewPage = true;
    XShowNativePage(pControl->pNativePage, pControl->strPage);
    XSetNativePageAddress(pControl->pNativePage, strUrl);
    RaiseNavigateComplete(pControl, htmlutil::ControlUrl(strUrl.c_str()));
    return G_SOURCE_REMOVE;
}

void StartNativeLoad(XHtmlControl* pControl, const char* pszUrl) {
    pControl->strLoadingUrl = pszUrl;
    if (pControl->idNativeLoad == 0)
        pControl->idNativeLoad = g_idle_add(CompleteNativeLoad, pControl);
}

// A click on a link, or Return on it, goes the way of a click in the engine: a link for a
// new window raises the new-window event, every other one before-navigate, and an address
// let through goes to the mail program. Another page cannot be shown: the page stays.
void OnNativeFollow(void* pContext, const menureader::Link& link) {
    auto* pControl = static_cast<XHtmlControl*>(pContext);
    if (IsNewWindowTarget(link.strTarget)) {
        RaiseNewWindow(pControl, link.strHref.c_str());
        return;
    }
    // The control may go during the event; the URL is the link's own.
    const std::string strHref = link.strHref;
    if (RaiseBeforeNavigate(pControl, strHref.c_str(), link.strTarget.c_str()) &&
        IsMailto(strHref.c_str()))
        LaunchDefault(strHref.c_str());
}

void OnNativeHover(void* pContext, const menureader::Link* pLink) {
    ReportLink(static_cast<XHtmlControl*>(pContext),
               pLink != nullptr ? htmlutil::ControlUrl(pLink->strHref.c_str()) : std::string());
}

void MakeNativePage(XHtmlControl* pControl) {
    XNativePageEvents events;
    events.pContext = pControl;
    events.pfnFollow = OnNativeFollow;
    events.pfnHover = OnNativeHover;
    GtkWidget* pPage = XNewNativePage(events);
    pControl->pNativePage = GTK_WIDGET(g_object_ref(pPage));
    gtk_container_add(GTK_CONTAINER(pControl->pHost), pPage);
    gtk_widget_show(pPage);
}

// The web view goes and the native page takes its place, with the text written so far.
void SwitchToNative(XHtmlControl* pControl) {
    RemoveSource(pControl->idDrawLimit);
    RemoveSource(pControl->idNativeSwitch);
    if (pControl->pNativePage != nullptr)
        return;
    bool bHadFocus = true;
    if (pControl->pWebView != nullptr) {
        GtkWidget* pWebView = pControl->pWebView;
        pControl->pWebView = nullptr;
        GtkWidget* pTop = gtk_widget_get_toplevel(pWebView);
        bHadFocus = gtk_widget_has_focus(pWebView) ||
                    (GTK_IS_WINDOW(pTop) && gtk_window_get_focus(GTK_WINDOW(pTop)) == nullptr);
        g_signal_handlers_disconnect_by_data(pWebView, pControl);
        g_object_set_data(G_OBJECT(pWebView), kControlKey, nullptr);
        gtk_widget_destroy(pWebView);
        g_object_unref(pWebView);
    }
    pControl->pEngine = nullptr;
    MakeNativePage(pControl);
    if (bHadFocus)
        gtk_widget_grab_focus(pControl->pNativePage);
    if (!pControl->strLoadingUrl.empty()) {
        const std::string strUrl = pControl->strLoadingUrl;
        StartNativeLoad(pControl, strUrl.c_str());
    } else {
        ShowNativeSoon(pControl);
    }
}

gboolean SwitchToNativeWhenIdle(gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    pControl->idNativeSwitch = 0;
    SwitchToNative(pControl);
    return G_SOURCE_REMOVE;
}

void SwitchToNativeSoon(XHtmlControl* pControl) {
    if (pControl->idNativeSwitch == 0 && pControl->pNativePage == nullptr)
        pControl->idNativeSwitch = g_idle_add(SwitchToNativeWhenIdle, pControl);
}

// The engine's page

void OnPageDrawn(GObject* pSource, GAsyncResult* pResult, gpointer /*pData*/) {
    auto* pControl = static_cast<XHtmlControl*>(g_object_get_data(pSource, kControlKey));
    const XEngine* pEngine = pControl != nullptr ? pControl->pEngine : XLoadEngine();
    GError* pError = nullptr;
    XJsValue* pValue = pEngine->web_view_call_async_javascript_function_finish(GTK_WIDGET(pSource),
                                                                               pResult, &pError);
    if (pValue != nullptr)
        g_object_unref(pValue);
    g_clear_error(&pError);
    // A failed wait shows the window too: a page that cannot say it drew is no reason to hide.
    if (pControl != nullptr) {
        RemoveSource(pControl->idDrawLimit);
        ReleaseHeldWindow(pControl);
    }
}

gboolean OnDrawLimit(gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    pControl->idDrawLimit = 0;
    SwitchToNative(pControl);
    return G_SOURCE_REMOVE;
}

void StartDrawLimit(XHtmlControl* pControl) {
    if (pControl->idDrawLimit == 0)
        pControl->idDrawLimit = g_timeout_add(kEngineDrawLimitMs, OnDrawLimit, pControl);
}

gboolean StartWatchingFirstFrame(gpointer pWebView) {
    auto* pControl = static_cast<XHtmlControl*>(g_object_get_data(G_OBJECT(pWebView), kControlKey));
    if (pControl != nullptr && pControl->pWebView == pWebView) {
        pControl->pEngine->web_view_call_async_javascript_function(GTK_WIDGET(pWebView), kWhenDrawn,
                                                                   -1, nullptr, nullptr, nullptr,
                                                                   nullptr, OnPageDrawn, nullptr);
        StartDrawLimit(pControl);
    }
    return G_SOURCE_REMOVE;
}

// The page to wait for is the one written into the blank document or the first one loaded
// after it, never the blank page itself, which is white. The wait starts once, after the texts
// written in one go, and runs after them in the order sent. An engine that cannot say when it
// has drawn shows the window at once.
void WatchFirstFrame(XHtmlControl* pControl) {
    if (pControl->pWebView == nullptr || pControl->bWatchingFirstFrame)
        return;
    pControl->bWatchingFirstFrame = true;
    if (pControl->pEngine->web_view_call_async_javascript_function == nullptr) {
        ReleaseHeldWindow(pControl);
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, StartWatchingFirstFrame,
                    g_object_ref(pControl->pWebView), g_object_unref);
}

// The document

void WriteText(XHtmlControl* pControl, const WCHAR* pText, std::size_t nUnits) {
    if (pControl->bNewPage) {
        pControl->strPage.clear();
        pControl->bNewPage = false;
    }
    pControl->strPage += Utf8Of(pText, nUnits);
    if (pControl->pWebView != nullptr) {
        // The text goes in as a string literal, never as script of its own.
        RunInPage(pControl, "document.write(" + htmlutil::JsStringLiteral(pText, nUnits) + ");");
        WatchFirstFrame(pControl);
    } else if (pControl->pNativePage != nullptr) {
        ShowNativeSoon(pControl);
    }
}

void CloseText(XHtmlControl* pControl) {
    pControl->bNewPage = true;
    RunInPage(pControl, "document.close();");
}

void ReleaseControl(XHtmlControl*& pControl) {
    if (pControl == nullptr)
        return;
    XHtmlControl* p = pControl;
    pControl = nullptr;
    if (p->pWebView != nullptr) {
        g_signal_handlers_disconnect_by_data(p->pWebView, p);
        g_object_set_data(G_OBJECT(p->pWebView), kControlKey, nullptr);
    }
    if (p->pNativePage != nullptr)
        XDetachNativePage(p->pNativePage);
    if (p->pDocument != nullptr)
        p->pDocument->Detach();
    RemoveSource(p->idDrawLimit);
    RemoveSource(p->idNativeShow);
    RemoveSource(p->idNativeLoad);
    RemoveSource(p->idNativeSwitch);
    ReleaseHeldWindow(p);
    p->DeleteWhenUnused();
}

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
    const std::string strUri = pszUri;
    void* pDisp = nullptr;
    BOOL bCancel = FALSE;
    pControl->pView->OnNewWindow2(&pDisp, &bCancel);
    // A new window of the control's own cannot be had here: the link opens in the user's
    // web browser instead.
    if (callOut.ControlKept() && !bCancel)
        LaunchDefault(strUri.c_str());
}

void RaiseNavigateComplete(XHtmlControl* pControl, const std::string& strUrl) {
    XCallOut callOut(pControl);
    pControl->pView->OnNavigateComplete2(strUrl.c_str());
}

void ReportLink(XHtmlControl* pControl, const std::string& strLink) {
    if (strLink == pControl->strLink)
        return;
    pControl->strLink = strLink;
    XCallOut callOut(pControl);
    pControl->pView->OnStatusTextChange(strLink.c_str());
}

gboolean OnDecidePolicy(GtkWidget* /*pWebView*/, XWkPolicyDecision* pDecision, int type,
                        gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    const XEngine& engine = *pControl->pEngine;
    if (type != xwk::kDecisionNavigation && type != xwk::kDecisionNewWindow)
        return FALSE;
    XWkNavigationAction* pAction =
        engine.navigation_policy_decision_get_navigation_action(pDecision);
    const std::string strUri =
        engine.uri_request_get_uri(engine.navigation_action_get_request(pAction));
    if (type == xwk::kDecisionNewWindow) {
        engine.policy_decision_ignore(pDecision);
        RaiseNewWindow(pControl, strUri.c_str());
        return TRUE;
    }
    if (!pControl->strStartedUrl.empty() && strUri == pControl->strStartedUrl &&
        engine.navigation_action_get_navigation_type(pAction) == xwk::kNavigationOther) {
        pControl->strStartedUrl.clear();
        engine.policy_decision_use(pDecision);
        return TRUE;
    }
    const std::string strFrame = XFrameNameOf(engine, pDecision, pAction);
    GtkWidget* pWidget = GTK_WIDGET(g_object_ref(pControl->pWebView));
    g_object_ref(pDecision);
    bool bGoAhead = RaiseBeforeNavigate(pControl, strUri.c_str(), strFrame.c_str());
    if (bGoAhead && IsMailto(strUri.c_str())) {
        // The page stays; the mail program takes the address.
        LaunchDefault(strUri.c_str());
        bGoAhead = false;
    }
    if (bGoAhead)
        engine.policy_decision_use(pDecision);
    else
        engine.policy_decision_ignore(pDecision);
    g_object_unref(pDecision);
    g_object_unref(pWidget);
    return TRUE;
}

// The blank page can be written to once its load has finished.
void OnLoadChanged(GtkWidget* pWebView, int event, gpointer pData) {
    if (event != xwk::kLoadFinished)
        return;
    auto* pControl = static_cast<XHtmlControl*>(pData);
    if (pControl->pDocument == nullptr)
        pControl->pDocument = new XWebDocument(pControl);
    pControl->strLoadingUrl.clear();
    pControl->strPage.clear();
    pControl->bNewPage = true;
    // The engine is up; the page written next has its own time to draw.
    RemoveSource(pControl->idDrawLimit);
    const char* pszUri = pControl->pEngine->web_view_get_uri(pWebView);
    if (pszUri != nullptr && std::strcmp(pszUri, "about:blank") != 0)
        WatchFirstFrame(pControl);
    RaiseNavigateComplete(pControl, htmlutil::ControlUrl(pszUri));
}

void OnMouseTargetChanged(GtkWidget* /*pWebView*/, XWkHitTestResult* pHit, guint /*nModifiers*/,
                          gpointer pData) {
    auto* pControl = static_cast<XHtmlControl*>(pData);
    const XEngine& engine = *pControl->pEngine;
    ReportLink(pControl, engine.hit_test_result_context_is_link(pHit)
                             ? htmlutil::ControlUrl(engine.hit_test_result_get_link_uri(pHit))
                             : std::string());
}

// Whatever ended the web process, its page is gone: the native page takes over.
void OnWebProcessTerminated(GtkWidget* /*pWebView*/, int /*nReason*/, gpointer pData) {
    SwitchToNativeSoon(static_cast<XHtmlControl*>(pData));
}

// False when the engine cannot make a view.
bool MakeWebView(XHtmlControl* pControl, const XEngine& engine) {
    const GType type = engine.web_view_get_type();
    if (type == 0 || !g_type_is_a(type, GTK_TYPE_WIDGET))
        return false;
    XWkContentManager* pContent = engine.user_content_manager_new();
    if (pContent == nullptr)
        return false;
    XWkStyleSheet* pStyle = engine.user_style_sheet_new(
        UserStyleSheet().c_str(), xwk::kInjectAllFrames, xwk::kStyleLevelUser, nullptr, nullptr);
    engine.user_content_manager_add_style_sheet(pContent, pStyle);
    engine.user_style_sheet_unref(pStyle);
    GObject* pObject = G_OBJECT(g_object_new(type, "web-context", SharedContext(engine),
                                             "user-content-manager", pContent, nullptr));
    g_object_unref(pContent);
    if (pObject == nullptr)
        return false;
    GtkWidget* pWebView = GTK_WIDGET(pObject);
    pControl->pEngine = &engine;
    pControl->pWebView = GTK_WIDGET(g_object_ref(pWebView));
    gtk_container_add(GTK_CONTAINER(pControl->pHost), pWebView);
    // A still page of the window's size needs no compositing on the GPU: drawn in software it
    // starts sooner and takes less memory than with the shaders compiled at every start.
    engine.settings_set_hardware_acceleration_policy(engine.web_view_get_settings(pWebView),
                                                     xwk::kAccelerationNever);
    KeepDesignSize(pWebView);
    g_signal_connect_object(gtk_widget_get_screen(pWebView), "notify::resolution",
                            G_CALLBACK(OnResolutionChanged), pWebView,
                            static_cast<GConnectFlags>(0)); // GLib 2.66 lacks the name
    g_object_set_data(G_OBJECT(pWebView), kControlKey, pControl);
    g_signal_connect(pWebView, "decide-policy", G_CALLBACK(OnDecidePolicy), pControl);
    g_signal_connect(pWebView, "load-changed", G_CALLBACK(OnLoadChanged), pControl);
    g_signal_connect(pWebView, "mouse-target-changed", G_CALLBACK(OnMouseTargetChanged), pControl);
    g_signal_connect(pWebView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated),
                     pControl);
    g_signal_connect(pWebView, "focus", G_CALLBACK(OnViewFocus), nullptr);
    gtk_widget_show(pWebView);
    return true;
}

} // namespace

XHtmlControl::~XHtmlControl() {
    if (pDocument != nullptr)
        pDocument->Release();
    if (pWebView != nullptr)
        g_object_unref(pWebView);
    if (pNativePage != nullptr)
        g_object_unref(pNativePage);
    g_object_unref(pHost);
}

GtkWidget* XWebViewOf(const CHtmlView& view) {
    return view.GetControl() != nullptr ? view.GetControl()->pWebView : nullptr;
}

GtkWidget* XNativePageOf(const CHtmlView& view) {
    return view.GetControl() != nullptr ? view.GetControl()->pNativePage : nullptr;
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
    GtkWidget* pHost = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(pHost), FALSE);
    if (!XAttachChildWindow(&m_wndBrowser, pHost, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, cx, cy,
                            m_hWnd, kControlId)) {
        DestroyWindow();
        return FALSE;
    }
    m_pBrowserApp = new XHtmlControl(this, pHost);
    m_pBrowserApp->hHeldTopLevel = XHoldFirstShow(m_hWnd);
    const XEngine* pEngine = XLoadEngine();
    if (pEngine != nullptr && MakeWebView(m_pBrowserApp, *pEngine))
        StartDrawLimit(m_pBrowserApp);
    else
        MakeNativePage(m_pBrowserApp);
    // The page has the keyboard from the start: a first Tab that had to bring the focus into
    // the view first would move on past the first link.
    gtk_widget_grab_focus(m_pBrowserApp->pWebView != nullptr ? m_pBrowserApp->pWebView
                                                             : m_pBrowserApp->pNativePage);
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
    if (m_pBrowserApp->pWebView == nullptr) {
        StartNativeLoad(m_pBrowserApp, lpszURL);
        return;
    }
    // The engine raises its own decision for this load later; it is the one reported here.
    // Headers and posted data are reported, not sent: the view only ever loads plain pages.
    m_pBrowserApp->strStartedUrl = lpszURL;
    m_pBrowserApp->strLoadingUrl = lpszURL;
    m_pBrowserApp->pEngine->web_view_load_uri(m_pBrowserApp->pWebView, lpszURL);
}

XHtmlDocument* CHtmlView::GetHtmlDocument() const {
    if (m_pBrowserApp == nullptr || m_pBrowserApp->pDocument == nullptr)
        return nullptr;
    m_pBrowserApp->pDocument->AddRef();
    return m_pBrowserApp->pDocument;
}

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
