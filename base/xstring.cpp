#include "base/xstring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kEmpty[1] = {'\0'};

const int kHeaderSize = static_cast<int>(sizeof(CXStringHeader));

// There is no failure path for a string: a block that cannot be had, or a size that no block
// can hold (a negative or overflowing length), stops the process before anything is written out
// of bounds.
[[noreturn]] void StopOnBadBlock(const char* pszWhy) {
    std::fputs(pszWhy, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

} // namespace

// A constant initializer: the pointer is fixed in the image, before any static constructor runs.
extern const char* const g_pszEmpty = kEmpty;

CXString::CXString() : m_pszData(const_cast<char*>(g_pszEmpty)) {}

CXString::CXString(const char* psz) : m_pszData(const_cast<char*>(g_pszEmpty)) {
    Assign(psz, static_cast<int>(std::strlen(psz)));
}

CXString::CXString(const CXString& other) : m_pszData(const_cast<char*>(g_pszEmpty)) {
    Assign(other.m_pszData, other.GetLength());
}

CXString::~CXString() {
    if (IsAllocated()) {
        std::free(Header());
        m_pszData = const_cast<char*>(g_pszEmpty);
    }
}

CXStringHeader* CXString::Header() const {
    return reinterpret_cast<CXStringHeader*>(m_pszData) - 1;
}

const CXStringHeader* CXString::GetHeader() const {
    return IsAllocated() ? Header() : nullptr;
}

int CXString::GetLength() const {
    return IsAllocated() ? Header()->nLength : 0;
}

// nBytes counts the characters wanted plus the terminator. Never shrinks, never changes nLength;
// an unallocated string always gets a fresh block of exactly the size asked for.
void CXString::Reserve(long long nBytes) {
    if (nBytes < 1 || nBytes > INT_MAX - kHeaderSize)
        StopOnBadBlock("CXString: string size out of range");
    const int nRequired = static_cast<int>(nBytes) + kHeaderSize;
    if (!IsAllocated()) {
        auto* pHeader = static_cast<CXStringHeader*>(std::malloc(nRequired));
        if (!pHeader)
            StopOnBadBlock("CXString: out of memory");
        pHeader->nLength = 0;
        pHeader->nCapacity = nRequired;
        pHeader->nGrowExtra = 0;
        m_pszData = reinterpret_cast<char*>(pHeader + 1);
        return;
    }
    CXStringHeader* pHeader = Header();
    if (pHeader->nCapacity >= nRequired)
        return;
    const long long nNewSize = static_cast<long long>(nRequired) + pHeader->nGrowExtra;
    if (nNewSize > INT_MAX)
        StopOnBadBlock("CXString: string size out of range");
    pHeader = static_cast<CXStringHeader*>(std::realloc(pHeader, static_cast<size_t>(nNewSize)));
    if (!pHeader)
        StopOnBadBlock("CXString: out of memory");
    pHeader->nCapacity = static_cast<int>(nNewSize);
    m_pszData = reinterpret_cast<char*>(pHeader + 1);
}

void CXString::Assign(const char* p, int n) {
    Reserve(static_cast<long long>(n) + 1);
    // p may lie inside this very block (assignment to itself or to a tail of itself); the block
    // cannot have moved, since its value already fitted, but the ranges may overlap.
    std::memmove(m_pszData, p, static_cast<size_t>(n));
    m_pszData[n] = '\0';
    Header()->nLength = n;
}

void CXString::Append(const char* p, int n) {
    if (n <= 0)
        return;
    const bool bSelf = (p == m_pszData);
    const int nOld = GetLength();
    Reserve(static_cast<long long>(nOld) + n + 1);
    // Appending a string to itself: Reserve may have moved the block, so p may now be stale.
    if (bSelf)
        p = m_pszData;
    std::memcpy(m_pszData + nOld, p, static_cast<size_t>(n));
    m_pszData[nOld + n] = '\0';
    Header()->nLength = nOld + n;
}

void CXString::ConcatCopy(const char* a, int la, const char* b, int lb) {
    Reserve(static_cast<long long>(la) + lb + 1);
    if (la != 0)
        std::memcpy(m_pszData, a, static_cast<size_t>(la));
    if (lb != 0)
        std::memcpy(m_pszData + la, b, static_cast<size_t>(lb));
    m_pszData[la + lb] = '\0';
    Header()->nLength = la + lb;
}

CXString& CXString::operator=(const char* psz) {
    if (!psz)
        Assign(g_pszEmpty, 0);
    else
        Assign(psz, static_cast<int>(std::strlen(psz)));
    return *this;
}

CXString& CXString::operator=(const CXString& other) {
    Assign(other.m_pszData, other.GetLength());
    return *this;
}

CXString& CXString::operator+=(const CXString& other) {
    Append(other.m_pszData, other.GetLength());
    return *this;
}

CXString CXString::Left(int n) const {
    CXString result;
    if (n > GetLength())
        n = GetLength();
    if (n >= 0)
        result.Assign(m_pszData, n);
    return result;
}

int CXString::ReverseFind(char ch) const {
    const char* pFound = std::strrchr(m_pszData, ch);
    return pFound ? static_cast<int>(pFound - m_pszData) : -1;
}

char* CXString::GetBufferSetLength(int n) {
    Reserve(static_cast<long long>(n) + 1);
    m_pszData[n] = '\0';
    Header()->nLength = n;
    return m_pszData;
}

CXString operator+(const CXString& a, const CXString& b) {
    CXString result;
    result.ConcatCopy(a.m_pszData, a.GetLength(), b.m_pszData, b.GetLength());
    return result;
}

CXString operator+(const char* a, const CXString& b) {
    CXString result;
    result.ConcatCopy(a, static_cast<int>(std::strlen(a)), b.m_pszData, b.GetLength());
    return result;
}

CXString operator+(const CXString& a, const char* b) {
    CXString result;
    result.ConcatCopy(a.m_pszData, a.GetLength(), b, static_cast<int>(std::strlen(b)));
    return result;
}
