/*
 * Replacement text is built in a separate string and then swapped in, so an argument may point
 * into the old content; null pointers add nothing.
 */
#include "platform/cstring.h"

#include <cstdarg>
#include <cstdio>

CString::CString(const char* psz) {
    if (psz != nullptr)
        m_str = psz;
}

CString::CString(const char* pch, int nLength) {
    if (pch != nullptr && nLength > 0)
        m_str.assign(pch, static_cast<std::size_t>(nLength));
}

CString& CString::operator=(const char* psz) {
    // The text may lie inside this string.
    std::string strNew = psz != nullptr ? psz : "";
    m_str.swap(strNew);
    return *this;
}

CString& CString::operator+=(const char* psz) {
    if (psz != nullptr)
        m_str.append(std::string(psz));
    return *this;
}

CString& CString::operator+=(const CString& str) {
    m_str.append(str.m_str);
    return *this;
}

CString& CString::operator+=(char ch) {
    m_str.push_back(ch);
    return *this;
}

void CString::Empty() {
    // Swapping with a temporary gives up the buffer, which clear() may keep.
    std::string().swap(m_str);
}

void CString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list argsCopy;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(argsCopy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string strNew;
    if (nLength > 0) {
        // Room for the NUL that vsnprintf writes: "abc" needs 4 bytes, then is cut back to 3.
        strNew.resize(static_cast<std::size_t>(nLength) + 1);
        std::vsnprintf(&strNew[0], strNew.size(), pszFormat, argsCopy);
        strNew.resize(static_cast<std::size_t>(nLength));
    }
    va_end(argsCopy);
    // A formatting error leaves strNew empty, so the old content is lost then too.
    m_str.swap(strNew);
}
