/*
 * Walks the directory tree from its root by recursion and turns each leaf into one item of the
 * flat set, carrying the type and name keys down through the levels. The items point into the
 * caller's file bytes instead of copying them, so those bytes must outlive the set. Offsets are
 * added in 64 bits and checked against the view's limit before anything is read there. The first
 * fault ends the walk, and the set may then hold the leaves found before it.
 */
#include "pe/resource_reader.h"

#include "le_bytes.h"

#include <set>

namespace vpack::pe {
namespace {

// Far more than any program carries; bounds the work on a damaged directory.
constexpr std::size_t kMaxResources = 65536;

// Where the directory lies: every offset in it is from its start, and none may leave its
// section's raw data.
struct DirectoryView {
    const unsigned char* pFile = nullptr;
    std::uint64_t nFileSize = 0;
    const Image* pImage = nullptr;
    std::uint64_t nBase = 0;  // file offset of the root table
    std::uint64_t nLimit = 0; // bytes from nBase to the end of the section's raw data
    // Offsets of the tables visited so far, the root's 0 included. Without it, many entries
    // sharing one subtable could multiply the work far beyond the size of the directory.
    std::set<std::uint32_t> tablesSeen;
};

// The result is false in every case, so a check can record its fault and leave in one return
// statement.
bool Fault(std::string& strError, std::uint64_t& nErrorOffset, std::string strWhat,
           std::uint64_t nOffset) {
    strError = std::move(strWhat);
    nErrorOffset = nOffset;
    return false;
}

bool ReadName(const DirectoryView& view, std::uint32_t nField, ResourceKey& key,
              std::string& strError, std::uint64_t& nErrorOffset) {
    key = ResourceKey();
    // With the high bit clear the field is the id itself: 0x00000083 gives id 131.
    if (!(nField & kHighBit)) {
        key.nId = static_cast<std::uint16_t>(nField);
        return true;
    }
    // The remaining bits count from the root table: 0x80000120 means a string at 0x120.
    const std::uint64_t nOffset = nField & ~kHighBit;
    if (nOffset + 2 > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource name lies outside the resource section",
                     view.nBase + nOffset);
    const unsigned char* p = view.pFile + view.nBase + nOffset;
    const std::uint64_t nLength = GetU16(p);
    // The length counts UTF-16 units, not bytes. A name of 5 units at 0x120 takes 2 + 10 bytes and
    // must end by 0x12C.
    if (nOffset + 2 + 2 * nLength > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource name runs past the resource section",
                     view.nBase + nOffset);
    key.bNamed = true;
    for (std::uint64_t i = 0; i < nLength; ++i)
        key.strName.push_back(static_cast<char16_t>(GetU16(p + 2 + 2 * i)));
    return true;
}

bool ReadDataEntry(const DirectoryView& view, std::uint32_t nOffset, Resource& resource,
                   std::string& strError, std::uint64_t& nErrorOffset) {
    if (std::uint64_t(nOffset) + kDataEntrySize > view.nLimit)
        return Fault(strError, nErrorOffset,
                     "a resource data entry lies outside the resource section",
                     view.nBase + nOffset);
    const unsigned char* p = view.pFile + view.nBase + nOffset;
    const std::uint32_t nRva = GetU32(p);
    resource.nSize = GetU32(p + 4);
    resource.nCodePage = GetU32(p + 8);
    std::uint64_t nDataOffset = 0;
    // Unlike the offsets in the tables, this address is relative to the loaded image, so it is
    // mapped through the sections and not measured from nBase. A fault reports where the data
    // entry is, since the data itself may have no place in the file.
    if (!MapRva(*view.pImage, nRva, resource.nSize, nDataOffset) ||
        nDataOffset + resource.nSize > view.nFileSize)
        return Fault(strError, nErrorOffset,
                     "the data of resource " + resource.type.Describe() + " " +
                         resource.name.Describe() + " (" + std::to_string(resource.nSize) +
                         " bytes at RVA " + std::to_string(nRva) + ") lies outside the file",
                     view.nBase + nOffset);
    resource.pData = view.pFile + nDataOffset;
    return true;
}

// One table of level 0 (types), 1 (names) or 2 (languages); resource holds the keys of the
// levels above.
bool ReadTable(DirectoryView& view, int nLevel, std::uint32_t nOffset, Resource resource,
               ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset) {
    if (std::uint64_t(nOffset) + kTableSize > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource table lies outside the resource section",
                     view.nBase + nOffset);
    // This comes before the table is read, so an entry leading back to the root or to a sibling's
    // table is refused here.
    if (!view.tablesSeen.insert(nOffset).second)
        return Fault(strError, nErrorOffset, "a resource table is reached twice",
                     view.nBase + nOffset);
    const unsigned char* pTable = view.pFile + view.nBase + nOffset;
    // Named entries and id entries are counted separately. The sum is taken in size_t because two
    // 16-bit counts can reach 131070.
    const std::size_t nEntries = std::size_t(GetU16(pTable + 12)) + GetU16(pTable + 14);
    // One check covers the whole array, so the loop below can read each entry without checking
    // again.
    if (std::uint64_t(nOffset) + kTableSize + kEntrySize * nEntries > view.nLimit)
        return Fault(strError, nErrorOffset,
                     "a resource table's entries run past the resource section",
                     view.nBase + nOffset);
    for (std::size_t i = 0; i < nEntries; ++i) {
        const unsigned char* pEntry = pTable + kTableSize + kEntrySize * i;
        const std::uint64_t nEntryOffset = view.nBase + nOffset + kTableSize + kEntrySize * i;
        ResourceKey key;
        if (!ReadName(view, GetU32(pEntry), key, strError, nErrorOffset))
            return false;
        const std::uint32_t nTarget = GetU32(pEntry + 4);
        const bool bTable = (nTarget & kHighBit) != 0;
        // Levels 0 and 1 must lead to tables and level 2 to data, which also stops the recursion
        // at three levels.
        if (bTable != (nLevel < 2))
            return Fault(strError, nErrorOffset,
                         nLevel < 2 ? "a resource entry holds data where a table belongs"
                                    : "a resource entry holds a table where data belongs",
                         nEntryOffset);
        // The resource was passed by value, so each call changes its own copy. The next entry
        // overwrites just this level's key, and the keys from above stay as they were.
        if (nLevel == 0)
            resource.type = key;
        else if (nLevel == 1)
            resource.name = key;
        else
            resource.nLanguage = key.nId;
        if (bTable) {
            if (!ReadTable(view, nLevel + 1, nTarget & ~kHighBit, resource, set, strError,
                           nErrorOffset))
                return false;
            continue;
        }
        // Tested before the leaf is added, so the set can hold exactly 65536 items and the next
        // leaf is a fault.
        if (set.items.size() >= kMaxResources)
            return Fault(strError, nErrorOffset,
                         "more than " + std::to_string(kMaxResources) + " resources", nEntryOffset);
        if (!ReadDataEntry(view, nTarget, resource, strError, nErrorOffset))
            return false;
        set.items.push_back(resource);
    }
    return true;
}

} // namespace

bool ReadResources(const unsigned char* pFile, std::size_t nSize, const Image& image,
                   ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset) {
    set.items.clear();
    nErrorOffset = 0;
    const DataDirectory directory = image.Directory(kDirectoryResources);
    DirectoryView view;
    view.pFile = pFile;
    view.nFileSize = nSize;
    view.pImage = &image;
    const Section* pSection = FindSection(image, directory.nAddress);
    // A program without a resource directory also fails here. The reported offset is 0, as there
    // is no place in the file to point at.
    if (directory.nAddress == 0 || !pSection ||
        !MapRva(image, directory.nAddress, kTableSize, view.nBase))
        return Fault(strError, nErrorOffset, "the resource directory lies outside the file", 0);
    // For example, raw data at 0x400 of size 0x200 with the root at 0x440 leaves a limit of 0x1C0
    // bytes.
    view.nLimit = std::uint64_t(pSection->nRawOffset) + pSection->nRawSize - view.nBase;
    const unsigned char* pRoot = pFile + view.nBase;
    // These fields are taken from the root alone; the ones in the subtables are not kept.
    set.nCharacteristics = GetU32(pRoot);
    set.nTimeDateStamp = GetU32(pRoot + 4);
    set.nMajorVersion = GetU16(pRoot + 8);
    set.nMinorVersion = GetU16(pRoot + 10);
    return ReadTable(view, 0, 0, Resource(), set, strError, nErrorOffset);
}

} // namespace vpack::pe
