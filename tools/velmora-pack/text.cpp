/*
 * Decodes UTF-8 strictly and builds message text from it. One decoder serves both the validity
 * check and the escaping, so they agree on what is malformed. Quoted wraps what Printable returns,
 * and a path passes through as its native bytes.
 */
#include "text.h"

#include <cstdio>

namespace vpack {
namespace {

// C1 controls (U+0080 to U+009F) are terminal controls too.
bool IsC1Control(const unsigned char* p, std::size_t nLength) {
    // Needs a sequence already validated: the second byte is then at least 0x80, so only the upper
    // bound is tested.
    return nLength == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
}

void AppendEscaped(std::string& out, unsigned char c) {
    char szHex[5];
    std::snprintf(szHex, sizeof szHex, "\\x%02X", c);
    out += szHex;
}

} // namespace

// Reads p[0] unconditionally, so n must be at least 1.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t nLength = 0;
    unsigned int nMin = 0;
    unsigned int nCode = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        nLength = 2;
        nMin = 0x80;
        nCode = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLength = 3;
        nMin = 0x800;
        nCode = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLength = 4;
        nMin = 0x10000;
        nCode = c & 0x07;
    } else {
        return 0;
    }
    if (nLength > n)
        return 0;
    for (std::size_t i = 1; i < nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (p[i] & 0x3F);
    }
    bool bSurrogate = nCode >= 0xD800 && nCode <= 0xDFFF;
    // The minimum rejects overlong forms: E0 9F BF decodes to 0x7FF, below 0x800. The upper limit
    // stops F4 90 80 80, which gives 0x110000.
    if (nCode < nMin || nCode > 0x10FFFF || bSurrogate)
        return 0;
    return nLength;
}

bool IsValidUtf8(const std::string& strBytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    std::size_t n = strBytes.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t nLength = Utf8SequenceLength(p + i, n - i);
        if (nLength == 0)
            return false;
        i += nLength;
    }
    return true;
}

std::string Printable(const std::string& strBytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    std::size_t n = strBytes.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t nLength = Utf8SequenceLength(p + i, n - i);
        bool bControl = nLength == 1 && (p[i] < 0x20 || p[i] == 0x7F);
        if (nLength == 0 || bControl || IsC1Control(p + i, nLength)) {
            AppendEscaped(out, p[i]);
            // Advancing one byte resumes the scan right after a bad byte. For a C1 control, the
            // leftover continuation byte is then malformed by itself, so C2 85 comes out as
            // \xC2\x85.
            ++i;
            continue;
        }
        out.append(strBytes, i, nLength);
        i += nLength;
    }
    return out;
}

std::string Quoted(const std::filesystem::path& path) {
    return Quoted(path.native());
}

std::string Quoted(const std::string& strBytes) {
    return "'" + Printable(strBytes) + "'";
}

} // namespace vpack
