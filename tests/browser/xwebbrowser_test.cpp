// The browser view's own logic, against the fake HTML view base.
#include "browser/xwebbrowser.h"

#include "fake_htmlview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fakeview::FakeDocument;
using fakeview::state;

namespace {

// Drives CXWebBrowser's handlers directly, with a fake base class that records what the view
// passes down and a FakeDocument that collects written text, references and closes. One group of
// tests follows text from Write either straight into the document or through m_strPending until
// OnNavigateComplete2 finds a document. Another follows URLs and status texts through the callback
// slots, where Record notes what it saw in a Probe. The fake's state is global, so the fixture
// resets it before each test, and LoadBlankPage decides when a document becomes available.
const RECT kRect = {0, 0, 640, 480};

// What a callback saw, and what it answers.
struct Probe {
    // Copies of the text, so they stay readable whatever becomes of the pointer the slot held
    // during the call.
    std::vector<std::string> args;
    // The slot's result as it stood on entry, taken before Record may overwrite it.
    std::vector<BOOL> resultsSeen;
    std::vector<void*> contexts;
    BOOL bAnswer = FALSE;
    // Separates a callback that gives no answer from one that answers FALSE; both must end in a
    // cancelled navigation.
    bool bSetResult = false;
};

// Finds its Probe through the slot's context, so the slot must have been filled by Install and
// m_pszArg must not be null. The result is read before it is written, otherwise resultsSeen would
// show the answer instead of the incoming value. The return value 42 is only checked by the slot
// test, which expects Call to hand it back.
int Record(XBrowserCallback* pSlot) {
    auto* pProbe = static_cast<Probe*>(pSlot->m_pContext);
    pProbe->args.emplace_back(pSlot->m_pszArg);
    pProbe->resultsSeen.push_back(pSlot->m_bResult);
    pProbe->contexts.push_back(pSlot->m_pContext);
    if (pProbe->bSetResult)
        pSlot->m_bResult = pProbe->bAnswer;
    return 42;
}

// The slot keeps the probe's address, so the probe must live as long as calls through the slot are
// possible.
void Install(XBrowserCallback& slot, Probe& probe) {
    slot.m_pfnCallback = Record;
    slot.m_pContext = &probe;
}

class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override { fakeview::Reset(); }

    // The blank page "loads": from now on the control has a document.
    void LoadBlankPage() { state().pDocument = &m_doc; }

    // Runs the hook with a URL; returns the cancel flag it leaves.
    BOOL Navigate(CXWebBrowser& browser, const char* pszUrl, BOOL bCancelIn = FALSE) {
        BOOL bCancel = bCancelIn;
        const std::vector<unsigned char> noData;
        browser.OnBeforeNavigate2(pszUrl, 0, "", noData, "", &bCancel);
        return bCancel;
    }

    // Carries one reference of its own: the tests expect a count of 2 while the view holds it and
    // 1 after release.
    FakeDocument m_doc;
    CWnd m_parent;
};

TEST_F(BrowserTest, ConstructionLeavesSlotsEmptyAndNothingHeld) {
    CXWebBrowser browser;
    EXPECT_EQ(browser.m_pDoc, nullptr);
    EXPECT_FALSE(browser.m_bNavError);
    EXPECT_TRUE(browser.m_strPending.IsEmpty());
    EXPECT_EQ(browser.m_cbBeforeNavigate.m_pfnCallback, nullptr);
    EXPECT_EQ(browser.m_cbBeforeNavigate.m_pContext, nullptr);
    EXPECT_EQ(browser.m_cbStatusText.m_pfnCallback, nullptr);
    EXPECT_EQ(browser.m_cbStatusText.m_pContext, nullptr);
    EXPECT_EQ(browser.GetControl(), nullptr);
}

TEST_F(BrowserTest, CreateBrowserMakesAChildWindowAndStartsTheBlankPage) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    // The caller passed only WS_VISIBLE; CreateBrowser adds WS_CHILD itself.
    EXPECT_EQ(state().dwCreateStyle, WS_VISIBLE | WS_CHILD);
    EXPECT_EQ(state().rcCreate.right, 640);
    EXPECT_EQ(state().rcCreate.bottom, 480);
    EXPECT_EQ(state().pCreateParent, &m_parent);
    EXPECT_EQ(state().nCreateId, 1001u);
    ASSERT_EQ(state().navigations.size(), 1u);
    EXPECT_EQ(state().navigations[0].strUrl, "about:blank");
    EXPECT_EQ(state().navigations[0].dwFlags, 0u);
    EXPECT_TRUE(state().navigations[0].bNoTarget);
    EXPECT_TRUE(state().navigations[0].bNoHeaders);
    EXPECT_TRUE(state().navigations[0].bNoPostData);
    // The document is asked for once, and is not there yet.
    EXPECT_EQ(state().nGetDocument, 1);
    EXPECT_EQ(browser.m_pDoc, nullptr);
}

