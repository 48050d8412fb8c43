// CXWebBrowser: the launcher's browser view. It loads the blank page, lets its owner stream HTML
// text into that page, and hands the before-navigate and status-text events to callback slots.
//
// Owner's order: construct; CreateBrowser; fill the slots; Write as often as needed, before or
// after the blank page has loaded; the window goes with its parent; last, destroy the object.
#pragma once

#include "browser/xbrowsercallback.h"
#include "platform/critsec.h"
#include "platform/cstring.h"
#include "platform/htmlview.h"
#include "platform/unicode.h"

class CXWebBrowser : public CHtmlView {
  public:
    CXWebBrowser();
    ~CXWebBrowser() override;

    // Creates the view's window (style plus WS_CHILD) over rect of pParent and starts loading
    // "about:blank". FALSE when no window was made; then texts stay pending for good.
    BOOL CreateBrowser(const RECT& rect, DWORD dwStyle, UINT nID, CWnd* pParent);
    // Writes the text into the document, or keeps it pending while there is none.
    void Write(LPCSTR pszText);
    // Makes sure that m_pDoc is held; TRUE when it is.
    BOOL AcquireDocument();
    void AppendPending(LPCSTR pszText);
    // Writes the wide text into the held document and frees the string.
    void WriteBSTR(BSTR bstrText);

    void OnNavigateComplete2(LPCSTR strURL) override;
    void OnBeforeNavigate2(LPCSTR lpszURL, DWORD nFlags, LPCSTR lpszTargetFrameName,
                           const std::vector<unsigned char>& baPostedData, LPCSTR lpszHeaders,
                           BOOL* pbCancel) override;
    void OnStatusTextChange(LPCSTR lpszText) override;
    void OnNewWindow2(void** ppDisp, BOOL* pbCancel) override;

    void OnSize(UINT nType, int cx, int cy) override;
    void OnDestroy() override;
    // Empty: the object outlives its window and is destroyed by its owner.
    void PostNcDestroy() override;

    CRITICAL_SECTION m_csPending;
    XHtmlDocument* m_pDoc;
    // Set once a status text names the browser's server-not-found page; never reset.
    BOOL m_bNavError;
    XBrowserCallback m_cbStatusText;
    XBrowserCallback m_cbBeforeNavigate;
    CString m_strPending;
};
