// The browser view on the real engine, in a real window on a display.
#include "browser/xwebbrowser.h"

#include "itest_support.h"
#include "platform/gtk/htmlview_gtk.h"
#include "platform/restable.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using itest::EvalJs;
using itest::PumpFor;
using itest::PumpUntil;

namespace {

// Exercises the browser control on WebKitGTK through a real window and real pointer input. The
// fixture creates a frame and a view, then installs a callback that records link URLs in
// m_handler. Tests write HTML, wait for the marker element, and check the result through scripts,
// recorded events, launched URLs or screen pixels. The document appears only once the main loop
// has run, and text written earlier waits in m_strPending. Others cover the end of things: a
// killed web process, and windows or view objects destroyed in different orders.
const RECT kRect = {0, 0, 640, 480};

// Events are recorded before the base class handles them, so the control behaves as usual while a
// test watches. Refusing a new window is the exception, and a test has to ask for it through
// bCancelNewWindow.
class TestBrowser : public CXWebBrowser {
  public:
    void OnNavigateComplete2(LPCSTR strURL) override {
        ++nNavigateComplete;
        CXWebBrowser::OnNavigateComplete2(strURL);
    }
    void OnStatusTextChange(LPCSTR lpszText) override {
        statusTexts.emplace_back(lpszText);
        CXWebBrowser::OnStatusTextChange(lpszText);
    }
    void OnNewWindow2(void** ppDisp, BOOL* pbCancel) override {
        ++nNewWindows;
        CXWebBrowser::OnNewWindow2(ppDisp, pbCancel);
        // Set after the base call, so that nothing the base class writes can replace the test's
        // decision.
        if (bCancelNewWindow)
            *pbCancel = TRUE;
    }
    void OnSize(UINT nType, int cx, int cy) override {
        sizes.emplace_back(cx, cy);
        CXWebBrowser::OnSize(nType, cx, cy);
    }
    void OnDestroy() override {
        // Noted before the base class cleans up, so the entry's place in the list shows when
        // destruction reached the view.
        if (pEvents != nullptr)
            pEvents->push_back("browser OnDestroy");
        CXWebBrowser::OnDestroy();
    }

