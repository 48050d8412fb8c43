// The application's run on GTK, its icons and the termination signals.
#include "platform/app.h"
#include "platform/appname.h"
#include "platform/dialog.h"
#include "platform/gtk/appstate.h"
#include "platform/gtk/glcache.h"
#include "platform/gtk/gtkwindow.h"
#include "platform/gtk/iconimage.h"
#include "platform/gtk/sessionbus.h"
#include "platform/posix/guard.h"
#include "platform/posix/rootenv.h"
#include "platform/posix/signals.h"
#include "platform/posix/standardfds.h"
#include "platform/resources.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

struct XIcon {
    GdkPixbuf* pPixbuf;
    ~XIcon() { g_object_unref(pPixbuf); }
};

namespace {

CDialog* g_pModalDialog = nullptr;
bool g_bPendingCancel = false;
GtkDialog* g_pOpenChooser = nullptr;
XCommandLineHandler g_pfnCommandLine = nullptr;

// SIGTERM, SIGINT and SIGHUP end the dialog as Cancel does, so that its cleanup runs.
gboolean OnTerminationSignal(gint, GIOCondition, gpointer) {
    if (!XTakeTerminationSignals())
        return G_SOURCE_CONTINUE;
    XCloseOpenMessageBox();
    if (g_pOpenChooser)
        gtk_dialog_response(g_pOpenChooser, GTK_RESPONSE_CANCEL);
    if (g_pModalDialog)
        g_pModalDialog->OnCancel();
    else
        g_bPendingCancel = true;
    return G_SOURCE_CONTINUE;
}

// The X server went away (a logout): the dialog's destroy handler still runs, so that what was
// unpacked goes as after a termination signal. Its children's handlers are left out, since
// they would talk to the display that is gone, and Xlib allows no return from here.
int OnDisplayLost(Display*) {
    static bool bLost = false;
    if (!bLost && g_pModalDialog) {
        bLost = true;
        g_pModalDialog->OnDestroy();
    }
    // No main loop runs again, so the bus's going cannot end the launcher before its time.
    XEndOwnSessionBus();
    XDismissGuard();
    _exit(0);
}

void WatchDisplayLoss() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        XSetIOErrorHandler(OnDisplayLost);
}

void WatchTerminationSignals() {
    if (XWatchTerminationSignals())
        g_unix_fd_add(XTerminationSignalFd(), G_IO_IN, OnTerminationSignal, nullptr);
}

} // namespace

void XSetOpenChooser(GtkDialog* pChooser) {
    g_pOpenChooser = pChooser;
}

GtkWindow* XModalDialogWindow() {
    if (!g_pModalDialog || !g_pModalDialog->m_hWnd ||
        !GTK_IS_WINDOW(g_pModalDialog->m_hWnd->pWidget))
        return nullptr;
    return GTK_WINDOW(g_pModalDialog->m_hWnd->pWidget);
}

namespace {

// The own bus goes with the launcher; its connection here must not take the launcher with it
// (GLib ends a program whose session bus closes).
void EndOwnSessionBus() {
    if (XOwnSessionBusAddress().empty())
        return;
    if (GDBusConnection* pBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(pBus, FALSE);
        g_object_unref(pBus);
    }
    XEndOwnSessionBus();
}

} // namespace

void XSetCommandLineHandler(XCommandLineHandler pfnHandler) {
    g_pfnCommandLine = pfnHandler;
}

int XRunApplication(int argc, char** argv) {
    // Before anything opens a descriptor, which would take a closed standard one's number.
    XOpenMissingStandardDescriptors();
    // Before anything reads the environment: the drive table, the bus, GTK.
    XKeepOnlyRootsEnvironment();
    XKeepGlCacheOut();
    if (g_pfnCommandLine && argc > 1) {
        const int nExit = g_pfnCommandLine(argc, argv);
        if (nExit >= 0)
            return nExit;
    }
    // Before anything is made: a termination signal from here on ends the launcher through its
    // cleanup, and the guard removes what a launcher that dies leaves. The command line's
    // options run before, with the default signals and no guard: --extract's folder is the
    // user's, which no guard may remove.
    XWatchTerminationSignals();
    XStartGuard();
    CWinApp* pApp = AfxGetApp();
    if (!pApp) {
        XDismissGuard();
        return 1;
    }
    XRaiseTerminationSignalAtExit();
    // Before GTK, whose accessibility bridge would otherwise start a bus that outlives us.
    XStartOwnSessionBus();
    XNameApplication(*pApp);
    if (!XEnsureGtk()) {
        std::fprintf(stderr, "%s: cannot open the display\n", pApp->m_pszAppName);
        XEndOwnSessionBus();
        XDismissGuard();
        return 1;
    }
    XInstallGtkMessageBox();
    WatchTerminationSignals();
    WatchDisplayLoss();
    pApp->InitInstance();
    EndOwnSessionBus();
    XDismissGuard();
    return 0;
}

void XSetModalDialog(CDialog* pDialog) {
    g_pModalDialog = pDialog;
}

bool XTakePendingCancel() {
    // A signal during the initialisation (the unpacking) is still in the pipe: the dialog ends
    // before its window is shown.
    const bool b = g_bPendingCancel || XTakeTerminationSignals();
    g_bPendingCancel = false;
    return b;
}

GdkPixbuf* XGetIconPixbuf(HICON hIcon) {
    return hIcon ? hIcon->pPixbuf : nullptr;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(nIDResource), "ICON");
    const void* pData = hRes ? LockResource(LoadResource(nullptr, hRes)) : nullptr;
    if (!pData || !XEnsureGtk())
        return nullptr;
    // The resource is the whole .ico file: its image of the standard size, as Windows takes it.
    const std::string strImage =
        iconimage::PickImage(static_cast<const unsigned char*>(pData),
                             SizeofResource(nullptr, hRes), GetSystemMetrics(SM_CXICON));
    if (strImage.empty())
        return nullptr;
    GdkPixbufLoader* pLoader = gdk_pixbuf_loader_new();
    GdkPixbuf* pPixbuf = nullptr;
    if (gdk_pixbuf_loader_write(pLoader, reinterpret_cast<const guchar*>(strImage.data()),
                                strImage.size(), nullptr) &&
        gdk_pixbuf_loader_close(pLoader, nullptr)) {
        pPixbuf = gdk_pixbuf_loader_get_pixbuf(pLoader);
        if (pPixbuf)
            g_object_ref(pPixbuf);
    } else {
        gdk_pixbuf_loader_close(pLoader, nullptr);
    }
    g_object_unref(pLoader);
    if (!pPixbuf)
        return nullptr;
    // Icons live as long as the program, as the platform's shared icons do.
    static std::vector<std::unique_ptr<XIcon>> icons;
    icons.push_back(std::unique_ptr<XIcon>(new XIcon{pPixbuf}));
    return icons.back().get();
}
