/*
 * Draws a finished SetupView as a GTK 3 window and blocks until that window is closed.
 * RunSetupWindow stacks a header and a body, whose widgets are filled straight from the view's
 * strings. MakeBody returns just the body, so it hands over the Close button through a named data
 * slot on that widget. The button, Escape and the window manager all end in the window's destroy
 * signal, which stops the main loop. InitWindowing has to succeed first, because the styling and
 * the widgets need an open display.
 */
#include "setup_window.h"

#include <gtk/gtk.h>

namespace vsetup {
namespace {

const char kStyle[] = ".velmora-header { background-color: #1B2A73; padding: 14px 18px;"
                      "  border-bottom: 3px solid #b00000; }"
                      ".velmora-header label { color: #ffffff; }"
                      ".velmora-subheading { color: #c7d4f5; }"
                      ".velmora-key { color: #555e70; }"
                      ".velmora-error { color: #b00000; }"
                      ".velmora-note { color: #6a7180; font-size: smaller; }";

// Installs the style sheet for the whole default screen, so widgets pick it up by class name no
// matter when they are made. Without a display there is no default screen to attach it to.
void ApplyStyle() {
    GtkCssProvider* pProvider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(pProvider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(pProvider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so ours can go.
    g_object_unref(pProvider);
}

// The string is set as plain text, not markup, so an ampersand or angle bracket in a path or
// message shows as it is. pszClass may be null for the default look. The new label's floating
// reference goes to the container that packs it.
GtkWidget* MakeLabel(const std::string& strText, const char* pszClass) {
    GtkWidget* pLabel = gtk_label_new(strText.c_str());
    gtk_label_set_xalign(GTK_LABEL(pLabel), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(pLabel), TRUE);
    if (pszClass)
        gtk_style_context_add_class(gtk_widget_get_style_context(pLabel), pszClass);
    return pLabel;
}

GtkWidget* MakeHeader(const SetupView& view) {
    GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_style_context_add_class(gtk_widget_get_style_context(pBox), "velmora-header");
    GtkWidget* pHeading = gtk_label_new(nullptr);
    // Markup needs its text escaped: a bare ampersand in the product name would make it invalid,
    // and the heading would not be set. GLib allocates the result, hence g_free.
    gchar* pszMarkup = g_markup_printf_escaped("<span size='x-large' weight='bold'>%s</span>",
                                               view.strHeading.c_str());
    gtk_label_set_markup(GTK_LABEL(pHeading), pszMarkup);
    g_free(pszMarkup);
    gtk_label_set_xalign(GTK_LABEL(pHeading), 0.0f);
    gtk_box_pack_start(GTK_BOX(pBox), pHeading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(pBox), MakeLabel(view.strSubheading, "velmora-subheading"), FALSE,
                       FALSE, 0);
    return pBox;
}

GtkWidget* MakeRows(const SetupView& view) {
    GtkWidget* pGrid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(pGrid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(pGrid), 14);
    int nRow = 0;
    for (const ViewRow& row : view.rows) {
        gtk_grid_attach(GTK_GRID(pGrid), MakeLabel(row.strLabel + ":", "velmora-key"), 0, nRow, 1,
                        1);
        GtkWidget* pValue = MakeLabel(row.strValue, nullptr);
        // The value column takes the spare width, so the labels keep to the width they need.
        gtk_widget_set_hexpand(pValue, TRUE);
        gtk_grid_attach(GTK_GRID(pGrid), pValue, 1, nRow, 1, 1);
        ++nRow;
    }
    return pGrid;
}

GtkWidget* MakeFileList(const SetupView& view) {
    // Store columns: 0 is the path, 1 the size or the word for missing, 2 the missing flag. The
    // set call and both view columns below repeat these numbers, so they must change together.
    GtkListStore* pStore = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    for (const ViewFile& file : view.files) {
        GtkTreeIter iter;
        gtk_list_store_append(pStore, &iter);
        gtk_list_store_set(pStore, &iter, 0, file.strPath.c_str(), 1, file.strSize.c_str(), 2,
                           file.bMissing, -1);
    }
    GtkWidget* pTree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(pStore));
    // The tree view keeps its own reference; dropping ours lets the store go when the view does.
    g_object_unref(pStore);
    // A list to read, not to pick from.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(pTree)),
                                GTK_SELECTION_NONE);

    GtkCellRenderer* pPath = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* pPathColumn = gtk_tree_view_column_new_with_attributes(
        view.strFileColumn.c_str(), pPath, "text", 0, "strikethrough", 2, nullptr);
    gtk_tree_view_column_set_expand(pPathColumn, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(pTree), pPathColumn);

    GtkCellRenderer* pSize = gtk_cell_renderer_text_new();
    // The colour is fixed once for the renderer, and foreground-set switches it on row by row from
    // store column 2. A size therefore shows in the normal colour and the word for missing in red.
    g_object_set(pSize, "xalign", 1.0f, "foreground", "#b00000", nullptr);
    GtkTreeViewColumn* pSizeColumn = gtk_tree_view_column_new_with_attributes(
        view.strSizeColumn.c_str(), pSize, "text", 1, "foreground-set", 2, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(pTree), pSizeColumn);

    GtkWidget* pScroll = gtk_scrolled_window_new(nullptr, nullptr);
    // Without horizontal scrolling the list asks for the full width of its columns; a long list
    // scrolls vertically instead of stretching the window.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pScroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(pScroll), GTK_SHADOW_IN);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(pScroll), 170);
    gtk_container_add(GTK_CONTAINER(pScroll), pTree);
    return pScroll;
}

GtkWidget* MakeBody(const SetupView& view) {
    GtkWidget* pBody = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(pBody), 16);
    if (!view.rows.empty())
        gtk_box_pack_start(GTK_BOX(pBody), MakeRows(view), FALSE, FALSE, 0);
    if (!view.strError.empty()) {
        GtkWidget* pError = MakeLabel(view.strError, "velmora-error");
        gtk_widget_set_valign(pError, GTK_ALIGN_START);
        // The error takes the spare height that the file list would have had, which keeps the note
        // and the button at the bottom.
        gtk_box_pack_start(GTK_BOX(pBody), pError, TRUE, TRUE, 0);
    } else {
        GtkWidget* pHeading = gtk_label_new(nullptr);
        gchar* pszMarkup = g_markup_printf_escaped("<b>%s</b>", view.strFilesHeading.c_str());
        gtk_label_set_markup(GTK_LABEL(pHeading), pszMarkup);
        g_free(pszMarkup);
        gtk_label_set_xalign(GTK_LABEL(pHeading), 0.0f);
        gtk_box_pack_start(GTK_BOX(pBody), pHeading, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(pBody), MakeFileList(view), TRUE, TRUE, 0);
    }
    gtk_box_pack_start(GTK_BOX(pBody), MakeLabel(view.strNote, "velmora-note"), FALSE, FALSE, 0);