    int nNavigateComplete = 0;
    std::vector<std::string> statusTexts;
    int nNewWindows = 0;
    bool bCancelNewWindow = false;
    std::vector<std::pair<int, int>> sizes;
    // Borrowed, and null unless a test sets it. Pointing it at the list the frame also writes to
    // gives one common order of events.
    std::vector<std::string>* pEvents = nullptr;
};

// Decides as the launcher's link handler does: only mailto: goes ahead.
struct Handler {
    std::vector<std::string> urls;
};

int LikeTheLauncher(XBrowserCallback* pSlot) {
    // The context must be a Handler, since the cast is unchecked. The URL is kept whether or not
    // the link is let through.
    static_cast<Handler*>(pSlot->m_pContext)->urls.emplace_back(pSlot->m_pszArg);
    // Compares seven characters without regard to ASCII case. Other URLs leave m_bResult
    // untouched, so they are refused only if it arrives as 0.
    if (g_ascii_strncasecmp(pSlot->m_pszArg, "mailto:", 7) == 0)
        pSlot->m_bResult = 1;
    return 0;
}

// Written piece by piece, with the marker last: once it is in the document, the links before it
// are there too. The links stand 100 pixels apart so that a click at the centre of one cannot hit
// another.
const char* const kMenuPage[] = {
    "<html><style>a{font:bold 18px sans-serif;color:black}</style>",
    "<body style='margin:0;border:none'>",
    "<a id=p1 href='/p1' style='position:absolute;left:100px;top:100px'>Velmora Product Info</a>",
    "<a id=site href='http://www.example.com/' target=blank "
    "style='position:absolute;left:100px;top:200px'>www.example.com</a>",
    "<a id=mail href='mailto:support@example.com' "
    "style='position:absolute;left:100px;top:300px'>support@example.com</a>",
    "<div id=marker style='position:absolute;left:400px;top:400px'>menu</div>",
    "</body></html>",
};

bool Contains(const std::vector<std::string>& items, const std::string& strItem) {
    return std::find(items.begin(), items.end(), strItem) != items.end();
}

// A file that cannot be read gives an empty vector, which the picture test rules out before it
// uses the stub.
std::vector<unsigned char> ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& strPath, const std::vector<unsigned char>& bytes) {
    // The stream would fail if the parent folders did not exist; folders that are already there
    // are no error.
    fs::create_directories(fs::path(strPath).parent_path());
    std::ofstream out(strPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!itest::HaveDisplay())
            GTEST_SKIP() << "no DISPLAY: the engine needs a display";
        itest::ClearLaunchedUrls();
        // Keep the pointer off the window until a test moves it.
        itest::MovePointer(1200, 1000);
        ASSERT_TRUE(m_frame.Create());
        ASSERT_TRUE(m_browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_frame));
        // As the launcher does: the handler goes in only after CreateBrowser has returned.
        m_browser.m_cbBeforeNavigate.m_pfnCallback = LikeTheLauncher;
        m_browser.m_cbBeforeNavigate.m_pContext = &m_handler;
        m_browser.m_cbBeforeNavigate.m_pBrowser = &m_browser;
    }

    void TearDown() override {
        // Also runs after tests that destroyed the frame themselves, and after a skip, when no
        // frame was created.
        m_frame.DestroyWindow();
        PumpFor(20);
    }

    // Looked up at every use because the widget goes away with its window or when the web process
    // ends; a stored pointer would dangle.
    WebKitWebView* WebView() { return WEBKIT_WEB_VIEW(XWebViewOf(m_browser)); }
    std::string Js(const std::string& strScript) { return EvalJs(WebView(), strScript); }

    void WriteMenuPage() {
        for (const char* pszFragment : kMenuPage)
            m_browser.Write(pszFragment);
    }

    bool WaitForMarker() {
        // Two waits, because the document can be complete before the widget is on the screen, and
        // real clicks need both.
        return PumpUntil([&] {
                   return Js("document.getElementById('marker') ? 'yes' : 'no'") == "yes";
               }) &&
               PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(WebView())) != FALSE; });
    }

    bool ScreenCentreOf(const char* pszId, int& xScreen, int& yScreen) {
        int x = 0, y = 0;
        // If the element is not found, the screen coordinates stay as the caller set them.
        if (!itest::ElementCentre(WebView(), pszId, x, y))
            return false;
        itest::ScreenPointOf(WebView(), x, y, xScreen, yScreen);
        return true;
    }

    void ExpectPageUnchanged() {
        // A navigation would start some time after the click, so the page gets half a second to
        // change before it is checked.
        PumpFor(500);
        EXPECT_EQ(Js("document.URL"), "about:blank");
        EXPECT_EQ(Js("document.getElementById('marker').textContent"), "menu");
    }

    std::vector<std::string> m_events;
    // Takes the address of m_events, which is declared before it and so is constructed earlier and
    // destroyed later.
    itest::TestFrame m_frame{&m_events};
    TestBrowser m_browser;
    Handler m_handler;
};

TEST_F(ViewTest, TextWrittenBeforeTheDocumentExistsShowsInOrder) {
    // CreateBrowser returns before the blank page has loaded; the document arrives once the main
    // loop runs.
    EXPECT_EQ(m_browser.m_pDoc, nullptr);
    m_browser.Write("<html><body><div id=t>one ");
    m_browser.Write("two ");
    m_browser.Write("three</div>");
    EXPECT_STREQ(m_browser.m_strPending, "<html><body><div id=t>one two three</div>");

    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNavigateComplete > 0; }));
    // The waiting text is handed over when the navigation completes and then dropped, so it is not
    // written twice.
    EXPECT_TRUE(m_browser.m_strPending.IsEmpty());
    EXPECT_NE(m_browser.m_pDoc, nullptr);
    EXPECT_EQ(Js("document.getElementById('t').textContent"), "one two three");
    // The blank page loaded although the handler would have cancelled it.
    EXPECT_EQ(Js("document.URL"), "about:blank");
    EXPECT_TRUE(m_handler.urls.empty());

    m_browser.Write("<div id=late>and later</div>");
    EXPECT_EQ(Js("document.getElementById('late').textContent"), "and later");
    // The late text joined the same body as a second child and did not replace the first.
    EXPECT_EQ(Js("document.body.children.length"), "2");
}

TEST_F(ViewTest, TextsReachThePageExactly) {
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNavigateComplete > 0; }));
    // Quotes, backslashes and characters of two, three and four bytes are what a mistake in
    // escaping or conversion would damage.
    std::string strText = "He said \"hi\" and left \\ back\\\\slashes 'quotes' "
                          "\xC8\x99i \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    strText += "line\nbreaks\tand tabs";
    strText += std::string(6000, 'x'); // over the stack buffer
    m_browser.Write(("<pre id=t>" + strText + "</pre>").c_str());
    // A script element runs when the document's parser meets it. Setting innerHTML would leave
    // window.ran undefined.
    m_browser.Write("<script>window.ran = 'yes';</script>");
    EXPECT_EQ(Js("document.getElementById('t').textContent"), strText);
    EXPECT_EQ(Js("window.ran"), "yes");
}

