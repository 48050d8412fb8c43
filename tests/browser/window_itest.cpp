// CWnd on GTK: creation, placement, sizes and the order of destruction.
#include "itest_support.h"
#include "platform/gtk/gtkwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using itest::PumpFor;
using itest::PumpUntil;

namespace {

// Creates real CWnd windows on the display and checks the handles, geometry, styles and handler
// order that result. RecordingWnd stands in for application windows: its handlers append to an
// event list and a size list, which the tests compare with literal sequences. The event list
// belongs to the WindowTest fixture and the windows of one test share it, so it shows the order
// across parents and children. Windows are locals of the test bodies and hold only a pointer to
// the list, which outlives them. Sizes are awaited by pumping the event loop.
class RecordingWnd : public CWnd {
  public:
    RecordingWnd(const char* pszName, std::vector<std::string>* pEvents)
        : m_strName(pszName), m_pEvents(pEvents) {}
    void OnDestroy() override {
        m_pEvents->push_back(m_strName + " OnDestroy");
        // The children still exist while the parent's handler runs.
        if (m_pChild != nullptr)
            childAliveInOnDestroy = ::IsWindow(m_pChild->m_hWnd) != FALSE;
    }
    void PostNcDestroy() override { m_pEvents->push_back(m_strName + " PostNcDestroy"); }
    // Drops the size type and keeps each reported pair in order, so sizes.back() is the latest
    // report.
    void OnSize(UINT, int cx, int cy) override { sizes.emplace_back(cx, cy); }

    // WS_CHILD is added here, so a caller passes only extra styles; passing 0 would give a child
    // without WS_VISIBLE. Every child gets control id 7, which the placement test reads back
    // through GetDlgCtrlID.
    BOOL CreateChild(CWnd& parent, int x, int y, int cx, int cy, DWORD dwStyle = WS_VISIBLE) {
        return CreateEx(0, nullptr, m_strName.c_str(), dwStyle | WS_CHILD, x, y, cx, cy,
                        parent.m_hWnd, 7);
    }
    BOOL CreateTop(int cx, int cy) {
        return CreateEx(0, nullptr, m_strName.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr,
                        0);
    }

    std::vector<std::pair<int, int>> sizes;
    // Not owned. While it is null, OnDestroy skips the liveness check.
    CWnd* m_pChild = nullptr;
    // Starts false, so a test expecting true also fails if OnDestroy never ran or m_pChild was not
    // set.
    bool childAliveInOnDestroy = false;

  private:
    std::string m_strName;
    std::vector<std::string>* m_pEvents;
};

class WindowTest : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no window is created without a
    // display.
    void SetUp() override {
        if (!itest::HaveDisplay())
            GTEST_SKIP() << "no DISPLAY";
    }
    std::vector<std::string> m_events;
};

TEST_F(WindowTest, DestroyRunsOnDestroyParentFirstAndPostNcDestroyChildrenFirst) {
    RecordingWnd top("top", &m_events), a("a", &m_events), a1("a1", &m_events), b("b", &m_events);
    ASSERT_TRUE(top.CreateTop(640, 480));
    ASSERT_TRUE(a.CreateChild(top, 0, 0, 100, 100));
    ASSERT_TRUE(a1.CreateChild(a, 10, 10, 50, 50));
    ASSERT_TRUE(b.CreateChild(top, 200, 0, 100, 100));
    top.m_pChild = &a;
    // Copied before destruction because each m_hWnd is expected to be null afterwards, leaving
    // nothing to pass to IsWindow.
    const HWND handles[] = {top.m_hWnd, a.m_hWnd, a1.m_hWnd, b.m_hWnd};
    PumpFor(100);

    EXPECT_TRUE(top.DestroyWindow());
    // OnDestroy walks down in creation order: top, a, a1, then b. PostNcDestroy walks back up,
    // each window after its own children: a1 before a, then b, and top last.
    EXPECT_EQ(m_events,
              (std::vector<std::string>{"top OnDestroy", "a OnDestroy", "a1 OnDestroy",
                                        "b OnDestroy", "a1 PostNcDestroy", "a PostNcDestroy",
                                        "b PostNcDestroy", "top PostNcDestroy"}));
    EXPECT_TRUE(top.childAliveInOnDestroy);
    for (const RecordingWnd* p : {&top, &a, &a1, &b})
        EXPECT_EQ(p->m_hWnd, nullptr);
    for (HWND h : handles)
        EXPECT_FALSE(::IsWindow(h));
    // The first call cleared the handle, so a second one reports failure and adds no window
    // events.
    EXPECT_FALSE(top.DestroyWindow());
}

