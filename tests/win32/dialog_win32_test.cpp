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

// A window can't be made without a display, so making one is the test. The popup lacks WS_VISIBLE
// and is not seen.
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
    // nEndInInit of 0 or more is the result to end with during the initialisation; -1 lets the
    // dialog run. uKeyToSend is the key that ends a running dialog, or 0 to end it with IDOK.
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
        // SWP_NOMOVE makes the zeros for the position meaningless: just the size is set here, and
        // the centring is left to the dialog layer.
        SetWindowPos(nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
        // The callback is called when the modal loop dispatches the timer's message, so its
        // running at all shows that DoModal has entered its loop.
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
        // A timer goes on firing until it is killed, so this comes first: the steps below must
        // happen once.
        KillTimer(hWnd, kTimer);
        // The callback gets a bare handle, so the object is looked up from it. The cast holds
        // because this class alone sets the timer, on its own window.
        auto* pThis = static_cast<XTestDialog*>(XWindowFromHandle(hWnd));
        XObserved& o = pThis->m_observed;
        o.bVisibleWhileRunning = IsWindowVisible(hWnd) != FALSE;
        GetWindowRect(hWnd, &o.rcWindow);
        pThis->GetClientRect(&o.rcClient);
        HICON hIcon = AfxGetApp()->LoadIcon(kIcon);
        pThis->SetIcon(hIcon, TRUE);
        // The icon is asked for with messages, as Windows would do it, so the window's answers are
        // tested and not a stored member.
        o.hBigIcon = reinterpret_cast<HICON>(::SendMessageA(hWnd, WM_GETICON, ICON_BIG, 0));
        o.hDragIcon = reinterpret_cast<HCURSOR>(::SendMessageA(hWnd, WM_QUERYDRAGICON, 0, 0));
        if (pThis->m_uKeyToSend != 0) {
            // The key is posted, not sent: it has to pass through the modal loop, where Escape is
            // turned into a cancel. The key-up carries the bits for a key that was down and is now
            // released.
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
        // A skip in SetUp also keeps the test's body from running.
        if (!HaveDisplay())
            GTEST_SKIP() << "no window without a display (scripts/test-windows.sh gives one)";
    }
    // The timer's callback loads the icon through AfxGetApp(), so an application object has to
    // exist while a dialog runs.
    CWinApp m_app;
};

// The result given to EndDialog before the loop starts must still come out of DoModal, and
// OnDestroy must run exactly once. The handle is null afterwards, so the object no longer refers
// to a window.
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
    // It ends itself with 0 in OnInitDialog; the styles were noted just before that.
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
    // The work area leaves out the task bar. Centred means equal margins: in a work area 1920
    // wide, 640 pixels remain on either side of the window.
    GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    EXPECT_EQ(o.rcWindow.left - info.rcWork.left, info.rcWork.right - o.rcWindow.right);
    EXPECT_EQ(o.rcWindow.top - info.rcWork.top, info.rcWork.bottom - o.rcWindow.bottom);
    EXPECT_EQ(o.nDestroyed, 1);
    EXPECT_FALSE(o.bVisibleInDestroy) << "hidden before the destroy handlers run";
}

// The icon set as the big one must also be the answer to WM_QUERYDRAGICON, and as the same handle,
// not a copy.
TEST_F(Dialog, TheIconIsTheWindowsAndTheDragIcon) {
    XObserved o;
    XTestDialog dialog(o, -1);
    dialog.DoModal();
    ASSERT_NE(o.hBigIcon, nullptr) << "icon 128 of the program";
    EXPECT_EQ(o.hDragIcon, o.hBigIcon);
}

// The image of icon 128 that Windows picks at the standard size (32 x 32): its group entry and
// the BMP it names (header, colour rows bottom-up, AND mask).
struct XIconImage {
    int nWidth = 0, nHeight = 0, nBits = 0;
    const BITMAPINFOHEADER* pHeader = nullptr;
    DWORD cbImage = 0;
};