// As with the platform's control, a body with scroll=no shows no scroll bars, however long.
TEST_F(ViewTest, ScrollNoKeepsScrollBarsAwayWhateverTheContent) {
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNavigateComplete > 0; }));
    // Larger than the 640 by 480 view both ways, so both scroll bars would show if they were
    // allowed.
    m_browser.Write("<body scroll=no><div style='width:3000px;height:3000px'>big</div>");
    EXPECT_EQ(Js("getComputedStyle(document.body).overflow"), "hidden");
    // Without scroll bars the whole view is client area.
    EXPECT_EQ(Js("String(document.body.clientWidth) + 'x' + document.body.clientHeight"),
              "640x480");
}

TEST_F(ViewTest, RealClickOnACommandLinkReachesTheCallbackAndThePageStays) {
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    int x = 0, y = 0;
    ASSERT_TRUE(ScreenCentreOf("p1", x, y));

    itest::MovePointer(x, y);
    // The hover is awaited before the click, which shows that the pointer really is on the link.
    // The status text carries the about: scheme although the page says only /p1.
    ASSERT_TRUE(PumpUntil([&] { return Contains(m_browser.statusTexts, "about:/p1"); }));
    // Taken just before the click, so that a navigation finished because of it would raise the
    // count.
    const int nComplete = m_browser.nNavigateComplete;

    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return !m_handler.urls.empty(); }));
    EXPECT_EQ(m_handler.urls, std::vector<std::string>{"about:/p1"});
    ExpectPageUnchanged();
    EXPECT_EQ(m_browser.nNavigateComplete, nComplete);

    // Leaving the link empties the status text.
    itest::MovePointer(1200, 1000);
    ASSERT_TRUE(PumpUntil([&] { return m_browser.statusTexts.back().empty(); }));
    EXPECT_TRUE(itest::LaunchedUrls().empty());
}

TEST_F(ViewTest, MailtoLinkIsLetThroughToTheMailProgram) {
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    int x = 0, y = 0;
    ASSERT_TRUE(ScreenCentreOf("mail", x, y));
    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return !itest::LaunchedUrls().empty(); }));
    EXPECT_EQ(itest::LaunchedUrls(), std::vector<std::string>{"mailto:support@example.com"});
    // The handler was asked exactly once, and the URL it let through is the one the mail program
    // received.
    EXPECT_EQ(m_handler.urls, std::vector<std::string>{"mailto:support@example.com"});
    ExpectPageUnchanged();
}

TEST_F(ViewTest, TargetBlankLinkRaisesNewWindowAndOpensInTheWebBrowser) {
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    int x = 0, y = 0;
    ASSERT_TRUE(ScreenCentreOf("site", x, y));
    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNewWindows == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !itest::LaunchedUrls().empty(); }));
    EXPECT_EQ(itest::LaunchedUrls(), std::vector<std::string>{"http://www.example.com/"});
    // A new window is not a navigation of this page.
    EXPECT_TRUE(m_handler.urls.empty());
    ExpectPageUnchanged();
}

TEST_F(ViewTest, CancelledNewWindowOpensNothing) {
    // Set before the page is written, so it is in force when the click raises the event.
    m_browser.bCancelNewWindow = true;
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    int x = 0, y = 0;
    ASSERT_TRUE(ScreenCentreOf("site", x, y));
    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNewWindows == 1; }));
    // There is no event for "nothing was opened", so the test waits a fixed time, long enough for
    // a launch to show up.
    PumpFor(1500);
    EXPECT_TRUE(itest::LaunchedUrls().empty());
    ExpectPageUnchanged();
}

