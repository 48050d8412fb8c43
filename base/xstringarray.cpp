#include "base/xstringarray.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void StopOnNoMemory() {
    std::fputs("CXStringArray: out of memory\n", stderr);
    std::abort();
}

} // namespace

CXStringArray::CXStringArray() : m_nGrowBy(100), m_nSize(0), m_nFree(0), m_pItems(nullptr) {}

CXStringArray::~CXStringArray() {
    RemoveAll();
}

void CXStringArray::SetSize(int n) {
    const int nDelta = n - m_nSize;
    if (nDelta > 0) {
        if (m_nFree < nDelta) {
            m_nFree = nDelta > m_nGrowBy ? nDelta : m_nGrowBy;
            const size_t nBytes =
                (static_cast<size_t>(m_nSize) + static_cast<size_t>(m_nFree)) * sizeof(CXString);
            // A string is one pointer to its own heap block and never points at itself, so the
            // strings may move with the block byte for byte.
            void* pBlock = std::realloc(static_cast<void*>(m_pItems), nBytes);
            if (!pBlock)
                StopOnNoMemory();
            m_pItems = static_cast<CXString*>(pBlock);
        }
        for (int i = m_nSize; i < n; ++i)
            new (&m_pItems[i]) CXString;
    } else {
        for (int i = n; i < m_nSize; ++i)
            m_pItems[i].~CXString();
    }
    m_nSize += nDelta;
    m_nFree -= nDelta;
}

void CXStringArray::RemoveAll() {
    if (!m_pItems)
        return;
    for (int i = 0; i < m_nSize; ++i)
        m_pItems[i].~CXString();
    std::free(m_pItems);
    m_pItems = nullptr;
    m_nFree = 0;
    m_nSize = 0;
}
