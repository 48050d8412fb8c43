// The HTML view as both back ends have it: the control's lifetime around the view's handlers,
// and the handlers' defaults. The control itself is the back ends' own.
#include "platform/htmlview.h"
#include "platform/htmlcontrol.h"

unsigned long XCountedHtmlDocument::Release() {
    const unsigned long nRefs = --m_nRefs;
    if (nRefs == 0)
        delete this;
    return nRefs;
}

void XHtmlControlBase::DeleteWhenUnused() {
    bReleased = true;
    if (nCallsOut == 0)
        delete this;
}

XCallOut::~XCallOut() {
    if (--m_pControl->nCallsOut == 0 && m_pControl->bReleased)
        delete m_pControl;
}

void CHtmlView::OnBeforeNavigate2(LPCSTR /*lpszURL*/, DWORD /*nFlags*/,
                                  LPCSTR /*lpszTargetFrameName*/,
                                  const std::vector<unsigned char>& /*baPostedData*/,
                                  LPCSTR /*lpszHeaders*/, BOOL* /*pbCancel*/) {}

void CHtmlView::OnNavigateComplete2(LPCSTR /*strURL*/) {}

void CHtmlView::OnStatusTextChange(LPCSTR /*lpszText*/) {}

void CHtmlView::OnNewWindow2(void** /*ppDisp*/, BOOL* /*pbCancel*/) {}