// The picture comes from a module file in a folder with spaces; the URL escapes them.
TEST_F(ViewTest, ResBackgroundPictureFromAModuleFileIsDrawn) {
    const std::vector<unsigned char> stub = ReadFile(RES_STUB_PATH);
    ASSERT_FALSE(stub.empty());
    std::vector<unsigned char> table;
    std::string strError;
    // The table is built for the offset at which it will stand, right behind the stub's bytes.
    ASSERT_TRUE(
        restable::Build(stub.size(), {{"IMG", 129, itest::MakeQuadrantJpeg()}}, table, strError))
        << strError;
    std::vector<unsigned char> module = stub;
    module.insert(module.end(), table.begin(), table.end());
    testsupport::TempDir dir;
    const std::string strModule = dir / "dir with spaces/velmora setup";
    // Has to be on disk before the page names it, because the engine may start loading as soon as
    // it parses the URL.
    WriteBytes(strModule, module);
    const std::string strEscaped = itest::EscapePath(strModule);
    const std::string strStub = itest::EscapePath(RES_STUB_PATH);

    m_browser.Write(("<html><body scroll=no style='border:none;background-image:url(res://" +
                     strEscaped + "/IMG/#129);'>")
                        .c_str());
    // Loads that must fail, each with an error and nothing else.
    const std::string strFailing[] = {
        "res://" + strEscaped + "/IMG/#999",      // no such resource
        "res://" + strEscaped + "/FILES/#129",    // no such type
        "res://" + strStub + "/IMG/#129",         // a file without a resource table
        "res:///no/such/velmora-module/IMG/#129", // no file
        "res://" + strEscaped + "/IMG/#x",        // not an id
        "res://" + strEscaped + "/IMG/",          // no id
    };
    // Each picture counts its own outcome in a page-wide counter that starts at 0 when undefined,
    // so six failures add up to 6.
    for (const std::string& strUrl : strFailing)
        m_browser.Write(("<img style='display:none' src='" + strUrl +
                         "' onload='window.loaded=(window.loaded||0)+1'"
                         " onerror='window.failed=(window.failed||0)+1'>")
                            .c_str());
    // Raw spaces in an attribute are escaped by the engine on the way.
    m_browser.Write(("<img style='display:none' src='res://" + strModule +
                     "/IMG/#129' onload='window.raw=this.naturalWidth'>")
                        .c_str());
    m_browser.Write("<div id=marker></div></body></html>");

    ASSERT_TRUE(WaitForMarker());
    ASSERT_TRUE(PumpUntil([&] { return Js("String(window.failed)") == "6"; }))
        << "failed loads: " << Js("String(window.failed)");
    // By now all six have reported, so an undefined counter proves that none of them loaded.
    EXPECT_EQ(Js("String(window.loaded)"), "undefined");
    // The natural width is known only after decoding: 640 shows that the picture itself arrived,
    // not just some answer.
    ASSERT_TRUE(PumpUntil([&] { return Js("String(window.raw)") == "640"; }));

    // The picture fills the view from its top-left corner, one colour per quadrant.
    const int points[][2] = {{3, 3},     {636, 3},   {3, 476},   {636, 476},
                             {160, 120}, {480, 120}, {160, 360}, {480, 360}};
    // Without a report string it can be polled quietly; with one it lists every point that differs
    // and the colour found there.
    auto pixelsMatch = [&](std::string* pstrReport) {
        bool bAll = true;
        for (int i = 0; i < 8; ++i) {
            int xScreen = 0, yScreen = 0;
            itest::ScreenPointOf(WebView(), points[i][0], points[i][1], xScreen, yScreen);
            const itest::Rgb pixel = itest::ScreenPixel(xScreen, yScreen);
            // The points come in two groups of four, each in the order top left, top right, bottom
            // left, bottom right. Point 6 at (160, 360) thus takes colour 2, bottom left.
            const itest::Rgb& expected = itest::kQuadrantColours[i % 4];
            if (!itest::Near(pixel, expected)) {
                bAll = false;
                if (pstrReport != nullptr)
                    *pstrReport += "(" + std::to_string(points[i][0]) + "," +
                                   std::to_string(points[i][1]) + ") is " +
                                   std::to_string(pixel.r) + "," + std::to_string(pixel.g) + "," +
                                   std::to_string(pixel.b) + "; ";
            }
        }
        return bAll;
    };
    const bool bDrawn = PumpUntil([&] { return pixelsMatch(nullptr); });
    // When the variable is set, the top-left 800 by 600 pixels of the screen are saved to the path
    // it holds, whether the picture matched or not.
    if (const char* pszShot = std::getenv("VELMORA_TEST_SCREENSHOT")) {
        GdkPixbuf* pShot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 800, 600);
        gdk_pixbuf_save(pShot, pszShot, "png", nullptr, nullptr);
        // GDK returned a new pixbuf that belongs to the caller.
        g_object_unref(pShot);
    }
    std::string strReport;
    // The second comparison runs only if the wait failed, to fill the report. It also lets the
    // test pass if the picture has appeared in the meantime.
    EXPECT_TRUE(bDrawn || pixelsMatch(&strReport)) << strReport;
}

