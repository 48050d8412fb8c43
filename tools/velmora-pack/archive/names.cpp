/*
 * Says why a name or path cannot be unpacked, and folds names so that two that differ only in case
 * can be compared. Names are judged by the unpacker's own IsSoundName, and path lengths are
 * measured below the first of its unpack folders. A null pointer, or for paths an empty string,
 * means there is nothing to object to. CaseFolded decodes short UTF-8 sequences, maps them with
 * UpperCase and writes them back with AppendUtf8.
 */
#include "archive/names.h"

#include "text.h"

#include "payload/resunpacker.h"

#include <cstring>

namespace vpack {

// IsSoundName alone decides; the tests after it just look for a reason to show, so a rule they
// lack ends in the general last sentence, not in a pass. A length that does not fit an int is not
// put to it and is always refused.
const char* ExplainUnsoundName(const char* pName, std::size_t nLength) {
    if (nLength <= 0x7FFFFFFF && IsSoundName(pName, static_cast<int>(nLength)))
        return nullptr;
    if (nLength == 0)
        return "the name is empty";
    // Tested before the trailing dot below, which would match these two names as well.
    if ((nLength == 1 && pName[0] == '.') || (nLength == 2 && pName[0] == '.' && pName[1] == '.'))
        return "the name is \".\" or \"..\"";
    if (std::memchr(pName, '\\', nLength))
        return "the name holds a backslash";
    if (std::memchr(pName, '/', nLength))
        return "the name holds a slash";
    if (std::memchr(pName, '\0', nLength))
        return "the name holds a NUL byte";
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // for control characters.
    for (std::size_t i = 0; i < nLength; ++i)
        if (static_cast<unsigned char>(pName[i]) < 0x20)
            return "the name holds a control character (a byte from 1 to 31), which Windows "
                   "does not take in a name";
    // strchr also finds the terminator of its list, so a NUL byte would match here; the test for
    // NUL above has to come first.
    for (std::size_t i = 0; i < nLength; ++i)
        if (std::strchr("<>:\"|?*", pName[i]))
            return "the name holds one of < > : \" | ? *, which Windows does not take in a "
                   "name (':' would write a stream of another file)";
    if (pName[nLength - 1] == '.' || pName[nLength - 1] == ' ')
        return "the name ends in a dot or a space, which Windows drops";
    if (nLength <= 0x7FFFFFFF && IsWindowsDeviceName(pName, static_cast<int>(nLength)))
        return "the name is a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 "
               "to COM9, LPT0 to LPT9, with any extension and in any case)";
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

namespace {

// Windows compares names in a folder after mapping each character to upper case with the
// table of the volume; these are that table's pairs for the scripts a product's names are
// written in. Anything else stays as it is.
char32_t UpperCase(char32_t c) {
    const auto bOdd = [c] { return (c & 1) != 0; };
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c == 0xB5)
        return 0x39C; // micro sign: Greek capital mu
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign,
    // 0xD7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    // In these ranges the capital is even and its small letter the next odd number: 0x101 becomes
    // 0x100. In the two ranges after them the capital is odd, so 0x13A becomes 0x139.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
        (c >= 0x218 && c <= 0x21F) || (c >= 0x222 && c <= 0x233) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48A && c <= 0x4BF))
        return bOdd() ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return bOdd() ? c : c - 1;
    if (c == 0x131)
        return 'I'; // dotless i
    if (c == 0x17F)
        return 'S'; // long s
    // Must precede the Greek range, which would make it 0x3A2, not a letter.
    if (c == 0x3C2)
        return 0x3A3; // final sigma
    if ((c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

// Every character UpperCase maps, and every result, lies below U+0800.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

// The bytes C3 A9 decode to 0xE9, map to 0xC9 and come out as C3 89. The result serves for
// comparing, not for display.
std::string CaseFolded(const std::string& strBytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    const std::size_t n = strBytes.size();
    std::string out;
    // Enough for the whole result: a mapping may shorten a character, as dotless i does from two
    // bytes to one, but none lengthens it.
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const std::size_t nLength = Utf8SequenceLength(p + i, n - i);
        if (nLength == 0 || nLength > 2) {
            // Past U+07FF no character is mapped: the bytes stay, also those that are no UTF-8.
            const std::size_t nCopy = nLength == 0 ? 1 : nLength;
            out.append(strBytes, i, nCopy);
            i += nCopy;
            continue;
        }
        char32_t c = p[i];
        if (nLength == 2)
            c = static_cast<char32_t>((p[i] & 0x1F) << 6 | (p[i + 1] & 0x3F));
        AppendUtf8(out, UpperCase(c));
        i += nLength;
    }
    return out;
}

std::size_t UnpackedPathLength(std::size_t nRelativeLength) {
    return std::strlen(g_apszUnpackFolders[0]) + nRelativeLength;
}

std::string ExplainLongPath(bool bFolder, std::size_t nRelativeLength) {
    const std::size_t nLength = UnpackedPathLength(nRelativeLength);
    const std::size_t nMost = bFolder ? kMaxFolderPathLength : kMaxFilePathLength;
    // A path of exactly the limit still passes.
    if (nLength <= nMost)
        return std::string();
    return std::string("below ") + g_apszUnpackFolders[0] + " its path would be " +
           std::to_string(nLength) + " bytes long; Windows " +
           (bFolder ? "makes folders" : "creates files") + " of at most " + std::to_string(nMost);
}

} // namespace vpack
