/*
 * Gives the display tests a throwaway desktop under one temporary folder, plus the means to act on
 * a live page and see what came of it. PrepareDesktop has to run first, because the URL log, the
 * handlers and the leftover check build their paths from the root it stores in g_strRoot. Input
 * goes out through a separate process, and its effects reach the page only once the main loop is
 * pumped, so tests alternate between acting and pumping. Results come back as script text, as
 * screen pixels or as lines the fake handlers appended to launched.txt.
 */
#include "itest_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace itest {

namespace {

// Empty until PrepareDesktop has made the folder; RemoveDesktop relies on that to know there is
// nothing to delete.
std::string g_strRoot;

// Creates missing parent folders first, since an ofstream does not. The stream closes on return,
// so the content is on disk before the caller changes permissions or starts a program that reads
// it.
void WriteFile(const fs::path& path, const std::string& strContent) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << strContent;
}

void AddHandler(const std::string& strName, const std::string& strSchemes) {
    std::ostringstream desktop;
    desktop << "[Desktop Entry]\nType=Application\nName=" << strName << "\nExec=" << g_strRoot
            << "/bin/record-url %u\nMimeType=" << strSchemes << "\nNoDisplay=true\n";
    WriteFile(fs::path(g_strRoot) / "data/applications" / (strName + ".desktop"), desktop.str());
}

// Takes a path relative to the root. The desktop's own names must match exactly, so "cache" is
// accepted while "cache/other" is reported as left behind. Below data/applications anything
// passes.
bool IsDesktopFile(const std::string& strRelative) {
    for (const char* pszOwn : {"home", "config", "data", "cache", "bin", "bin/record-url",
                               "config/mimeapps.list", "data/applications", "launched.txt"})
        if (strRelative == pszOwn)
            return true;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (strRelative.rfind("data/applications/", 0) == 0)
        return true;
    // The system's GL driver and font configuration keep caches for every program that draws;
    // they are not the web view's.
    for (const char* pszSystem : {"cache/mesa_shader_cache", "cache/fontconfig"})
        if (strRelative.rfind(pszSystem, 0) == 0)
            return true;
    return false;
}

// Runs a tool and waits for it to exit; a failed start or a non-zero status fails the current test
// but does not stop it. The main loop is not pumped meanwhile, so the caller has to pump before
// the program under test sees the input.
void Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    // The argument vector must end in a null pointer. Its other entries point into args, which
    // outlives the synchronous call.
    argv.push_back(nullptr);
    // The tools that drive the screen are not under test: none of what is preloaded into the
    // test (a sanitizer runtime, the engine's stand-in) goes to them.
    gchar** ppEnv = g_environ_unsetenv(g_get_environ(), "LD_PRELOAD");
    // g_environ_unsetenv took over the copied environment and returned the list to use, so only
    // ppEnv is freed, and this process keeps its own LD_PRELOAD.
    GError* pError = nullptr;
    gint nStatus = 0;
    const gboolean bRan = g_spawn_sync(nullptr, argv.data(), ppEnv, G_SPAWN_SEARCH_PATH, nullptr,
                                       nullptr, nullptr, nullptr, &nStatus, &pError);
    g_strfreev(ppEnv);
    if (!bRan) {
        ADD_FAILURE() << "cannot run " << args[0] << ": " << pError->message;
        g_error_free(pError);
        return;
    }
    EXPECT_EQ(nStatus, 0) << args[0] << " failed";
}

} // namespace

// Indexed as 2 * lower half + right half, the order in which MakeQuadrantJpeg computes its index.
const Rgb kQuadrantColours[4] = {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {230, 220, 40}};

