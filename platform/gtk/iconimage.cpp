/*
 * Cuts an icon file held in memory down to one image of the wanted size. The header is checked
 * first, then the directory entries, and the best match is written out behind a new header and a
 * directory of one entry. Numbers are read and written byte by byte, low byte first, so neither
 * alignment nor the machine's byte order matters.
 */
#include "platform/gtk/iconimage.h"

#include <cstdint>

namespace iconimage {

namespace {

const std::size_t kHeaderSize = 6;
const std::size_t kEntrySize = 16;

unsigned ReadU16(const unsigned char* p) {
    return p[0] | static_cast<unsigned>(p[1]) << 8;
}

std::uint32_t ReadU32(const unsigned char* p) {
    return ReadU16(p) | static_cast<std::uint32_t>(ReadU16(p + 2)) << 16;
}

// A width or height byte of the directory: 0 stands for 256.
int EntrySize(unsigned char b) {
    return b == 0 ? 256 : b;
}

// The offset is compared with cbData before it is subtracted, so the difference cannot wrap: with
// 100 bytes and offset 90, an image of 10 bytes fits and one of 11 does not.
bool IsInside(const unsigned char* pEntry, std::size_t cbData) {
    const std::uint32_t cbImage = ReadU32(pEntry + 8);
    const std::uint32_t nOffset = ReadU32(pEntry + 12);
    return cbImage > 0 && nOffset >= kHeaderSize && nOffset <= cbData &&
           cbImage <= cbData - nOffset;
}

void PutU16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

} // namespace

std::string PickImage(const unsigned char* pData, std::size_t cbData, int nSize) {
    if (!pData || cbData < kHeaderSize || ReadU16(pData) != 0 || ReadU16(pData + 2) != 1)
        return std::string();
    const unsigned nCount = ReadU16(pData + 4);
    if (nCount == 0 || kHeaderSize + kEntrySize * nCount > cbData)
        return std::string();
    const unsigned char* pChosen = nullptr;
    for (unsigned i = 0; i < nCount; ++i) {
        const unsigned char* pEntry = pData + kHeaderSize + kEntrySize * i;
        if (!IsInside(pEntry, cbData))
            return std::string();
        const bool bFits = EntrySize(pEntry[0]) == nSize && EntrySize(pEntry[1]) == nSize;
        // Strictly more bits are needed to replace a choice, so the first of equal entries stays.
        if (bFits && (!pChosen || ReadU16(pEntry + 6) > ReadU16(pChosen + 6)))
            pChosen = pEntry;
    }
    if (!pChosen)
        return std::string(reinterpret_cast<const char*>(pData), cbData);

    const std::uint32_t cbImage = ReadU32(pChosen + 8);
    std::string out;
    PutU16(out, 0);
    PutU16(out, 1);
    PutU16(out, 1);
    out.append(reinterpret_cast<const char*>(pChosen), 8); // size, palette, planes, bits
    PutU32(out, cbImage);
    // The image now follows the header and the single entry, at 6 + 16 = 22.
    PutU32(out, static_cast<std::uint32_t>(kHeaderSize + kEntrySize));
    out.append(reinterpret_cast<const char*>(pData) + ReadU32(pChosen + 12), cbImage);
    return out;
}

} // namespace iconimage
