// Without a display nothing can be shown: creation fails cleanly and texts wait.
#include "browser/xwebbrowser.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// With no display to connect to, creating a window or the browser view returns false and leaves
// null handles, and written text stays pending even after a completed navigation is reported.
TEST(NoDisplay, WindowsAndTheViewAreNotCreatedAndTextsStayPending) {
    CWnd frame;
    EXPECT_FALSE(
        frame.CreateEx(0, nullptr, "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, 0));
    EXPECT_EQ(frame.m_hWnd, nullptr);

    CXWebBrowser browser;
    EXPECT_FALSE(browser.CreateBrowser(RECT{0, 0, 640, 480}, WS_VISIBLE, 1001, &frame));
    EXPECT_EQ(browser.m_hWnd, nullptr);
    EXPECT_EQ(browser.GetControl(), nullptr);
    browser.Write("<p>menu</p>");
    browser.OnNavigateComplete2("about:blank");
    EXPECT_STREQ(browser.m_strPending, "<p>menu</p>");
    EXPECT_EQ(browser.m_pDoc, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // GTK finds its display through these variables, so both are removed before any test runs.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
