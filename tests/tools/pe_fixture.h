// Small Windows programs made by hand for the packing tool's tests, and an independent reader
// of what the tool writes into them: the PE/COFF fields and the resource tree, walked here by
// the documented layout with none of the tool's code.
#pragma once

#include "testsupport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace petest {

using testsupport::Bytes;

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtDialog = 5;
constexpr std::uint16_t kRtRcData = 10;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;

// One resource; a type or name given as text is a named one, else the number is its id.
struct Res {
    std::string strType; // "" for an integer type
    std::uint16_t nType = 0;
    std::string strName; // "" for an integer id
    std::uint16_t nId = 0;
    std::uint16_t nLanguage = 0;
    Bytes data;
};

struct StubShape {
    std::uint16_t nMachine = 0x014C;         // i386
    std::uint16_t nMagic = 0x010B;           // PE32
    std::uint16_t nSubsystem = 2;            // Windows GUI
    std::uint16_t nCharacteristics = 0x0102; // executable, 32-bit
    std::uint32_t nTextVirtualSize = 1;      // .text's size in memory: a large one, a large image
    bool bResourceSection = true;
    bool bRelocAfterResources = false;  // a .reloc section after .rsrc
    std::uint32_t nCertificateSize = 0; // a certificate table appended, as signing does
    Bytes overlay;                      // bytes after the last section
    std::vector<Res> resources;
};

// The resources of a launcher stub: dialog 102 (U.S. English), manifest 1, version information
// 1 (VersionResource()), the icon group 128 with its two images 1 and 2, the default IMG 129,
// and an RCDATA resource named CONFIG.
std::vector<Res> StubResources();

// A PE32 program: DOS header, PE header, .text, .rsrc with the resources (unless left out),
// and .reloc when asked for. FileAlignment 0x200, SectionAlignment 0x1000, CheckSum 0.
Bytes MakeStub(const StubShape& shape);

// A VS_VERSIONINFO with the fixed part (file and product version 0.1.0.0) and the string table
// 040904b0 holding these pairs.
Bytes VersionResource(const std::vector<std::pair<std::string, std::string>>& strings);

// An .ico file of these images (width, height, bit count, data).
struct IcoImage {
    std::uint8_t nWidth = 0;
    std::uint8_t nHeight = 0;
    std::uint16_t nBitCount = 0;
    Bytes data;
};
Bytes MakeIco(const std::vector<IcoImage>& images);

// Reading back.
struct Listed {
    std::string strType; // the name, or "#N" for an integer type
    std::string strName; // the name, or "#N"
    std::uint16_t nLanguage = 0;
    std::uint32_t nDataRva = 0;
    Bytes data;
};

struct SectionHeader {
    std::string strName;
    std::uint32_t nVirtualSize = 0;
    std::uint32_t nVirtualAddress = 0;
    std::uint32_t nRawSize = 0;
    std::uint32_t nRawOffset = 0;
    std::uint32_t nCharacteristics = 0;
};

struct Headers {
    std::size_t nOptional = 0; // file offset of the optional header
    std::uint32_t nSizeOfInitializedData = 0;
    std::uint32_t nSectionAlignment = 0;
    std::uint32_t nFileAlignment = 0;
    std::uint32_t nSizeOfImage = 0;
    std::uint32_t nCheckSum = 0;
    std::uint32_t nResourceRva = 0;
    std::uint32_t nResourceSize = 0;
    std::vector<SectionHeader> sections;
};

Headers ReadHeaders(const Bytes& pe);

// Every resource in the order of the tree; a test failure for a table out of Windows' order
// (names ascending, then ids ascending) or anything outside the section.
std::vector<Listed> ListResources(const Bytes& pe);

// The one resource of that type and name ("#N" for ids), or "missing".
Bytes FindResource(const Bytes& pe, const std::string& strType, const std::string& strName);

// The strings of the string tables of a VS_VERSIONINFO (ASCII text), walked here by its layout.
std::map<std::string, std::string> VersionStrings(const Bytes& version);

// The nIndex-th 32-bit field of its fixed part, which starts at offset 40: after the root's
// 6 bytes of header and its key "VS_VERSION_INFO" with the NUL (2: dwFileVersionMS, 3: LS,
// 4: dwProductVersionMS, 5: LS).
std::uint32_t FixedField(const Bytes& version, std::size_t nIndex);

// The PE CheckSum, summed here in one pass of 64-bit sums folded once at the end.
std::uint32_t Checksum(const Bytes& pe);

// "#N".
std::string Id(unsigned n);

} // namespace petest
