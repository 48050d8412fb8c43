// Programs started for the user through GIO: the viewer, the mail program, the web browser.
#pragma once

#include <gio/gio.h>

// g_app_info_launch_uris and g_app_info_launch_default_for_uri, for a program that may outlive
// the launcher: it does not get the address of the launcher's own session bus, and it is
// started as a process of its own, not through that bus (D-Bus activation would make it a
// service of the bus, which ends with the launcher). A program of a desktop file is the
// launcher's own child, reaped when it ends.
gboolean XLaunchForUser(GAppInfo* pApp, GList* pUris, GAppLaunchContext* pContext,
                        GError** ppError);
gboolean XLaunchDefaultForUri(const char* pszUri, GAppLaunchContext* pContext, GError** ppError);
