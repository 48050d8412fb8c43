#include "browser/xwebbrowser.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kBlankPage[] = "about:blank";
const int kBlankPageLength = 11;
// The ending cut off a URL that ends in the blank page: the page's name and the two characters
// in front of it.
const int kBlankCutLength = 13;
// The browser's built-in page for a server that cannot be found.
const char kDnsErrorPage[] = "shdoclc.dll/dnserror.htm";
// Texts of up to 5119 characters are converted on the stack (at most 10,240 bytes).
const int kStackUnits = 5120;

bool EndsInBlankPage(const char* pszUrl, int nLength) {
    return nLength >= kBlankPageLength + 1 &&
           std::strcmp(pszUrl + nLength - kBlankPageLength, kBlankPage) == 0;
}

} // namespace

CXWebBrowser::CXWebBrowser() : m_pDoc(nullptr), m_bNavError(FALSE) {
    InitializeCriticalSection(&m_csPending);
}

CXWebBrowser::~CXWebBrowser() {
    // OnDestroy has released the document, unless the object goes while its window is still up:
    // then no handler of this object runs any more, and the reference would be lost.
    if (m_pDoc != nullptr) {
        m_pDoc->Release();
        m_pDoc = nullptr;
    }
    m_strPending.Empty();
    DeleteCriticalSection(&m_csPending);
}

BOOL CXWebBrowser::CreateBrowser(const RECT& rect, DWORD dwStyle, UINT nID, CWnd* pParent) {
    if (!Create(nullptr, nullptr, dwStyle | WS_CHILD, rect, pParent, nID, nullptr))
        return FALSE;
    Navigate(kBlankPage, 0, nullptr, nullptr, nullptr, 0);
    m_pDoc = nullptr;
    // The blank document may not exist yet; Write and the navigate-complete event try again.
    AcquireDocument();
    return TRUE;
}

BOOL CXWebBrowser::AcquireDocument() {
    if (m_pDoc != nullptr)
        return TRUE;
    if (GetControl() == nullptr)
        return FALSE;
    // The layer's document is the writable document itself: nothing to query for.
    m_pDoc = GetHtmlDocument();
    return m_pDoc != nullptr ? TRUE : FALSE;
}

void CXWebBrowser::Write(LPCSTR pszText) {
    if (m_pDoc == nullptr && !AcquireDocument()) {
        AppendPending(pszText);
        return;
    }
    const int nUnits = static_cast<int>(std::strlen(pszText)) + 1;
    WCHAR stackBuffer[kStackUnits];
    WCHAR* pHeapBuffer = nullptr;
    WCHAR* pBuffer = stackBuffer;
    if (nUnits > kStackUnits) {
        pHeapBuffer = static_cast<WCHAR*>(std::malloc(sizeof(WCHAR) * nUnits));
        if (pHeapBuffer == nullptr)
            return; // the text is dropped, not kept pending
        pBuffer = pHeapBuffer;
    }
    // A text of n bytes never needs more than n units, so the conversion fits; should it fail
    // all the same, nothing is written rather than an unfilled buffer.
    if (MultiByteToWideChar(CP_ACP, 0, pszText, -1, pBuffer, nUnits) != 0) {
        BSTR bstrText = SysAllocString(pBuffer);
        if (bstrText != nullptr)
            WriteBSTR(bstrText);
    }
    std::free(pHeapBuffer);
}

void CXWebBrowser::WriteBSTR(BSTR bstrText) {
    m_pDoc->write(bstrText);
    SysFreeString(bstrText);
}

void CXWebBrowser::AppendPending(LPCSTR pszText) {
    EnterCriticalSection(&m_csPending);
    m_strPending += pszText;
    LeaveCriticalSection(&m_csPending);
}

void CXWebBrowser::OnNavigateComplete2(LPCSTR /*strURL*/) {
    if (!AcquireDocument())
        return; // the pending text stays
    EnterCriticalSection(&m_csPending);
    if (!m_strPending.IsEmpty()) {
        Write(m_strPending);
        m_strPending = "";
    }
    LeaveCriticalSection(&m_csPending);
}

void CXWebBrowser::OnBeforeNavigate2(LPCSTR lpszURL, DWORD nFlags, LPCSTR lpszTargetFrameName,
                                     const std::vector<unsigned char>& baPostedData,
                                     LPCSTR lpszHeaders, BOOL* pbCancel) {
    if (m_cbBeforeNavigate.m_pfnCallback != nullptr) {
        const int nLength = static_cast<int>(std::strlen(lpszURL));
        CString strCut;
        LPCSTR pszArg = lpszURL;
        if (EndsInBlankPage(lpszURL, nLength)) {
            strCut = CString(lpszURL, nLength - kBlankCutLength);
            pszArg = strCut;
        }
        m_cbBeforeNavigate.m_bResult = FALSE;
        m_cbBeforeNavigate.Call(pszArg);
        if (!m_cbBeforeNavigate.m_bResult)
            *pbCancel = TRUE;
    }
    CHtmlView::OnBeforeNavigate2(lpszURL, nFlags, lpszTargetFrameName, baPostedData, lpszHeaders,
                                 pbCancel);
}

void CXWebBrowser::OnStatusTextChange(LPCSTR lpszText) {
    if (lpszText[0] != '\0') {
        if (std::strstr(lpszText, kDnsErrorPage) != nullptr)
            m_bNavError = TRUE;
        m_cbStatusText.Call(lpszText);
    }
    CHtmlView::OnStatusTextChange(lpszText);
}

void CXWebBrowser::OnNewWindow2(void** ppDisp, BOOL* pbCancel) {
    CHtmlView::OnNewWindow2(ppDisp, pbCancel);
}

void CXWebBrowser::OnSize(UINT nType, int cx, int cy) {
    // Replaces the HTML view's own fitting: the window's default handling, then the control
    // placed so that its client edge lies outside the view's client area.
    CWnd::OnSize(nType, cx, cy);
    if (::IsWindow(m_wndBrowser.m_hWnd)) {
        RECT rc;
        GetClientRect(&rc);
        ::AdjustWindowRectEx(&rc, m_wndBrowser.GetStyle() & WS_VISIBLE, FALSE, WS_EX_CLIENTEDGE);
        m_wndBrowser.SetWindowPos(nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                  SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CXWebBrowser::OnDestroy() {
    // The document is closed while its control is still there: the base then lets go of the
    // control, after which the document belongs to nothing.
    if (m_pDoc != nullptr) {
        m_pDoc->close();
        m_pDoc->Release();
        m_pDoc = nullptr;
    }
    CHtmlView::OnDestroy();
}

void CXWebBrowser::PostNcDestroy() {}
