/*
 * Carries the menu dialog from start to end: start-up reads the language, unpacks the payload,
 * creates the browser view and writes the page, and destruction removes the unpacked files. The
 * language must be known before the page is written, and the payload must be in place before a
 * link can be clicked. Both go through the shared g_unpacker.
 */
#include "app/setupdlg.h"

#include "app/linkcommands.h"
#include "app/menupage.h"
#include "app/setupapp.h"
#include "base/xstring.h"
#include "payload/format.h"
#include "payload/resunpacker.h"

#include <cstring>

BOOL g_bRomanian = FALSE;

CSetupDlg::CSetupDlg(CWnd* pParent) : CDialog(IDD_SETUP_DIALOG, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CSetupDlg::~CSetupDlg() = default;

BOOL CSetupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);

    g_unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    g_unpacker.m_nArchiveId = VELMORA_ARCHIVE_ID;
    g_unpacker.m_nLanguageId = VELMORA_LANGUAGE_ID;

    CXString strLanguage;
    g_unpacker.ReadLanguage(strLanguage);
    // The comparison is exact and case-sensitive: "RO" selects English.
    g_bRomanian = std::strcmp(strLanguage, "ro") == 0 ? TRUE : FALSE;

    if (!UnpackToFirstFolder()) {
        AfxMessageBox("cannot unpack");
        g_unpacker.Cleanup();
        // The rest still runs; the modal loop will not start.
        EndDialog(0);
    }

    SetWindowText("Setup");
    SetWindowPos(nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);

    RECT rect = {0, 0, 640, 480};
    m_wndBrowser.CreateBrowser(rect, WS_VISIBLE, IDC_BROWSER, this);

    // Only now: the view's own navigation to about:blank must not meet the handler, which
    // cancels everything but mailto:.
    m_wndBrowser.m_cbBeforeNavigate.m_pfnCallback = HandleLinkCommand;
    m_wndBrowser.m_cbBeforeNavigate.m_pContext = this;
    m_wndBrowser.m_cbBeforeNavigate.m_pBrowser = &m_wndBrowser;

    WriteMenuPage(m_wndBrowser);
    return TRUE;
}

void CSetupDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<std::uintptr_t>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // Centres the icon, rounding up: a width of 37 with a 32-pixel icon gives (37 - 32 + 1) / 2 =
    // 3.
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CSetupDlg::OnQueryDragIcon() {
    return m_hIcon;
}

void CSetupDlg::OnDestroy() {
    CDialog::OnDestroy();
    // After a failed unpack this is the second Cleanup call, so Cleanup has to bear being
    // repeated.
    g_unpacker.Cleanup();
}
