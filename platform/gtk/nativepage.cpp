// The page is a GtkFixed that paints the picture and the link texts itself; every link is an
// input-only event box over its text, which takes the pointer, the keyboard focus and the link's
// accessible role and name. The face comes from a font configuration of its own that holds the
// carried face alone, so no rule of the machine's can put another face in its place.
#include "platform/gtk/nativepage.h"

#include "platform/gtk/embeddedfont.h"
#include "platform/gtk/htmlutil.h"
#include "platform/resources.h"

#include <algorithm>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk-a11y.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The carried face through a file that lives in memory only: fontconfig and the font library
// read fonts from files, and nothing is written to disk for it.
FcConfig* CarriedFaceConfig() {
    const XFontBytes font = XEmbeddedBoldFont();
    // A configuration made this way starts empty, with no system fonts or rules loaded. It is
    // returned even when the face could not be added, so a failure here shows up later as missing
    // glyphs or widths and not as an error.
    FcConfig* pConfig = FcConfigCreate();
    const int fd = memfd_create("velmora-font", MFD_CLOEXEC);
    if (fd < 0)
        return pConfig;
    std::size_t nDone = 0;
    // One write may take fewer bytes than asked for, so the loop goes on from nDone. An error or a
    // zero ends it with nDone short of cbData.
    while (nDone < font.cbData) {
        const ssize_t n = write(fd, font.pData + nDone, font.cbData - nDone);
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    // The descriptor stays open: the face is read from it whenever a size is first drawn.
    const std::string strPath = "/proc/self/fd/" + std::to_string(fd);
    // A file written only in part is not a whole font, so it is not offered to fontconfig.
    if (nDone == font.cbData)
        FcConfigAppFontAddFile(pConfig, reinterpret_cast<const FcChar8*>(strPath.c_str()));
    return pConfig;
}

PangoContext* CarriedFaceContext() {
    // Built on the first call and kept from then on. Measuring and drawing both go through this
    // one context, so a link is painted with the same advances it was laid out with.
    static PangoContext* pContext = [] {
        PangoFontMap* pMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        // Cairo may be built without the FreeType backend, and the call above then gives null. The
        // default map takes its place, and the type check below keeps the fontconfig call away
        // from a map of another kind.
        if (pMap == nullptr)
            pMap = pango_cairo_font_map_new();
        if (PANGO_IS_FC_FONT_MAP(pMap))
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(pMap), CarriedFaceConfig());
        PangoContext* p = pango_font_map_create_context(pMap);
        // Unhinted advances, as the engine places text: the widths do not depend on hinting.
        cairo_font_options_t* pOptions = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(pOptions, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(pOptions, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(pOptions, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(p, pOptions);
        cairo_font_options_destroy(pOptions);
        pango_cairo_context_set_resolution(p, 96);
        return p;
    }();
    return pContext;
}

// The caller frees the description. The family name has to match the name inside the carried font,
// since that is how Pango finds it in the configuration.
PangoFontDescription* CarriedFace(double pxFont) {
    PangoFontDescription* pFace = pango_font_description_new();
    pango_font_description_set_family(pFace, "Liberation Sans");
    pango_font_description_set_weight(pFace, PANGO_WEIGHT_BOLD);
    // An absolute size is in pixels times PANGO_SCALE (1024), so 16 px is passed as 16384 and the
    // context's resolution does not scale it.
    pango_font_description_set_absolute_size(pFace, pxFont * PANGO_SCALE);
    return pFace;
}

// The caller owns the layout and must unref it. The layout keeps its own copy of the description,
// which is why that can be freed before the text is set.
PangoLayout* TextLayout(const std::string& strText, double pxFont) {
    PangoLayout* pLayout = pango_layout_new(CarriedFaceContext());
    PangoFontDescription* pFace = CarriedFace(pxFont);
    pango_layout_set_font_description(pLayout, pFace);
    pango_font_description_free(pFace);
    pango_layout_set_text(pLayout, strText.c_str(), -1);
    return pLayout;
}

class XCarriedMeasure : public menureader::Measure {
  public:
    double Width(const std::string& strText, double pxFont) override {
        PangoLayout* pLayout = TextLayout(strText, pxFont);
        PangoRectangle logical;
        // The logical rectangle is asked for, not the ink one: it adds up the advances, so spaces
        // at the ends count too. A logical width of 51200 units comes back as 50.0 pixels.
        pango_layout_get_extents(pLayout, nullptr, &logical);
        g_object_unref(pLayout);
        return static_cast<double>(logical.width) / PANGO_SCALE;
    }

    menureader::LineMetrics Line(double pxFont) override {
        PangoFontDescription* pFace = CarriedFace(pxFont);
        PangoFontMetrics* pMetrics = pango_context_get_metrics(CarriedFaceContext(), pFace,
                                                               pango_language_from_string("en"));
        pango_font_description_free(pFace);
        const double ascent =
            static_cast<double>(pango_font_metrics_get_ascent(pMetrics)) / PANGO_SCALE;
        const double descent =
            static_cast<double>(pango_font_metrics_get_descent(pMetrics)) / PANGO_SCALE;
        const double height =
            static_cast<double>(pango_font_metrics_get_height(pMetrics)) / PANGO_SCALE;
        pango_font_metrics_unref(pMetrics);
        menureader::LineMetrics line;
        line.ascent = static_cast<int>(std::lround(ascent));
        line.descent = static_cast<int>(std::lround(descent));
        // The gap is rounded from the unrounded values: ascent 14.48, descent 3.39 and height
        // 18.40 give 14, 3 and lround(0.53) = 1. Pango reports a height of 0 when it has none,
        // which would make the gap negative without the max.
        line.lineGap = std::max(0, static_cast<int>(std::lround(height - ascent - descent)));
        return line;
    }
};

const char kPageKey[] = "velmora-native-page";

// The state of one page, attached to its widget under kPageKey and deleted with it. The entries of
// links and page.links pair up by index, and nHovered and nPressed are indexes into both, with -1
// for none. Code that changes one list must keep the other in step and reset the two indexes.
struct XNativePage {
    XNativePageEvents events;
    GtkWidget* pPage = nullptr;
    // The address of the document shown, as the accessibility tree reports it.
    std::string strAddress = "about:blank";
    menureader::Page page;
    GdkPixbuf* pPicture = nullptr;
    std::string strPictureUrl;
    // Borrowed pointers: the page widget, as their container, holds the references.
    std::vector<GtkWidget*> links;
    int nHovered = -1;
    int nPressed = -1;

    ~XNativePage() {
        if (pPicture != nullptr)
            g_object_unref(pPicture);
    }
};

// Gives null for a widget that carries no such state, so the callers test the result before using
// it.
XNativePage* PageOf(GtkWidget* pPage) {
    return static_cast<XNativePage*>(g_object_get_data(G_OBJECT(pPage), kPageKey));
}

// The page is a document to the accessibility tree, as the engine's page is, with its address.
struct XPageAccessible {
    // The parent's struct comes first, since GObject casts one pointer between the two types.
    GtkContainerAccessible parent;
};
struct XPageAccessibleClass {
    GtkContainerAccessibleClass parent_class;
};

// The accessible can outlive its widget, and the widget is then null. The string returned belongs
// to the page's state and holds until the address is next set or the page goes.
const gchar* PageAttributeValue(AtkDocument* pDocument, const gchar* pszName) {
    GtkWidget* pPage = gtk_accessible_get_widget(GTK_ACCESSIBLE(pDocument));
    XNativePage* p = pPage != nullptr ? PageOf(pPage) : nullptr;
    if (p == nullptr || g_strcmp0(pszName, "URI") != 0)
        return nullptr;
    return p->strAddress.c_str();
}

void InitPageDocument(AtkDocumentIface* pInterface) {
    pInterface->get_document_attribute_value = PageAttributeValue;
}

GType PageAccessibleType() {
    // A type name can be registered only once per process; the static makes later calls return the
    // same type.
    static const GType type = [] {
        GTypeInfo info = {};
        info.class_size = sizeof(XPageAccessibleClass);
        info.instance_size = sizeof(XPageAccessible);
        const GType t = g_type_register_static(GTK_TYPE_CONTAINER_ACCESSIBLE,
                                               "XVelmoraPageAccessible", &info, GTypeFlags(0));
        GInterfaceInfo document = {};
        document.interface_init =
            reinterpret_cast<GInterfaceInitFunc>(reinterpret_cast<void (*)()>(InitPageDocument));
        g_type_add_interface_static(t, ATK_TYPE_DOCUMENT, &document);
        return t;
    }();
    return type;
}

// A GtkFixed whose accessible is the document above.
struct XPageWidget {
    GtkFixed parent;
};
struct XPageWidgetClass {
    GtkFixedClass parent_class;
};

void InitPageWidgetClass(gpointer pClass, gpointer /*pData*/) {
    // GTK accepts only a type derived from the parent class's accessible type. GtkFixed inherits
    // the container's, which is why XPageAccessible is built on GtkContainerAccessible.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(pClass), PageAccessibleType());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(pClass), ATK_ROLE_DOCUMENT_WEB);
}

GType PageWidgetType() {
    static const GType type = [] {
        GTypeInfo info = {};
        info.class_size = sizeof(XPageWidgetClass);
        info.class_init = InitPageWidgetClass;
        info.instance_size = sizeof(XPageWidget);
        return g_type_register_static(GTK_TYPE_FIXED, "XVelmoraPage", &info, GTypeFlags(0));
    }();
    return type;
}

// Gives -1 for a widget that is not among the current links. Hover takes that as no link, and
// Follow ignores it.
int IndexOf(XNativePage* p, GtkWidget* pLink) {
    auto it = std::find(p->links.begin(), p->links.end(), pLink);
    return it == p->links.end() ? -1 : static_cast<int>(it - p->links.begin());
}

// The picture, as the engine reads it through res://; none when it cannot be read.
GdkPixbuf* LoadPicture(const std::string& strUrl) {
    htmlutil::ResUrl url;
    std::string strError;
    std::vector<unsigned char> data;
    // The resource is read only once the address has been parsed into url. The error text is
    // dropped, because a page without its picture is still shown.
    if (!htmlutil::ParseResUrl(strUrl.c_str(), url, strError) ||
        !XReadNamedModuleResource(url.strModule.c_str(), url.strType.c_str(), url.nId, data,
                                  strError))
        return nullptr;
    GdkPixbufLoader* pLoader = gdk_pixbuf_loader_new();
    GdkPixbuf* pPicture = nullptr;
    if (gdk_pixbuf_loader_write(pLoader, data.data(), data.size(), nullptr) &&
        gdk_pixbuf_loader_close(pLoader, nullptr)) {
        pPicture = gdk_pixbuf_loader_get_pixbuf(pLoader);
        // The loader owns the picture and releases it when it goes, so a reference is taken here
        // for the caller, who must unref it.
        if (pPicture != nullptr)
            g_object_ref(pPicture);
    } else {
        // A loader has to be closed before its last reference is dropped, even after a failed
        // write.
        gdk_pixbuf_loader_close(pLoader, nullptr);
    }
    g_object_unref(pLoader);
    return pPicture;
}

void SetSourceColour(cairo_t* cr, menureader::Colour colour) {
    // The colour is packed as 0xRRGGBB: 0x336699 gives 0.2, 0.4 and 0.6.
    cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         (colour & 0xFF) / 255.0);
}

void DrawLink(cairo_t* cr, const menureader::Page& page, const menureader::Link& link,
              bool bHovered, bool bFocused) {
    PangoLayout* pLayout = TextLayout(link.strText, link.pxFont);
    SetSourceColour(cr, bHovered ? page.hoverColour : link.colour);
    cairo_move_to(cr, link.x, link.y);
    pango_cairo_show_layout(cr, pLayout);
    g_object_unref(pLayout);
    if (bHovered && page.hoverBorderWidth > 0) {
        SetSourceColour(cr, page.hoverBorderColour);
        // The border starts at the lower edge of the link's box and grows downwards, so hovering
        // moves no text.
        cairo_rectangle(cr, link.x, link.y + link.height, link.width, page.hoverBorderWidth);
        cairo_fill(cr);
    }
    if (bFocused) {
        // The engine's focus ring: a thin outline around the link's box.
        cairo_set_source_rgba(cr, 0.1, 0.35, 0.85, 0.9);
        cairo_set_line_width(cr, 2);
        // A stroke lies half on each side of its path. With the path 1 px outside the box and a
        // width of 2, the ring covers the 2 px around the box and none of the text.
        cairo_rectangle(cr, link.x - 1, link.y - 1, link.width + 2, link.height + 2);
        cairo_stroke(cr);
    }
}

gboolean OnPageDraw(GtkWidget* pWidget, cairo_t* cr, gpointer /*pData*/) {
    XNativePage* p = PageOf(pWidget);
    GtkAllocation area;
    gtk_widget_get_allocation(pWidget, &area);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (p != nullptr && p->pPicture != nullptr) {
        // A body's background picture repeats from the page's top left corner.
        gdk_cairo_set_source_pixbuf(cr, p->pPicture, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
        cairo_rectangle(cr, 0, 0, area.width, area.height);
        cairo_fill(cr);
    }
    // Both lengths are tested because the widgets are added one at a time after the page is
    // stored, so links can be the shorter list for a while.
    if (p != nullptr)
        for (std::size_t i = 0; i < p->page.links.size() && i < p->links.size(); ++i)
            DrawLink(cr, p->page, p->page.links[i], static_cast<int>(i) == p->nHovered,
                     gtk_widget_has_focus(p->links[i]));
    cairo_restore(cr);
    return FALSE; // the children draw nothing of their own
}

// nLink is -1 or a valid index into page.links. An unchanged value returns at once, so the
// listener hears of changes only. The link it is handed points into the stored page and must not
// be kept after another page is shown.
void Hover(XNativePage* p, int nLink) {
    if (nLink == p->nHovered)
        return;
    p->nHovered = nLink;
    gtk_widget_queue_draw(p->pPage);
    GdkWindow* pWindow = gtk_widget_get_window(p->pPage);
    // The page has no window before it is realized; only the cursor is skipped then, and the
    // listener is still told.
    if (pWindow != nullptr) {
        GdkCursor* pCursor =
            nLink >= 0 ? gdk_cursor_new_from_name(gdk_window_get_display(pWindow), "pointer")
                       : nullptr;
        // A null cursor lets the parent window's cursor show again. The window holds its own
        // reference, so ours is dropped below.
        gdk_window_set_cursor(pWindow, pCursor);
        if (pCursor != nullptr)
            g_object_unref(pCursor);
    }
    if (p->events.pfnHover != nullptr)
        p->events.pfnHover(p->events.pContext, nLink >= 0 ? &p->page.links[nLink] : nullptr);
}

// The link is copied first: following it may show another page or take the page away.
void Follow(XNativePage* p, int nLink) {
    if (nLink < 0 || nLink >= static_cast<int>(p->page.links.size()) ||
        p->events.pfnFollow == nullptr)
        return;
    const menureader::Link link = p->page.links[nLink];
    // The events are copied as well, since p may be deleted during the call. Nothing here touches
    // p afterwards, and the callers return straight after Follow; code added there must keep to
    // that.
    const XNativePageEvents events = p->events;
    events.pfnFollow(events.pContext, link);
}

gboolean OnLinkEnter(GtkWidget* pLink, GdkEventCrossing* /*pEvent*/, gpointer pPage) {
    XNativePage* p = PageOf(GTK_WIDGET(pPage));
    if (p != nullptr)
        Hover(p, IndexOf(p, pLink));
    return FALSE;
}

gboolean OnLinkLeave(GtkWidget* pLink, GdkEventCrossing* /*pEvent*/, gpointer pPage) {
    XNativePage* p = PageOf(GTK_WIDGET(pPage));
    // When the next link's enter has already been handled, nHovered names that link, and a late
    // leave from the old one must not clear it.
    if (p != nullptr && IndexOf(p, pLink) == p->nHovered)
        Hover(p, -1);
    return FALSE;
}

gboolean OnLinkPress(GtkWidget* pLink, GdkEventButton* pEvent, gpointer pPage) {
    XNativePage* p = PageOf(GTK_WIDGET(pPage));
    // A double click also sends GDK_2BUTTON_PRESS after the second plain press. That press has
    // already recorded the link, so the extra event is passed over.
    if (p != nullptr && pEvent->button == 1 && pEvent->type == GDK_BUTTON_PRESS)
        p->nPressed = IndexOf(p, pLink);
    return TRUE;
}

// A click is a press and a release on the same link, as in the engine.
gboolean OnLinkRelease(GtkWidget* pLink, GdkEventButton* pEvent, gpointer pPage) {
    XNativePage* p = PageOf(GTK_WIDGET(pPage));
    if (p == nullptr || pEvent->button != 1)
        return TRUE;
    const int nLink = IndexOf(p, pLink);
    const bool bSame = nLink >= 0 && nLink == p->nPressed;
    // Cleared before Follow, which may replace the page, and also when the release does not count
    // as a click.
    p->nPressed = -1;
    GtkAllocation box;
    gtk_widget_get_allocation(pLink, &box);
    // The press grabs the pointer, so the release comes to this link even when the pointer has
    // moved off it. The position, counted from the link's own corner, decides: in a box 100 wide,
    // x from 0 to just under 100 counts.
    if (bSame && pEvent->x >= 0 && pEvent->y >= 0 && pEvent->x < box.width &&
        pEvent->y < box.height)
        Follow(p, nLink);
    return TRUE;
}

gboolean OnLinkKey(GtkWidget* pLink, GdkEventKey* pEvent, gpointer pPage) {
    // Other keys are passed on, so Tab still reaches the focus handling in OnPageFocus.
    if (pEvent->keyval != GDK_KEY_Return && pEvent->keyval != GDK_KEY_KP_Enter &&
        pEvent->keyval != GDK_KEY_ISO_Enter)
        return FALSE;
    XNativePage* p = PageOf(GTK_WIDGET(pPage));
    if (p != nullptr)
        Follow(p, IndexOf(p, pLink));
    return TRUE;
}

gboolean OnLinkFocusChange(GtkWidget* /*pLink*/, GdkEventFocus* /*pEvent*/, gpointer pPage) {
    // The ring is painted by the page, not by the link's widget, so the page is what needs drawing
    // again.
    gtk_widget_queue_draw(GTK_WIDGET(pPage));
    return FALSE;
}

// Tab goes through the links in the page's order and round again, Shift+Tab backwards, with no
// stop on the page itself between the last link and the first, as in the engine's page. The
// page holds the focus at the start, where no link has it.
gboolean OnPageFocus(GtkWidget* pPage, GtkDirectionType direction, gpointer /*pData*/) {
    XNativePage* p = PageOf(pPage);
    if (p == nullptr || p->links.empty())
        return FALSE;
    // Arrow keys are reported as handled with the focus left where it is; otherwise GTK's own
    // handler would move it between the links by their position.
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return TRUE;
    const int n = static_cast<int>(p->links.size());
    int nCurrent = -1;
    for (int i = 0; i < n; ++i)
        if (gtk_widget_has_focus(p->links[i]))
            nCurrent = i;
    // With three links, forward from 2 gives (2 + 1) % 3 = 0 and backward from 0 gives (0 + 3 - 1)
    // % 3 = 2. Adding n first keeps the remainder from being negative. With no link focused,
    // forward starts at the first and backward at the last.
    int nNext;
    if (direction == GTK_DIR_TAB_FORWARD)
        nNext = nCurrent < 0 ? 0 : (nCurrent + 1) % n;
    else
        nNext = nCurrent < 0 ? n - 1 : (nCurrent + n - 1) % n;
    gtk_widget_grab_focus(p->links[nNext]);
    return TRUE;
}

GtkWidget* NewLinkWidget(GtkWidget* pPage, const menureader::Link& link) {
    GtkWidget* pLink = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(pLink), FALSE);
    gtk_widget_set_can_focus(pLink, TRUE);
    gtk_widget_add_events(pLink, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    // The edges are rounded outwards, since GtkFixed places in whole pixels: x 10.4 with width
    // 20.3 runs from 10 to 31, so 21 wide, and the whole text takes the pointer. A link of no
    // width at a whole position would give 0, which the max raises to 1.
    const int x0 = static_cast<int>(std::floor(link.x));
    const int y0 = static_cast<int>(std::floor(link.y));
    const int x1 = static_cast<int>(std::ceil(link.x + link.width));
    const int y1 = static_cast<int>(std::ceil(link.y + link.height));
    gtk_widget_set_size_request(pLink, std::max(1, x1 - x0), std::max(1, y1 - y0));
    // The box holds no label, so assistive tools learn the text only from the name set here.
    AtkObject* pAccessible = gtk_widget_get_accessible(pLink);
    atk_object_set_role(pAccessible, ATK_ROLE_LINK);
    atk_object_set_name(pAccessible, link.strText.c_str());
    // The handlers are given the page widget and look its state up through PageOf on each event,
    // so no pointer to the state is stored in a connection.
    g_signal_connect(pLink, "enter-notify-event", G_CALLBACK(OnLinkEnter), pPage);
    g_signal_connect(pLink, "leave-notify-event", G_CALLBACK(OnLinkLeave), pPage);
    g_signal_connect(pLink, "button-press-event", G_CALLBACK(OnLinkPress), pPage);
    g_signal_connect(pLink, "button-release-event", G_CALLBACK(OnLinkRelease), pPage);
    g_signal_connect(pLink, "key-press-event", G_CALLBACK(OnLinkKey), pPage);
    g_signal_connect(pLink, "focus-in-event", G_CALLBACK(OnLinkFocusChange), pPage);
    g_signal_connect(pLink, "focus-out-event", G_CALLBACK(OnLinkFocusChange), pPage);
    // The page takes over the new widget's floating reference; the pointer returned is borrowed.
    gtk_fixed_put(GTK_FIXED(pPage), pLink, x0, y0);
    gtk_widget_show(pLink);
    return pLink;
}

} // namespace

menureader::Measure& XCarriedFaceMeasure() {
    static XCarriedMeasure measure;
    return measure;
}

GtkWidget* XNewNativePage(const XNativePageEvents& events) {
    // The reference is floating, and the container the page is put into takes it over.
    GtkWidget* pPage = GTK_WIDGET(g_object_new(PageWidgetType(), nullptr));
    auto* p = new XNativePage;
    p->events = events;
    p->pPage = pPage;
    // From here on the widget owns the state, and p must not be used once the page is gone.
    g_object_set_data_full(G_OBJECT(pPage), kPageKey, p,
                           [](gpointer pData) { delete static_cast<XNativePage*>(pData); });
    gtk_widget_set_can_focus(pPage, TRUE);
    g_signal_connect(pPage, "draw", G_CALLBACK(OnPageDraw), nullptr);
    g_signal_connect(pPage, "focus", G_CALLBACK(OnPageFocus), nullptr);
    return pPage;
}

void XShowNativePage(GtkWidget* pPage, const std::string& strHtml) {
    XNativePage* p = PageOf(pPage);
    if (p == nullptr)
        return;
    // The new page is read and laid out in a local first, while the old one is still whole,
    // because Hover below still works on the old page and its widgets.
    menureader::Page page = menureader::Read(strHtml);
    menureader::Lay(page, XCarriedFaceMeasure());
    // Asked before the links are destroyed, since a destroyed widget has lost the focus.
    const bool bHadFocus = std::any_of(p->links.begin(), p->links.end(), gtk_widget_has_focus);
    // The listener is told that the pointer has left while the old page is still there. An index
    // left over would make an unrelated link of the new page look hovered.
    if (p->nHovered >= 0)
        Hover(p, -1);
    for (GtkWidget* pLink : p->links)
        gtk_widget_destroy(pLink);
    p->links.clear();
    // A press on the old page must not pair with a release on a link of the new page that has the
    // same index.
    p->nPressed = -1;
    // The same address keeps the decoded picture. The address is stored even when loading failed,
    // so it is not tried again until a page names another picture.
    if (page.strPicture != p->strPictureUrl) {
        if (p->pPicture != nullptr)
            g_object_unref(p->pPicture);
        p->pPicture = page.strPicture.empty() ? nullptr : LoadPicture(page.strPicture);
        p->strPictureUrl = page.strPicture;
    }
    // Stored before the widgets are made, which follow in the order of page.links so that the
    // indexes match.
    p->page = page;
    for (const menureader::Link& link : p->page.links)
        p->links.push_back(NewLinkWidget(pPage, link));
    // The focus goes to the page and not to a link, so the next Tab starts at the first link of
    // the new page.
    if (bHadFocus)
        gtk_widget_grab_focus(pPage);
    gtk_widget_queue_draw(pPage);
}

void XDetachNativePage(GtkWidget* pPage) {
    XNativePage* p = PageOf(pPage);
    // Empty events have null functions, which Hover and Follow test for. The page goes on drawing
    // and following the pointer.
    if (p != nullptr)
        p->events = XNativePageEvents();
}

void XSetNativePageAddress(GtkWidget* pPage, const std::string& strAddress) {
    XNativePage* p = PageOf(pPage);
    // XShowNativePage leaves the address alone, so it has to be set separately when another
    // document is shown.
    if (p != nullptr)
        p->strAddress = strAddress;
}
