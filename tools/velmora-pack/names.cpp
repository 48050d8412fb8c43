/*
 * Judges names byte by byte and turns arbitrary bytes into text fit for a message.
 * Utf8SequenceLength carries both jobs: IsValidUtf8 steps through a string with it, and Printable
 * uses it to choose between copying and escaping. For refusals IsSoundName has the last word, and
 * the tests after it only find the reason to give. The reasons are string literals, so callers may
 * keep the pointers and must not free them.
 */
#include "names.h"

#include "payload/resunpacker.h"

#include <cstdio>
#include <cstring>

namespace vpack {
namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when there is none.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
    // The first byte is read unchecked, so n must be at least 1; the callers' loops ensure that.
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t nLength = 0;
    // The smallest code point that needs this length, which rules out overlong forms: E0 80 80
    // decodes to 0, below 0x800, and is refused.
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
        // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        nCode = (nCode << 6) | (p[i] & 0x3F);
    }
    bool bSurrogate = nCode >= 0xD800 && nCode <= 0xDFFF;
    if (nCode < nMin || nCode > 0x10FFFF || bSurrogate)
        return 0;
    return nLength;
}

// C1 controls (U+0080 to U+009F) are terminal controls too.
bool IsC1Control(const unsigned char* p, std::size_t nLength) {
    return nLength == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
}

void AppendEscaped(std::string& out, unsigned char c) {
    // Room for the backslash, the x, two hex digits and the terminating NUL.
    char szHex[5];
    std::snprintf(szHex, sizeof szHex, "\\x%02X", c);
    out += szHex;
}

} // namespace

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

const char* ExplainUnsoundName(const char* pName, std::size_t nLength) {
    // The length is tested first because the cast to int would not keep a larger one. Such a name
    // goes on to the tests below and is refused in any case.
    if (nLength <= 0x7FFFFFFF && IsSoundName(pName, static_cast<int>(nLength)))
        return nullptr;
    if (nLength == 0)
        return "the name is empty";
    if ((nLength == 1 && pName[0] == '.') || (nLength == 2 && pName[0] == '.' && pName[1] == '.'))
        return "the name is \".\" or \"..\"";
    if (std::memchr(pName, '\\', nLength))
        return "the name holds a backslash";
    if (std::memchr(pName, '/', nLength))
        return "the name holds a slash";
    if (std::memchr(pName, '\0', nLength))
        return "the name holds a NUL byte";
    for (std::size_t i = 0; i < nLength; ++i)
        if (static_cast<unsigned char>(pName[i]) < 0x20)
            return "the name holds a control character (a byte from 1 to 31), which Windows "
                   "does not take in a name";
    // The NUL test above must come first, since strchr also finds the terminator of its string and
    // would report a NUL byte as one of these characters.
    for (std::size_t i = 0; i < nLength; ++i)
        if (std::strchr("<>:\"|?*", pName[i]))
            return "the name holds one of < > : \" | ? *, which Windows does not take in a "
                   "name (':' would write a stream of another file)";
    if (pName[nLength - 1] == '.' || pName[nLength - 1] == ' ')
        return "the name ends in a dot or a space, which Windows drops";
    if (nLength <= 0x7FFFFFFF && IsWindowsDeviceName(pName, static_cast<int>(nLength)))
        return "the name is a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 "
               "to COM9, LPT0 to LPT9, with any extension and in any case)";
    // Reached when none of the tests above explains the refusal, so a refused name never comes
    // back as null.
    return "the launcher refuses the name";
}

const char* ExplainUnpackableName(const std::string& strName) {
    const char* pszReason = ExplainUnsoundName(strName.data(), strName.size());
    if (pszReason)
        return pszReason;
    if (!IsValidUtf8(strName))
        return "the name is not valid UTF-8";
    return nullptr;
}

std::string Printable(const std::string& strBytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    std::size_t n = strBytes.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t nLength = Utf8SequenceLength(p + i, n - i);
        bool bControl = nLength == 1 && (p[i] < 0x20 || p[i] == 0x7F);
        // Only one byte is escaped before decoding resumes at the next, so no valid text after a
        // bad byte is lost. The C1 control C2 9B becomes \xC2 and then \x9B, as 9B alone starts no
        // sequence.
        if (nLength == 0 || bControl || IsC1Control(p + i, nLength)) {
            AppendEscaped(out, p[i]);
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
