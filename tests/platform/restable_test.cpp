/*
 * Checks the resource table that follows a program stub: Build makes its bytes, Parse reads them
 * back out of the whole file and Find looks up one entry by type and id. The tests share one path:
 * MakeFile joins stub and table, then Parse gets the file either as built or after bytes were
 * overwritten or cut off. Damage is written at offsets worked out by hand, so those tests depend
 * on the exact layout: data blobs, directory, footer. A change to that layout means working those
 * offsets out again.
 */
#include "platform/restable.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes MakeFile(const Bytes& stub, const std::vector<restable::Item>& items) {
    Bytes table;
    std::string strError;
    // Build needs the stub's size because the offsets it stores count from the start of the file,
    // not of the table. EXPECT rather than ASSERT, since gtest's fatal checks cannot return from a
    // function with a result.
    EXPECT_TRUE(restable::Build(stub.size(), items, table, strError)) << strError;
    Bytes file = stub;
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

restable::Item MakeItem(const std::string& type, std::uint32_t id, const std::string& data) {
    return restable::Item{type, id, Bytes(data.begin(), data.end())};
}

bool ParseOk(const Bytes& file, restable::Table& table) {
    std::string strError;
    std::uint64_t nOffset = 0;
    return restable::Parse(file.data(), file.size(), table, strError, nOffset);
}

TEST(ResourceTable, BuiltTableReadsBackEveryResourceInPlace) {
    const Bytes stub = {0x7f, 'E', 'L', 'F', 1, 2, 3};
    const Bytes file =
        MakeFile(stub, {MakeItem("FILES", 131, "archive"), MakeItem("FILES", 132, "en"),
                        MakeItem("IMG", 129, ""), MakeItem("ICON", 128, "ico")});
    restable::Table table;
    ASSERT_TRUE(ParseOk(file, table));
    EXPECT_EQ(table.nStubSize, stub.size());
    ASSERT_EQ(table.entries.size(), 4u);
    const restable::Entry* pLang = restable::Find(table, "files", 132);
    ASSERT_NE(pLang, nullptr) << "type names compare without case";
    EXPECT_EQ(
        std::string(file.begin() + pLang->nOffset, file.begin() + pLang->nOffset + pLang->nSize),
        "en");
    const restable::Entry* pImg = restable::Find(table, "IMG", 129);
    ASSERT_NE(pImg, nullptr);
    EXPECT_EQ(pImg->nSize, 0u);
    EXPECT_EQ(restable::Find(table, "FILES", 133), nullptr);
    // Id 131 exists, but only under FILES: a lookup must match type and id together.
    EXPECT_EQ(restable::Find(table, "IMG", 131), nullptr);
}

TEST(ResourceTable, EmptyTableIsSound) {
    restable::Table table;
    ASSERT_TRUE(ParseOk(MakeFile({1, 2, 3}, {}), table));
    EXPECT_TRUE(table.entries.empty());
}

TEST(ResourceTable, BuildRefusesBadItems) {
    Bytes out;
    std::string strError;
    EXPECT_FALSE(restable::Build(0, {MakeItem("", 1, "x")}, out, strError));
    // The directory keeps a type's length in one byte, so 255 characters is the longest that fits.
    EXPECT_FALSE(restable::Build(0, {MakeItem(std::string(256, 'T'), 1, "x")}, out, strError));
    EXPECT_FALSE(
        restable::Build(0, {MakeItem("IMG", 1, "a"), MakeItem("img", 1, "b")}, out, strError));
    EXPECT_NE(strError.find("twice"), std::string::npos);
}

// Overwrites four bytes, low byte first: 131 becomes 83 00 00 00 in hex. The caller must keep at +
// 4 within the file, as nothing is checked here.
void PutLe32(Bytes& file, std::size_t at, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<unsigned char>(n >> (8 * i));
}

