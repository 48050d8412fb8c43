#include "platform/gtk/userlaunch.h"

#include "platform/posix/sessionbus.h"

#include <gio/gdesktopappinfo.h>

gboolean XLaunchForUser(GAppInfo* pApp, GList* pUris, GAppLaunchContext* pContext,
                        GError** ppError) {
    if (XOwnSessionBusAddress().empty())
        return g_app_info_launch_uris(pApp, pUris, pContext, ppError);
    GAppLaunchContext* pOwned = pContext ? nullptr : g_app_launch_context_new();
    GAppLaunchContext* pUsed = pContext ? pContext : pOwned;
    g_app_launch_context_unsetenv(pUsed, "DBUS_SESSION_BUS_ADDRESS");
    gboolean bLaunched;
    if (G_IS_DESKTOP_APP_INFO(pApp))
        bLaunched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(pApp), pUris,
                                                              pUsed, G_SPAWN_SEARCH_PATH, nullptr,
                                                              nullptr, nullptr, nullptr, ppError);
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
