// The modal dialog, the application and the message box of the Windows layer, on the launcher's
// own resource script (dialog template 102, icon 128). Needs a display.
#include "platform/app.h"
#include "platform/dialog.h"
#include "platform/win32/winstate.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const UINT kTemplate = 102;
const UINT kIcon = 128;
const UINT_PTR kTimer = 1;

bool HaveDisplay() {
    CWnd probe;
    return probe.CreateEx(0, nullptr, "probe", WS_POPUP, 0, 0, 10, 10, nullptr, 0) != FALSE;
}

// What a dialog saw of itself while it ran.
struct XObserved {
    bool bVisibleInInit = true;
    DWORD dwStyle = 0;
    DWORD dwExStyle = 0;
    int nDestroyed = 0;
    bool bVisibleInDestroy = true;
    bool bVisibleWhileRunning = false;
    RECT rcWindow = {0, 0, 0, 0};
    RECT rcClient = {0, 0, 0, 0};
    HCURSOR hDragIcon = nullptr;
    HICON hBigIcon = nullptr;
};

// Ends itself in OnInitDialog when asked to, else once its loop runs (a timer), after sizing
// itself as the launcher does.
class XTestDialog : public CDialog {
  public:
    XTestDialog(XObserved& observed, int nEndInInit, UINT uKeyToSend = 0)
        : CDialog(kTemplate), m_observed(observed), m_nEndInInit(nEndInInit),
          m_uKeyToSend(uKeyToSend) {}

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_observed.bVisibleInInit = IsWindowVisible(m_hWnd) != FALSE;
        m_observed.dwStyle = GetStyle();
        m_observed.dwExStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_EXSTYLE));
        if (m_nEndInInit >= 0) {
            EndDialog(m_nEndInInit);
            return TRUE;
        }
        SetWindowText("Setup");
        SetWindowPos(nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
        SetTimer(m_hWnd, kTimer, 300, OnTimer);
        return TRUE;
    }
    // The launcher's cleanup runs here and waits for its installers: off the screen by then.
    void OnDestroy() override {
        ++m_observed.nDestroyed;
        m_observed.bVisibleInDestroy = IsWindowVisible(m_hWnd) != FALSE;
    }

  private:
    static void CALLBACK OnTimer(HWND hWnd, UINT, UINT_PTR, DWORD) {
        KillTimer(hWnd, kTimer);
        auto* pThis = static_cast<XTestDialog*>(XWindowFromHandle(hWnd));
        XObserved& o = pThis->m_observed;
        o.bVisibleWhileRunning = IsWindowVisible(hWnd) != FALSE;
        GetWindowRect(hWnd, &o.rcWindow);
        pThis->GetClientRect(&o.rcClient);
        HICON hIcon = AfxGetApp()->LoadIcon(kIcon);
        pThis->SetIcon(hIcon, TRUE);
        o.hBigIcon = reinterpret_cast<HICON>(::SendMessageA(hWnd, WM_GETICON, ICON_BIG, 0));
        o.hDragIcon = reinterpret_cast<HCURSOR>(::SendMessageA(hWnd, WM_QUERYDRAGICON, 0, 0));
        if (pThis->m_uKeyToSend != 0) {
            PostMessageA(hWnd, WM_KEYDOWN, pThis->m_uKeyToSend, 0);
            PostMessageA(hWnd, WM_KEYUP, pThis->m_uKeyToSend, 0xC0000000);
        } else {
            pThis->EndDialog(IDOK);
        }
    }

    XObserved& m_observed;
    int m_nEndInInit;
    UINT m_uKeyToSend;
};

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveDisplay())
            GTEST_SKIP() << "no window without a display (scripts/test-windows.sh gives one)";
    }
    CWinApp m_app;
};

TEST_F(Dialog, EndedDuringItsInitialisationItIsNeverShownYetDestroyed) {
    XObserved o;
    XTestDialog dialog(o, 7);
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_FALSE(o.bVisibleInInit) << "nothing is on the screen during the initialisation";
    EXPECT_EQ(o.nDestroyed, 1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// Template 102: a popup without caption, border or system menu, with a task bar button.
TEST_F(Dialog, TheTemplateMakesACaptionlessPopupWithATaskBarButton) {
    XObserved o;
    XTestDialog dialog(o, 0);
    dialog.DoModal();
    EXPECT_TRUE(o.dwStyle & WS_POPUP);
    EXPECT_EQ(o.dwStyle & (WS_CAPTION | WS_BORDER | WS_SYSMENU | WS_THICKFRAME), 0u);
    EXPECT_TRUE(o.dwExStyle & WS_EX_APPWINDOW);
}

TEST_F(Dialog, ItRunsShownCentredAt640By480UntilEndDialog) {
    XObserved o;
    XTestDialog dialog(o, -1);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(o.bVisibleWhileRunning);
    EXPECT_EQ(o.rcClient.right - o.rcClient.left, 640) << "no frame: the client area is all";
    EXPECT_EQ(o.rcClient.bottom - o.rcClient.top, 480);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    EXPECT_EQ(o.rcWindow.left - info.rcWork.left, info.rcWork.right - o.rcWindow.right);
    EXPECT_EQ(o.rcWindow.top - info.rcWork.top, info.rcWork.bottom - o.rcWindow.bottom);
    EXPECT_EQ(o.nDestroyed, 1);
    EXPECT_FALSE(o.bVisibleInDestroy) << "hidden before the destroy handlers run";
}

TEST_F(Dialog, TheIconIsTheWindowsAndTheDragIcon) {
    XObserved o;
    XTestDialog dialog(o, -1);
    dialog.DoModal();
    ASSERT_NE(o.hBigIcon, nullptr) << "icon 128 of the program";
    EXPECT_EQ(o.hDragIcon, o.hBigIcon);
}

TEST_F(Dialog, EscapeEndsItAsCancel) {
    XObserved o;
    XTestDialog dialog(o, -1, VK_ESCAPE);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(o.nDestroyed, 1);
    EXPECT_FALSE(o.bVisibleInDestroy);
}

TEST(DialogTemplate, AMissingOneMakesNoWindow) {
    class XNoTemplate : public CDialog {
      public:
        XNoTemplate() : CDialog(4711) {}
    } dialog;
    EXPECT_EQ(dialog.DoModal(), -1);
}

// The application's message box: the program's name as caption, the warning icon by default.
class XBoxApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        AfxMessageBox("cannot unpack");
        AfxMessageBox("information", MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
};

TEST(Application, ItIsNamedAfterItsProgramFileAndBoxesCarryThatName) {
    testsupport::MessageBoxRecorder boxes;
    XBoxApp app;
    EXPECT_EQ(XRunApplication(), 0);
    ASSERT_EQ(boxes.records().size(), 2u);
    EXPECT_EQ(boxes.records()[0].strText, "cannot unpack");
    EXPECT_EQ(boxes.records()[0].strCaption, "dialog_tests");
    EXPECT_EQ(boxes.records()[0].uType, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(boxes.records()[1].uType, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_STREQ(app.m_pszAppName, "dialog_tests");
}

} // namespace
