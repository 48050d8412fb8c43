// Message boxes as modal GTK message dialogs.
#include "platform/gtk/appstate.h"
#include "platform/gtk/gtkwindow.h"
#include "platform/gtk/msgtext.h"
#include "platform/msgbox.h"

namespace {

GtkWidget* g_pOpenBox = nullptr;

GtkMessageType TypeOfIcon(UINT uType) {
    switch (uType & 0xF0u) {
    case MB_ICONERROR:
        return GTK_MESSAGE_ERROR;
    case MB_ICONWARNING:
        return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
        return GTK_MESSAGE_INFO;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

// The box fits the screen: lines break inside a word too (a path has no spaces), and a text
// taller than half the screen (many lines) scrolls inside the box. Short texts keep the box's
// usual size.
void FitTextToScreen(GtkWidget* pBox) {
    GtkWidget* pArea = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(pBox));
    GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pArea));
    GtkWidget* pLabel =
        pChildren && GTK_IS_LABEL(pChildren->data) ? GTK_WIDGET(pChildren->data) : nullptr;
    g_list_free(pChildren);
    if (!pLabel)
        return;
    gtk_label_set_line_wrap(GTK_LABEL(pLabel), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(pLabel), PANGO_WRAP_WORD_CHAR);
    // No hyphen where a word breaks: in a path it would read as a character of the name.
    PangoAttrList* pAttrs = pango_attr_list_new();
    pango_attr_list_insert(pAttrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(GTK_LABEL(pLabel), pAttrs);
    pango_attr_list_unref(pAttrs);
    if (gtk_label_get_max_width_chars(GTK_LABEL(pLabel)) <= 0)
        gtk_label_set_max_width_chars(GTK_LABEL(pLabel), 60);

    GdkDisplay* pDisplay = gtk_widget_get_display(pBox);
    GdkMonitor* pMonitor = gdk_display_get_primary_monitor(pDisplay);
    if (!pMonitor)
        pMonitor = gdk_display_get_monitor(pDisplay, 0);
    GdkRectangle area = {0, 0, 0, 0};
    if (pMonitor)
        gdk_monitor_get_workarea(pMonitor, &area);
    if (area.height <= 0)
        return;
    GtkWidget* pScrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // The focus stays on OK, so that Return still closes the box.
    gtk_widget_set_can_focus(pScrolled, FALSE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pScrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(pScrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(pScrolled), TRUE);
    // Half the work area for the text leaves room for the icon, the button and a frame.
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(pScrolled), area.height / 2);
    gtk_widget_set_halign(pScrolled, gtk_widget_get_halign(pLabel));
    g_object_ref(pLabel);
    gtk_container_remove(GTK_CONTAINER(pArea), pLabel);
    gtk_container_add(GTK_CONTAINER(pScrolled), pLabel);
    g_object_unref(pLabel);
    gtk_box_pack_start(GTK_BOX(pArea), pScrolled, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(pArea), pScrolled, 0);
    gtk_widget_show(pScrolled);
}

int ShowGtkMessageBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uType) {
    if (!XEnsureGtk())
        return IDOK;
    GtkWindow* pOwner = hWnd && ::IsWindow(hWnd) && GTK_IS_WINDOW(hWnd->pWidget)
                            ? GTK_WINDOW(hWnd->pWidget)
                            : nullptr;
    GtkWidget* pBox =
        gtk_message_dialog_new(pOwner, GTK_DIALOG_MODAL, TypeOfIcon(uType), GTK_BUTTONS_OK, "%s",
                               XMessageBoxText(pszText ? pszText : "").c_str());
    gtk_window_set_title(GTK_WINDOW(pBox), pszCaption ? pszCaption : "");
    FitTextToScreen(pBox);
    gtk_window_set_position(GTK_WINDOW(pBox), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(pBox), TRUE);
    g_pOpenBox = pBox;
    gtk_dialog_run(GTK_DIALOG(pBox));
    g_pOpenBox = nullptr;
    gtk_widget_destroy(pBox);
    // Let the box leave the screen before the caller goes on.
    while (gtk_events_pending())
        gtk_main_iteration();
    return IDOK;
}

} // namespace

void XInstallGtkMessageBox() {
    XSetMessageBoxHandler(ShowGtkMessageBox);
    XSetActiveWindowFinder(XFindActiveTopLevel);
}

void XCloseOpenMessageBox() {
    if (g_pOpenBox)
        gtk_dialog_response(GTK_DIALOG(g_pOpenBox), GTK_RESPONSE_OK);
}
