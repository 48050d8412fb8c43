// The browser view drawn natively, in a real window on a display: CTest runs these with the
// stand-in for a machine without WebKitGTK preloaded (tests/noengine), so the view finds no
// engine. The page is the launcher's; its picture comes from a module file's resources.
#include "browser/xwebbrowser.h"

#include "itest_support.h"
#include "platform/gtk/htmlview_gtk.h"
#include "platform/restable.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using itest::PumpFor;
using itest::PumpUntil;

namespace {

// Exercises the browser control's native drawing path through real windows, pixels and pointer
// input. A fixture creates a parent frame and a child view, then installs a callback that records
// the URLs it is asked about in m_urls. Each test writes HTML, waits until the page's links exist
// as placed GTK child widgets, and then checks their names, the screen or the events that clicks
// raise. The page and its events arrive while the main loop runs, so results are polled with
// PumpUntil before they are compared.
const RECT kRect = {0, 0, 640, 480};

// Each override stores its event first and then calls the base class, so a test can watch without
// changing what the control does. The texts are copied into std::string, so the pointers need not
// outlive the call.
class TestBrowser : public CXWebBrowser {
  public:
    void OnNavigateComplete2(LPCSTR strURL) override {
        completed.emplace_back(strURL);
        CXWebBrowser::OnNavigateComplete2(strURL);
    }
    void OnStatusTextChange(LPCSTR lpszText) override {
        statusTexts.emplace_back(lpszText);
        CXWebBrowser::OnStatusTextChange(lpszText);
    }
    void OnNewWindow2(void** ppDisp, BOOL* pbCancel) override {
        ++nNewWindows;
        CXWebBrowser::OnNewWindow2(ppDisp, pbCancel);
    }
    std::vector<std::string> completed;
    std::vector<std::string> statusTexts;
    int nNewWindows = 0;
};

// Decides as the launcher's link handler does: only mailto: goes ahead.
int LikeTheLauncher(XBrowserCallback* pSlot) {
    // The cast is unchecked: m_pContext must point at a vector of strings. The URL is stored
    // before the decision, so refused links are recorded too.
    static_cast<std::vector<std::string>*>(pSlot->m_pContext)->emplace_back(pSlot->m_pszArg);
    // The test ignores ASCII case and looks at the first seven characters. For other URLs
    // m_bResult stays as the caller set it, so a refusal depends on that starting value.
    if (g_ascii_strncasecmp(pSlot->m_pszArg, "mailto:", 7) == 0)
        pSlot->m_bResult = 1;
    return 0;
}

// Reads in binary mode so that the bytes arrive unchanged. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<unsigned char> ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The launcher's page around a picture URL (tests/app/menupage_test.cpp holds the writer to it).
std::string LaunchersPage(const std::string& strPicture) {
    // The tests index the links by their order here: five in the first table and two in the
    // second, so 0 is /p1, 5 the site and 6 the mail address.
    return "<html><style> td {font-family:tahoma,arial;font-weight:bold; font-size:18px;}"
           "a {color:black; text-decoration:none;}"
           "a:hover { border-bottom:solid 2px #b00000;color:#800;}"
           ".a1 { color:#1B2A73; font-size:16px; }</style>"
           "<body scroll=no style='border:none;background-image:url(" +
           strPicture +
           ");'><table border=0 cellpadding=2px cellspacing=12px "
           "style='position:absolute;top:122px;left:370px'>"
           "<tr><td align=right><a href='/p1'>Velmora Product Info</a>"
           "<tr><td align=right><a href='/p2'>Install Guide</a>"
           "<tr><td align=right><a href='/a1'>Install Velmora Server</a>"
           "<tr><td align=right><a href='/a2'>Install Velmora Client</a>"
           "<tr><td align=right><br><br><br><a href='/exit'>EXIT</a></table>"
           "<table border=0 cellpadding=2px cellspacing=10px "
           "style='position:absolute;top:392px;left:409px;'>"
           "<tr><td align=right><a href='https://www.example.com/' target=blank "
           "class=a1>www.example.com</a>"
           "<tr><td align=right><a href='mailto:support@example.com' "
           "class=a1>support@example.com</a></table></body></html>";
}

class NativeViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but GoogleTest still calls
        // TearDown, which then meets a frame that was not created.
        if (!itest::HaveDisplay())
            GTEST_SKIP() << "no DISPLAY";
        // Tests wait for this list to become non-empty and then compare all of it, so it has to
        // start empty.
        itest::ClearLaunchedUrls();
        itest::MovePointer(1200, 1000);
        ASSERT_TRUE(m_frame.Create());
        ASSERT_TRUE(m_browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_frame));
        m_browser.m_cbBeforeNavigate.m_pfnCallback = LikeTheLauncher;
        m_browser.m_cbBeforeNavigate.m_pContext = &m_urls;
        m_browser.m_cbBeforeNavigate.m_pBrowser = &m_browser;
        m_frame.ShowWindow(SW_SHOW);
    }

    void TearDown() override {
        // Closes the windows while m_browser and m_urls still exist, so the callback's context
        // stays valid until the view is gone.
        m_frame.DestroyWindow();
        PumpFor(20);
    }

    // The picture: the quadrant JPEG as resource IMG 129 of a module file in a folder with a
    // space in its name.
    std::string PictureUrl() {
        const std::vector<unsigned char> stub = ReadFile(RES_STUB_PATH);
        std::vector<unsigned char> table;
        std::string strError;
        // Build is told the stub's size because the table is appended directly behind those bytes.
        EXPECT_TRUE(restable::Build(stub.size(), {{"IMG", 129, itest::MakeQuadrantJpeg()}}, table,
                                    strError))
            << strError;
        std::vector<unsigned char> module = stub;
        module.insert(module.end(), table.begin(), table.end());
        const std::string strModule = m_dir / "with space/velmora setup";
        // An ofstream creates the file but not its folders.
        std::filesystem::create_directories(std::filesystem::path(strModule).parent_path());
        std::ofstream out(strModule, std::ios::binary);
        out.write(reinterpret_cast<const char*>(module.data()),
                  static_cast<std::streamsize>(module.size()));
        // The URL goes unquoted into the url(...) of the page's style, where a raw space would
        // make the value invalid. The stream closes on return, so the module is complete before
        // the caller can use the URL.
        return "res://" + itest::EscapePath(strModule) + "/IMG/#129";
    }

    // The page's links, once there are n of them, all placed on the screen.
    std::vector<GtkWidget*> WaitLinks(std::size_t n) {
        // Holds what the last poll found. After a timeout that may not be n links, so callers
        // check the size. The pointers are borrowed from the page and last only as long as its
        // children do.
        std::vector<GtkWidget*> links;
        PumpUntil([&] {
            // The condition runs many times; without this the same links would pile up, 7 and then
            // 14.
            links.clear();
            GtkWidget* pPage = XNativePageOf(m_browser);
            if (pPage == nullptr || !gtk_widget_get_mapped(pPage))
                return false;
            GList* pChildren = gtk_container_get_children(GTK_CONTAINER(pPage));
            bool bPlaced = true;
            for (GList* p = pChildren; p != nullptr; p = p->next) {
                links.push_back(GTK_WIDGET(p->data));
                GtkAllocation box;
                gtk_widget_get_allocation(links.back(), &box);
                // GTK gives a widget that has not been laid out the position -1, so a link at x 0
                // or more has its place.
                bPlaced = bPlaced && gtk_widget_get_mapped(links.back()) && box.x >= 0;
            }
            // Frees the list nodes only; the widgets still belong to the page.
            g_list_free(pChildren);
            return links.size() == n && bPlaced;
        });
        return links;
    }

    // A wrong role is added to the name, for example "EXIT (not a link)", so one comparison of
    // names checks the roles as well.
    static std::string NameOf(GtkWidget* pLink) {
        AtkObject* pAccessible = gtk_widget_get_accessible(pLink);
        return std::string(atk_object_get_name(pAccessible)) +
               (atk_object_get_role(pAccessible) == ATK_ROLE_LINK ? "" : " (not a link)");
    }

    // For a widget without a window of its own, GTK returns the parent's window and measures the
    // allocation from it, so the two add up. With an origin of 100, box.x 370 and width 80, x is
    // 510.
    static void ScreenCentreOf(GtkWidget* pLink, int& x, int& y) {
        GtkAllocation box;
        gtk_widget_get_allocation(pLink, &box);
        int xOrigin = 0, yOrigin = 0;
        gdk_window_get_origin(gtk_widget_get_window(pLink), &xOrigin, &yOrigin);
        x = xOrigin + box.x + box.width / 2;
        y = yOrigin + box.y + box.height / 2;
    }

    void Click(GtkWidget* pLink) {
        int x = 0, y = 0;
        ScreenCentreOf(pLink, x, y);
        itest::ClickAt(x, y);
    }

    // Declared first and so destroyed last: the folder object outlives the view that draws from
    // the file in it.
    testsupport::TempDir m_dir;
    itest::TestFrame m_frame;
    TestBrowser m_browser;
    std::vector<std::string> m_urls;
};