// Each damage must make the whole table unsound, never a lookup that reads outside the file.
TEST(ResourceTable, DamagedTablesAreRefused) {
    const Bytes stub(16, 0xAA);
    const Bytes good =
        MakeFile(stub, {MakeItem("FILES", 131, "0123456789"), MakeItem("IMG", 129, "jpeg")});
    const std::size_t nFooter = good.size() - restable::kFooterSize;
    // 16 stub bytes, then 10 of "0123456789" and 4 of "jpeg", put the directory at 30.
    const std::size_t nDir = stub.size() + 14; // both data blobs precede the directory
    struct Case {
        const char* pszName;
        void (*pfnDamage)(Bytes&, std::size_t nFooter, std::size_t nDir);
    };
    // A directory entry is id at 0, data offset at 4, data size at 8, type length at 12, then the
    // type. The two entries take 18 + 16 = 34 bytes, so a count of 3 runs out of directory and a
    // count of 1 leaves 16 bytes over.
    const Case cases[] = {
        {"magic", [](Bytes& f, std::size_t nF, std::size_t) { f[nF + 3] ^= 1; }},
        {"directory offset", [](Bytes& f, std::size_t nF,
                                std::size_t nD) { PutLe32(f, nF + 8, std::uint32_t(nD + 1)); }},
        {"directory size", [](Bytes& f, std::size_t nF, std::size_t) { PutLe32(f, nF + 12, 5); }},
        {"entry count too high",
         [](Bytes& f, std::size_t nF, std::size_t) { PutLe32(f, nF + 16, 3); }},
        {"entry count too low",
         [](Bytes& f, std::size_t nF, std::size_t) { PutLe32(f, nF + 16, 1); }},
        {"entry count huge",
         [](Bytes& f, std::size_t nF, std::size_t) { PutLe32(f, nF + 16, 0xFFFFFFFFu); }},
        {"stub beyond directory",
         [](Bytes& f, std::size_t nF, std::size_t) { PutLe32(f, nF + 20, 0xFFFFFF00u); }},
        {"data before the stub end",
         [](Bytes& f, std::size_t, std::size_t nD) { PutLe32(f, nD + 4, 3); }},
        {"data past the directory",
         [](Bytes& f, std::size_t, std::size_t nD) { PutLe32(f, nD + 8, 0xFFFFFFF0u); }},
        {"offset wraps",
         [](Bytes& f, std::size_t, std::size_t nD) {
             // In 32 bits 0xFFFFFFFF + 2 comes to 1, which would look like a small end offset; the
             // bounds check must not be fooled by the wrap.
             PutLe32(f, nD + 4, 0xFFFFFFFFu);
             PutLe32(f, nD + 8, 2);
         }},
        {"empty type", [](Bytes& f, std::size_t, std::size_t nD) { f[nD + 12] = 0; }},
        {"type past directory", [](Bytes& f, std::size_t, std::size_t nD) { f[nD + 12] = 200; }},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        c.pfnDamage(file, nFooter, nDir);
        restable::Table table;
        std::string strError;
        std::uint64_t nOffset = 0;
        EXPECT_FALSE(restable::Parse(file.data(), file.size(), table, strError, nOffset))
            << c.pszName;
        EXPECT_FALSE(strError.empty()) << c.pszName;
        EXPECT_LE(nOffset, file.size()) << c.pszName;
        // Entries read before the damage was met must not stay in the table either.
        EXPECT_TRUE(table.entries.empty()) << c.pszName;
    }
}

TEST(ResourceTable, DuplicateEntryIsRefused) {
    const Bytes stub(8, 0);
    Bytes file = MakeFile(stub, {MakeItem("FILES", 131, "a"), MakeItem("files", 132, "b")});
    restable::Table table;
    ASSERT_TRUE(ParseOk(file, table));
    // 8 + 2 + 13 + 5 = 28 is where the second entry's id lies. Changing it from 132 to 131 makes
    // "files" 131 repeat "FILES" 131, as types compare without case.
    const std::size_t nSecond = stub.size() + 2 + 13 + 5; // data, then the first entry
    PutLe32(file, nSecond, 131);
    EXPECT_FALSE(ParseOk(file, table));
}

TEST(ResourceTable, TruncatedFilesAreRefused) {
    const Bytes good = MakeFile({1, 2, 3, 4}, {MakeItem("FILES", 131, "data")});
    for (std::size_t n = 0; n < good.size(); ++n) {
        restable::Table table;
        std::string strError;
        std::uint64_t nOffset = 0;
        // Cut at the front keeps the footer but breaks every offset; at the back loses the footer.
        Bytes front(good.begin() + static_cast<long>(good.size() - n), good.end());
        EXPECT_FALSE(restable::Parse(good.data(), n, table, strError, nOffset)) << "cut at " << n;
        // At n = 0 the front cut is the same empty input as the back cut, so it is not tried
        // twice.
        if (n < good.size() && n > 0) {
            EXPECT_FALSE(restable::Parse(front.data(), front.size(), table, strError, nOffset))
                << "last " << n;
        }
    }
}

} // namespace
