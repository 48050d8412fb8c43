/*
 * Builds small PE32 programs, version resources and .ico files byte by byte, and reads PE files
 * back to check their headers and resource tree. MakeStub appends sections in file order and has
 * ResourceSection serialize the resources for an address fixed beforehand, since data entries hold
 * image addresses. On the way back ReadHeaders finds the sections, ListResources walks the tree in
 * the section the resource directory points at, and FindResource picks from that list. Numbers are
 * little-endian, and the readers index without bounds checks, so they need whole files. Tree and
 * version faults become googletest failures, so call those readers from a running test.
 */
#include "pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace petest {
namespace {

// Overwrites two bytes in place, so b must already reach at + 1. Bits above the low 16 are
// dropped: 0x12345 is stored as 45 23.
void Put16(Bytes& b, std::size_t at, std::uint32_t n) {
    b[at] = static_cast<unsigned char>(n);
    b[at + 1] = static_cast<unsigned char>(n >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(n >> (8 * i));
}

std::uint32_t Get16(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8;
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void Append16(Bytes& b, std::uint32_t n) {
    b.push_back(static_cast<unsigned char>(n));
    b.push_back(static_cast<unsigned char>(n >> 8));
}

void Append32(Bytes& b, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Widens each byte to one UTF-16 unit with a zero high byte, so only ASCII text comes out as the
// same characters. The cast to unsigned char keeps a byte above 0x7F from being sign-extended. A
// NUL unit ends the text: "ab" becomes 61 00 62 00 00 00.
void AppendText(Bytes& b, const std::string& s) {
    for (char c : s)
        Append16(b, static_cast<unsigned char>(c));
    Append16(b, 0);
}

// Pads relative to the start of this buffer. That matches the final layout only if the buffer
// itself is later placed at a multiple of 4.
void Pad4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}

// A version node: length, value length, type, key, padding, value, children.
Bytes VersionNode(const std::string& key, std::uint16_t nType, const Bytes& value,
                  std::uint16_t nValueLength, const std::vector<Bytes>& children) {
    // Six bytes are held back for the three header fields, because the length is known only once
    // the value and children are in.
    Bytes b(6, 0);
    AppendText(b, key);
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        // Children were built with offsets counted from their own start, so each must begin at a
        // multiple of 4 here or its inner padding would be wrong. The padding comes before a child
        // and is counted in the parent's length, not in that of the child before it.
        Pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    Put16(b, 0, static_cast<std::uint32_t>(b.size()));
    // The caller chooses the unit of this count: UTF-16 units with the NUL for text nodes (type
    // 1), bytes for binary ones. WalkVersion tells them apart by the type.
    Put16(b, 2, nValueLength);
    Put16(b, 4, nType);
    return b;
}

// Keys of a table in Windows' order: names first, by their characters, then ids.
using Key = std::tuple<int, std::string, std::uint16_t>;
// The leading 0 or 1 makes tuple comparison put names before ids. With the stub's resources "IMG"
// comes first, then the ids 3, 5, 10, 14, 16 and 24.
Key TypeKey(const Res& r) {
    return r.strType.empty() ? Key{1, "", r.nType} : Key{0, r.strType, 0};
}
Key NameKey(const Res& r) {
    return r.strName.empty() ? Key{1, "", r.nId} : Key{0, r.strName, 0};
}

// The resource section for the RVA: tables, data entries, names, data, each part 4-aligned.
Bytes ResourceSection(const std::vector<Res>& resources, std::uint32_t nRva) {
    // The nested maps put the resources into tree order whatever their order in the vector. Two
    // with the same type, name and language share a slot and the later one wins. The pointers
    // refer into resources, which must stay unchanged until the data is copied.
    std::map<Key, std::map<Key, std::map<std::uint16_t, const Res*>>> tree;
    for (const Res& r : resources)
        tree[TypeKey(r)][NameKey(r)][r.nLanguage] = &r;
    // A table takes 16 bytes of header and 8 per entry. One resource alone needs three tables of
    // 24 bytes, 72 in all, and one data entry of 16, so names start at offset 88. The sizes are
    // summed first because tables hold offsets of parts that come later.
    std::size_t nTables = 16 + 8 * tree.size();
    std::size_t nLeaves = 0;
    for (const auto& [type, names] : tree) {
        nTables += 16 + 8 * names.size();
        for (const auto& [name, languages] : names) {
            nTables += 16 + 8 * languages.size();
            nLeaves += languages.size();
        }
    }
    Bytes b(nTables + 16 * nLeaves, 0);
    std::map<std::string, std::uint32_t> strings;
    // Gives the first field of a table entry: an id as it is, or the offset of a name with the top
    // bit set. A name is stored as a 16-bit count and its characters, without a NUL, and a
    // repeated name reuses the first copy. The call can grow b, so offsets are kept here and not
    // pointers.
    auto nameField = [&](const Key& key) -> std::uint32_t {
        if (std::get<0>(key) == 1)
            return std::get<2>(key);
        const std::string& s = std::get<1>(key);
        if (!strings.count(s)) {
            strings[s] = static_cast<std::uint32_t>(b.size());
            Append16(b, static_cast<std::uint32_t>(s.size()));
            for (char c : s)
                Append16(b, static_cast<unsigned char>(c));
        }
        return 0x80000000u | strings[s];
    };
    // Fills the two entry counts of a table; the other header fields stay zero from the buffer's
    // creation. A reader needs the split to know where names end and ids begin.
    auto header = [&](std::size_t at, std::size_t nNamed, std::size_t nIds) {
        Put16(b, at + 12, static_cast<std::uint32_t>(nNamed));
        Put16(b, at + 14, static_cast<std::uint32_t>(nIds));
    };
    // nNext is the offset for the next table and nLeaf that for the next data entry. Both advance
    // during the walk by the same sizes that were summed above, so a change to the layout must be
    // made in both places.
    std::size_t nNext = 16 + 8 * tree.size();
    std::size_t nLeaf = nTables;
    std::vector<std::pair<std::size_t, const Res*>> data;
    std::size_t nType = 0;
    std::size_t nNamedTypes = 0;
    for (const auto& [type, names] : tree) {
        nNamedTypes += std::get<0>(type) == 0;
        const std::size_t nTypeTable = nNext;
        nNext += 16 + 8 * names.size();
        Put32(b, 16 + 8 * nType, nameField(type));
        // The top bit marks the target as another table. The language entries below leave it
        // clear, which marks their target as a data entry.
        Put32(b, 16 + 8 * nType + 4, 0x80000000u | static_cast<std::uint32_t>(nTypeTable));
        ++nType;
        std::size_t nName = 0;
        std::size_t nNamed = 0;
        for (const auto& [name, languages] : names) {
            nNamed += std::get<0>(name) == 0;
            const std::size_t nNameTable = nNext;
            nNext += 16 + 8 * languages.size();
            Put32(b, nTypeTable + 16 + 8 * nName, nameField(name));
            Put32(b, nTypeTable + 16 + 8 * nName + 4,
                  0x80000000u | static_cast<std::uint32_t>(nNameTable));
            ++nName;
            std::size_t nLanguage = 0;
            for (const auto& [language, pRes] : languages) {
                Put32(b, nNameTable + 16 + 8 * nLanguage, language);
                Put32(b, nNameTable + 16 + 8 * nLanguage + 4, static_cast<std::uint32_t>(nLeaf));
                ++nLanguage;
                // The data is written after the walk, because names are still being appended to b
                // until then.
                data.push_back({nLeaf, pRes});
                nLeaf += 16;
            }
            header(nNameTable, 0, languages.size());
        }
        header(nTypeTable, nNamed, names.size() - nNamed);
    }
    header(0, nNamedTypes, tree.size() - nNamedTypes);
    for (const auto& [nEntry, pRes] : data) {
        Pad4(b);
        // A data entry holds an address in the image, not an offset in the section, hence nRva.
        // The size must be taken after Pad4, or the address would point at the padding.
        Put32(b, nEntry, nRva + static_cast<std::uint32_t>(b.size()));
        Put32(b, nEntry + 4, static_cast<std::uint32_t>(pRes->data.size()));
        b.insert(b.end(), pRes->data.begin(), pRes->data.end());
    }
    return b;
}

// Rounds up to a multiple of a: 1 becomes 0x1000 for a = 0x1000, 0x1000 stays, and 0 stays 0. The
// sum n + a - 1 must fit in 32 bits.
std::uint32_t AlignUp(std::uint32_t n, std::uint32_t a) {
    return (n + a - 1) / a * a;
}

// Fills one 40-byte section header that is already zeroed. The name may have up to 8 characters,
// since the virtual size begins right after them.
void PutSection(Bytes& b, std::size_t at, const char* pszName, std::uint32_t nVirtualSize,
                std::uint32_t nRva, std::uint32_t nRawSize, std::uint32_t nRaw,
                std::uint32_t nFlags) {
    for (std::size_t i = 0; pszName[i]; ++i)
        b[at + i] = static_cast<unsigned char>(pszName[i]);
    Put32(b, at + 8, nVirtualSize);
    Put32(b, at + 12, nRva);
    Put32(b, at + 16, nRawSize);
    Put32(b, at + 20, nRaw);
    Put32(b, at + 36, nFlags);
}

// Returns the text of an entry for lookups and sets key for the order check. A name is read by its
// count, with the low byte of each unit kept.
std::string KeyText(const Bytes& pe, std::size_t nBase, std::uint32_t nField, Key& key) {
    if (!(nField & 0x80000000u)) {
        key = Key{1, "", static_cast<std::uint16_t>(nField)};
        return Id(nField);
    }
    const std::size_t at = nBase + (nField & 0x7FFFFFFFu);
    std::string s;
    for (std::uint32_t i = 0; i < Get16(pe, at); ++i)
        s += static_cast<char>(Get16(pe, at + 2 + 2 * i));
    key = Key{0, s, 0};
    return s;
}

} // namespace

std::string Id(unsigned n) {
    return "#" + std::to_string(n);
}

Bytes VersionResource(const std::vector<std::pair<std::string, std::string>>& strings) {
    Bytes fixed;
    // Thirteen 32-bit fields make the 52 bytes given as the root's value length below. FixedField
    // counts them from 0, so the version numbers are at indexes 2 to 5.
    for (std::uint32_t n : {0xFEEF04BDu, 0x00010000u, 0x00000001u, 0u, 0x00000001u, 0u, 0x3Fu, 0u,
                            0x00040004u, 1u, 0u, 0u, 0u})
        Append32(fixed, n);
    std::vector<Bytes> entries;
    for (const auto& [key, value] : strings) {
        Bytes text;
        AppendText(text, value);
        entries.push_back(
            VersionNode(key, 1, text, static_cast<std::uint16_t>(value.size() + 1), {}));
    }
    // Nodes are built from the inside out, because a parent's length covers its children. The
    // strings end up at depth 3, where WalkVersion looks for them.
    Bytes table = VersionNode("040904b0", 1, {}, 0, entries);
    Bytes info = VersionNode("StringFileInfo", 1, {}, 0, {table});
    // A binary value, so its length 4 is in bytes. It holds 0409 and 04B0 in little-endian order,
    // the same pair as the key of the string table.
    Bytes translation = VersionNode("Translation", 0, {0x09, 0x04, 0xB0, 0x04}, 4, {});
    Bytes vars = VersionNode("VarFileInfo", 1, {}, 0, {translation});
    return VersionNode("VS_VERSION_INFO", 0, fixed, 52, {info, vars});
}

std::vector<Res> StubResources() {
    const Bytes dialog = {0x01, 0x00, 0xFF, 0xFF, 'd', 'l', 'g', 0x00};
    const Bytes manifest = testsupport::Bytes(
        {'<', '?', 'x', 'm', 'l', '?', '>', '<', 'a', 's', 's', 'e', 'm', 'b', 'l', 'y', '/', '>'});
    // The group starts with a 6-byte header whose last field is the image count, 2. The 14-byte
    // entries end in the id of the RT_ICON resource and carry the size 5, which is the length of
    // the two images below.
    Bytes group = {0, 0, 1, 0, 2, 0};
    for (std::uint16_t n : {1, 2}) {
        const Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0, 5, 0, 0, 0, static_cast<unsigned char>(n),
                             0};
        group.insert(group.end(), entry.begin(), entry.end());
    }
    return {
        {"", kRtDialog, "", 102, 0x0409, dialog},
        {"", kRtManifest, "", 1, 0x0409, manifest},
        {"", kRtVersion, "", 1, 0x0409,
         VersionResource({{"CompanyName", "Velmora"},
                          {"FileDescription", "Velmora setup launcher"},
                          {"FileVersion", "0.1.0"},
                          {"ProductName", "Velmora setup"},
                          {"ProductVersion", "0.1.0"},
                          {"LegalCopyright", "(c) Velmora"},
                          {"OriginalFilename", "velmora-setup.exe"},
                          {"InternalName", "velmora-setup"}})},
        {"", kRtGroupIcon, "", 128, 0, group},
        {"", kRtIcon, "", 1, 0, {'o', 'l', 'd', '1', '!'}},
        {"", kRtIcon, "", 2, 0, {'o', 'l', 'd', '2', '!'}},
        {"IMG", 0, "", 129, 0, {0xFF, 0xD8, 0xFF, 'o', 'l', 'd'}},
        {"", kRtRcData, "CONFIG", 0, 0, {'k', 'e', 'e', 'p'}},
    };
}

Bytes MakeStub(const StubShape& shape) {
    const std::uint32_t kFileAlign = 0x200;
    const std::uint32_t kSectionAlign = 0x1000;
    // The optional header starts at 0x40 + 24 = 0x58 and its 224 bytes are 96 of fields and 16
    // directories of 8. The section table is thus at 0x138, and even three headers of 40 bytes end
    // at 0x1B0, within the 0x200 bytes of headers.
    const std::size_t nOpt = 0x40 + 4 + 20;
    const std::size_t nSectionTable = nOpt + 224;
    const std::uint32_t nSections = 1 + shape.bResourceSection + shape.bRelocAfterResources;
    Bytes pe(0x200, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    Put32(pe, 0x3C, 0x40);
    pe[0x40] = 'P';
    pe[0x41] = 'E';
    Put16(pe, 0x44, shape.nMachine);
    Put16(pe, 0x46, nSections);
    Put16(pe, 0x44 + 16, 224);
    Put16(pe, 0x44 + 18, shape.nCharacteristics);
    Put16(pe, nOpt, shape.nMagic);
    Put32(pe, nOpt + 4, kFileAlign);     // SizeOfCode
    Put32(pe, nOpt + 16, 0x1000);        // AddressOfEntryPoint
    Put32(pe, nOpt + 20, 0x1000);        // BaseOfCode
    Put32(pe, nOpt + 28, 0x00400000);    // ImageBase
    Put32(pe, nOpt + 32, kSectionAlign); // SectionAlignment
    Put32(pe, nOpt + 36, kFileAlign);    // FileAlignment
    Put16(pe, nOpt + 40, 4);             // MajorOperatingSystemVersion
    Put16(pe, nOpt + 48, 4);             // MajorSubsystemVersion
    Put32(pe, nOpt + 60, 0x200);         // SizeOfHeaders
    Put16(pe, nOpt + 68, shape.nSubsystem);
    Put16(pe, nOpt + 70, 0x0140);     // DYNAMIC_BASE, NX_COMPAT
    Put32(pe, nOpt + 72, 0x00200000); // stack reserve
    Put32(pe, nOpt + 76, 0x1000);
    Put32(pe, nOpt + 80, 0x00100000);
    Put32(pe, nOpt + 84, 0x1000);
    Put32(pe, nOpt + 92, 16); // NumberOfRvaAndSizes

    Bytes text(kFileAlign, 0xCC);
    text[0] = 0xC3;
    // The file holds 0x200 bytes of .text whatever its virtual size, so a test can ask for an
    // image of gigabytes with a tiny file.
    PutSection(pe, nSectionTable, ".text", shape.nTextVirtualSize, 0x1000, kFileAlign, 0x200,
               0x60000020);
    pe.insert(pe.end(), text.begin(), text.end());
    // Sections follow one another in memory at the next free page: with the default virtual size
    // of 1, .rsrc lands at 0x2000.
    std::uint32_t nRva = 0x1000 + AlignUp(shape.nTextVirtualSize, kSectionAlign);
    std::uint32_t nInitialized = 0;
    std::size_t nHeader = nSectionTable + 40;
    if (shape.bResourceSection) {
        Bytes rsrc = ResourceSection(shape.resources, nRva);
        const std::uint32_t nSize = static_cast<std::uint32_t>(rsrc.size());
        const std::uint32_t nRaw = AlignUp(nSize, kFileAlign);
        // The header takes pe.size() as the file offset, so it must be written before the section
        // is appended. Virtual size and directory size are the unpadded length; the raw size is
        // the padded one.
        PutSection(pe, nHeader, ".rsrc", nSize, nRva, nRaw, static_cast<std::uint32_t>(pe.size()),
                   0x40000040);
        Put32(pe, nOpt + 96 + 8 * 2, nRva);
        Put32(pe, nOpt + 96 + 8 * 2 + 4, nSize);
        rsrc.resize(nRaw, 0);
        pe.insert(pe.end(), rsrc.begin(), rsrc.end());
        nRva += AlignUp(nSize, kSectionAlign);
        nInitialized += nRaw;
        nHeader += 40;
    }
    if (shape.bRelocAfterResources) {
        Bytes reloc(kFileAlign, 0);
        // One relocation block for page 0x1000 with a size of 8, just its own header, so it lists
        // no relocations.
        Put32(reloc, 0, 0x1000);
        Put32(reloc, 4, 8);
        PutSection(pe, nHeader, ".reloc", 8, nRva, kFileAlign,
                   static_cast<std::uint32_t>(pe.size()), 0x42000040);
        Put32(pe, nOpt + 96 + 8 * 5, nRva);
        Put32(pe, nOpt + 96 + 8 * 5 + 4, 8);
        pe.insert(pe.end(), reloc.begin(), reloc.end());
        nRva += kSectionAlign;
        nInitialized += kFileAlign;
    }
    // These totals depend on the sections present, so they are filled in last.
    Put32(pe, nOpt + 8, nInitialized);
    Put32(pe, nOpt + 56, nRva); // SizeOfImage
    if (shape.nCertificateSize != 0) {
        // Unlike the other directories, the certificate entry holds a file offset, so the current
        // end of the file is right here.
        Put32(pe, nOpt + 96 + 8 * 4, static_cast<std::uint32_t>(pe.size()));
        Put32(pe, nOpt + 96 + 8 * 4 + 4, shape.nCertificateSize);
        pe.resize(pe.size() + shape.nCertificateSize, 0x30);
    }
    pe.insert(pe.end(), shape.overlay.begin(), shape.overlay.end());
    return pe;
}

Bytes MakeIco(const std::vector<IcoImage>& images) {
    Bytes ico;
    Append16(ico, 0);
    Append16(ico, 1);
    Append16(ico, static_cast<std::uint32_t>(images.size()));
    // Image data starts after the 6-byte header and 16 bytes per image. With three images the
    // first is at 54, and if it has 1064 bytes the second is at 1118. The data loop must keep the
    // order of the directory loop.
    std::uint32_t nOffset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IcoImage& image : images) {
        ico.push_back(image.nWidth);
        ico.push_back(image.nHeight);
        ico.push_back(0);
        ico.push_back(0);
        Append16(ico, 1);
        Append16(ico, image.nBitCount);
        Append32(ico, static_cast<std::uint32_t>(image.data.size()));
        Append32(ico, nOffset);
        nOffset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const IcoImage& image : images)
        ico.insert(ico.end(), image.data.begin(), image.data.end());
    return ico;
}

Headers ReadHeaders(const Bytes& pe) {
    Headers h;
    const std::size_t nPe = Get32(pe, 0x3C);
    h.nOptional = nPe + 24;
    const std::size_t nSections = Get16(pe, nPe + 6);
    // The section table is found through the stored size of the optional header, not an assumed
    // 224.
    const std::size_t nTable = h.nOptional + Get16(pe, nPe + 20);
    h.nSizeOfInitializedData = Get32(pe, h.nOptional + 8);
    h.nSectionAlignment = Get32(pe, h.nOptional + 32);
    h.nFileAlignment = Get32(pe, h.nOptional + 36);
    h.nSizeOfImage = Get32(pe, h.nOptional + 56);
    h.nCheckSum = Get32(pe, h.nOptional + 64);
    h.nResourceRva = Get32(pe, h.nOptional + 96 + 16);
    h.nResourceSize = Get32(pe, h.nOptional + 96 + 20);
    for (std::size_t i = 0; i < nSections; ++i) {
        const std::size_t at = nTable + 40 * i;
        SectionHeader s;
        s.strName = std::string(reinterpret_cast<const char*>(&pe[at]));
        // An 8-character name fills its field without a NUL, so the string above may run on into
        // the next fields; cutting at 8 removes them.
        s.strName.resize(std::min<std::size_t>(s.strName.size(), 8));
        s.nVirtualSize = Get32(pe, at + 8);
        s.nVirtualAddress = Get32(pe, at + 12);
        s.nRawSize = Get32(pe, at + 16);
        s.nRawOffset = Get32(pe, at + 20);
        s.nCharacteristics = Get32(pe, at + 36);
        h.sections.push_back(s);
    }
    return h;
}

std::vector<Listed> ListResources(const Bytes& pe) {
    std::vector<Listed> out;
    const Headers h = ReadHeaders(pe);
    const SectionHeader* pRsrc = nullptr;
    for (const SectionHeader& s : h.sections)
        if (s.nVirtualAddress == h.nResourceRva)
            pRsrc = &s;
    if (!pRsrc) {
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and an empty list returned.
        ADD_FAILURE() << "no section starts at the resource directory";
        return out;
    }
    const std::size_t nBase = pRsrc->nRawOffset;
    // Walks one table, given its offset in the section, and passes each entry's text, key and
    // target to the callback. The same code serves types, names and languages.
    auto entries = [&](std::size_t nTable, auto each) {
        const std::size_t nNamed = Get16(pe, nBase + nTable + 12);
        const std::size_t nCount = nNamed + Get16(pe, nBase + nTable + 14);
        Key previous;
        for (std::size_t i = 0; i < nCount; ++i) {
            const std::size_t at = nBase + nTable + 16 + 8 * i;
            Key key;
            std::string text = KeyText(pe, nBase, Get32(pe, at), key);
            EXPECT_EQ(std::get<0>(key), i < nNamed ? 0 : 1) << "names come before ids";
            if (i > 0) {
                // The comparison is strict, so a repeated entry fails as well as one out of order.
                EXPECT_LT(previous, key) << "table at " << nTable << " is out of order";
            }
            previous = key;
            each(text, key, Get32(pe, at + 4));
        }
    };
    entries(0, [&](const std::string& type, const Key&, std::uint32_t nTypeTable) {
        entries(nTypeTable & 0x7FFFFFFF,
                [&](const std::string& name, const Key&, std::uint32_t nNameTable) {
                    entries(nNameTable & 0x7FFFFFFF, [&](const std::string&, const Key& language,
                                                         std::uint32_t nEntry) {
                        Listed l;
                        l.strType = type;
                        l.strName = name;
                        l.nLanguage = std::get<2>(language);
                        l.nDataRva = Get32(pe, nBase + nEntry);
                        const std::uint32_t nSize = Get32(pe, nBase + nEntry + 4);
                        // Turns the image address into a file offset: the distance from the
                        // section's address is added to its raw offset.
                        const std::size_t nData = nBase + (l.nDataRva - pRsrc->nVirtualAddress);
                        EXPECT_LE(l.nDataRva - pRsrc->nVirtualAddress + nSize, pRsrc->nVirtualSize);
                        l.data.assign(pe.begin() + static_cast<std::ptrdiff_t>(nData),
                                      pe.begin() + static_cast<std::ptrdiff_t>(nData + nSize));
                        out.push_back(l);
                    });
                });
    });
    return out;
}

Bytes FindResource(const Bytes& pe, const std::string& strType, const std::string& strName) {
    // This placeholder makes a comparison with expected bytes fail visibly when nothing matches.
    // Languages are not compared, so a resource present in two languages is reported by the count
    // below.
    Bytes found = {'m', 'i', 's', 's', 'i', 'n', 'g'};
    int nFound = 0;
    for (const Listed& l : ListResources(pe))
        if (l.strType == strType && l.strName == strName) {
            found = l.data;
            ++nFound;
        }
    EXPECT_LE(nFound, 1) << strType << " " << strName << " in more than one language";
    return found;
}

namespace {

// Reads the node at offset at and recurses into its children. bStrings is true below
// StringFileInfo, which keeps the Translation node under VarFileInfo out of the result.
void WalkVersion(const Bytes& v, std::size_t at, int nDepth, bool bStrings,
                 std::map<std::string, std::string>& out) {
    const std::size_t nEnd = at + Get16(v, at);
    const std::uint32_t nValueLength = Get16(v, at + 2);
    const bool bText = Get16(v, at + 4) == 1;
    std::string key;
    std::size_t nPos = at + 6;
    for (; Get16(v, nPos) != 0; nPos += 2)
        key += static_cast<char>(Get16(v, nPos));
    // Steps over the key's NUL and rounds up to 4. For the root the 15-character key ends at 36,
    // its NUL at 38, and the value starts at 40.
    nPos = (nPos + 2 + 3) / 4 * 4;
    if (bStrings && nDepth == 3) {
        std::string value;
        for (std::size_t i = nPos; i + 1 < nEnd && Get16(v, i) != 0; i += 2)
            value += static_cast<char>(Get16(v, i));
        EXPECT_EQ(nValueLength, value.size() + 1) << key << ": characters with the NUL";
        out[key] = value;
        return;
    }
    // A text value's length counts units of two bytes, a binary one's counts bytes. The root's 52
    // bytes from 40 put its first child at 92.
    nPos = (nPos + (bText ? 2 * nValueLength : nValueLength) + 3) / 4 * 4;
    while (nPos + 6 <= nEnd) {
        WalkVersion(v, nPos, nDepth + 1, bStrings || (nDepth == 1 && key == "StringFileInfo"), out);
        nPos = (nPos + Get16(v, nPos) + 3) / 4 * 4;
    }
}

} // namespace

std::map<std::string, std::string> VersionStrings(const Bytes& version) {
    std::map<std::string, std::string> out;
    EXPECT_EQ(Get16(version, 0), version.size()) << "the root's length is the resource's";
    WalkVersion(version, 0, 0, false, out);
    return out;
}

std::uint32_t FixedField(const Bytes& version, std::size_t nIndex) {
    return Get32(version, 40 + 4 * nIndex);
}

std::uint32_t Checksum(const Bytes& pe) {
    // The CheckSum field is left out of the sum, so the function gives the same result before and
    // after the field is filled in. The field is at an even offset in these files, so the skip
    // covers exactly two words.
    const std::size_t nField = ReadHeaders(pe).nOptional + 64;
    std::uint64_t nSum = 0;
    for (std::size_t i = 0; i < pe.size(); i += 2) {
        if (i >= nField && i < nField + 4)
            continue;
        // In a file of odd length the last byte counts as a word with a zero high byte.
        nSum += pe[i] + (i + 1 < pe.size() ? pe[i + 1] << 8 : 0);
    }
    // Carries are added back until 16 bits remain: 0x1FFFF becomes 0x10000 and then 1. The file
    // length is added after folding, so the result can exceed 16 bits.
    while (nSum > 0xFFFF)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    return static_cast<std::uint32_t>(nSum + pe.size());
}

} // namespace petest
