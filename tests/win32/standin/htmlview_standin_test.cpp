// The Windows HTML view and the browser view above it, hosting the stand-in WebBrowser control
// (standin.h) that CoCreateInstance hands out here (cocreate_hook.cpp). The stand-in fires the
// control's events and reads back what the view answers; it notes every call that a control
// must not see, and counts the references on both sides, so that each test ends with nothing
// alive and nothing noted.
//
// Freed memory of this program is filled and never reused (the operators below): a handler that
// reached the view's control after it was deleted would read garbage, not a live object.
#include "browser/xwebbrowser.h"
#include "platform/win32/winstate.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const std::size_t kAllocationHeader = 16;

void* AllocateKept(std::size_t n) {
    unsigned char* p = static_cast<unsigned char*>(std::malloc(n + kAllocationHeader));
    if (p == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    return p + kAllocationHeader;
}

const unsigned char kPoison = 0xDD;

// Whether the object at p has been deleted: its first bytes, the table pointer of a COM object,
// are poison now.
bool IsDeleted(const void* p) {
    const unsigned char* pb = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < sizeof(void*); ++i)
        if (pb[i] != kPoison)
            return false;
    return true;
}

void PoisonKept(void* pv) {
    if (pv == nullptr)
        return;
    const unsigned char* p = static_cast<unsigned char*>(pv) - kAllocationHeader;
    std::memset(pv, kPoison, *reinterpret_cast<const std::size_t*>(p));
}

} // namespace

void* operator new(std::size_t n) {
    return AllocateKept(n);
}
void* operator new[](std::size_t n) {
    return AllocateKept(n);
}
void operator delete(void* p) noexcept {
    PoisonKept(p);
}
void operator delete[](void* p) noexcept {
    PoisonKept(p);
}
void operator delete(void* p, std::size_t) noexcept {
    PoisonKept(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    PoisonKept(p);
}

namespace {

const RECT kRect = {0, 0, 640, 480};
const char kDnsErrorStatus[] = "res://C:\\WINDOWS\\system32\\shdoclc.dll/dnserror.htm#http://x/";

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines)
        s += "\n  " + line;
    return s;
}

// The position of the first log line that starts with strStart; -1 when there is none.
int IndexOfCall(const std::string& strStart) {
    const std::vector<std::string> calls = standin::Calls();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].compare(0, strStart.size(), strStart) == 0)
            return static_cast<int>(i);
    return -1;
}

int CountCalls(const std::string& strStart) {
    int n = 0;
    for (const std::string& call : standin::Calls())
        n += call.compare(0, strStart.size(), strStart) == 0 ? 1 : 0;
    return n;
}

// What a slot's callback saw. It decides as the launcher's link handler does (only mailto:
// goes ahead), and may destroy a window meanwhile.
struct XHandler {
    std::vector<std::string> args;
    CWnd* pDestroy = nullptr;
};

int HandleLikeTheLauncher(XBrowserCallback* pSlot) {
    XHandler* pHandler = static_cast<XHandler*>(pSlot->m_pContext);
    pHandler->args.emplace_back(pSlot->m_pszArg);
    if (_strnicmp(pSlot->m_pszArg, "mailto:", 7) == 0)
        pSlot->m_bResult = TRUE;
    if (pHandler->pDestroy != nullptr)
        pHandler->pDestroy->DestroyWindow();
    return 0;
}

void InstallHandler(XBrowserCallback& slot, XHandler& handler, CXWebBrowser& view) {
    slot.m_pfnCallback = HandleLikeTheLauncher;
    slot.m_pContext = &handler;
    slot.m_pBrowser = &view;
}