#pragma pack(push, 2)
// The entry as it lies in the resource: 14 bytes, one after the other. Without the packing the
// compiler would round the struct up to 16 bytes for its DWORD, and every entry after the first
// would be read from the wrong place.
struct XGroupEntry {
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)

// Null and a size of 0 mean that there is no such resource. The pointer leads into the loaded
// program itself, so the caller frees nothing.
const void* LockOwnResource(LPCSTR pszName, LPCSTR pszType, DWORD* pcb) {
    HRSRC hRes = FindResourceA(nullptr, pszName, pszType);
    *pcb = hRes ? SizeofResource(nullptr, hRes) : 0;
    return hRes ? LockResource(LoadResource(nullptr, hRes)) : nullptr;
}

// Every width in the group goes to sizes, while the result describes the one image Windows picks
// for 32 x 32. Without a usable group the result keeps its zeros and its null header.
XIconImage PickStandardIconImage(std::vector<int>& sizes) {
    XIconImage image;
    DWORD cbGroup = 0;
    const BYTE* pGroup = static_cast<const BYTE*>(
        LockOwnResource(MAKEINTRESOURCEA(kIcon), MAKEINTRESOURCEA(14), &cbGroup)); // RT_GROUP_ICON
    if (!pGroup || cbGroup < 6)
        return image;
    // The group starts with three words, 6 bytes in all, and the third is the number of entries.
    const WORD nCount = *reinterpret_cast<const WORD*>(pGroup + 4);
    const int nId =
        LookupIconIdFromDirectoryEx(const_cast<BYTE*>(pGroup), TRUE, 32, 32, LR_DEFAULTCOLOR);
    // The count is not relied on alone: an entry is read only if it lies wholly within the
    // resource. One entry needs 6 + 14 = 20 bytes.
    for (WORD i = 0; i < nCount && 6 + (i + 1) * sizeof(XGroupEntry) <= cbGroup; ++i) {
        const XGroupEntry& e = reinterpret_cast<const XGroupEntry*>(pGroup + 6)[i];
        // The width is a single byte, in which 0 stands for 256.
        sizes.push_back(e.bWidth == 0 ? 256 : e.bWidth);
        if (e.nId == nId) {
            image.nWidth = e.bWidth;
            image.nHeight = e.bHeight;
            image.nBits = e.wBitCount;
        }
    }
    image.pHeader = static_cast<const BITMAPINFOHEADER*>(
        LockOwnResource(MAKEINTRESOURCEA(nId), MAKEINTRESOURCEA(3), &image.cbImage)); // RT_ICON
    return image;
}