TEST_F(NativeViewTest, DrawsTheWrittenPageWithItsPictureAndNamedLinks) {
    EXPECT_EQ(XWebViewOf(m_browser), nullptr);
    m_browser.Write(LaunchersPage(PictureUrl()).c_str());
    const std::vector<GtkWidget*> links = WaitLinks(7);
    std::vector<std::string> names;
    for (GtkWidget* pLink : links)
        names.push_back(NameOf(pLink));
    EXPECT_EQ(names, (std::vector<std::string>{"Velmora Product Info", "Install Guide",
                                               "Install Velmora Server", "Install Velmora Client",
                                               "EXIT", "www.example.com", "support@example.com"}));
    // Writing text is no navigation; the one completion is that of the blank page.
    EXPECT_EQ(m_browser.completed, std::vector<std::string>{"about:blank"});
    // The picture's four quadrants where no text stands.
    int xOrigin = 0, yOrigin = 0;
    gdk_window_get_origin(gtk_widget_get_window(XNativePageOf(m_browser)), &xOrigin, &yOrigin);
    // The fourth point is at x 340, not 600, because the lower table starts at left 409, top 392.
    // It is still right of the middle at 320.
    const int points[4][2] = {{40, 40}, {600, 40}, {40, 440}, {340, 440}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(PumpUntil([&] {
            // The points follow the order of kQuadrantColours: top left, top right, bottom left,
            // bottom right. Polling allows for a picture that is drawn later than the links.
            return itest::Near(itest::ScreenPixel(xOrigin + points[i][0], yOrigin + points[i][1]),
                               itest::kQuadrantColours[i]);
        })) << "quadrant "
            << i;
}

// A click goes through the view's events as a click in the engine does: the command link to
// the handler only, the mail link on to the mail program, the site link as a new window into
// the web browser; hovering shows the link as the status text; the page stays.
TEST_F(NativeViewTest, LinksRaiseTheEventsOfTheEnginesLinks) {
    m_browser.Write(LaunchersPage(PictureUrl()).c_str());
    const std::vector<GtkWidget*> links = WaitLinks(7);
    ASSERT_EQ(links.size(), 7u);
    int x = 0, y = 0;
    ScreenCentreOf(links[0], x, y);
    itest::MovePointer(x, y);
    ASSERT_TRUE(PumpUntil([&] {
        return !m_browser.statusTexts.empty() && m_browser.statusTexts.back() == "about:/p1";
    }));
    itest::ClickAt(x, y);
    ASSERT_TRUE(PumpUntil([&] { return !m_urls.empty(); }));
    EXPECT_EQ(m_urls, std::vector<std::string>{"about:/p1"});

    Click(links[6]);
    // The handler is asked before the mail program starts, so once this wait ends m_urls can be
    // compared without another.
    ASSERT_TRUE(PumpUntil([&] { return !itest::LaunchedUrls().empty(); }));
    EXPECT_EQ(itest::LaunchedUrls(), std::vector<std::string>{"mailto:support@example.com"});
    EXPECT_EQ(m_urls, (std::vector<std::string>{"about:/p1", "mailto:support@example.com"}));

    // The mail entry left from the previous step would end the next wait at once.
    itest::ClearLaunchedUrls();
    Click(links[5]);
    ASSERT_TRUE(PumpUntil([&] { return m_browser.nNewWindows == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !itest::LaunchedUrls().empty(); }));
    EXPECT_EQ(itest::LaunchedUrls(), std::vector<std::string>{"https://www.example.com/"});
    EXPECT_EQ(m_urls.size(), 2u) << "a new window is no navigation of this page";

    itest::MovePointer(1200, 1000);
    ASSERT_TRUE(PumpUntil([&] { return m_browser.statusTexts.back().empty(); }));
    // Gives an unwanted navigation time to show before the checks that nothing changed.
    PumpFor(300);
    EXPECT_EQ(m_browser.completed, std::vector<std::string>{"about:blank"});
    EXPECT_EQ(WaitLinks(7).size(), 7u);
}

TEST_F(NativeViewTest, APageItCannotReadShowsEveryLinkInAColumn) {
    m_browser.Write(("<!DOCTYPE html><body><div><img src='" + PictureUrl() +
                     "'><p>Choose: <a href='/p1'>First &amp; best</a> <a href='/p2'>Second</a>"
                     "<span><a href='/exit'>Leave</a></span></div>")
                        .c_str());
    const std::vector<GtkWidget*> links = WaitLinks(3);
    ASSERT_EQ(links.size(), 3u);
    std::vector<std::string> names;
    // Starts below zero so that a first link at y 0 passes. The comparison is strict, so two links
    // side by side in one row would fail.
    int yPrevious = -1;
    for (GtkWidget* pLink : links) {
        names.push_back(NameOf(pLink));
        GtkAllocation box;
        gtk_widget_get_allocation(pLink, &box);
        EXPECT_GT(box.y, yPrevious) << NameOf(pLink);
        yPrevious = box.y;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"First & best", "Second", "Leave"}));
    Click(links[2]);
    ASSERT_TRUE(PumpUntil([&] { return !m_urls.empty(); }));
    EXPECT_EQ(m_urls, std::vector<std::string>{"about:/exit"});
}

} // namespace