TEST_F(BrowserTest, BlankPageGoesAheadBecauseTheSlotIsFilledOnlyAfterCreation) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    Probe probe; // would cancel everything
    Install(browser.m_cbBeforeNavigate, probe);
    // The blank page already went through the hook inside CreateBrowser, while the slot was empty.
    // Filling the slot earlier would let a callback that sets no result cancel it, and the control
    // would not get its first page.
    ASSERT_EQ(state().baseBeforeNavigate.size(), 1u);
    EXPECT_EQ(state().baseBeforeNavigate[0].strUrl, "about:blank");
    EXPECT_FALSE(state().baseBeforeNavigate[0].bCancelSeen);
    EXPECT_TRUE(probe.args.empty());
}

TEST_F(BrowserTest, FailedCreationLeavesEveryTextPending) {
    state().bCreateSucceeds = false;
    CXWebBrowser browser;
    EXPECT_FALSE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    EXPECT_TRUE(state().navigations.empty());
    // A document is now on offer, but creation failed and there is no control to ask for it. The
    // text therefore stays pending even through a completed navigation.
    LoadBlankPage();
    browser.Write("<p>lost</p>");
    browser.OnNavigateComplete2("about:blank");
    EXPECT_TRUE(m_doc.writes.empty());
    EXPECT_STREQ(browser.m_strPending, "<p>lost</p>");
}

TEST_F(BrowserTest, PendingTextIsWrittenInOnePieceInOrderAtTheFirstNavigateComplete) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    browser.Write("<html>");
    browser.Write("<body>one ");
    browser.Write("two</body>");
    EXPECT_TRUE(m_doc.writes.empty());
    EXPECT_STREQ(browser.m_strPending, "<html><body>one two</body>");

    LoadBlankPage();
    browser.OnNavigateComplete2("about:blank");
    // Three Write calls arrive as a single document write, because the pending string is joined
    // first and flushed once.
    EXPECT_EQ(m_doc.writes, std::vector<std::string>{"<html><body>one two</body>"});
    EXPECT_TRUE(browser.m_strPending.IsEmpty());

    // The flush emptied the pending string, so a second completion must not write the page again.
    browser.OnNavigateComplete2("about:blank");
    EXPECT_EQ(m_doc.writes.size(), 1u);
}

TEST_F(BrowserTest, NavigateCompleteWithoutDocumentKeepsThePendingText) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    browser.Write("early");
    // No document exists yet. The pending text may be cleared only after it was really written, so
    // this completion leaves it for the next one.
    browser.OnNavigateComplete2("about:blank");
    EXPECT_STREQ(browser.m_strPending, "early");
    LoadBlankPage();
    browser.OnNavigateComplete2("about:blank");
    EXPECT_EQ(m_doc.writes, std::vector<std::string>{"early"});
}

TEST_F(BrowserTest, NavigateCompleteWithNothingPendingWritesNothing) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    LoadBlankPage();
    browser.OnNavigateComplete2("about:blank");
    EXPECT_TRUE(m_doc.writes.empty());
    // The completion takes hold of the document even with nothing to flush, ready for later
    // writes.
    EXPECT_EQ(browser.m_pDoc, &m_doc);
}

TEST_F(BrowserTest, WriteThatFindsTheDocumentWritesAtOnceWhilePendingTextWaits) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    browser.Write("old");
    LoadBlankPage();
    // Write looks for the document itself and finds it, but does not flush what was queued before.
    // "old" therefore lands after "new"; a caller that needs strict order has to wait for the
    // first completion.
    browser.Write("new");
    EXPECT_EQ(m_doc.writes, std::vector<std::string>{"new"});
    EXPECT_STREQ(browser.m_strPending, "old");
    browser.OnNavigateComplete2("about:blank");
    EXPECT_EQ(m_doc.writes, (std::vector<std::string>{"new", "old"}));
}