// A view that records what reaches the platform's handlers, and may cancel a new window or
// destroy a window from inside a handler.
class RecordingView : public CXWebBrowser {
  public:
    void OnBeforeNavigate2(LPCSTR lpszURL, DWORD nFlags, LPCSTR lpszTargetFrameName,
                           const std::vector<unsigned char>& baPostedData, LPCSTR lpszHeaders,
                           BOOL* pbCancel) override {
        strUrl = lpszURL;
        dwFlags = nFlags;
        strFrame = lpszTargetFrameName;
        postedData = baPostedData;
        strHeaders = lpszHeaders;
        CXWebBrowser::OnBeforeNavigate2(lpszURL, nFlags, lpszTargetFrameName, baPostedData,
                                        lpszHeaders, pbCancel);
    }
    void OnNavigateComplete2(LPCSTR strURL) override {
        CXWebBrowser::OnNavigateComplete2(strURL);
        if (pDestroyAtNavigateComplete != nullptr)
            pDestroyAtNavigateComplete->DestroyWindow();
    }
    void OnNewWindow2(void** ppDisp, BOOL* pbCancel) override {
        ++nNewWindows;
        bWindowWasNull = ppDisp != nullptr && *ppDisp == nullptr;
        CXWebBrowser::OnNewWindow2(ppDisp, pbCancel);
        if (bCancelNewWindow)
            *pbCancel = TRUE;
        if (pDestroyAtNewWindow != nullptr)
            pDestroyAtNewWindow->DestroyWindow();
    }

    std::string strUrl, strFrame, strHeaders;
    DWORD dwFlags = 0;
    std::vector<unsigned char> postedData;
    int nNewWindows = 0;
    bool bWindowWasNull = false;
    bool bCancelNewWindow = false;
    CWnd* pDestroyAtNavigateComplete = nullptr;
    CWnd* pDestroyAtNewWindow = nullptr;
};

class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::Reset();
        if (!m_frame.CreateEx(0, nullptr, "stand-in test", WS_POPUP, 0, 0, 640, 480, nullptr, 0))
            GTEST_SKIP() << "no window without a display (scripts/test-windows.sh gives one)";
    }
    void TearDown() override {
        if (m_frame.m_hWnd != nullptr)
            m_frame.DestroyWindow();
        EXPECT_TRUE(standin::Notes().empty()) << Joined(standin::Notes());
    }

    void CreateView(CXWebBrowser& view) {
        ASSERT_TRUE(view.CreateBrowser(kRect, WS_VISIBLE, 1001, &m_frame));
    }
    // The blank page that CreateBrowser asked for has loaded.
    void LoadBlankPage() { ASSERT_TRUE(standin::CompleteNavigation()); }

    // Every object of the stand-in has been released as often as it was referenced, it holds
    // nothing of the view's, and the view's objects that it was given are deleted.
    static void ExpectEverythingReleased() {
        EXPECT_EQ(standin::LiveObjects(), 0) << standin::Summary();
        EXPECT_EQ(standin::HostReferences(), 0) << standin::Summary();
        for (const standin::XObjectCount& c : standin::Objects())
            EXPECT_EQ(c.nReleases, c.nAddRefs + 1) << c.strName;
        for (const void* p : standin::HostObjects())
            EXPECT_TRUE(IsDeleted(p)) << "an object of the view's is still alive";
    }

    CWnd m_frame;
};

TEST_F(StandIn, CreationActivatesTheControlInPlaceAndStartsTheBlankPage) {
    CXWebBrowser view;
    CreateView(view);
    EXPECT_EQ(standin::NavigateCalls(), std::vector<std::string>{"about:blank"});
    EXPECT_GE(IndexOfCall("  goes ahead: about:blank"), 0) << "the empty slot lets it through";
    EXPECT_EQ(view.m_pDoc, nullptr) << "no document before the navigation completes";
    HWND hControl = standin::ControlWindow();
    ASSERT_NE(hControl, nullptr);
    EXPECT_EQ(GetParent(hControl), view.m_hWnd);
    // The control's client edge lies outside the view: two pixels on every side.
    RECT rc;
    GetWindowRect(hControl, &rc);
    POINT origin = {0, 0};
    ClientToScreen(view.m_hWnd, &origin);
    EXPECT_EQ(rc.left - origin.x, -2);
    EXPECT_EQ(rc.top - origin.y, -2);
    EXPECT_EQ(rc.right - rc.left, 644);
    EXPECT_EQ(rc.bottom - rc.top, 484);
    // Client site, in-place site, frame and event sink.
    EXPECT_EQ(standin::HostObjects().size(), 4u);
    m_frame.DestroyWindow();
    EXPECT_EQ(view.GetControl(), nullptr);
    ExpectEverythingReleased();
}

