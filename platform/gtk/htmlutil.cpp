#include "platform/gtk/htmlutil.h"

#include <cstring>
#include <strings.h>

namespace htmlutil {

namespace {

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
bool HasScheme(const char* psz) {
    if (!IsAlpha(psz[0]))
        return false;
    for (const char* p = psz + 1; *p != '\0'; ++p) {
        if (*p == ':')
            return true;
        if (!IsAlpha(*p) && !IsDigit(*p) && *p != '+' && *p != '-' && *p != '.')
            return false;
    }
    // The text ended without a colon, so it is a plain name and not a scheme.
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns each %XX into one byte, so "%41b" becomes "Ab". After a failure strOut holds the part
// decoded so far and must not be used.
bool PercentDecode(const std::string& strIn, std::string& strOut, std::string& strError) {
    strOut.clear();
    for (std::size_t i = 0; i < strIn.size(); ++i) {
        if (strIn[i] != '%') {
            strOut += strIn[i];
            continue;
        }
        // Both digits must lie inside the string: in "a%4" the escape starts at 1, and 1 + 2 is
        // not below the size 3, so it is refused before either digit is read.
        const int nHigh = i + 2 < strIn.size() ? HexValue(strIn[i + 1]) : -1;
        const int nLow = nHigh >= 0 ? HexValue(strIn[i + 2]) : -1;
        if (nLow < 0) {
            strError = "bad percent escape in \"" + strIn + "\"";
            return false;
        }
        const char c = static_cast<char>(nHigh * 16 + nLow);
        // A NUL would cut the text short wherever it is later used as a C string.
        if (c == '\0') {
            strError = "escaped NUL in \"" + strIn + "\"";
            return false;
        }
        strOut += c;
        i += 2;
    }
    return true;
}

bool ParseId(const std::string& strFragment, int& nId, std::string& strError) {
    // Five digits are enough for 65535, and the limit keeps n at 99999 or less, so the sum below
    // cannot overflow an int. Leading zeros count as digits: "00101" gives 101, "000101" is
    // refused.
    if (strFragment.empty() || strFragment.size() > 5) {
        strError = "bad resource id \"" + strFragment + "\"";
        return false;
    }
    int n = 0;
    for (char c : strFragment) {
        if (!IsDigit(c)) {
            strError = "bad resource id \"" + strFragment + "\"";
            return false;
        }
        n = n * 10 + (c - '0');
    }
    if (n > 65535) {
        strError = "resource id " + strFragment + " is above 65535";
        return false;
    }
    nId = n;
    return true;
}

} // namespace

// Puts "about:" before an address without a scheme, so "blank" becomes "about:blank". Null and
// empty input both give an empty string.
std::string ControlUrl(const char* pszEngineUrl) {
    if (pszEngineUrl == nullptr)
        return std::string();
    if (pszEngineUrl[0] == '\0' || HasScheme(pszEngineUrl))
        return pszEngineUrl;
    return std::string("about:") + pszEngineUrl;
}

bool ParseResUrl(const char* pszUrl, ResUrl& url, std::string& strError) {
    const char kPrefix[] = "res://";
    const std::size_t nPrefix = sizeof(kPrefix) - 1;
    if (pszUrl == nullptr || strncasecmp(pszUrl, kPrefix, nPrefix) != 0) {
        strError = "not a res:// URL";
        return false;
    }
    std::string strRest = pszUrl + nPrefix;
    const std::size_t nHash = strRest.find('#');
    if (nHash == std::string::npos) {
        strError = "no resource id (#ID) in the URL";
        return false;
    }
    const std::string strFragment = strRest.substr(nHash + 1);
    strRest.erase(nHash);
    if (strRest.find('?') != std::string::npos) {
        strError = "a query is not supported in a res:// URL";
        return false;
    }
    // MODULE/TYPE/: the type is the last path segment.
    if (!strRest.empty() && strRest.back() == '/')
        strRest.pop_back();
    const std::size_t nSlash = strRest.rfind('/');
    // Refuses a rest with no slash, and one that still ends in a slash after a single one was
    // removed, as "/opt/app//" does.
    if (nSlash == std::string::npos || nSlash + 1 == strRest.size()) {
        strError = "no resource type in the URL";
        return false;
    }
    // Filled apart from url, so the caller's value stays unchanged on failure. Decoding comes
    // after the split, so an escaped slash (%2F) does not act as a separator.
    ResUrl parsed;
    if (!PercentDecode(strRest.substr(0, nSlash), parsed.strModule, strError) ||
        !PercentDecode(strRest.substr(nSlash + 1), parsed.strType, strError) ||
        !ParseId(strFragment, parsed.nId, strError))
        return false;
    // Tested on the decoded text, so a module that begins with "%2F" counts as absolute.
    if (parsed.strModule.empty() || parsed.strModule[0] != '/') {
        strError = "the module \"" + parsed.strModule + "\" is not an absolute path";
        return false;
    }
    url = parsed;
    return true;
}

const char* SniffContentType(const unsigned char* pData, std::size_t cbData) {
    auto startsWith = [&](const char* pszMagic, std::size_t n) {
        // The length is compared first, so short or empty data is never read past its end. It is
        // passed explicitly because the icon signature contains NUL bytes.
        return cbData >= n && std::memcmp(pData, pszMagic, n) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return "image/gif";
    if (startsWith("\0\0\1\0", 4))
        return "image/x-icon";
    // Markup may follow a UTF-8 byte order mark and white space, so both are skipped before
    // looking for '<'.
    std::size_t i = startsWith("\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < cbData &&
           (pData[i] == ' ' || pData[i] == '\t' || pData[i] == '\r' || pData[i] == '\n'))
        ++i;
    if (i < cbData && pData[i] == '<')
        return "text/html";
    return "application/octet-stream";
}

// Returns the text as a double-quoted script literal in plain ASCII. Line breaks and NULs are
// escaped too, so the result can stand inside a NUL-terminated script.
std::string JsStringLiteral(const WCHAR* pText, std::size_t nUnits) {
    static const char kHex[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(nUnits + 2);
    strOut += '"';
    for (std::size_t i = 0; i < nUnits; ++i) {
        const char16_t c = pText[i];
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            strOut += static_cast<char>(c);
        } else {
            // Also lone surrogates pass unchanged, as the wide text holds them.
            strOut += "\\u";
            for (int nShift = 12; nShift >= 0; nShift -= 4)
                strOut += kHex[(c >> nShift) & 0xF];
        }
    }
    strOut += '"';
    return strOut;
}

} // namespace htmlutil