TEST_F(BrowserTest, DocumentPresentAtCreationIsHeldAtOnce) {
    // With a document present before creation, the one request made by CreateBrowser succeeds and
    // no text ever has to wait.
    LoadBlankPage();
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    EXPECT_EQ(browser.m_pDoc, &m_doc);
    browser.Write("direct");
    EXPECT_EQ(m_doc.writes, std::vector<std::string>{"direct"});
}

TEST_F(BrowserTest, HeldDocumentStaysWhateverTheControlShowsLater) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    LoadBlankPage();
    browser.Write("first");
    FakeDocument other;
    // The view took m_doc at the first Write and does not ask again once it holds one. The
    // replacement gets no text, and its count of 1 shows that no reference was taken.
    state().pDocument = &other;
    browser.OnNavigateComplete2("about:blank");
    browser.Write("second");
    EXPECT_EQ(m_doc.writes, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(other.writes.empty());
    EXPECT_EQ(other.nRefs, 1u);
}

// Texts up to 5119 characters use the stack buffer, longer ones the heap: both arrive whole,
// multi-byte characters included.
TEST_F(BrowserTest, LongTextsArriveWholeOnBothSidesOfTheStackLimit) {
    // The lengths sit just below, at and above 5120, plus one far beyond it.
    for (std::size_t nLength : {5119u, 5120u, 5121u, 20000u}) {
        SCOPED_TRACE(nLength);
        // Each round starts with fresh state and a fresh document, so exactly one write is
        // expected per length.
        fakeview::Reset();
        FakeDocument doc;
        state().pDocument = &doc;
        CXWebBrowser browser;
        ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
        std::string strText;
        // Adds two bytes per step, a two-byte character whenever the size is a multiple of 7,
        // which for even sizes means 0, 14, 28 and so on. For 5119 the loop stops at 5118 and one
        // 'z' fills the gap; for 5120 nothing is left to fill.
        while (strText.size() + 2 <= nLength)
            strText += (strText.size() % 7 == 0) ? "\xC8\x99" : "ab"; // U+0219 and ASCII
        strText.append(nLength - strText.size(), 'z');
        ASSERT_EQ(strText.size(), nLength);
        browser.Write(strText.c_str());
        ASSERT_EQ(doc.writes.size(), 1u);
        EXPECT_EQ(doc.writes[0], strText);
        browser.OnDestroy();
    }
}

TEST_F(BrowserTest, PendingTextLongerThanTheStackLimitIsFlushedWhole) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    // Each part of 3000 fits the stack buffer, but the joined 6000 does not, so the flush has to
    // choose by the joined length.
    const std::string strPart(3000, 'x');
    browser.Write(strPart.c_str());
    browser.Write(strPart.c_str());
    LoadBlankPage();
    browser.OnNavigateComplete2("about:blank");
    ASSERT_EQ(m_doc.writes.size(), 1u);
    EXPECT_EQ(m_doc.writes[0], strPart + strPart);
}

