// The browser view on the Windows layer, under whatever browser engine the machine has. Under
// Wine without Gecko the control may be missing or may never load a document: the view must then
// fail cleanly or keep every text pending, and its window must go without leaks or crashes.
#include "browser/xwebbrowser.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

struct XSeen {
    std::vector<std::string> urls;
};

int RecordAndAllow(XBrowserCallback* pSlot) {
    static_cast<XSeen*>(pSlot->m_pContext)->urls.push_back(pSlot->m_pszArg);
    pSlot->m_bResult = TRUE;
    return 0;
}

// Dispatches messages until done() holds or the time is up; done() once more at the end.
template <typename Done> bool PumpMessagesUntil(Done done, DWORD dwMilliseconds) {
    const DWORD dwEnd = GetTickCount() + dwMilliseconds;
    while (!done() && static_cast<LONG>(dwEnd - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    return done();
}

void PumpMessages(DWORD dwMilliseconds) {
    PumpMessagesUntil([] { return false; }, dwMilliseconds);
}

class HtmlView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!m_frame.CreateEx(0, nullptr, "view test", WS_POPUP, 0, 0, 640, 480, nullptr, 0))
            GTEST_SKIP() << "no window without a display (scripts/test-windows.sh gives one)";
    }
    CWnd m_frame;
};

// With a control, its BeforeNavigate2 reaches the slot through the connection point, the URL as
// the control reports it.
TEST_F(HtmlView, CreatesOrFailsCleanlyAndKeepsTextsUntilADocumentExists) {
    CXWebBrowser view;
    XSeen seen;
    const RECT rect = {0, 0, 640, 480};
    const BOOL bCreated = view.CreateBrowser(rect, WS_VISIBLE, 1001, &m_frame);
    std::printf("browser control: %s\n", bCreated ? "created" : "not available");
    if (!bCreated) {
        EXPECT_EQ(view.m_hWnd, nullptr);
        EXPECT_EQ(view.GetControl(), nullptr);
    }
    view.m_cbBeforeNavigate.m_pfnCallback = RecordAndAllow;
    view.m_cbBeforeNavigate.m_pContext = &seen;
    view.Navigate("about:/p1");
    // The control may raise the event a while later; without one nothing will come.
    if (bCreated)
        PumpMessagesUntil([&] { return !seen.urls.empty(); }, 20000);
    PumpMessages(500);
    view.Write("<p>one</p>");
    view.Write("<p>two</p>");
    PumpMessages(500);
    if (view.m_pDoc == nullptr)
        EXPECT_STREQ(view.m_strPending, "<p>one</p><p>two</p>");
    else
        EXPECT_STREQ(view.m_strPending, "") << "a document took the pending text";
    m_frame.DestroyWindow();
    EXPECT_EQ(view.m_pDoc, nullptr) << "released with the window";
    EXPECT_EQ(view.GetControl(), nullptr);
    if (bCreated)
        EXPECT_EQ(seen.urls, std::vector<std::string>{"about:/p1"});
    else
        EXPECT_TRUE(seen.urls.empty());
}

} // namespace