// The group holds one image, 32 x 32 of 24 bits with its AND mask; the window gets it pixel for
// pixel where it is opaque.
TEST_F(Dialog, TheWindowsIconIsTheGroupsOneImageOf32By32And24Bits) {
    std::vector<int> sizes;
    const XIconImage image = PickStandardIconImage(sizes);
    EXPECT_EQ(sizes, (std::vector<int>{32}));
    EXPECT_EQ(image.nWidth, 32);
    EXPECT_EQ(image.nHeight, 32);
    EXPECT_EQ(image.nBits, 24);
    ASSERT_NE(image.pHeader, nullptr);
    // 40 + 3072 + 128 = 3240 bytes. A colour row is 96 bytes, already a multiple of 4 and so
    // without padding; a mask row is 32 bits, or 4 bytes.
    EXPECT_EQ(image.cbImage, 40u + 32 * 32 * 3 + 32 * 4) << "header, colour rows, AND mask";
    ASSERT_EQ(image.pHeader->biSize, 40u);
    EXPECT_EQ(image.pHeader->biWidth, 32);
    EXPECT_EQ(image.pHeader->biHeight, 64) << "colour rows and mask";
    ASSERT_EQ(image.pHeader->biBitCount, 24);

    XObserved o;
    XTestDialog dialog(o, -1);
    dialog.DoModal();
    ASSERT_NE(o.hBigIcon, nullptr);
    ICONINFO info = {};
    // GetIconInfo makes copies of both bitmaps that belong to the caller. They are deleted before
    // nRows is checked, as a failed assertion leaves the test at once.
    ASSERT_TRUE(GetIconInfo(o.hBigIcon, &info));
    BITMAP bitmap = {};
    GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32);
    EXPECT_EQ(bitmap.bmHeight, 32);
    // Asking for 24 bits makes GetDIBits convert from whatever depth the icon's bitmap has, so the
    // bytes can be compared with the resource's directly.
    BITMAPINFO want = {};
    want.bmiHeader.biSize = sizeof want.bmiHeader;
    want.bmiHeader.biWidth = 32;
    want.bmiHeader.biHeight = 32; // bottom-up, as in the resource
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 24;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<BYTE> shown(32 * 32 * 3);
    HDC hDC = GetDC(nullptr);
    const int nRows = GetDIBits(hDC, info.hbmColor, 0, 32, shown.data(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, hDC);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    ASSERT_EQ(nRows, 32);
    // At 24 bits there is no colour table, so the pixels follow the header directly, and the mask
    // follows them.
    const BYTE* pColour = reinterpret_cast<const BYTE*>(image.pHeader + 1);
    const BYTE* pMask = pColour + 32 * 32 * 3;
    int nOpaque = 0;
    for (int row = 0; row < 32; ++row)
        for (int x = 0; x < 32; ++x) {
            // A set mask bit means transparent, and its colour is not compared. The leftmost pixel
            // is the highest bit: x = 10 is in the row's second byte, at 0x80 >> 2 = 0x20.
            if (pMask[row * 4 + x / 8] & (0x80 >> (x % 8)))
                continue;
            ++nOpaque;
            // Three bytes for each pixel: row 1, x 2 starts at (32 + 2) * 3 = 102.
            const int n = (row * 32 + x) * 3;
            ASSERT_EQ(std::vector<BYTE>(shown.begin() + n, shown.begin() + n + 3),
                      std::vector<BYTE>(pColour + n, pColour + n + 3))
                << "pixel " << x << ", " << row << " from the bottom";
        }
    // Guards the loop above: with a mask that is transparent all over, it would compare nothing
    // and still pass. More than 512 of the 1024 pixels must have been compared.
    EXPECT_GT(nOpaque, 32 * 32 / 2);
}

// A cancel takes the same way out as EndDialog: hidden first, then destroyed once.
TEST_F(Dialog, EscapeEndsItAsCancel) {
    XObserved o;
    XTestDialog dialog(o, -1, VK_ESCAPE);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(o.nDestroyed, 1);
    EXPECT_FALSE(o.bVisibleInDestroy);
}

// The program has no template 4711, so no window comes about and DoModal reports -1. That needs no
// display, which is why the Dialog fixture and its skip are not used.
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
    // FALSE tells the application to end without running a message loop, so XRunApplication
    // returns right after the two boxes.
    BOOL InitInstance() override {
        AfxMessageBox("cannot unpack");
        AfxMessageBox("information", MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
};

TEST(Application, ItIsNamedAfterItsProgramFileAndBoxesCarryThatName) {
    testsupport::MessageBoxRecorder boxes;
    // XRunApplication takes no argument: constructing the object is what makes it the application
    // to run.
    XBoxApp app;
    EXPECT_EQ(XRunApplication(), 0);
    ASSERT_EQ(boxes.records().size(), 2u);
    EXPECT_EQ(boxes.records()[0].strText, "cannot unpack");
    // The caption is the test program's file name without its extension, so renaming that program
    // means changing this text and the one below.
    EXPECT_EQ(boxes.records()[0].strCaption, "dialog_tests");
    EXPECT_EQ(boxes.records()[0].uType, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(boxes.records()[1].uType, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_STREQ(app.m_pszAppName, "dialog_tests");
}

} // namespace
