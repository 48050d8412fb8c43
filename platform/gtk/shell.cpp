// The shell's open on Linux: the user's default application for the file's type, through GIO.
// Where the type has none, the user is offered GTK's choice of applications, as the Windows
// shell offers its own.
#include "platform/shell.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/gtk/appstate.h"
#include "platform/gtk/gtkwindow.h"
#include "platform/gtk/userlaunch.h"
#include "platform/posix/heldfolder.h"

#include <cerrno>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

namespace {

HINSTANCE ResultOf(std::intptr_t n) {
    return reinterpret_cast<HINSTANCE>(n);
}

// The Windows error values the callers know.
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kPathNotFound = 3;
constexpr std::intptr_t kAccessDenied = 5;
constexpr std::intptr_t kNoAssociation = 31;
constexpr std::intptr_t kOpened = 42;

std::intptr_t Launch(GAppInfo* pApp, GFile* pFile) {
    char* pszUri = g_file_get_uri(pFile);
    GList uris = {pszUri, nullptr, nullptr};
    GAppLaunchContext* pLaunch = XNewLaunchContext();
    GError* pError = nullptr;
    const bool bStarted = XLaunchForUser(pApp, &uris, pLaunch, &pError) != FALSE;
    g_clear_error(&pError);
    g_object_unref(pLaunch);
    g_free(pszUri);
    if (!bStarted)
        return kAccessDenied;
    XNoteProgramStarted(); // the viewer may hold the document
    return kOpened;
}

// The application the user picks for the file, or null when the user picks none.
GAppInfo* ChooseApplication(HWND hWnd, GFile* pFile) {
    if (!XEnsureGtk())
        return nullptr;
    GtkWindow* pOwner = hWnd && ::IsWindow(hWnd) && GTK_IS_WINDOW(hWnd->pWidget)
                            ? GTK_WINDOW(hWnd->pWidget)
                            : XModalDialogWindow();
    GtkWidget* pChooser = gtk_app_chooser_dialog_new(pOwner, GTK_DIALOG_MODAL, pFile);
    // Nothing is registered for the type, so every application is offered.
    GtkWidget* pList = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(pChooser));
    gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(pList), TRUE);
    gtk_window_set_position(GTK_WINDOW(pChooser), GTK_WIN_POS_CENTER_ON_PARENT);
    XSetOpenChooser(GTK_DIALOG(pChooser));
    const gint nResponse = gtk_dialog_run(GTK_DIALOG(pChooser));
    XSetOpenChooser(nullptr);
    GAppInfo* pApp = nResponse == GTK_RESPONSE_OK
                         ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(pChooser))
                         : nullptr;
    gtk_widget_destroy(pChooser);
    // Off the screen before the application starts.
    while (gtk_events_pending())
        gtk_main_iteration();
    return pApp;
}

} // namespace

HINSTANCE ShellExecuteA(HWND hWnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int) {
    if (lpOperation && g_ascii_strcasecmp(lpOperation, "open") != 0)
        return ResultOf(kNoAssociation);
    std::string strMapped, strPath;
    if (!lpFile || !XMapDosPath(lpFile, strMapped))
        return ResultOf(kPathNotFound);
    // The viewer gets the document where it lies, by a path with no link in it that still
    // leads into the unpack folder the launcher holds.
    if (XRealPathOf(strMapped, strPath) < 0)
        return ResultOf(kPathNotFound);
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return ResultOf(errno == ENOENT ? kFileNotFound : kPathNotFound);
    GFile* pFile = g_file_new_for_path(strPath.c_str());
    GAppInfo* pApp = g_file_query_default_handler(pFile, nullptr, nullptr);
    if (!pApp)
        pApp = ChooseApplication(hWnd, pFile);
    const std::intptr_t nResult = pApp ? Launch(pApp, pFile) : kNoAssociation;
    if (pApp)
        g_object_unref(pApp);
    g_object_unref(pFile);
    return ResultOf(nResult);
}