void PrepareDesktop() {
    std::string strTemplate = (fs::temp_directory_path() / "velmora-browser-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so strTemplate holds the real folder name
    // afterwards. On failure the process ends before any variable is redirected, and no test runs
    // against the user's own folders.
    if (mkdtemp(&strTemplate[0]) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    // Must be set before the AddHandler calls below, which write the root into the Exec lines.
    g_strRoot = strTemplate;
    const fs::path root(g_strRoot);
    for (const char* pszDir : {"home", "config", "data", "cache"})
        fs::create_directories(root / pszDir);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // No session bus and no accessibility bridge: without them GLib would start a bus of its
    // own through the display, which outlives the test and keeps files in the cache folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + g_strRoot + "/no-session-bus").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The URL is an argument to printf, not its format, so a percent escape such as %20 is
    // recorded unchanged. Appending keeps earlier launches in the list.
    WriteFile(root / "bin/record-url",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + g_strRoot + "/launched.txt'\n");
    // A file written through a stream has no execute permission, and without it the handlers could
    // not be started.
    fs::permissions(root / "bin/record-url", fs::perms::owner_all);
    AddHandler("velmora-test-mail", "x-scheme-handler/mailto;");
    AddHandler("velmora-test-web", "x-scheme-handler/http;x-scheme-handler/https;");
    WriteFile(root / "config/mimeapps.list", "[Default Applications]\n"
                                             "x-scheme-handler/mailto=velmora-test-mail.desktop\n"
                                             "x-scheme-handler/http=velmora-test-web.desktop\n"
                                             "x-scheme-handler/https=velmora-test-web.desktop\n");
}

void RemoveDesktop() {
    // The error_code overload keeps a failed removal from throwing after the tests have already
    // run.
    std::error_code ec;
    if (!g_strRoot.empty())
        fs::remove_all(g_strRoot, ec);
}

std::string DesktopRoot() {
    return g_strRoot;
}

void ClearLaunchedUrls() {
    std::error_code ec;
    // A log that does not exist yet is no error here, so this may be called before the first
    // launch.
    fs::remove(fs::path(g_strRoot) / "launched.txt", ec);
}

std::vector<std::string> LaunchedUrls() {
    std::vector<std::string> urls;
    std::ifstream in(fs::path(g_strRoot) / "launched.txt", std::ios::binary);
    const std::string strText((std::istreambuf_iterator<char>(in)), {});
    // Whole lines only: a program still writing its line has not finished recording it.
    for (std::size_t at = 0, end; (end = strText.find('\n', at)) != std::string::npos; at = end + 1)
        urls.push_back(strText.substr(at, end - at));
    return urls;
}

// An unreadable folder ends the walk through ec, and what was found up to then is returned. A
// foreign folder is listed itself, and so are the entries inside it.
std::vector<std::string> FilesLeftInUserFolders() {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g_strRoot, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string strRelative = fs::relative(it->path(), g_strRoot).string();
        if (!IsDesktopFile(strRelative))
            files.push_back(strRelative);
    }
    return files;
}

// Checks only that DISPLAY is set and not empty; it does not try to connect.
bool HaveDisplay() {
    const char* pszDisplay = std::getenv("DISPLAY");
    return pszDisplay != nullptr && pszDisplay[0] != '\0';
}

bool PumpUntil(const std::function<bool()>& condition, int nTimeoutMs) {
    // The monotonic clock counts microseconds. Widening before the multiplication avoids overflow:
    // 3,000,000 ms would already exceed a 32-bit int.
    const gint64 nDeadline = g_get_monotonic_time() + gint64(nTimeoutMs) * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() > nDeadline)
            return false;
        // The iteration does not block, so the condition and the deadline are looked at again even
        // when no event arrives. The 2 ms sleep keeps an idle wait from occupying a processor.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

void PumpFor(int nMs) {
    const gint64 nEnd = g_get_monotonic_time() + gint64(nMs) * 1000;
    // The limit lies a second beyond the wanted time so that the condition ends the wait: for 200
    // ms it turns true just after 200, while the timeout stands at 1200.
    PumpUntil([&] { return g_get_monotonic_time() > nEnd; }, nMs + 1000);
}

// Turns the asynchronous evaluation into a blocking call by pumping the main loop until the
// callback has filled in result. Other pending events are therefore dispatched during the call.
std::string EvalJs(WebKitWebView* pWebView, const std::string& strScript) {
    if (pWebView == nullptr)
        return "<error: no web view>";
    struct Result {
        bool bDone = false;
        std::string strValue;
    } result;
    webkit_web_view_evaluate_javascript(
        pWebView, strScript.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* pObject, GAsyncResult* pAsync, gpointer pData) {
            auto* pResult = static_cast<Result*>(pData);
            GError* pError = nullptr;
            JSCValue* pValue = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(pObject),
                                                                          pAsync, &pError);
            // A null value means the evaluation failed, for instance because the script threw, and
            // pError then holds the message. Otherwise the value and its text are both owned here
            // and released.
            if (pValue == nullptr) {
                pResult->strValue = std::string("<error: ") + pError->message + ">";
                g_error_free(pError);
            } else {
                char* pszText = jsc_value_to_string(pValue);
                pResult->strValue = pszText;
                g_free(pszText);
                g_object_unref(pValue);
            }
            // Set last, since it is what ends the PumpUntil below.
            pResult->bDone = true;
        },
        &result);
    if (!PumpUntil([&] { return result.bDone; }))
        return "<error: timeout>";
    return result.strValue;
}

