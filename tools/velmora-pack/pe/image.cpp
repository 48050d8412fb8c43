/*
 * Reads the headers of a PE file into an Image and prepares the changed head of a file whose last
 * section gets new content. ReadImage classifies the file with KindOfProgram, finds the header
 * offsets, then fills the Image through ReadOptionalHeader and ReadSections; FindSection, MapRva
 * and EndOfSections work on that result. For writing, HeadBeforeLastSection patches a copy of the
 * head and leaves the checksum field zero, ComputeChecksum sums the finished pieces, and the
 * caller stores the sum.
 */
#include "pe/image.h"

#include "le_bytes.h"

#include <algorithm>
#include <cstring>

namespace vpack::pe {
namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kMaxDirectories = 16;

// Clearing the lowest set bit leaves 0 just for a single-bit number: 0x1000 & 0x0FFF is 0. Zero
// itself would pass that test, so it is excluded first.
bool IsPowerOfTwo(std::uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// A name of exactly 8 characters has no terminating zero, so the scan stops at 8 as well.
std::string SectionName(const unsigned char* p) {
    std::size_t n = 0;
    while (n < 8 && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool ReadSections(const unsigned char* pFile, std::size_t nSize, std::size_t nCount, Image& image,
                  std::string& strError) {
    if (image.nSectionTableOffset + nCount * kSectionHeaderSize > nSize) {
        strError = "its section table runs past the end of the file: the file is truncated";
        return false;
    }
    for (std::size_t i = 0; i < nCount; ++i) {
        const unsigned char* p = pFile + image.nSectionTableOffset + i * kSectionHeaderSize;
        Section section;
        section.strName = SectionName(p);
        section.nVirtualSize = GetU32(p + 8);
        section.nVirtualAddress = GetU32(p + 12);
        section.nRawSize = GetU32(p + 16);
        section.nRawOffset = GetU32(p + 20);
        section.nCharacteristics = GetU32(p + 36);
        // A section without raw data, such as uninitialized data, takes no room in the file, so
        // its offset is not checked. Later code relies on this check when it subtracts section
        // ends from the file size.
        if (section.nRawSize != 0 && std::uint64_t(section.nRawOffset) + section.nRawSize > nSize) {
            strError = "its section " + section.strName + " runs past the end of the file (" +
                       std::to_string(std::uint64_t(section.nRawOffset) + section.nRawSize) +
                       " of " + std::to_string(nSize) + " bytes): the file is truncated";
            return false;
        }
        image.sections.push_back(section);
    }
    return true;
}

bool ReadOptionalHeader(const unsigned char* pFile, std::size_t nSize, std::size_t nOptionalSize,
                        Image& image, std::string& strError) {
    const std::size_t nOpt = image.nOptionalOffset;
    if (nOptionalSize < 2 || nOpt + nOptionalSize > nSize) {
        strError = "its optional header runs past the end of the file: the file is truncated";
        return false;
    }
    image.nMagic = GetU16(pFile + nOpt);
    // For another magic the alignments stay 0 and the directories empty, though ReadImage still
    // reads the sections. Check nMagic before using those fields.
    if (image.nMagic != kMagicPe32)
        return true; // the caller names what it is; the fields below are PE32's
    // 96 bytes cover each fixed field read below; the directories start right after them.
    if (nOptionalSize < kOptDirectories) {
        strError = "its optional header is " + std::to_string(nOptionalSize) +
                   " bytes long, too short for a PE32 header";
        return false;
    }
    image.nSectionAlignment = GetU32(pFile + nOpt + kOptSectionAlignment);
    image.nFileAlignment = GetU32(pFile + nOpt + kOptFileAlignment);
    image.nCheckSum = GetU32(pFile + nOpt + kOptCheckSum);
    image.nSizeOfImage = GetU32(pFile + nOpt + kOptSizeOfImage);
    image.nSubsystem = GetU16(pFile + nOpt + kOptSubsystem);
    if (!IsPowerOfTwo(image.nFileAlignment) || !IsPowerOfTwo(image.nSectionAlignment)) {
        strError = "its alignments (file " + Hex(image.nFileAlignment) + ", sections " +
                   Hex(image.nSectionAlignment) + ") are not powers of two";
        return false;
    }
    std::size_t nCount =
        std::min<std::size_t>(GetU32(pFile + nOpt + kOptDirectoryCount), kMaxDirectories);
    // The count in the header may claim more than the header has room for. A 224-byte header holds
    // (224 - 96) / 8 = 16 entries, one of 104 bytes a single one.
    nCount = std::min(nCount, (nOptionalSize - kOptDirectories) / 8);
    for (std::size_t i = 0; i < nCount; ++i) {
        const unsigned char* p = pFile + nOpt + kOptDirectories + 8 * i;
        image.directories.push_back({GetU32(p), GetU32(p + 4)});
    }
    return true;
}

} // namespace

std::string Hex(std::uint64_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    // The loop runs at least once, so 0 gives "0x0". Digits come out lowest first and are
    // therefore inserted at the front.
    do {
        s.insert(s.begin(), kDigits[n & 15]);
        n >>= 4;
    } while (n != 0);
    return "0x" + s;
}

ProgramKind KindOfProgram(const ReadAt& readAt) {
    unsigned char dos[kDosHeaderSize] = {};
    // The two letters are read on their own first, so that a file shorter than a DOS header that
    // starts with MZ counts as DosProgram rather than NotMz.
    if (!readAt(0, dos, 2) || dos[0] != 'M' || dos[1] != 'Z')
        return ProgramKind::NotMz;
    unsigned char signature[4] = {};
    if (!readAt(0, dos, sizeof dos) || !readAt(GetU32(dos + kPeOffsetField), signature, 4) ||
        std::memcmp(signature, "PE\0\0", 4) != 0)
        return ProgramKind::DosProgram;
    return ProgramKind::WindowsProgram;
}

ProgramKind KindOfProgram(const unsigned char* pFile, std::size_t nSize) {
    return KindOfProgram([pFile, nSize](std::uint64_t nOffset, unsigned char* p, std::size_t n) {
        // Compared by subtraction, since nOffset + n could wrap.
        if (nOffset > nSize || n > nSize - nOffset)
            return false;
        std::memcpy(p, pFile + nOffset, n);
        return true;
    });
}

bool ReadImage(const unsigned char* pFile, std::size_t nSize, Image& image, std::string& strError) {
    image = Image();
    const ProgramKind kind = KindOfProgram(pFile, nSize);
    if (kind == ProgramKind::NotMz) {
        strError = "it does not start with MZ";
        return false;
    }
    // KindOfProgram answers DosProgram for a truncated file too. The two length checks come before
    // that answer is used, so truncation is reported as such, and they also guard the reads that
    // follow.
    if (nSize < kDosHeaderSize) {
        strError = "it ends inside its DOS header: the file is truncated";
        return false;
    }
    const std::uint64_t nPe = GetU32(pFile + kPeOffsetField);
    if (nPe + 4 + kCoffHeaderSize > nSize) {
        strError = "its PE header at " + Hex(nPe) +
                   " lies past the end of the file: the file is truncated";
        return false;
    }
    if (kind != ProgramKind::WindowsProgram) {
        strError = "it is a DOS program: no PE header at " + Hex(nPe);
        return false;
    }
    image.nCoffOffset = static_cast<std::size_t>(nPe + 4);
    const unsigned char* pCoff = pFile + image.nCoffOffset;
    image.nMachine = GetU16(pCoff);
    const std::size_t nSections = GetU16(pCoff + 2);
    image.nSymbolTableOffset = GetU32(pCoff + 8);
    const std::size_t nOptionalSize = GetU16(pCoff + 16);
    image.nCharacteristics = GetU16(pCoff + 18);
    image.nOptionalOffset = image.nCoffOffset + kCoffHeaderSize;
    // The section table starts where the optional header ends by its stated size, which need not
    // be the usual one.
    image.nSectionTableOffset = image.nOptionalOffset + nOptionalSize;
    return ReadOptionalHeader(pFile, nSize, nOptionalSize, image, strError) &&
           ReadSections(pFile, nSize, nSections, image, strError);
}

const Section* FindSection(const Image& image, std::uint32_t nRva) {
    for (const Section& section : image.sections) {
        // Either size can be the larger: raw data is padded to the file alignment, while
        // uninitialized data exists in memory alone. The pointer returned points into
        // image.sections and lasts as long as that vector is left unchanged.
        const std::uint32_t nSpan = std::max(section.nVirtualSize, section.nRawSize);
        if (nRva >= section.nVirtualAddress &&
            std::uint64_t(nRva) < std::uint64_t(section.nVirtualAddress) + nSpan)
            return &section;
    }
    return nullptr;
}

bool MapRva(const Image& image, std::uint32_t nRva, std::uint32_t nSize, std::uint64_t& nOffset) {
    const Section* pSection = FindSection(image, nRva);
    if (!pSection)
        return false;
    const std::uint64_t nInSection = nRva - pSection->nVirtualAddress;
    // Measured against the raw size only, as the zero-filled tail of a section has no bytes in the
    // file. With a section at RVA 0x5000, raw offset 0x2000 and raw size 0x400, 0x10 bytes at RVA
    // 0x5010 map to 0x2010.
    if (nInSection + nSize > pSection->nRawSize)
        return false;
    nOffset = pSection->nRawOffset + nInSection;
    return true;
}

std::uint64_t EndOfSections(const Image& image, std::size_t nSizeOfHeaders) {
    std::uint64_t nEnd = nSizeOfHeaders;
    // Takes the maximum because the table's order need not be the order of the raw data in the
    // file.
    for (const Section& section : image.sections)
        if (section.nRawSize != 0)
            nEnd = std::max(nEnd, std::uint64_t(section.nRawOffset) + section.nRawSize);
    return nEnd;
}

std::uint32_t ComputeChecksum(const std::vector<FilePiece>& pieces) {
    std::uint64_t nSum = 0;
    std::uint64_t nLength = 0;
    for (const FilePiece& piece : pieces) {
        // A null piece adds nothing to the sum, but its size still counts below and so decides
        // whether the next piece starts on an odd offset.
        if (piece.pData) {
            std::uint64_t i = 0;
            // A piece that starts on an odd offset gives its first byte to the high half.
            if (nLength % 2 == 1 && piece.nSize > 0)
                nSum += std::uint64_t(piece.pData[i++]) << 8;
            for (; i + 1 < piece.nSize; i += 2)
                nSum += piece.pData[i] | std::uint32_t(piece.pData[i + 1]) << 8;
            // A leftover byte is the low half of a word whose high half comes from the next piece.
            // Pieces 01 02 03 and 04 give 0x0201 + 0x03 + 0x0400 = 0x0604, and with the length
            // 0x0608, the same as in one piece.
            if (i < piece.nSize)
                nSum += piece.pData[i];
        }
        nLength += piece.nSize;
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (nSum >> 16)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    return static_cast<std::uint32_t>(nSum + nLength);
}

std::uint64_t RawSizeOf(const Image& image, std::uint64_t nContentSize) {
    return AlignUp(nContentSize, image.nFileAlignment);
}

// Needs an Image read from this same file, with at least one section and an entry nDirectory in
// its directories. The last entry of the section table must also be the last section in memory and
// in the file. nContentSize and its padded size are stored in 32-bit fields.
void HeadBeforeLastSection(const std::vector<unsigned char>& file, const Image& image,
                           std::size_t nDirectory, std::uint64_t nContentSize,
                           std::vector<unsigned char>& head) {
    const Section& section = image.sections.back();
    const std::size_t nLast = image.sections.size() - 1;
    const std::uint32_t nRawSize = static_cast<std::uint32_t>(RawSizeOf(image, nContentSize));
    const std::uint32_t nVirtualSize = static_cast<std::uint32_t>(nContentSize);
    head.assign(file.begin(), file.begin() + section.nRawOffset);

    unsigned char* pHeader = head.data() + image.nSectionTableOffset + nLast * kSectionHeaderSize;
    SetU32(pHeader + 8, nVirtualSize);
    SetU32(pHeader + 16, nRawSize);

    unsigned char* pOpt = head.data() + image.nOptionalOffset;
    // With a section at 0x9000, content of 0x1234 bytes and a section alignment of 0x1000, the end
    // 0xA234 becomes 0xB000.
    SetU32(pOpt + kOptSizeOfImage,
           static_cast<std::uint32_t>(AlignUp(std::uint64_t(section.nVirtualAddress) + nVirtualSize,
                                              image.nSectionAlignment)));
    if (section.nCharacteristics & kSectionInitializedData) {
        // The linker's sum stays the sum: only this section's share changes.
        const std::uint32_t nOld = GetU32(pOpt + kOptSizeOfInitializedData);
        // An old sum of 0x3000 with 0x800 from this section and 0x1200 now gives 0x2800 + 0x1200 =
        // 0x3A00. A sum smaller than the section's own share counts the others as 0 instead of
        // wrapping.
        const std::uint32_t nOthers = nOld >= section.nRawSize ? nOld - section.nRawSize : 0;
        SetU32(pOpt + kOptSizeOfInitializedData, nOthers + nRawSize);
    }
    unsigned char* pDirectory = pOpt + kOptDirectories + 8 * nDirectory;
    SetU32(pDirectory, section.nVirtualAddress);
    SetU32(pDirectory + 4, nVirtualSize);
    SetU32(pOpt + kOptCheckSum, 0);
}

} // namespace vpack::pe