TEST_F(StandIn, BeforeNavigate2ArgumentsReachTheViewAsNavigateGaveThem) {
    RecordingView view;
    CreateView(view);
    const char post[] = "a=1";
    view.Navigate("about:/p1", 0x2, "_top", "X-Test: 1\r\n", post, 3);
    EXPECT_EQ(view.strUrl, "about:/p1");
    EXPECT_EQ(view.dwFlags, 0x2u);
    EXPECT_EQ(view.strFrame, "_top");
    EXPECT_EQ(view.strHeaders, "X-Test: 1\r\n");
    EXPECT_EQ(view.postedData, (std::vector<unsigned char>{'a', '=', '1'}));
    m_frame.DestroyWindow();
    ExpectEverythingReleased();
}

// The view cancels unless its callback lets the navigation through, and never clears a cancel
// that came set; the launcher's handler lets only mailto: through.
TEST_F(StandIn, CancelIsWrittenBackAsTheCallbackDecides) {
    struct Case {
        const char* pszUrl;
        bool bSlotFilled;
        bool bCancelBefore;
        const char* pszArg; // what the callback sees; null: not called
        bool bCancelled;
    };
    const Case cases[] = {
        {"about:/p1", true, false, "about:/p1", true},
        {"about:/p2", true, false, "about:/p2", true},
        {"about:/a1", true, false, "about:/a1", true},
        {"about:/a2", true, false, "about:/a2", true},
        {"about:/exit", true, false, "about:/exit", true},
        {"about:blank/a1", true, false, "about:blank/a1", true},
        {"exit/#about:blank", true, false, "exit", true},
        {"http://www.velmora.example/", true, false, "http://www.velmora.example/", true},
        {"mailto:support@velmora.example", true, false, "mailto:support@velmora.example", false},
        {"MAILTO:support@velmora.example", true, false, "MAILTO:support@velmora.example", false},
        {"mailto:support@velmora.example", true, true, "mailto:support@velmora.example", true},
        {"about:/p1", false, false, nullptr, false},
        {"about:/p1", false, true, nullptr, true},
    };
    CXWebBrowser view;
    CreateView(view);
    LoadBlankPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszUrl) + (c.bSlotFilled ? "" : ", empty slot") +
                     (c.bCancelBefore ? ", cancelled before" : ""));
        XHandler handler;
        if (c.bSlotFilled)
            InstallHandler(view.m_cbBeforeNavigate, handler, view);
        else
            view.m_cbBeforeNavigate.m_pfnCallback = nullptr;
        EXPECT_EQ(standin::FireBeforeNavigate2(c.pszUrl, c.bCancelBefore), c.bCancelled);
        if (c.pszArg != nullptr)
            EXPECT_EQ(handler.args, std::vector<std::string>{c.pszArg});
        else
            EXPECT_TRUE(handler.args.empty());
    }
    m_frame.DestroyWindow();
    ExpectEverythingReleased();
}

TEST_F(StandIn, TextWrittenBeforeTheDocumentIsFlushedInOneWriteAtNavigateComplete) {
    CXWebBrowser view;
    CreateView(view);
    view.Write("<html>");
    view.Write("<body>menu</body>");
    view.Write("</html>");
    EXPECT_STREQ(view.m_strPending, "<html><body>menu</body></html>");
    EXPECT_TRUE(standin::DocumentWrites().empty());

    LoadBlankPage();
    EXPECT_EQ(standin::DocumentWrites(),
              std::vector<std::string>{"<html><body>menu</body></html>"});
    EXPECT_STREQ(view.m_strPending, "");
    // A later navigate-complete finds nothing pending and writes nothing.
    standin::FireNavigateComplete2("about:blank");
    EXPECT_EQ(standin::DocumentWrites().size(), 1u);
    // With the document held, a text goes in at once.
    view.Write("<p>late</p>");
    EXPECT_EQ(standin::DocumentWrites(),
              (std::vector<std::string>{"<html><body>menu</body></html>", "<p>late</p>"}));
    m_frame.DestroyWindow();
    ExpectEverythingReleased();
}

