// CString: the platform's owned 8-bit string, NUL-terminated, growing as text is appended.
#pragma once

#include "platform/types.h"

#include <string>

class CString {
  public:
    CString() = default;
    // A null pointer gives the empty string.
    CString(const char* psz); // NOLINT: converts like the platform's string
    // The first nLength characters of pch; a negative count gives the empty string.
    CString(const char* pch, int nLength);

    CString& operator=(const char* psz);
    CString& operator+=(const char* psz);
    CString& operator+=(const CString& str);
    CString& operator+=(char ch);

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty() ? TRUE : FALSE; }
    // Frees the characters, leaving the empty string.
    void Empty();
    // printf-style; the result replaces the content.
    void Format(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    operator const char*() const {
        return m_str.c_str();
    }

  private:
    std::string m_str;
};