    GtkWidget* pButtons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(pButtons), GTK_BUTTONBOX_END);
    GtkWidget* pClose = gtk_button_new_with_mnemonic(view.strClose.c_str());
    // A widget must be marked as able to be the default before gtk_widget_grab_default in
    // RunSetupWindow can work on it.
    gtk_widget_set_can_default(pClose, TRUE);
    gtk_container_add(GTK_CONTAINER(pButtons), pClose);
    gtk_box_pack_end(GTK_BOX(pBody), pButtons, FALSE, FALSE, 0);
    // The slot takes no reference, so the pointer is good only while the button lives. The key
    // must match the one RunSetupWindow asks for.
    g_object_set_data(G_OBJECT(pBody), "velmora-close", pClose);
    return pBody;
}

// FALSE passes other keys on to GTK, so Tab and Enter still work; TRUE ends the handling of a key
// whose window has just been destroyed.
gboolean OnKeyPress(GtkWidget* pWindow, GdkEventKey* pEvent, gpointer) {
    if (pEvent->keyval != GDK_KEY_Escape)
        return FALSE;
    gtk_widget_destroy(pWindow);
    return TRUE;
}

void OnCloseClicked(GtkButton*, gpointer pWindow) {
    gtk_widget_destroy(GTK_WIDGET(pWindow));
}

} // namespace

// GTK takes the options it knows out of argc and argv, hence the references. The check variant
// reports a missing display, where gtk_init would end the program.
bool InitWindowing(int& argc, char**& argv) {
    return gtk_init_check(&argc, &argv) != FALSE;
}

void RunSetupWindow(const SetupView& view) {
    ApplyStyle();
    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(pWindow), view.strWindowTitle.c_str());
    gtk_window_set_default_size(GTK_WINDOW(pWindow), 560, 560);
    gtk_window_set_position(GTK_WINDOW(pWindow), GTK_WIN_POS_CENTER);

    GtkWidget* pMain = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(pMain), MakeHeader(view), FALSE, FALSE, 0);
    GtkWidget* pBody = MakeBody(view);
    gtk_box_pack_start(GTK_BOX(pMain), pBody, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(pWindow), pMain);

    GtkWidget* pClose = GTK_WIDGET(g_object_get_data(G_OBJECT(pBody), "velmora-close"));
    g_signal_connect(pClose, "clicked", G_CALLBACK(OnCloseClicked), pWindow);
    g_signal_connect(pWindow, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
    // Connected to destroy rather than to the button, so that gtk_main returns whichever way the
    // window goes.
    g_signal_connect(pWindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_widget_show_all(pWindow);
    // The button must already sit inside its toplevel window here; with default and focus on it,
    // Enter closes the window at once.
    gtk_widget_grab_default(pClose);
    gtk_widget_grab_focus(pClose);
    gtk_main();
}

} // namespace vsetup