TEST_F(WindowTest, ChildSitsAtItsRectangleAndReportsItsSize) {
    RecordingWnd top("top", &m_events), child("child", &m_events);
    ASSERT_TRUE(top.CreateTop(640, 480));
    ASSERT_TRUE(child.CreateChild(top, 30, 40, 200, 100));
    EXPECT_EQ(child.GetParent(), &top);
    EXPECT_EQ(child.GetDlgCtrlID(), 7u);
    EXPECT_EQ(child.GetStyle() & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
    RECT rc;
    child.GetClientRect(&rc);
    EXPECT_EQ(rc.right, 200);
    EXPECT_EQ(rc.bottom, 100);

    // back() on an empty vector is undefined, so the child's first size report has to arrive
    // before it is read.
    ASSERT_TRUE(PumpUntil([&] { return !child.sizes.empty(); }));
    EXPECT_EQ(child.sizes.back(), std::make_pair(200, 100));
    EXPECT_EQ(top.sizes.back(), std::make_pair(640, 480));
    GtkWidget* pChild = child.m_hWnd->pWidget;
    GtkWidget* pTop = top.m_hWnd->pWidget;
    int x = -1, y = -1;
    // Maps the child's own origin (0, 0) into the top window's coordinates, which gives its real
    // place in the widget tree: 30, 40 as requested. The starting -1 matches neither coordinate.
    gtk_widget_translate_coordinates(pChild, pTop, 0, 0, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(30, 40));

    ASSERT_TRUE(child.SetWindowPos(nullptr, 50, 60, 300, 120, SWP_NOZORDER | SWP_NOACTIVATE));
    // Read before the loop is pumped again, so the client rectangle must already be 300 by 120
    // when SetWindowPos returns; OnSize may follow later.
    child.GetClientRect(&rc);
    EXPECT_EQ(std::make_pair(rc.right, rc.bottom), std::make_pair(300, 120));
    ASSERT_TRUE(PumpUntil([&] { return child.sizes.back() == std::make_pair(300, 120); }));
    gtk_widget_translate_coordinates(pChild, pTop, 0, 0, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(50, 60));

    // SWP_NOMOVE keeps the place, SWP_NOSIZE the size.
    child.SetWindowPos(nullptr, 0, 0, 80, 20, SWP_NOMOVE | SWP_NOZORDER);
    // The 1 by 1 here is ignored just as the 0, 0 was in the call before. Together the two calls
    // leave an 80 by 20 child at 5, 6.
    child.SetWindowPos(nullptr, 5, 6, 1, 1, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return child.sizes.back() == std::make_pair(80, 20); }));
    gtk_widget_translate_coordinates(pChild, pTop, 0, 0, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(5, 6));
    top.DestroyWindow();
}

TEST_F(WindowTest, TopLevelPopupHasNoFrameAndTakesItsTitle) {
    RecordingWnd top("top", &m_events);
    ASSERT_TRUE(top.CreateTop(640, 480));
    GtkWindow* pWindow = GTK_WINDOW(top.m_hWnd->pWidget);
    EXPECT_FALSE(gtk_window_get_decorated(pWindow));
    top.SetWindowText("Setup");
    EXPECT_STREQ(gtk_window_get_title(pWindow), "Setup");
    ASSERT_TRUE(PumpUntil([&] { return !top.sizes.empty(); }));
    EXPECT_EQ(top.sizes.back(), std::make_pair(640, 480));
    // ShowWindow returns the earlier visibility, not success: TRUE here because the window was
    // shown, FALSE at the next call because this one hid it.
    EXPECT_TRUE(top.ShowWindow(SW_HIDE));
    EXPECT_EQ(top.GetStyle() & WS_VISIBLE, 0u);
    EXPECT_FALSE(top.ShowWindow(SW_SHOW));
    EXPECT_EQ(top.GetStyle() & WS_VISIBLE, WS_VISIBLE);
    top.DestroyWindow();
}

TEST_F(WindowTest, ObjectDestroyedBeforeItsWindowTakesTheWindowWithoutItsHandlers) {
    RecordingWnd top("top", &m_events);
    ASSERT_TRUE(top.CreateTop(640, 480));
    HWND hChild = nullptr;
    {
        // The inner scope ends the C++ object while its window still exists. By the time the CWnd
        // destructor runs, virtual calls no longer reach the RecordingWnd overrides, so the child
        // leaves no events.
        RecordingWnd child("child", &m_events);
        ASSERT_TRUE(child.CreateChild(top, 0, 0, 10, 10));
        hChild = child.m_hWnd;
    }
    EXPECT_FALSE(::IsWindow(hChild));
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(top.DestroyWindow());
    EXPECT_EQ(m_events, (std::vector<std::string>{"top OnDestroy", "top PostNcDestroy"}));
}

TEST_F(WindowTest, ChildNeedsAParentWindow) {
    RecordingWnd child("child", &m_events);
    EXPECT_FALSE(child.CreateEx(0, nullptr, nullptr, WS_CHILD, 0, 0, 10, 10, nullptr, 0));
    EXPECT_EQ(child.m_hWnd, nullptr);
    RecordingWnd top("top", &m_events);
    ASSERT_TRUE(top.CreateTop(100, 100));
    // Keeps a handle that is non-null but whose window is gone, to show that creation checks for a
    // living parent and not just for null.
    HWND hGone = top.m_hWnd;
    top.DestroyWindow();
    EXPECT_FALSE(child.CreateEx(0, nullptr, nullptr, WS_CHILD, 0, 0, 10, 10, hGone, 0));
}

} // namespace
