/*
 * Converts UTF-8 to UTF-16 units and keeps length-prefixed strings, under the names of the Windows
 * calls. The conversion decodes one character at a time and either counts or stores its units, so
 * a caller can ask for the size first. The string functions share one block layout, so only
 * pointers from SysAllocString may go to the other two.
 */
#include "platform/unicode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p (n bytes left); a malformed byte counts as one byte of
// U+FFFD, so that whatever follows it is decoded afresh.
std::size_t DecodeOne(const unsigned char* p, std::size_t n, char32_t& cp) {
    const unsigned char b = p[0];
    std::size_t nLen;
    char32_t nMin;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        nLen = 2;
        nMin = 0x80;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        nLen = 3;
        nMin = 0x800;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        nLen = 4;
        nMin = 0x10000;
        cp = b & 0x07;
    } else {
        // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and
        // F5 and up would pass U+10FFFF.
        cp = kReplacement;
        return 1;
    }
    if (n < nLen) {
        cp = kReplacement;
        return 1;
    }
    for (std::size_t i = 1; i < nLen; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            cp = kReplacement;
            return 1;
        }
        // Six bits join per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < nMin || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacement;
        return 1;
    }
    return nLen;
}

struct XBstrHeader {
    std::uint32_t cbText; // bytes of text, terminator not counted
};

} // namespace

int MultiByteToWideChar(UINT CodePage, DWORD /*dwFlags*/, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if ((CodePage != CP_ACP && CodePage != CP_UTF8) || lpMultiByteStr == nullptr ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr))
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // With -1 the terminator is converted and counted too; an explicit length gets none added.
    const std::size_t n =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::size_t nUnits = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        i += DecodeOne(p + i, n - i, cp);
        const std::size_t nNeed = cp >= 0x10000 ? 2 : 1;
        if (cchWideChar > 0) {
            // A pair is never split: if it does not fit, the result is 0, though earlier units are
            // already written.
            if (nUnits + nNeed > static_cast<std::size_t>(cchWideChar))
                return 0;
            if (nNeed == 2) {
                // U+1F600 leaves 0xF600, which gives the pair D83D DE00.
                lpWideCharStr[nUnits] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                lpWideCharStr[nUnits + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                lpWideCharStr[nUnits] = static_cast<WCHAR>(cp);
            }
        }
        nUnits += nNeed;
    }
    return static_cast<int>(nUnits);
}

BSTR SysAllocString(LPCWSTR psz) {
    if (psz == nullptr)
        return nullptr;
    std::size_t nUnits = 0;
    while (psz[nUnits] != 0)
        ++nUnits;
    // Like the system's strings: the length in front of the text, the pointer to the text.
    void* pBlock = std::malloc(sizeof(XBstrHeader) + sizeof(WCHAR) * (nUnits + 1));
    if (pBlock == nullptr)
        return nullptr;
    auto* pHeader = static_cast<XBstrHeader*>(pBlock);
    pHeader->cbText = static_cast<std::uint32_t>(sizeof(WCHAR) * nUnits);
    auto* pText = reinterpret_cast<WCHAR*>(pHeader + 1);
    std::memcpy(pText, psz, sizeof(WCHAR) * (nUnits + 1));
    return pText;
}

UINT SysStringLen(BSTR bstr) {
    if (bstr == nullptr)
        return 0;
    // The length comes from the header just before the text, without a search for the terminator.
    const auto* pHeader = reinterpret_cast<const XBstrHeader*>(bstr) - 1;
    return static_cast<UINT>(pHeader->cbText / sizeof(WCHAR));
}

void SysFreeString(BSTR bstr) {
    // free needs the address malloc returned, which is the header's, not the text's.
    if (bstr != nullptr)
        std::free(reinterpret_cast<XBstrHeader*>(bstr) - 1);
}