// The stand-in notes any write that is not one BSTR in a one-element array of VARIANT; the
// texts on both sides of the stack buffer's limit arrive whole, and close comes last.
TEST_F(StandIn, EachWriteIsOneBstrInAOneElementArrayAndCloseComesLast) {
    CXWebBrowser view;
    CreateView(view);
    LoadBlankPage();
    const std::vector<std::string> texts = {"<p>", std::string(5119, 'a'), std::string(5120, 'b'),
                                            std::string(20000, 'c'), "</p>"};
    for (const std::string& s : texts)
        view.Write(s.c_str());
    EXPECT_EQ(standin::DocumentWrites(), texts);
    EXPECT_EQ(standin::DocumentCloses(), 0);
    const int nLastWrite = static_cast<int>(standin::Calls().size());
    m_frame.DestroyWindow();
    EXPECT_EQ(standin::DocumentCloses(), 1);
    EXPECT_GT(IndexOfCall("call IHTMLDocument2::close"), nLastWrite - 1);
    EXPECT_EQ(standin::DocumentWrites().size(), texts.size()) << "nothing written after close";
    EXPECT_EQ(view.m_pDoc, nullptr);
    ExpectEverythingReleased();
}

// The document is closed while its control is still there; only then does the view let go of
// the control.
TEST_F(StandIn, DocumentIsClosedBeforeTheControlIsReleased) {
    CXWebBrowser view;
    CreateView(view);
    LoadBlankPage();
    view.Write("<p>page</p>");
    m_frame.DestroyWindow();
    const int nClose = IndexOfCall("call IHTMLDocument2::close");
    ASSERT_GE(nClose, 0);
    EXPECT_LT(nClose, IndexOfCall("call IOleObject::Close"));
    EXPECT_LT(nClose, IndexOfCall("released control"));
    EXPECT_TRUE(standin::Notes().empty()) << Joined(standin::Notes());
    ExpectEverythingReleased();
}

// An owner that destroys the view object while its window is still up: the window goes without
// the view's handlers, and the view lets go of the document and the control all the same.
TEST_F(StandIn, ViewObjectDestroyedWithItsWindowUpReleasesEverything) {
    HWND hView = nullptr;
    {
        CXWebBrowser view;
        CreateView(view);
        LoadBlankPage();
        view.Write("<p>short-lived</p>");
        hView = view.m_hWnd;
    }
    EXPECT_FALSE(IsWindow(hView));
    EXPECT_TRUE(IsWindow(m_frame.m_hWnd));
    EXPECT_EQ(standin::ControlWindow(), nullptr);
    ExpectEverythingReleased();
}

TEST_F(StandIn, StatusTextReachesItsSlotAndTheServerNotFoundPageIsNoticed) {
    CXWebBrowser view;
    CreateView(view);
    LoadBlankPage();
    XHandler handler;
    InstallHandler(view.m_cbStatusText, handler, view);
    standin::FireStatusTextChange("about:/p1");
    standin::FireStatusTextChange("");
    EXPECT_FALSE(view.m_bNavError);
    standin::FireStatusTextChange(kDnsErrorStatus);
    EXPECT_TRUE(view.m_bNavError);
    standin::FireStatusTextChange("Done");
    EXPECT_TRUE(view.m_bNavError) << "never reset";
    EXPECT_EQ(handler.args, (std::vector<std::string>{"about:/p1", kDnsErrorStatus, "Done"}));
    m_frame.DestroyWindow();
    ExpectEverythingReleased();
}

// The view supplies no window and cancels nothing itself: the control opens the link in a window
// of its own. NewWindow3 is not routed to the view at all.
TEST_F(StandIn, NewWindowIsLeftToTheControlUnlessTheViewCancels) {
    for (bool bViewCancels : {false, true}) {
        SCOPED_TRACE(bViewCancels ? "the view cancels" : "the view leaves it");
        standin::Reset();
        RecordingView view;
        view.bCancelNewWindow = bViewCancels;
        CreateView(view);
        LoadBlankPage();
        const standin::XNewWindow two = standin::FireNewWindow2();
        EXPECT_EQ(two.bCancel, bViewCancels);
        EXPECT_FALSE(two.bWindowSupplied);
        EXPECT_TRUE(view.bWindowWasNull);
        const standin::XNewWindow three = standin::FireNewWindow3("http://www.velmora.example/");
        EXPECT_FALSE(three.bCancel);
        EXPECT_FALSE(three.bWindowSupplied);
        EXPECT_EQ(view.nNewWindows, 1);
        view.DestroyWindow();
        ExpectEverythingReleased();
    }
}

