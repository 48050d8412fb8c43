// The launcher dialog: unpacks the payload, shows the menu page in a browser view filling the
// window, and removes what it unpacked when it is destroyed.
#pragma once

#include "browser/xwebbrowser.h"
#include "platform/dialog.h"

#include "res/resource_ids.h"

#define IDC_BROWSER 1001

// Romanian labels, documents and installer arguments when the language code is exactly "ro".
extern BOOL g_bRomanian;

class CSetupDlg : public CDialog {
  public:
    explicit CSetupDlg(CWnd* pParent = nullptr);
    ~CSetupDlg() override;

    BOOL OnInitDialog() override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    void OnDestroy() override;

    CXWebBrowser m_wndBrowser;
    HICON m_hIcon;
};
