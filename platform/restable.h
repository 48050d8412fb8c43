// The resource table that the packing tool appends to a launcher stub, and its reader.
// Portable code: knows bytes only, no files. Layout: docs/resource-table.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restable {

constexpr char kMagic[8] = {'V', 'L', 'M', 'R', 'S', 'R', 'C', '1'};
constexpr std::size_t kFooterSize = 24;
constexpr std::size_t kMaxTypeLength = 255;

struct Entry {
    std::string strType; // as stored; lookups compare without case
    std::uint32_t nId = 0;
    std::uint64_t nOffset = 0; // from the start of the file
    std::uint64_t nSize = 0;
};

struct Table {
    std::vector<Entry> entries;
    std::uint64_t nStubSize = 0; // bytes in front of the first resource: the stub
};

// Parses the table at the end of the bytes. False with a reason and the offset of the fault
// when there is no table or any field points outside the file.
bool Parse(const unsigned char* pFile, std::uint64_t nFileSize, Table& table, std::string& strError,
           std::uint64_t& nErrorOffset);

// The entry of that type (compared without case) and id, or null.
const Entry* Find(const Table& table, const char* pszType, std::uint32_t nId);

// One resource to append.
struct Item {
    std::string strType;
    std::uint32_t nId = 0;
    std::vector<unsigned char> data;
};

// The bytes to append to a stub of nStubSize bytes: every item's data, the directory and the
// footer. False (with a reason) when a type name is empty or too long, an id repeats, or the
// result would pass the table's 32-bit offsets.
bool Build(std::uint64_t nStubSize, const std::vector<Item>& items, std::vector<unsigned char>& out,
           std::string& strError);

} // namespace restable
