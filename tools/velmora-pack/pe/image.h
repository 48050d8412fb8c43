// The headers and sections of a Windows program file (PE/COFF), read from its bytes, and the
// rewriting of its last section with everything in the headers that depends on it. Written
// from the documented PE/COFF layout; only what the launcher stub needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vpack::pe {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint16_t kFileExecutable = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint32_t kSectionInitializedData = 0x00000040;

constexpr std::size_t kDirectoryResources = 2;
constexpr std::size_t kDirectoryCertificates = 4;

// Offsets in the PE32 optional header.
constexpr std::size_t kOptSizeOfInitializedData = 8;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptFileAlignment = 36;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptCheckSum = 64;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptDirectoryCount = 92;
constexpr std::size_t kOptDirectories = 96;

constexpr std::size_t kSectionHeaderSize = 40;

struct Section {
    std::string strName;
    std::uint32_t nVirtualSize = 0;
    std::uint32_t nVirtualAddress = 0;
    std::uint32_t nRawSize = 0;
    std::uint32_t nRawOffset = 0;
    std::uint32_t nCharacteristics = 0;
};

struct DataDirectory {
    std::uint32_t nAddress = 0; // an RVA; for the certificates, a file offset
    std::uint32_t nSize = 0;
};

struct Image {
    std::size_t nCoffOffset = 0;     // the COFF file header, right after "PE\0\0"
    std::size_t nOptionalOffset = 0; // the optional header
    std::size_t nSectionTableOffset = 0;
    std::uint16_t nMachine = 0;
    std::uint16_t nCharacteristics = 0;
    std::uint32_t nSymbolTableOffset = 0;
    std::uint16_t nMagic = 0;
    std::uint16_t nSubsystem = 0;
    std::uint32_t nSectionAlignment = 0;
    std::uint32_t nFileAlignment = 0;
    std::uint32_t nCheckSum = 0;
    std::uint32_t nSizeOfImage = 0; // the bytes Windows maps for it
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    DataDirectory Directory(std::size_t nIndex) const {
        return nIndex < directories.size() ? directories[nIndex] : DataDirectory();
    }
};

// "0x1A2B", for the messages.
std::string Hex(std::uint64_t n);

// What a file is by its head, as Windows' loader tells: a Windows program starts with "MZ" and
// holds "PE\0\0" where its DOS header points, sound or not beyond that; a file that starts with
// "MZ" but holds no such signature is a DOS program, or a damaged or truncated Windows one.
enum class ProgramKind { NotMz, DosProgram, WindowsProgram };

// Reads n bytes at nOffset of the file into p; false when the file does not hold them all.
using ReadAt = std::function<bool(std::uint64_t nOffset, unsigned char* p, std::size_t n)>;

// The one reading of that head, for a file in memory or one read piece by piece (only the DOS
// header and the four bytes of the signature are read).
ProgramKind KindOfProgram(const ReadAt& readAt);
ProgramKind KindOfProgram(const unsigned char* pFile, std::size_t nSize);

// Reads the headers and the section table of a PE32 or PE32+ file. False with a reason when
// they, or any section's raw data, lie outside the bytes (a truncated file), or when the
// alignments are not powers of two.
bool ReadImage(const unsigned char* pFile, std::size_t nSize, Image& image, std::string& strError);

// The section whose virtual range holds nRva, or null.
const Section* FindSection(const Image& image, std::uint32_t nRva);

// The file offset of the nSize bytes at nRva, when they all lie in one section's raw data.
bool MapRva(const Image& image, std::uint32_t nRva, std::uint32_t nSize, std::uint64_t& nOffset);

// The file offset just past the raw data of every section (the headers when there is none).
std::uint64_t EndOfSections(const Image& image, std::size_t nSizeOfHeaders);

// A file as pieces, in order: bytes that lie elsewhere, or nSize zero bytes when pData is null.
struct FilePiece {
    const unsigned char* pData = nullptr;
    std::uint64_t nSize = 0;
};

// The CheckSum of the file the pieces make, whose CheckSum field holds zero: its 16-bit
// little-endian words added with the carries folded back in, plus the file's length.
std::uint32_t ComputeChecksum(const std::vector<FilePiece>& pieces);

// The file's bytes before its last section, whose old raw data must end the file, with the
// headers that follow a new content of that section nContentSize bytes long: the section's raw
// size (a multiple of FileAlignment) and virtual size, SizeOfImage (a multiple of
// SectionAlignment), SizeOfInitializedData, and the data directory nDirectory (pointed at the
// section's start, nContentSize long). The CheckSum field is zero, for ComputeChecksum.
void HeadBeforeLastSection(const std::vector<unsigned char>& file, const Image& image,
                           std::size_t nDirectory, std::uint64_t nContentSize,
                           std::vector<unsigned char>& head);

// The raw size of a last section of that content: its zero padding follows it.
std::uint64_t RawSizeOf(const Image& image, std::uint64_t nContentSize);

} // namespace vpack::pe