// The engine's web processes: the children of this process named after them.
std::vector<pid_t> WebProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string strName = entry.path().filename();
        // Under /proc only the folders whose names are all digits are processes.
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this read. The text is then empty, no bracket
        // is found and the entry is skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)), {});
        // The name stands in brackets and may itself contain spaces or brackets, so the fields are
        // counted from the last closing one.
        const std::size_t nClose = strStat.rfind(')');
        // Linux cuts this name to 15 characters, so the final s of WebKitWebProcess is missing.
        if (nClose == std::string::npos || strStat.find("(WebKitWebProces") == std::string::npos)
            continue;
        char state = 0;
        int nParent = 0;
        // The state and the parent's id follow the name: from ") S 77" come S and 77. Requiring
        // this process as parent keeps the engines of other programs out of the list.
        if (std::sscanf(strStat.c_str() + nClose + 1, " %c %d", &state, &nParent) == 2 &&
            nParent == getpid())
            pids.push_back(static_cast<pid_t>(std::stoi(strName)));
    }
    return pids;
}

// A web process that ends takes the engine's page with it: the view draws the written page
// natively in its place, with the same links and the same events.
TEST_F(ViewTest, WhenTheWebProcessEndsTheNativePageTakesOver) {
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    const std::vector<pid_t> pids = WebProcesses();
    ASSERT_FALSE(pids.empty()) << "no web process of this test";
    // SIGKILL cannot be caught, so the engine gets no chance to close its page in an orderly way.
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return XNativePageOf(m_browser) != nullptr; }))
        << "the native page after the web process ended";
    EXPECT_EQ(XWebViewOf(m_browser), nullptr);
    GtkWidget* pPage = XNativePageOf(m_browser);
    std::vector<std::string> names;
    // The links are collected afresh at each poll until all three of the menu page's are there.
    ASSERT_TRUE(PumpUntil([&] {
        names.clear();
        GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pPage));
        for (GList* p = pChildren; p != nullptr; p = p->next)
            names.emplace_back(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(p->data))));
        g_list_free(pChildren);
        return names.size() == 3;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"Velmora Product Info", "www.example.com",
                                               "support@example.com"}));
    // The written page is laid out as it is, absolutely placed: not the launcher's page, so
    // its links stand in a column; the first one still goes through the handler.
    GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pPage));
    // The list cannot be empty here, as three children were found above. The page owns the widget,
    // so it outlives the list freed next.
    GtkWidget* pFirst = GTK_WIDGET(pChildren->data);
    g_list_free(pChildren);
    ASSERT_TRUE(PumpUntil([&] {
        GtkAllocation box;
        gtk_widget_get_allocation(pFirst, &box);
        // An unplaced widget has x at -1, and a click computed from that would miss.
        return gtk_widget_get_mapped(pFirst) && box.x >= 0;
    }));
    GtkAllocation box;
    gtk_widget_get_allocation(pFirst, &box);
    int xOrigin = 0, yOrigin = 0;
    gdk_window_get_origin(gtk_widget_get_window(pFirst), &xOrigin, &yOrigin);
    // The allocation is measured from the window whose origin was just read, so their sum plus
    // half the size is the link's centre on the screen.
    itest::ClickAt(xOrigin + box.x + box.width / 2, yOrigin + box.y + box.height / 2);
    ASSERT_TRUE(PumpUntil([&] { return !m_handler.urls.empty(); }));
    EXPECT_EQ(m_handler.urls, std::vector<std::string>{"about:/p1"});
}

TEST_F(ViewTest, NothingIsKeptInTheUsersFolders) {
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    // The window goes before the folders are searched, so files written while the engine closes
    // are found as well.
    m_frame.DestroyWindow();
    PumpFor(500);
    const std::vector<std::string> left = itest::FilesLeftInUserFolders();
    std::string strLeft;
    for (const std::string& s : left)
        strLeft += s + " ";
    EXPECT_TRUE(left.empty()) << strLeft;
}

