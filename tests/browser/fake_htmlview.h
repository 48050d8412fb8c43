// A stand-in for the platform's HTML view, linked into the unit tests in place of the WebKit one:
// it records what the browser view asks of its base and lets the test decide when a document
// exists.
#pragma once

#include "platform/htmlview.h"

#include <string>
#include <vector>

namespace fakeview {

// A document that records its writes, converted back to UTF-8.
class FakeDocument : public XHtmlDocument {
  public:
    unsigned long AddRef() override { return ++nRefs; }
    unsigned long Release() override { return --nRefs; }
    void write(BSTR bstrText) override;
    void close() override { ++nCloses; }

    unsigned long nRefs = 1; // the test's own
    std::vector<std::string> writes;
    int nCloses = 0;
};

struct Navigation {
    std::string strUrl;
    DWORD dwFlags;
    bool bNoTarget, bNoHeaders, bNoPostData;
};

struct BeforeNavigate {
    std::string strUrl, strTarget, strHeaders;
    DWORD nFlags;
    const std::vector<unsigned char>* pPostedData;
    BOOL* pbCancel;
    BOOL bCancelSeen; // the flag's value when the base handling ran
};

// What the fake base does and what it saw; reset before each test.
struct State {
    bool bCreateSucceeds = true;
    // The control's current document; null until the test lets the blank page "load".
    FakeDocument* pDocument = nullptr;

    int nCreates = 0;
    DWORD dwCreateStyle = 0;
    RECT rcCreate = {0, 0, 0, 0};
    CWnd* pCreateParent = nullptr;
    UINT nCreateId = 0;
    std::vector<Navigation> navigations;
    int nGetDocument = 0;
    std::vector<BeforeNavigate> baseBeforeNavigate;
    std::vector<std::string> baseStatusTexts;
    std::vector<std::pair<void**, BOOL*>> baseNewWindow;
    int nBaseDestroys = 0;
};

State& state();
void Reset();

std::string ToUtf8(const WCHAR* p, std::size_t n);

} // namespace fakeview
