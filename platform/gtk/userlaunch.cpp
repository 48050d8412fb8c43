#include "platform/gtk/userlaunch.h"

#include "platform/gtk/sessionbus.h"

#include <gio/gdesktopappinfo.h>

namespace {

void ForgetEnded(GPid pid, gint /*nStatus*/, gpointer /*pData*/) {
    g_spawn_close_pid(pid);
}

// The program stays the launcher's child and is reaped when it ends. Started the usual way,
// through a child that ends at once, it would be left to the launcher all the same, which is
// the subreaper of what its installers leave behind, and stay a zombie once it ended.
void ReapWhenEnded(GDesktopAppInfo* /*pApp*/, GPid pid, gpointer /*pData*/) {
    g_child_watch_add(pid, ForgetEnded, nullptr);
}

} // namespace

gboolean XLaunchForUser(GAppInfo* pApp, GList* pUris, GAppLaunchContext* pContext,
                        GError** ppError) {
    const bool bOwnBus = !XOwnSessionBusAddress().empty();
    if (!bOwnBus && !G_IS_DESKTOP_APP_INFO(pApp))
        return g_app_info_launch_uris(pApp, pUris, pContext, ppError);
    GAppLaunchContext* pOwned = pContext ? nullptr : g_app_launch_context_new();
    GAppLaunchContext* pUsed = pContext ? pContext : pOwned;
    if (bOwnBus)
        g_app_launch_context_unsetenv(pUsed, "DBUS_SESSION_BUS_ADDRESS");
    gboolean bLaunched;
    if (G_IS_DESKTOP_APP_INFO(pApp))
        bLaunched = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(pApp), pUris, pUsed,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, ReapWhenEnded, nullptr, ppError);
    else
        bLaunched = g_app_info_launch_uris(pApp, pUris, pUsed, ppError);
    if (pOwned)
        g_object_unref(pOwned);
    return bLaunched;
}

gboolean XLaunchDefaultForUri(const char* pszUri, GAppLaunchContext* pContext, GError** ppError) {
    if (XOwnSessionBusAddress().empty())
        return g_app_info_launch_default_for_uri(pszUri, pContext, ppError);
    GAppInfo* pApp = nullptr;
    if (char* pszScheme = g_uri_parse_scheme(pszUri)) {
        pApp = g_app_info_get_default_for_uri_scheme(pszScheme);
        g_free(pszScheme);
    }
    if (!pApp) {
        GFile* pFile = g_file_new_for_uri(pszUri);
        pApp = g_file_query_default_handler(pFile, nullptr, ppError);
        g_object_unref(pFile);
        if (!pApp)
            return FALSE;
    }
    GList uris = {const_cast<char*>(pszUri), nullptr, nullptr};
    const gboolean bLaunched = XLaunchForUser(pApp, &uris, pContext, ppError);
    g_object_unref(pApp);
    return bLaunched;
}
