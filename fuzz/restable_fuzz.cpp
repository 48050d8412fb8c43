// The resource table reader on the bytes of a whole module file: restable::Parse on the bytes,
// and the module layer (XUseModuleFile, FindResourceA and the rest, XReadModuleResource) on the
// same bytes written to a file.
//
// Checked on every input, besides what the sanitizers catch:
// - Parse's verdict equals that of the rules in docs/resource-table.md, checked here on their
//   own, and a sound table lists exactly the entries of the directory;
// - a table that is not sound gives no entries, and its file no resources;
// - every resource that the module layer hands out is the bytes that the table names;
// - Build of the parsed resources gives a table that parses back to the same resources;
// - nothing but the input file is written.
#include "fuzz_support.h"

#include "platform/resources.h"
#include "platform/restable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzzsupport::Fail;

std::uint32_t ReadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool SameTypeNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The reader's rules, one by one, as docs/resource-table.md lists them; and no NUL byte in a
// type name, since a lookup names its type as a C string.
bool IsSoundByTheRules(const unsigned char* p, std::size_t n,
                       std::vector<restable::Entry>& entries) {
    entries.clear();
    if (n < 24 || std::memcmp(p + n - 24, "VLMRSRC1", 8) != 0)
        return false;
    const unsigned char* pFooter = p + n - 24;
    const std::uint64_t nDirOffset = ReadLe32(pFooter + 8), nDirSize = ReadLe32(pFooter + 12);
    const std::uint64_t nCount = ReadLe32(pFooter + 16), nStub = ReadLe32(pFooter + 20);
    if (nDirOffset + nDirSize != n - 24 || nStub > nDirOffset)
        return false;
    std::uint64_t nAt = nDirOffset;
    const std::uint64_t nDirEnd = nDirOffset + nDirSize;
    while (nAt < nDirEnd) {
        if (nDirEnd - nAt < 13)
            return false;
        restable::Entry entry;
        entry.nId = ReadLe32(p + nAt);
        entry.nOffset = ReadLe32(p + nAt + 4);
        entry.nSize = ReadLe32(p + nAt + 8);
        const std::uint64_t nLength = p[nAt + 12];
        if (nLength == 0 || nDirEnd - nAt - 13 < nLength)
            return false;
        entry.strType.assign(reinterpret_cast<const char*>(p + nAt + 13), nLength);
        if (entry.strType.find('\0') != std::string::npos)
            return false;
        if (entry.nOffset < nStub || entry.nOffset + entry.nSize > nDirOffset)
            return false;
        for (const restable::Entry& other : entries)
            if (other.nId == entry.nId && SameTypeNoCase(other.strType, entry.strType))
                return false;
        entries.push_back(entry);
        nAt += 13 + nLength;
    }
    return entries.size() == nCount;
}

bool SameEntries(const std::vector<restable::Entry>& a, const std::vector<restable::Entry>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].strType != b[i].strType || a[i].nId != b[i].nId || a[i].nOffset != b[i].nOffset ||
            a[i].nSize != b[i].nSize)
            return false;
    return true;
}

// Every entry is found by its type in any letter case and hands out its bytes in place.
void CheckModuleLookups(const unsigned char* pData, const restable::Table& table,
                        const std::string& strPath) {
    for (const restable::Entry& entry : table.entries) {
        std::string strLower = entry.strType;
        for (char& c : strLower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (restable::Find(table, strLower.c_str(), entry.nId) !=
            restable::Find(table, entry.strType.c_str(), entry.nId))
            Fail("Find depends on the letter case of the type");
        // The resource calls take ids of 16 bits only: a larger id cannot be asked for.
        if (entry.nId > 0xFFFF)
            continue;
        const restable::Entry* pFirst = restable::Find(table, entry.strType.c_str(), entry.nId);
        HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(entry.nId), strLower.c_str());
        if (!hRes)
            Fail("FindResourceA misses a resource of the table: " + entry.strType);
        const void* p = LockResource(LoadResource(nullptr, hRes));
        const DWORD nSize = SizeofResource(nullptr, hRes);
        if (!p || nSize != pFirst->nSize || std::memcmp(p, pData + pFirst->nOffset, nSize) != 0)
            Fail("FindResourceA hands out other bytes than the table names: " + entry.strType);
        std::vector<unsigned char> bytes;
        std::string strError;
        if (!XReadModuleResource(strPath.c_str(), entry.strType.c_str(),
                                 static_cast<int>(entry.nId), bytes, strError) ||
            bytes.size() != nSize || (nSize && std::memcmp(bytes.data(), p, nSize) != 0))
            Fail("XReadModuleResource reads other bytes than FindResourceA: " + strError);
    }
}