// A handler that destroys the window around the view while the control's event is being
// handled: the view's control goes with it, the event returns cleanly, nothing stays alive.
TEST_F(StandIn, DestroyingTheWindowDuringAnEventLeavesNothingBehind) {
    enum class Event { BeforeNavigate2, Navigate, StatusTextChange, NewWindow2, NavigateComplete2 };
    const Event events[] = {Event::BeforeNavigate2, Event::Navigate, Event::StatusTextChange,
                            Event::NewWindow2, Event::NavigateComplete2};
    for (Event event : events) {
        SCOPED_TRACE(static_cast<int>(event));
        standin::Reset();
        CWnd frame;
        ASSERT_TRUE(frame.CreateEx(0, nullptr, "doomed", WS_POPUP, 0, 0, 640, 480, nullptr, 0));
        RecordingView view;
        ASSERT_TRUE(view.CreateBrowser(kRect, WS_VISIBLE, 1001, &frame));
        XHandler handler;
        handler.pDestroy = &frame;
        switch (event) {
        case Event::BeforeNavigate2:
            LoadBlankPage();
            view.Write("<p>page</p>");
            InstallHandler(view.m_cbBeforeNavigate, handler, view);
            EXPECT_TRUE(standin::FireBeforeNavigate2("about:/exit"));
            EXPECT_EQ(handler.args, std::vector<std::string>{"about:/exit"});
            break;
        case Event::Navigate:
            // The view's own navigation, whose BeforeNavigate2 comes while Navigate runs.
            LoadBlankPage();
            InstallHandler(view.m_cbBeforeNavigate, handler, view);
            view.Navigate("about:/a2");
            EXPECT_EQ(handler.args, std::vector<std::string>{"about:/a2"});
            EXPECT_GE(IndexOfCall("  cancelled: about:/a2"), 0);
            break;
        case Event::StatusTextChange:
            LoadBlankPage();
            InstallHandler(view.m_cbStatusText, handler, view);
            standin::FireStatusTextChange("about:/a1");
            EXPECT_EQ(handler.args, std::vector<std::string>{"about:/a1"});
            break;
        case Event::NewWindow2:
            LoadBlankPage();
            view.pDestroyAtNewWindow = &frame;
            EXPECT_FALSE(standin::FireNewWindow2().bCancel);
            break;
        case Event::NavigateComplete2:
            view.Write("<p>pending</p>");
            view.pDestroyAtNavigateComplete = &frame;
            LoadBlankPage();
            EXPECT_EQ(standin::DocumentWrites(), std::vector<std::string>{"<p>pending</p>"});
            break;
        }
        EXPECT_EQ(frame.m_hWnd, nullptr);
        EXPECT_EQ(view.m_hWnd, nullptr);
        EXPECT_EQ(view.GetControl(), nullptr);
        EXPECT_EQ(view.m_pDoc, nullptr);
        ExpectEverythingReleased();
        EXPECT_TRUE(standin::Notes().empty()) << Joined(standin::Notes());
    }
}