TEST_F(ViewTest, ViewFillsItsRectangleAndFitsTheControlToIt) {
    ASSERT_TRUE(PumpUntil([&] { return !m_browser.sizes.empty(); }));
    EXPECT_EQ(m_browser.sizes.back(), std::make_pair(640, 480));
    GtkWidget* pWebView = GTK_WIDGET(WebView());
    EXPECT_EQ(gtk_widget_get_allocated_width(pWebView), 640);
    EXPECT_EQ(gtk_widget_get_allocated_height(pWebView), 480);

    // A second view over part of the window.
    TestBrowser inner;
    // The rectangle holds edges, not sizes: 320 - 20 gives a width of 300 and 250 - 10 a height of
    // 240.
    ASSERT_TRUE(inner.CreateBrowser(RECT{20, 10, 320, 250}, WS_VISIBLE, 1002, &m_frame));
    ASSERT_TRUE(PumpUntil([&] { return !inner.sizes.empty(); }));
    EXPECT_EQ(inner.sizes.back(), std::make_pair(300, 240));
    GtkWidget* pInner = XWebViewOf(inner);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_width(pInner) == 300; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(pInner), 240);
    // Start at -1, so that a failed translation cannot pass for a position.
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(pInner, gtk_widget_get_toplevel(pInner), 0, 0, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 10);
    inner.DestroyWindow();
}

TEST_F(ViewTest, DestroyingTheParentClosesTheViewAfterTheParentAndTheObjectLivesOn) {
    // The frame already writes to this list, so both windows' events now appear in one order.
    m_browser.pEvents = &m_events;
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNavigateComplete > 0; }));
    m_browser.Write("<p>page</p>");
    ASSERT_NE(m_browser.m_pDoc, nullptr);

    m_frame.DestroyWindow();
    // Compared without running the main loop: DestroyWindow does all of this before it returns.
    // The view closes between the frame's OnDestroy and its PostNcDestroy.
    EXPECT_EQ(m_events, (std::vector<std::string>{"frame OnDestroy", "browser OnDestroy",
                                                  "frame PostNcDestroy"}));
    EXPECT_EQ(m_browser.m_pDoc, nullptr);
    EXPECT_EQ(m_browser.m_hWnd, nullptr);
    EXPECT_EQ(m_browser.GetControl(), nullptr);
    PumpFor(200);
    // With the document gone, text is collected again as before the first load. Only the new text
    // is there, since the earlier one had reached the page.
    m_browser.Write("after");
    EXPECT_STREQ(m_browser.m_strPending, "after");
}

TEST_F(ViewTest, ViewObjectDestroyedWhileItsWindowIsUpTakesTheWindowAlong) {
    {
        // Leaves its scope while its window is still up, so the destructor has to take the view
        // out of the shared frame.
        TestBrowser other;
        ASSERT_TRUE(other.CreateBrowser(RECT{0, 0, 320, 240}, WS_VISIBLE, 1002, &m_frame));
        ASSERT_TRUE(PumpUntil([&] { return other.nNavigateComplete > 0; }));
        other.Write("<p>short-lived</p>");
    }
    // Runs what the closed view may still have queued, now that its object no longer exists.
    PumpFor(300);
    // The window that held both views carries on with the one left.
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNavigateComplete > 0; }));
    m_browser.Write("<div id=t>still here</div>");
    EXPECT_EQ(Js("document.getElementById('t').textContent"), "still here");
}

TEST_F(ViewTest, HandlerThatDestroysTheWindowDuringANavigationIsSafe) {
    struct Ender {
        CWnd* pFrame;
        int nCalls = 0;
    } ender{&m_frame};
    // The function and its context are replaced together, because each function casts the context
    // to its own type. The lambda captures nothing, as it must to become a plain function pointer.
    m_browser.m_cbBeforeNavigate.m_pfnCallback = [](XBrowserCallback* pSlot) {
        auto* p = static_cast<Ender*>(pSlot->m_pContext);
        ++p->nCalls;
        // Destroys the view that is making this very call. The slot stays valid because m_browser
        // belongs to the fixture, but after the return the view must not touch its widget.
        p->pFrame->DestroyWindow();
        return 0;
    };
    m_browser.m_cbBeforeNavigate.m_pContext = &ender;
    WriteMenuPage();
    ASSERT_TRUE(WaitForMarker());
    int x = 0, y = 0;
    ASSERT_TRUE(ScreenCentreOf("p1", x, y));
    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return ender.nCalls == 1; }));
    // Lets events still queued for the destroyed view run, where a leftover use of it would show.
    PumpFor(300);
    EXPECT_EQ(m_frame.m_hWnd, nullptr);
    EXPECT_EQ(m_browser.GetControl(), nullptr);
    EXPECT_EQ(m_browser.m_pDoc, nullptr);
}

} // namespace
