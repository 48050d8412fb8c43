// The yardstick of the launcher's start-up: the least a WebKitGTK program must do to show the
// menu page. One 640 x 480 window titled "Setup", one web view on an ephemeral context, the
// page's markup from memory, its background picture served from memory on the res scheme.
//
//   velmora-bench-webview BACKGROUND.JPEG
//
// The markup is the one the launcher writes into its view (app/menupage.cpp), written here in
// one piece; the launcher's res:// URL names its own module, this one a fixed name.
#include "res/vendor.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::vector<char> g_picture;

const char kPage[] = "<html>"
                     "<style> td {font-family:tahoma,arial;font-weight:bold; font-size:18px;}"
                     "a {color:black; text-decoration:none;}"
                     "a:hover { border-bottom:solid 2px #b00000;color:#800;}"
                     ".a1 { color:#1B2A73; font-size:16px; }"
                     "</style>"
                     "<script>"
                     "function nf(){event.cancelBubble=true;event.returnValue=false;}"
                     "</script>"
                     "<body scroll=no onselectstart='nf()' oncontextmenu='nf()' "
                     "style='border:none;background-image:url("
                     "res://velmora-bench/IMG/#129"
                     ");'>"
                     "<table border=0 cellpadding=2px cellspacing=12px "
                     "style='position:absolute;top:122px;left:370px'>"
                     "<tr><td align=right><a href='/p1'>Velmora Product Info</a>"
                     "<tr><td align=right><a href='/p2'>Install Guide</a>"
                     "<tr><td align=right><a href='/a1'>Install Velmora Server</a>"
                     "<tr><td align=right><a href='/a2'>Install Velmora Client</a>"
                     "<tr><td align=right><br><br><br><a href='/exit'>EXIT</a>"
                     "</table>"
                     "<table border=0 cellpadding=2px cellspacing=10px "
                     "style='position:absolute;top:392px;left:409px;'>"
                     "<tr><td align=right><a href='" VELMORA_VENDOR_SITE_URL
                     "' target=blank class=a1>" VELMORA_VENDOR_SITE_TEXT "</a>"
                     "<tr><td align=right><a href='mailto:" VELMORA_SUPPORT_EMAIL
                     "' class=a1>" VELMORA_SUPPORT_EMAIL "</a>"
                     "</table>"
                     "</body>"
                     "</html>";

void ServePicture(WebKitURISchemeRequest* pRequest, gpointer) {
    GInputStream* pStream = g_memory_input_stream_new_from_data(
        g_picture.data(), static_cast<gssize>(g_picture.size()), nullptr);
    webkit_uri_scheme_request_finish(pRequest, pStream, static_cast<gint64>(g_picture.size()),
                                     "image/jpeg");
    g_object_unref(pStream);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-bench-webview BACKGROUND.JPEG\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    g_picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_picture.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* pContext = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(pContext, "res", ServePicture, nullptr, nullptr);

    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(pWindow), "Setup");
    gtk_window_set_resizable(GTK_WINDOW(pWindow), FALSE);
    g_signal_connect(pWindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* pView = webkit_web_view_new_with_context(pContext);
    gtk_widget_set_size_request(pView, 640, 480);
    gtk_container_add(GTK_CONTAINER(pWindow), pView);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(pView), kPage, nullptr);

    gtk_widget_show_all(pWindow);
    gtk_main();
    g_object_unref(pContext);
    return 0;
}
