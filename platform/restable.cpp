/*
 * Reads and writes a resource table that sits at the end of a file: resource data, a directory of
 * entries, then a fixed-size footer. Parse works backwards from the footer to the directory and
 * checks each entry before handing out a Table; Find searches that Table. Build makes the same
 * layout front to back, with offsets counted from the start of the stub it will follow. Parsing
 * and building share Find to refuse duplicates, so both apply the same idea of equal names. No
 * state is kept between calls.
 */
#include "platform/restable.h"

#include <cstring>

namespace restable {
namespace {

constexpr std::uint64_t kEntryFixedSize = 13; // id, offset, size, type length

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 10 02
// 00 00 (hex) gives 0x210, 528.
std::uint32_t ReadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void AppendLe32(std::vector<unsigned char>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Folds only the ASCII letters, whatever the locale; bytes above 0x7F must match exactly.
bool EqualNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Always returns false, so that a check can record its reason and leave in one statement.
bool Fail(std::string& strError, std::uint64_t& nErrorOffset, const char* pszWhy,
          std::uint64_t nOffset) {
    strError = pszWhy;
    nErrorOffset = nOffset;
    return false;
}

} // namespace

namespace {

// May leave entries in the table when it fails half-way; Parse hides them by filling a local one.
bool ParseInto(const unsigned char* pFile, std::uint64_t nFileSize, Table& table,
               std::string& strError, std::uint64_t& nErrorOffset) {
    if (nFileSize < kFooterSize)
        return Fail(strError, nErrorOffset, "file too short for a resource table", 0);
    const std::uint64_t nFooter = nFileSize - kFooterSize;
    const unsigned char* pFooter = pFile + nFooter;
    if (std::memcmp(pFooter, kMagic, sizeof kMagic) != 0)
        return Fail(strError, nErrorOffset, "no resource table (magic missing)", nFooter);
    const std::uint64_t nDirOffset = ReadLe32(pFooter + 8);
    const std::uint64_t nDirSize = ReadLe32(pFooter + 12);
    const std::uint64_t nCount = ReadLe32(pFooter + 16);
    const std::uint64_t nStub = ReadLe32(pFooter + 20);
    // Added in 64 bits, so two large 32-bit fields cannot wrap round to a match. Equality also
    // proves that the directory starts at or before the footer.
    if (nDirOffset + nDirSize != nFooter)
        return Fail(strError, nErrorOffset, "directory does not end at the footer", nFooter + 8);
    if (nStub > nDirOffset)
        return Fail(strError, nErrorOffset, "stub size beyond the directory", nFooter + 20);
    // The shortest entry is 14 bytes, with a one-letter type: a 28-byte directory can hold 2
    // entries, so a count of 3 stops here.
    if (nCount > nDirSize / (kEntryFixedSize + 1))
        return Fail(strError, nErrorOffset, "more entries than the directory can hold",
                    nFooter + 16);

    std::uint64_t nAt = nDirOffset;
    for (std::uint64_t i = 0; i < nCount; ++i) {
        // nAt never passes nFooter, so this subtraction cannot wrap; comparing what is left keeps
        // the reads below inside the directory.
        if (nFooter - nAt < kEntryFixedSize)
            return Fail(strError, nErrorOffset, "directory entry runs past the directory", nAt);
        const unsigned char* p = pFile + nAt;
        Entry entry;
        entry.nId = ReadLe32(p);
        entry.nOffset = ReadLe32(p + 4);
        entry.nSize = ReadLe32(p + 8);
        const std::uint64_t nTypeLength = p[12];
        if (nTypeLength == 0)
            return Fail(strError, nErrorOffset, "empty type name", nAt + 12);
        if (nFooter - nAt - kEntryFixedSize < nTypeLength)
            return Fail(strError, nErrorOffset, "type name runs past the directory", nAt + 12);
        entry.strType.assign(reinterpret_cast<const char*>(p + kEntryFixedSize), nTypeLength);
        // Find takes a C string, which would end at the NUL and compare only part of the name.
        if (entry.strType.find('\0') != std::string::npos)
            return Fail(strError, nErrorOffset, "type name holds a NUL byte", nAt + 13);
        // An empty resource may lie exactly at nDirOffset.
        if (entry.nOffset < nStub || entry.nOffset + entry.nSize > nDirOffset)
            return Fail(strError, nErrorOffset, "resource data outside the resource area", nAt + 4);
        if (Find(table, entry.strType.c_str(), entry.nId))
            return Fail(strError, nErrorOffset, "resource listed twice", nAt);
        table.entries.push_back(entry);
        nAt += kEntryFixedSize + nTypeLength;
    }
    // The count and the directory size must agree: too low a count would leave entries unread.
    if (nAt != nFooter)
        return Fail(strError, nErrorOffset, "directory holds bytes after its last entry", nAt);
    table.nStubSize = nStub;
    return true;
}

} // namespace

bool Parse(const unsigned char* pFile, std::uint64_t nFileSize, Table& table, std::string& strError,
           std::uint64_t& nErrorOffset) {
    // A table that is not sound as a whole gives no entries at all.
    Table parsed;
    const bool bSound = ParseInto(pFile, nFileSize, parsed, strError, nErrorOffset);
    table = bSound ? parsed : Table();
    return bSound;
}

// The pointer leads into table.entries and is good only until that vector changes.
const Entry* Find(const Table& table, const char* pszType, std::uint32_t nId) {
    for (const Entry& entry : table.entries)
        if (entry.nId == nId && EqualNoCase(entry.strType, pszType))
            return &entry;
    return nullptr;
}

// A stub of 1000 bytes and one 10-byte item of type "EXE" give offset 1000, a directory of 16
// bytes at 1010 and the footer at 1026: 50 bytes in out. On failure out stays empty.
bool Build(std::uint64_t nStubSize, const std::vector<Item>& items, std::vector<unsigned char>& out,
           std::string& strError) {
    out.clear();
    Table seen;
    std::uint64_t nAt = nStubSize;
    std::vector<unsigned char> dir;
    for (const Item& item : items) {
        if (item.strType.empty() || item.strType.size() > kMaxTypeLength ||
            item.strType.find('\0') != std::string::npos) {
            strError =
                "resource type name must be 1 to 255 bytes without NUL: \"" + item.strType + "\"";
            return false;
        }
        if (Find(seen, item.strType.c_str(), item.nId)) {
            strError = "resource " + item.strType + " " + std::to_string(item.nId) + " given twice";
            return false;
        }
        // Only type and id matter here, for the duplicate check; offset and size stay 0.
        seen.entries.push_back(Entry{item.strType, item.nId, 0, 0});
        AppendLe32(dir, item.nId);
        AppendLe32(dir, static_cast<std::uint32_t>(nAt));
        AppendLe32(dir, static_cast<std::uint32_t>(item.data.size()));
        dir.push_back(static_cast<unsigned char>(item.strType.size()));
        dir.insert(dir.end(), item.strType.begin(), item.strType.end());
        nAt += item.data.size();
        // Checked after the casts above: a value cut to 32 bits makes this sum too large as well,
        // so it never reaches out.
        if (nAt > 0xFFFFFFFFu) {
            strError = "resources too large for the table's 32-bit offsets";
            return false;
        }
    }
    const std::uint64_t nDirOffset = nAt;
    // The directory and footer count too, since the finished file as a whole must stay within 32
    // bits.
    if (nDirOffset + dir.size() + kFooterSize > 0xFFFFFFFFu || nStubSize > 0xFFFFFFFFu) {
        strError = "resources too large for the table's 32-bit offsets";
        return false;
    }
    out.reserve(static_cast<std::size_t>(nDirOffset - nStubSize) + dir.size() + kFooterSize);
    for (const Item& item : items)
        out.insert(out.end(), item.data.begin(), item.data.end());
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    AppendLe32(out, static_cast<std::uint32_t>(nDirOffset));
    AppendLe32(out, static_cast<std::uint32_t>(dir.size()));
    AppendLe32(out, static_cast<std::uint32_t>(items.size()));
    AppendLe32(out, static_cast<std::uint32_t>(nStubSize));
    return true;
}

} // namespace restable