TEST_F(BrowserTest, UrlsEndingInTheBlankPageReachTheCallbackCut) {
    struct Case {
        const char* pszUrl;
        const char* pszArg;
    };
    // A URL longer than 11 characters that ends in "about:blank" loses its last 13: the page name
    // and the two characters before it. "exit/#about:blank" has 17, so 4 remain: "exit".
    // "about:blankabout:blank" has 22, so 9 remain. At 12 there are fewer than 13 to remove, and
    // the result is empty.
    const Case cases[] = {
        {"about:blank", "about:blank"}, // 11: unchanged
        {"xabout:blank", ""},           // 12
        {"xyabout:blank", ""},          // 13
        {"pxyabout:blank", "p"},        // 14: its first character
        {"exit/#about:blank", "exit"},  // a command word, two characters, the page
        {"about:blankabout:blank", "about:bla"},
        {"xyzABOUT:BLANK", "xyzABOUT:BLANK"}, // case-sensitive
        {"xyzabout:Blank", "xyzabout:Blank"},
        {"about:blank/p1", "about:blank/p1"},
        {"about:/p1", "about:/p1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUrl);
        CXWebBrowser browser;
        Probe probe;
        Install(browser.m_cbBeforeNavigate, probe);
        Navigate(browser, c.pszUrl);
        ASSERT_EQ(probe.args.size(), 1u);
        EXPECT_EQ(probe.args[0], c.pszArg);
        // The base handling gets the URL as it came.
        ASSERT_FALSE(state().baseBeforeNavigate.empty());
        // The state is not reset between cases, so back() picks the entry of this case.
        EXPECT_EQ(state().baseBeforeNavigate.back().strUrl, c.pszUrl);
    }
}

TEST_F(BrowserTest, NavigationIsCancelledUnlessTheCallbackSetsTheResult) {
    struct Case {
        bool bSetResult;
        BOOL bAnswer;
        BOOL bCancelIn;
        BOOL bCancelOut;
    };
    // The flag comes out set if it came in set or if the callback left the result at zero. Any
    // nonzero result counts as consent, as the 7 shows.
    const Case cases[] = {
        {false, FALSE, FALSE, TRUE}, // result left as cleared
        {true, FALSE, FALSE, TRUE},
        {true, TRUE, FALSE, FALSE},
        {true, 7, FALSE, FALSE},
        // The view never clears a cancel flag that came set.
        {true, TRUE, TRUE, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bSetResult << c.bAnswer << c.bCancelIn);
        CXWebBrowser browser;
        Probe probe;
        probe.bSetResult = c.bSetResult;
        probe.bAnswer = c.bAnswer;
        Install(browser.m_cbBeforeNavigate, probe);
        // Without clearing, this old TRUE would let the first case through, since its callback
        // never touches the result.
        browser.m_cbBeforeNavigate.m_bResult = TRUE; // left over from an earlier call
        EXPECT_EQ(Navigate(browser, "about:/p1", c.bCancelIn), c.bCancelOut);
        ASSERT_EQ(probe.resultsSeen.size(), 1u);
        EXPECT_EQ(probe.resultsSeen[0], FALSE); // cleared before the call
        EXPECT_EQ(probe.contexts[0], &probe);
    }
}

TEST_F(BrowserTest, EmptySlotLetsEveryNavigationThrough) {
    CXWebBrowser browser;
    // With no function in the slot nobody is asked and the flag stays as it came. That is the
    // opposite of a filled slot whose callback gives no answer, which cancels.
    for (const char* pszUrl :
         {"about:/p1", "mailto:a@b.c", "http://example.com/", "xyabout:blank"}) {
        SCOPED_TRACE(pszUrl);
        EXPECT_FALSE(Navigate(browser, pszUrl));
        EXPECT_EQ(state().baseBeforeNavigate.back().strUrl, pszUrl);
    }
}

TEST_F(BrowserTest, BaseHandlingGetsTheSixArgumentsUnchanged) {
    CXWebBrowser browser;
    Probe probe;
    probe.bSetResult = true;
    probe.bAnswer = TRUE;
    Install(browser.m_cbBeforeNavigate, probe);
    const std::vector<unsigned char> data = {1, 2, 3};
    BOOL bCancel = FALSE;
    browser.OnBeforeNavigate2("pxyabout:blank", 5, "frame", data, "X-H: 1", &bCancel);
    ASSERT_EQ(state().baseBeforeNavigate.size(), 1u);
    const fakeview::BeforeNavigate& base = state().baseBeforeNavigate[0];
    EXPECT_EQ(base.strUrl, "pxyabout:blank");
    EXPECT_EQ(base.nFlags, 5u);
    EXPECT_EQ(base.strTarget, "frame");
    // Compares addresses, so the view must pass the caller's vector on by reference and not a
    // copy.
    EXPECT_EQ(base.pPostedData, &data);
    EXPECT_EQ(base.strHeaders, "X-H: 1");
    // The base receives the caller's own flag, so anything it writes there reaches the caller
    // directly.
    EXPECT_EQ(base.pbCancel, &bCancel);
}

TEST_F(BrowserTest, StatusTextRules) {
    CXWebBrowser browser;
    Probe probe;
    Install(browser.m_cbStatusText, probe);
    // A value the view would not set itself, so both a cleared and a rewritten result would show
    // at the end.
    browser.m_cbStatusText.m_bResult = 5;

    // An empty text skips the callback and the error check but still goes to the base.
    browser.OnStatusTextChange("");
    EXPECT_TRUE(probe.args.empty());
    EXPECT_FALSE(browser.m_bNavError);

    browser.OnStatusTextChange("res://SHDOCLC.DLL/DNSERROR.HTM"); // case-sensitive
    EXPECT_FALSE(browser.m_bNavError);

    // The lower-case module and page name is enough to set the flag, with a path before it and a
    // fragment after it.
    browser.OnStatusTextChange("res://C:\\WINDOWS\\system32\\shdoclc.dll/dnserror.htm#x");
    EXPECT_TRUE(browser.m_bNavError);

    browser.OnStatusTextChange("about:/p1");
    // Neither an ordinary text nor an empty one clears the flag once it is set.
    browser.OnStatusTextChange("");
    EXPECT_TRUE(browser.m_bNavError); // stays set

    EXPECT_EQ(probe.args,
              (std::vector<std::string>{"res://SHDOCLC.DLL/DNSERROR.HTM",
                                        "res://C:\\WINDOWS\\system32\\shdoclc.dll/dnserror.htm#x",
                                        "about:/p1"}));
    EXPECT_EQ(browser.m_cbStatusText.m_bResult, 5); // neither cleared nor read
    // The base handling follows every text, the empty ones too.
    EXPECT_EQ(state().baseStatusTexts.size(), 5u);
    EXPECT_EQ(state().baseStatusTexts.front(), "");
}

TEST_F(BrowserTest, StatusTextWithAnEmptySlotStillSetsTheFlag) {
    CXWebBrowser browser;
    // The error check does not depend on the callback: the flag is set although nobody listens.
    browser.OnStatusTextChange("x shdoclc.dll/dnserror.htm");
    EXPECT_TRUE(browser.m_bNavError);
}

TEST_F(BrowserTest, NewWindowIsLeftToTheBase) {
    CXWebBrowser browser;
    void* pDisp = nullptr;
    BOOL bCancel = FALSE;
    browser.OnNewWindow2(&pDisp, &bCancel);
    ASSERT_EQ(state().baseNewWindow.size(), 1u);
    // Both pointers must be the caller's own, and the checks below show that the view changed
    // neither value behind them.
    EXPECT_EQ(state().baseNewWindow[0].first, &pDisp);
    EXPECT_EQ(state().baseNewWindow[0].second, &bCancel);
    EXPECT_FALSE(bCancel);
    EXPECT_EQ(pDisp, nullptr);
}

TEST_F(BrowserTest, SlotCallRunsTheFunctionWithTheSlotRecord) {
    XBrowserCallback slot;
    EXPECT_EQ(slot.Call("ignored"), 0);
    EXPECT_EQ(slot.m_pszArg, nullptr); // an empty slot stores nothing

    Probe probe;
    Install(slot, probe);
    const char* pszText = "about:/a1";
    EXPECT_EQ(slot.Call(pszText), 42);
    // Compares pointers, not characters: the slot stores the caller's address without copying, so
    // the text must outlive any later use of m_pszArg.
    EXPECT_EQ(slot.m_pszArg, pszText);
    EXPECT_EQ(probe.args, std::vector<std::string>{"about:/a1"});
    EXPECT_EQ(slot.m_pContext, &probe);
}

TEST_F(BrowserTest, DestroyClosesAndReleasesTheDocumentAndTheObjectLivesOn) {
    // On the heap so that the test owns its lifetime. If PostNcDestroy deleted the object, the
    // checks after it would read freed memory and the final delete would be a second one.
    auto* pBrowser = new CXWebBrowser;
    ASSERT_TRUE(pBrowser->CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    LoadBlankPage();
    pBrowser->Write("page");
    // One reference is the fixture's, the other was taken when Write found the document.
    EXPECT_EQ(m_doc.nRefs, 2u);

    pBrowser->OnDestroy();
    pBrowser->PostNcDestroy();
    EXPECT_EQ(state().nBaseDestroys, 1);
    EXPECT_EQ(m_doc.nCloses, 1);
    EXPECT_EQ(m_doc.nRefs, 1u);
    EXPECT_EQ(pBrowser->m_pDoc, nullptr);

    // Still a working object: without a control every text waits.
    pBrowser->Write("after");
    EXPECT_STREQ(pBrowser->m_strPending, "after");
    EXPECT_EQ(m_doc.writes, std::vector<std::string>{"page"});
    delete pBrowser;
}

TEST_F(BrowserTest, DestroyWithoutDocumentClosesNothing) {
    CXWebBrowser browser;
    ASSERT_TRUE(browser.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_parent));
    // No document was ever found, so OnDestroy has to skip both the close and the release on a
    // null m_pDoc.
    browser.OnDestroy();
    EXPECT_EQ(browser.m_pDoc, nullptr);
    EXPECT_EQ(m_doc.nCloses, 0);
}

} // namespace
