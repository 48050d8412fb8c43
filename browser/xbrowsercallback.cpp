/*
 * Starts a slot out empty and, once filled, runs its callback synchronously with the slot itself
 * as argument.
 */
#include "browser/xbrowsercallback.h"

XBrowserCallback::XBrowserCallback()
    : m_pfnCallback(nullptr), m_pContext(nullptr), m_pszArg(nullptr), m_pBrowser(nullptr),
      m_bResult(FALSE) {}

int XBrowserCallback::Call(LPCSTR pszArg) {
    if (m_pfnCallback == nullptr)
        return 0;
    m_pszArg = pszArg;
    return m_pfnCallback(this);
}
