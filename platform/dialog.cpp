// The modal dialog as both back ends have it: its result and the framework's defaults. The
// window, its run and its icon are the back ends' own.
#include "platform/dialog.h"

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nModalResult(-1), m_bEnded(FALSE), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd),
      m_hBigIcon(nullptr), m_pLoop(nullptr) {}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = TRUE;
    WakeModalLoop();
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

HCURSOR CDialog::OnQueryDragIcon() {
    return m_hBigIcon;
}
