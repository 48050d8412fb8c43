/*
 * Stands in for CHtmlView without a browser: its members record their arguments in one shared
 * State, which also holds the settings that steer them. Create gives the view a control, Navigate
 * raises OnBeforeNavigate2 before it returns, and OnDestroy takes the control away again.
 */
#include "fake_htmlview.h"

// The fake's control: only whether the view has one matters.
struct XHtmlControl {
    int nUnused;
};

namespace fakeview {

namespace {
// Shared by all views and never freed; its address only serves as a non-null pointer.
XHtmlControl g_control;
}

// Built on the first call, so it is ready whatever the order of static initialisation.
State& state() {
    static State s;
    return s;
}

// Records and settings go back to their defaults, but a view that already has a control keeps it.
void Reset() {
    state() = State();
}

std::string ToUtf8(const WCHAR* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = p[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // bound on i keeps the look-ahead inside the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

void FakeDocument::write(BSTR bstrText) {
    // The length comes from the BSTR itself, so an embedded NUL does not cut the text short.
    writes.push_back(ToUtf8(bstrText, SysStringLen(bstrText)));
}

} // namespace fakeview

using fakeview::state;

CHtmlView::CHtmlView() : m_pBrowserApp(nullptr) {}

CHtmlView::~CHtmlView() = default;

BOOL CHtmlView::Create(LPCSTR, LPCSTR, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                       void*) {
    ++state().nCreates;
    state().dwCreateStyle = dwStyle;
    state().rcCreate = rect;
    state().pCreateParent = pParentWnd;
    state().nCreateId = nID;
    // A failed attempt is still recorded, but the view stays without a control, so Navigate and
    // GetHtmlDocument do nothing for it.
    if (!state().bCreateSucceeds)
        return FALSE;
    m_pBrowserApp = &fakeview::g_control;
    return TRUE;
}

void CHtmlView::Navigate(LPCSTR lpszURL, DWORD dwFlags, LPCSTR lpszTargetFrameName,
                         LPCSTR lpszHeaders, const void* lpvPostData, DWORD) {
    if (m_pBrowserApp == nullptr)
        return;
    state().navigations.push_back({lpszURL, dwFlags, lpszTargetFrameName == nullptr,
                                   lpszHeaders == nullptr, lpvPostData == nullptr});
    // As the real control: the event is raised before Navigate returns.
    const std::vector<unsigned char> noData;
    BOOL bCancel = FALSE;
    OnBeforeNavigate2(lpszURL, dwFlags, "", noData, "", &bCancel);
}

XHtmlDocument* CHtmlView::GetHtmlDocument() const {
    ++state().nGetDocument;
    if (m_pBrowserApp == nullptr || state().pDocument == nullptr)
        return nullptr;
    // The caller gets a reference of its own and has to release it.
    state().pDocument->AddRef();
    return state().pDocument;
}

void CHtmlView::OnBeforeNavigate2(LPCSTR lpszURL, DWORD nFlags, LPCSTR lpszTargetFrameName,
                                  const std::vector<unsigned char>& baPostedData,
                                  LPCSTR lpszHeaders, BOOL* pbCancel) {
    // The cancel flag is copied as well as its address, because the variable may be gone when a
    // test looks, as bCancel in Navigate is.
    state().baseBeforeNavigate.push_back(
        {lpszURL, lpszTargetFrameName, lpszHeaders, nFlags, &baPostedData, pbCancel, *pbCancel});
}

void CHtmlView::OnNavigateComplete2(LPCSTR) {}

void CHtmlView::OnStatusTextChange(LPCSTR lpszText) {
    state().baseStatusTexts.push_back(lpszText);
}

void CHtmlView::OnNewWindow2(void** ppDisp, BOOL* pbCancel) {
    state().baseNewWindow.emplace_back(ppDisp, pbCancel);
}

void CHtmlView::OnDestroy() {
    ++state().nBaseDestroys;
    m_pBrowserApp = nullptr;
}

void CHtmlView::OnSize(UINT, int, int) {}
