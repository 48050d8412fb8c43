#include "platform/gtk/a11ybridge.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <string>

namespace {

const char kNoBridge[] = "NO_AT_BRIDGE";

bool g_bHeld = false;
bool g_bAsked = false;
bool g_bStarted = false;

// The bridge is GTK's own library, loaded with it: looked up rather than linked, so that the
// launcher needs no library of its own for it.
void StartBridge() {
    using BridgeInit = int (*)(int*, char***);
    auto pInit = reinterpret_cast<BridgeInit>(dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init"));
    if (pInit != nullptr && pInit(nullptr, nullptr) == 0)
        g_bStarted = true;
}

void OnBusAnswered(GObject*, GAsyncResult* pResult, gpointer) {
    GDBusConnection* pBus = g_dbus_connection_new_for_address_finish(pResult, nullptr);
    if (pBus == nullptr)
        return; // the bus refused us or went: no accessibility this time
    // Only the answer was wanted: the bridge makes a connection of its own.
    g_dbus_connection_close(pBus, nullptr, nullptr, nullptr);
    g_object_unref(pBus);
    StartBridge();
}

// Connects and says Hello without waiting: the answer comes on the main loop.
void AskBus(const char* pszAddress) {
    g_dbus_connection_new_for_address(
        pszAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, OnBusAnswered, nullptr);
}

// The address that the accessibility bus's launcher puts on the X display's root window.
std::string AddressOnDisplay() {
    GdkDisplay* pDisplay = gdk_display_get_default();
    if (pDisplay == nullptr || !GDK_IS_X11_DISPLAY(pDisplay))
        return std::string();
    Display* pX = GDK_DISPLAY_XDISPLAY(pDisplay);
    const Atom property = XInternAtom(pX, "AT_SPI_BUS", True);
    if (property == None)
        return std::string();
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    std::string strAddress;
    if (XGetWindowProperty(pX, DefaultRootWindow(pX), property, 0, 4096, False, XA_STRING, &type,
                           &nFormat, &nItems, &nAfter, &pData) == Success &&
        type == XA_STRING && nFormat == 8 && pData != nullptr)
        strAddress.assign(reinterpret_cast<const char*>(pData), nItems);
    if (pData != nullptr)
        XFree(pData);
    return strAddress;
}

void OnAddressFromSessionBus(GObject* pSource, GAsyncResult* pResult, gpointer) {
    GVariant* pReply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(pSource), pResult, nullptr);
    if (pReply == nullptr)
        return;
    const gchar* pszAddress = nullptr;
    g_variant_get(pReply, "(&s)", &pszAddress);
    if (pszAddress != nullptr && *pszAddress != '\0')
        AskBus(pszAddress);
    g_variant_unref(pReply);
}

void OnSessionBus(GObject*, GAsyncResult* pResult, gpointer) {
    GDBusConnection* pBus = g_bus_get_finish(pResult, nullptr);
    if (pBus == nullptr)
        return;
    g_dbus_connection_call(pBus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                           nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           OnAddressFromSessionBus, nullptr);
    g_object_unref(pBus);
}

// Where the bridge finds its bus, in its order: the variable, the display, the session bus.
void AskAccessibilityBus() {
    const char* pszAddress = std::getenv("AT_SPI_BUS_ADDRESS");
    if (pszAddress != nullptr && *pszAddress != '\0') {
        AskBus(pszAddress);
        return;
    }
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
        const std::string strAddress = AddressOnDisplay();
        if (!strAddress.empty()) {
            AskBus(strAddress.c_str());
            return;
        }
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, nullptr);
}

} // namespace

void XHoldAccessibilityBridge() {
    if (g_bHeld || g_bAsked || std::getenv(kNoBridge) != nullptr)
        return;
    setenv(kNoBridge, "1", 1);
    g_bHeld = true;
}

void XStartAccessibilityBridgeWhenAnswered(bool bOpened) {
    if (!g_bHeld)
        return;
    // The programs the launcher starts get the environment the user gave it.
    unsetenv(kNoBridge);
    g_bHeld = false;
    if (!bOpened)
        return;
    g_bAsked = true;
    AskAccessibilityBus();
}

bool XAccessibilityBridgeStarted() {
    return g_bStarted;
}
