// Message boxes as modal GTK message dialogs.
#include "platform/gtk/appstate.h"
#include "platform/gtk/gtkwindow.h"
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

int ShowGtkMessageBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uType) {
    if (!XEnsureGtk())
        return IDOK;
    GtkWindow* pOwner = hWnd && ::IsWindow(hWnd) && GTK_IS_WINDOW(hWnd->pWidget)
                            ? GTK_WINDOW(hWnd->pWidget)
                            : nullptr;
    GtkWidget* pBox = gtk_message_dialog_new(pOwner, GTK_DIALOG_MODAL, TypeOfIcon(uType),
                                             GTK_BUTTONS_OK, "%s", pszText ? pszText : "");
    gtk_window_set_title(GTK_WINDOW(pBox), pszCaption ? pszCaption : "");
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
}

void XCloseOpenMessageBox() {
    if (g_pOpenBox)
        gtk_dialog_response(GTK_DIALOG(g_pOpenBox), GTK_RESPONSE_OK);
}
