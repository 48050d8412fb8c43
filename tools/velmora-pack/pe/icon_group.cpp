/*
 * Splits an .ico file into its images and builds or reads the group directory that ties such
 * images together by resource id. SplitIcoFile checks the directory and each entry's range before
 * it copies that entry's bytes, then has FillMissingDepth complete the entry from the copied data.
 * BuildIconGroup writes nearly the same entry back, 14 bytes instead of 16, because the 4-byte
 * file offset becomes a 2-byte id. ReadIconGroupIds walks that shorter form.
 */
#include "pe/icon_group.h"

#include "le_bytes.h"

#include <algorithm>

namespace vpack {
namespace {

constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kIcoEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;

// Some .ico writers leave the planes and bit count of an entry 0; Windows picks the image of a
// group by them, so they come from the image's own header then: a DIB's BITMAPINFOHEADER, or a
// PNG's IHDR (bit depth times channels).
void FillMissingDepth(IconImage& image) {
    // The header is consulted only when both fields are 0; an entry that gives just one of them is
    // kept as it is.
    if (image.nPlanes != 0 || image.nBitCount != 0)
        return;
    const std::vector<unsigned char>& d = image.data;
    // A BITMAPINFOHEADER opens with its own size, 40. Sixteen bytes are enough to reach the bit
    // count at offset 14.
    if (d.size() >= 16 && GetU32(d.data()) == 40) {
        image.nPlanes = GetU16(d.data() + 12);
        image.nBitCount = GetU16(d.data() + 14);
        return;
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Depth and color type sit at offsets 24 and 25: 8 bytes of signature, 8 of chunk length and
    // type, then 4 each of width and height.
    if (d.size() >= 26 && std::equal(kPng, kPng + 8, d.begin())) {
        // Indexed by the PNG color type; 1 and 5 are undefined and give 0. Depth 8 with color type
        // 6 (RGBA) gives 8 * 4 = 32 bits.
        static const std::uint16_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned nColorType = d[25];
        image.nPlanes = 1;
        image.nBitCount =
            static_cast<std::uint16_t>(d[24] * (nColorType < 7 ? kChannels[nColorType] : 0));
    }
}

} // namespace

bool SplitIcoFile(const std::vector<unsigned char>& ico, std::vector<IconImage>& images,
                  std::string& strError) {
    images.clear();
    if (ico.size() < kDirectorySize || GetU16(ico.data()) != 0 || GetU16(ico.data() + 2) != 1) {
        strError = "it does not start like an .ico file (00 00 01 00)";
        return false;
    }
    const std::size_t nCount = GetU16(ico.data() + 4);
    if (nCount == 0) {
        strError = "it holds no image";
        return false;
    }
    if (kDirectorySize + kIcoEntrySize * nCount > ico.size()) {
        strError =
            "its directory of " + std::to_string(nCount) + " images runs past the end of the file";
        return false;
    }
    for (std::size_t i = 0; i < nCount; ++i) {
        const unsigned char* p = ico.data() + kDirectorySize + kIcoEntrySize * i;
        const std::uint64_t nSize = GetU32(p + 8);
        const std::uint64_t nOffset = GetU32(p + 12);
        // Both fields are 32 bits wide and added as 64, so a huge offset cannot wrap back into the
        // file.
        if (nSize == 0 || nOffset + nSize > ico.size()) {
            strError = "its image " + std::to_string(i + 1) + " (" + std::to_string(nSize) +
                       " bytes at offset " + std::to_string(nOffset) +
                       ") is empty or lies outside the file";
            return false;
        }
        IconImage image;
        image.nWidth = p[0];
        image.nHeight = p[1];
        image.nColorCount = p[2];
        image.nPlanes = GetU16(p + 4);
        image.nBitCount = GetU16(p + 6);
        image.data.assign(ico.begin() + static_cast<std::ptrdiff_t>(nOffset),
                          ico.begin() + static_cast<std::ptrdiff_t>(nOffset + nSize));
        FillMissingDepth(image);
        images.push_back(std::move(image));
    }
    return true;
}

// ids[i] belongs to images[i], so ids must be at least as long as images. Each entry records
// data.size(), so call this while the images still hold their data.
std::vector<unsigned char> BuildIconGroup(const std::vector<IconImage>& images,
                                          const std::vector<std::uint16_t>& ids) {
    std::vector<unsigned char> out;
    PutU16(out, 0);
    PutU16(out, 1);
    PutU16(out, static_cast<std::uint32_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        out.push_back(image.nWidth);
        out.push_back(image.nHeight);
        out.push_back(image.nColorCount);
        out.push_back(0);
        PutU16(out, image.nPlanes);
        PutU16(out, image.nBitCount);
        PutU32(out, static_cast<std::uint32_t>(image.data.size()));
        PutU16(out, ids[i]);
    }
    return out;
}

bool ReadIconGroupIds(const unsigned char* pData, std::size_t nSize,
                      std::vector<std::uint16_t>& ids) {
    ids.clear();
    if (nSize < kDirectorySize)
        return false;
    const std::size_t nCount = GetU16(pData + 4);
    if (kDirectorySize + kGroupEntrySize * nCount > nSize)
        return false;
    for (std::size_t i = 0; i < nCount; ++i)
        ids.push_back(GetU16(pData + kDirectorySize + kGroupEntrySize * i + 12));
    return true;
}

} // namespace vpack
