// The shell's open on Linux: the user's default application for the file's type, through GIO.
#include "platform/shell.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/gtk/userlaunch.h"

#include <cerrno>
#include <gio/gio.h>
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

} // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int) {
    if (lpOperation && g_ascii_strcasecmp(lpOperation, "open") != 0)
        return ResultOf(kNoAssociation);
    std::string strPath;
    if (!lpFile || !XMapDosPath(lpFile, strPath))
        return ResultOf(kPathNotFound);
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return ResultOf(errno == ENOENT ? kFileNotFound : kPathNotFound);
    GFile* pFile = g_file_new_for_path(strPath.c_str());
    GError* pError = nullptr;
    GAppInfo* pApp = g_file_query_default_handler(pFile, nullptr, &pError);
    std::intptr_t nResult = kNoAssociation;
    if (pApp) {
        char* pszUri = g_file_get_uri(pFile);
        GList uris = {pszUri, nullptr, nullptr};
        g_clear_error(&pError);
        nResult = XLaunchForUser(pApp, &uris, nullptr, &pError) ? kOpened : kAccessDenied;
        g_free(pszUri);
        if (nResult == kOpened)
            XNoteProgramStarted(); // the viewer may hold the document
        g_object_unref(pApp);
    }
    g_clear_error(&pError);
    g_object_unref(pFile);
    return ResultOf(nResult);
}