// A failure of any call that the view makes of the control: the view either has no control and
// no window (and says so), or carries on without what failed; in every case no reference is
// left on either side and texts are kept or dropped as the view's rules say.
TEST_F(StandIn, InjectedFailuresOfTheControlAreHandledCleanly) {
    enum class Outcome {
        NoView,      // CreateBrowser is FALSE: no window, no control, texts pending for good
        NoDocument,  // the view is there, but never gets a document: texts stay pending
        TextDropped, // the document's write fails: the flushed text is gone, nothing pending
        Normal,      // what failed comes later (teardown): the page was written as usual
    };
    struct Case {
        const char* pszCall;
        Outcome outcome;
    };
    const Case cases[] = {
        {"CoCreateInstance", Outcome::NoView},
        {"IClassFactory::CreateInstance", Outcome::NoView},
        {"IOleObject::SetClientSite", Outcome::NoView},
        {"IOleObject::DoVerb", Outcome::NoView},
        {"QueryInterface IWebBrowser2", Outcome::NoView},
        {"QueryInterface IOleInPlaceObject", Outcome::NoView},
        {"IOleInPlaceObject::GetWindow", Outcome::NoView},
        {"QueryInterface IConnectionPointContainer", Outcome::NoView},
        {"IConnectionPointContainer::FindConnectionPoint", Outcome::NoView},
        {"IConnectionPoint::Advise", Outcome::NoView},
        {"IWebBrowser2::Navigate", Outcome::NoDocument},
        {"IWebBrowser2::get_Document", Outcome::NoDocument},
        {"QueryInterface IHTMLDocument2", Outcome::NoDocument},
        {"IHTMLDocument2::write", Outcome::TextDropped},
        {"IHTMLDocument2::close", Outcome::Normal},
        {"IConnectionPoint::Unadvise", Outcome::Normal},
        {"IOleInPlaceObject::InPlaceDeactivate", Outcome::Normal},
        {"IOleObject::Close", Outcome::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCall);
        standin::Reset();
        standin::FailCall(c.pszCall, E_FAIL);
        CWnd frame;
        ASSERT_TRUE(frame.CreateEx(0, nullptr, "failing", WS_POPUP, 0, 0, 640, 480, nullptr, 0));
        CXWebBrowser view;
        const BOOL bCreated = view.CreateBrowser(kRect, WS_VISIBLE, 1001, &frame);
        view.Write("<p>menu</p>");
        if (c.outcome == Outcome::NoView) {
            EXPECT_FALSE(bCreated);
            EXPECT_EQ(view.m_hWnd, nullptr);
            EXPECT_EQ(view.GetControl(), nullptr);
            EXPECT_EQ(standin::ControlWindow(), nullptr);
            ExpectEverythingReleased(); // at once, not only with the window around it
        } else {
            EXPECT_TRUE(bCreated);
            standin::CompleteNavigation();
        }
        switch (c.outcome) {
        case Outcome::NoView:
        case Outcome::NoDocument:
            EXPECT_EQ(view.m_pDoc, nullptr);
            EXPECT_STREQ(view.m_strPending, "<p>menu</p>");
            EXPECT_TRUE(standin::DocumentWrites().empty());
            break;
        case Outcome::TextDropped:
            EXPECT_NE(view.m_pDoc, nullptr);
            EXPECT_STREQ(view.m_strPending, "");
            EXPECT_TRUE(standin::DocumentWrites().empty());
            break;
        case Outcome::Normal:
            EXPECT_EQ(standin::DocumentWrites(), std::vector<std::string>{"<p>menu</p>"});
            break;
        }
        frame.DestroyWindow();
        EXPECT_GE(IndexOfCall("  fails as asked"), 0) << "the failure was reached";
        EXPECT_EQ(view.GetControl(), nullptr);
        EXPECT_EQ(view.m_pDoc, nullptr);
        ExpectEverythingReleased();
        EXPECT_TRUE(standin::Notes().empty()) << Joined(standin::Notes());
    }
}

// The dialog's message loop offers each key in the control's window to the active control
// first; the control's own answer decides whether the key is used up.
TEST_F(StandIn, KeysInTheControlGoToItFirstWhileItIsThere) {
    CXWebBrowser view;
    CreateView(view);
    LoadBlankPage();
    standin::TakeKey(VK_F5);
    MSG taken = {standin::ControlWindow(), WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    MSG other = {standin::ControlWindow(), WM_KEYDOWN, VK_F6, 0, 0, {0, 0}};
    MSG elsewhere = {m_frame.m_hWnd, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    MSG notAKey = {standin::ControlWindow(), WM_MOUSEMOVE, 0, 0, 0, {0, 0}};
    const char kAsked[] = "call IOleInPlaceActiveObject::TranslateAccelerator";
    EXPECT_TRUE(XPreTranslateMessage(&taken));
    EXPECT_FALSE(XPreTranslateMessage(&other));
    EXPECT_EQ(CountCalls(kAsked), 2);
    EXPECT_FALSE(XPreTranslateMessage(&elsewhere));
    EXPECT_FALSE(XPreTranslateMessage(&notAKey));
    EXPECT_EQ(CountCalls(kAsked), 2) << "the control is asked only for keys in its window";
    HWND hControl = standin::ControlWindow();
    m_frame.DestroyWindow();
    MSG late = {hControl, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    EXPECT_FALSE(XPreTranslateMessage(&late));
    EXPECT_EQ(CountCalls(kAsked), 2) << "a released control is not asked";
    ExpectEverythingReleased();
}

} // namespace
