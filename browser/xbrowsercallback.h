// XBrowserCallback: a callback slot of the browser view, filled by the view's owner.
#pragma once

#include "platform/types.h"

class CXWebBrowser;

struct XBrowserCallback {
    typedef int (*PFNCALLBACK)(XBrowserCallback* pSlot);

    // Null: the slot is empty.
    PFNCALLBACK m_pfnCallback;
    // The installer's own; passed through untouched.
    void* m_pContext;
    // The event's text (URL or status text), valid only while the callback runs.
    LPCSTR m_pszArg;
    // The view that owns the slot, filled in by whoever installs the callback.
    CXWebBrowser* m_pBrowser;
    // The callback's verdict; in the before-navigate slot non-zero lets the navigation go ahead.
    BOOL m_bResult;

    XBrowserCallback();

    // Runs the callback with the text and returns what it returns; 0 and nothing else when the
    // slot is empty.
    int Call(LPCSTR pszArg);
};