// Build of the same resources behind a stub of the same size parses back to them.
void CheckRebuild(const unsigned char* pData, const restable::Table& table) {
    std::uint64_t nTotal = 0;
    for (const restable::Entry& entry : table.entries)
        nTotal += entry.nSize;
    if (nTotal > (1u << 20))
        return; // overlapping resources could add up to far more than the input
    std::vector<restable::Item> items;
    for (const restable::Entry& entry : table.entries)
        items.push_back(
            restable::Item{entry.strType, entry.nId,
                           std::vector<unsigned char>(pData + entry.nOffset,
                                                      pData + entry.nOffset + entry.nSize)});
    std::vector<unsigned char> tail;
    std::string strError;
    if (!restable::Build(table.nStubSize, items, tail, strError))
        Fail("Build refuses the resources of a sound table: " + strError);
    std::vector<unsigned char> file(pData, pData + table.nStubSize);
    file.insert(file.end(), tail.begin(), tail.end());
    restable::Table rebuilt;
    std::uint64_t nOffset = 0;
    if (!restable::Parse(file.data(), file.size(), rebuilt, strError, nOffset) ||
        rebuilt.entries.size() != items.size() || rebuilt.nStubSize != table.nStubSize)
        Fail("a built table does not parse back: " + strError);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const restable::Entry& entry = rebuilt.entries[i];
        if (entry.strType != items[i].strType || entry.nId != items[i].nId ||
            entry.nSize != items[i].data.size() ||
            (entry.nSize && std::memcmp(file.data() + entry.nOffset, items[i].data.data(),
                                        items[i].data.size()) != 0))
            Fail("a built table parses back to other resources");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchArea::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    restable::Table table;
    table.entries.push_back(restable::Entry{"stale", 1, 0, 0}); // Parse must replace it
    std::string strError;
    std::uint64_t nErrorOffset = 0;
    const bool bSound = restable::Parse(pData, nSize, table, strError, nErrorOffset);
    std::vector<restable::Entry> expected;
    const bool bExpected = IsSoundByTheRules(pData, nSize, expected);
    if (bSound != bExpected)
        Fail(std::string("Parse says ") + (bSound ? "sound" : "not sound (" + strError + ")") +
             ", the rules say the opposite");
    if (!bSound && (!table.entries.empty() || strError.empty() || nErrorOffset > nSize))
        Fail("an unsound table gives entries, no reason or a fault offset past the file");
    if (bSound && !SameEntries(table.entries, expected))
        Fail("Parse lists other entries than the directory holds");

    fuzzsupport::ScratchArea& area = fuzzsupport::ScratchArea::Get();
    const std::string strPath = area.Path("module");
    fuzzsupport::WriteWholeFile(strPath, pData, nSize);
    if (!XUseModuleFile(strPath.c_str()))
        Fail("XUseModuleFile cannot read a plain file");
    if (bSound) {
        CheckModuleLookups(pData, table, strPath);
        CheckRebuild(pData, table);
    }
    // The launcher's own lookups: found exactly when the table is sound and lists them.
    const std::pair<const char*, int> kLookups[] = {
        {"FILES", 131}, {"FILES", 132}, {"IMG", 129}, {"ICON", 128}};
    for (const auto& lookup : kLookups) {
        HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(lookup.second), lookup.first);
        const bool bListed = bSound && restable::Find(table, lookup.first,
                                                      static_cast<std::uint32_t>(lookup.second));
        if ((hRes != nullptr) != bListed)
            Fail(std::string("FindResourceA disagrees with the table about ") + lookup.first);
    }
    XUseOwnExecutable();
    fuzzsupport::RemoveFile(strPath);
    area.CheckFence({});
    return 0;
}