// Adds the point's place within the top-level window to that window's origin on the screen. The
// window must be realized, as it has no GdkWindow to ask before that.
void ScreenPointOf(WebKitWebView* pWebView, int x, int y, int& xScreen, int& yScreen) {
    int xOrigin = 0, yOrigin = 0;
    GtkWidget* pTop = gtk_widget_get_toplevel(GTK_WIDGET(pWebView));
    gdk_window_get_origin(gtk_widget_get_window(pTop), &xOrigin, &yOrigin);
    int xInTop = 0, yInTop = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(pWebView), pTop, x, y, &xInTop, &yInTop);
    xScreen = xOrigin + xInTop;
    yScreen = yOrigin + yInTop;
}

// pszId is pasted into a quoted script string, so it must contain no quote or backslash. A missing
// element gives an empty string and a failed script gives "<error: ...>"; neither parses as two
// numbers, so both return false.
bool ElementCentre(WebKitWebView* pWebView, const char* pszId, int& x, int& y) {
    const std::string strResult = EvalJs(
        pWebView, std::string("(function(){var e=document.getElementById('") + pszId +
                      "');if(!e)return '';var r=e.getBoundingClientRect();"
                      "return Math.round(r.left+r.width/2)+' '+Math.round(r.top+r.height/2);})()");
    return std::sscanf(strResult.c_str(), "%d %d", &x, &y) == 2;
}

void MovePointer(int xScreen, int yScreen) {
    Spawn({"xdotool", "mousemove", std::to_string(xScreen), std::to_string(yScreen)});
}

void ClickAt(int xScreen, int yScreen) {
    Spawn({"xdotool", "mousemove", std::to_string(xScreen), std::to_string(yScreen), "click", "1"});
}

Rgb ScreenPixel(int xScreen, int yScreen) {
    GdkPixbuf* pPixbuf =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), xScreen, yScreen, 1, 1);
    // No real pixel has negative components, and with the default tolerance Near finds this value
    // unlike all four quadrant colours.
    if (pPixbuf == nullptr)
        return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(pPixbuf);
    Rgb rgb = {p[0], p[1], p[2]};
    g_object_unref(pPixbuf);
    return rgb;
}

// Each channel is compared on its own. With a tolerance of 40, {200, 50, 60} counts as the red
// {220, 30, 30}, being off by 20, 20 and 30.
bool Near(const Rgb& a, const Rgb& b, int nTolerance) {
    return std::abs(a.r - b.r) <= nTolerance && std::abs(a.g - b.g) <= nTolerance &&
           std::abs(a.b - b.b) <= nTolerance;
}

std::vector<unsigned char> MakeQuadrantJpeg() {
    GdkPixbuf* pPixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
    // Rows may be padded, so they are stepped by the stride and not by 640 * 3.
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // The point (400, 100) gives 0 + 1, the top right colour; (100, 300) gives 2 + 0, the
            // bottom left.
            const Rgb& c = kQuadrantColours[(y >= 240 ? 2 : 0) + (x >= 320 ? 1 : 0)];
            guchar* p = pPixels + y * nStride + x * 3;
            p[0] = static_cast<guchar>(c.r);
            p[1] = static_cast<guchar>(c.g);
            p[2] = static_cast<guchar>(c.b);
        }
    gchar* pBuffer = nullptr;
    gsize cbBuffer = 0;
    GError* pError = nullptr;
    std::vector<unsigned char> jpeg;
    if (gdk_pixbuf_save_to_buffer(pPixbuf, &pBuffer, &cbBuffer, "jpeg", &pError, "quality", "95",
                                  nullptr)) {
        jpeg.assign(pBuffer, pBuffer + cbBuffer);
        g_free(pBuffer);
    } else {
        ADD_FAILURE() << "cannot make a JPEG: " << pError->message;
        g_error_free(pError);
    }
    // JPEG is lossy, so the decoded colours are only close to the ones painted; compare them with
    // Near.
    g_object_unref(pPixbuf);
    return jpeg;
}

// Works byte by byte: a space becomes %20, and a character of two UTF-8 bytes becomes two escapes.
// The unsigned loop variable keeps c >> 4 within 0 to 15 for bytes above 0x7F.
std::string EscapePath(const std::string& strPath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : strPath) {
        if (g_ascii_isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 0xF];
        }
    }
    return strOut;
}

BOOL TestFrame::Create(int cx, int cy) {
    return CreateEx(0, nullptr, "test frame", WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr, 0);
}

// The event list belongs to the test and must outlive the frame. With a null list nothing is
// recorded.
void TestFrame::OnDestroy() {
    if (m_pEvents != nullptr)
        m_pEvents->push_back("frame OnDestroy");
}

void TestFrame::PostNcDestroy() {
    if (m_pEvents != nullptr)
        m_pEvents->push_back("frame PostNcDestroy");
}

} // namespace itest
