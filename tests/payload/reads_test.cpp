// The reading side of the unpacker: the archive resource, the bounded byte reads, the language.
#include "payload/resunpacker.h"

#include "platform/msgbox.h"
#include "platform/resources.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testsupport::Bytes;
using testsupport::MakeArchive;
using testsupport::RecordStream;

// Gives each test an unpacker of its own in place of the global one, with the resource type and
// ids already set: a newly made unpacker has none, and LoadArchive needs them to find the archive.
// TearDown also runs after a failed assertion, so the next test does not see this one's resources.
class ArchiveReads : public ::testing::Test {
  protected:
    ArchiveReads() {
        m_unpacker.m_pszResType = "FILES";
        m_unpacker.m_nArchiveId = 131;
        m_unpacker.m_nLanguageId = 132;
    }
    void TearDown() override { testsupport::UseOwnExecutable(); }
    CXResUnpacker m_unpacker;
};

TEST_F(ArchiveReads, ConstructionLeavesEverythingEmpty) {
    // A separate object, because the fixture's constructor has already filled in three of these
    // fields of m_unpacker.
    CXResUnpacker fresh;
    EXPECT_EQ(fresh.m_pData, nullptr);
    EXPECT_EQ(fresh.m_nPos, 0);
    EXPECT_EQ(fresh.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(fresh.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(fresh.m_pszResType, nullptr);
    EXPECT_EQ(fresh.m_nArchiveId, 0);
    EXPECT_EQ(fresh.m_nLanguageId, 0);
}

TEST_F(ArchiveReads, LoadDecompressesIntoOneBufferAndSetsThePositionToN) {
    const Bytes stream = RecordStream().File("a", "hello").End().bytes();
    const Bytes archive = MakeArchive(stream);
    testsupport::UseArchive(archive);
    const unsigned char* p = m_unpacker.LoadArchive();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, m_unpacker.m_pData);
    // The position after loading is N, the size stated in the archive, and not 0. A test that
    // wants to read from the start must set it back first.
    EXPECT_EQ(m_unpacker.m_nPos, static_cast<int>(stream.size()));
    EXPECT_EQ(std::memcmp(p, stream.data(), stream.size()), 0);
}

TEST_F(ArchiveReads, TheReadsTakeBytesInOrderLittleEndian) {
    // 13 bytes: the 7 at 0, the number at 1 to 4, the length 3 at 5 to 8, "abc" at 9 to 11 without
    // a closing null, and the 9 at 12.
    const Bytes stream =
        RecordStream().Byte(7).UInt32(0x04030201).UInt32(3).Text("abc").Byte(9).bytes();
    const Bytes archive = MakeArchive(stream);
    testsupport::UseArchive(archive);
    ASSERT_NE(m_unpacker.LoadArchive(), nullptr);
    m_unpacker.m_nPos = 0;
    EXPECT_EQ(m_unpacker.ReadByte(), 7);
    EXPECT_EQ(m_unpacker.ReadUInt32(), 0x04030201u);
    CXString strName;
    m_unpacker.ReadString(strName);
    EXPECT_STREQ(strName, "abc");
    EXPECT_EQ(strName.GetLength(), 3);
    // Advance returns the address of the position it started from and then moves on, so pLast
    // points at byte 12.
    const unsigned char* pLast = m_unpacker.Advance(1);
    ASSERT_NE(pLast, nullptr);
    EXPECT_EQ(*pLast, 9);
    // Taking the very last byte is no overrun: the flag is set only by a read that wants more than
    // is left.
    EXPECT_FALSE(m_unpacker.m_bOverrun);
    EXPECT_EQ(m_unpacker.m_nPos, static_cast<int>(stream.size()));
}

// No read may take a byte at or past the end of what was decompressed.
TEST_F(ArchiveReads, ReadsNeverPassTheEnd) {
    const Bytes stream = RecordStream().Byte(1).Byte(2).Byte(3).bytes();
    const Bytes archive = MakeArchive(stream);
    testsupport::UseArchive(archive);
    // Each case starts at nStart in a stream of three bytes and asks for more than is left, or for
    // a negative count. A refused read gives 0, null or an empty string and sets m_bOverrun. In
    // the huge advance, 1 + 0x7fffffff does not fit an int, so a bounds check that simply added
    // the two would overflow.
    struct Case {
        const char* pszName;
        int nStart;
        bool (*pfnRead)(CXResUnpacker&);
    } cases[] = {
        {"byte at the end", 3, [](CXResUnpacker& u) { return u.ReadByte() == 0; }},
        {"u32 across the end", 0, [](CXResUnpacker& u) { return u.ReadUInt32() == 0; }},
        {"advance past", 2, [](CXResUnpacker& u) { return u.Advance(2) == nullptr; }},
        {"negative advance", 2, [](CXResUnpacker& u) { return u.Advance(-1) == nullptr; }},
        {"huge advance", 1, [](CXResUnpacker& u) { return u.Advance(0x7fffffff) == nullptr; }},
        {"string past the end", 0,
         [](CXResUnpacker& u) {
             // The string starts filled, to show that a failed read empties it. The three bytes
             // are too few even for the four-byte length.
             CXString s("keep");
             u.ReadString(s);
             return s.GetLength() == 0;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_NE(m_unpacker.LoadArchive(), nullptr);
        m_unpacker.m_nPos = c.nStart;
        EXPECT_TRUE(c.pfnRead(m_unpacker)) << c.pszName;
        EXPECT_TRUE(m_unpacker.m_bOverrun) << c.pszName;
        // The buffer comes from the C heap and is released by hand between the cases. The pointer
        // is cleared with it, so that nothing later uses or frees it again.
        std::free(m_unpacker.m_pData);
        m_unpacker.m_pData = nullptr;
    }
}

TEST_F(ArchiveReads, ReadsStopAtWhatTheStreamDeliveredWhenNIsLarger) {
    const Bytes stream = RecordStream().Byte(5).bytes();
    // The second argument is the N written into the archive: 1000, while the stream holds a single
    // byte.
    const Bytes archive = MakeArchive(stream, 1000);
    testsupport::UseArchive(archive);
    ASSERT_NE(m_unpacker.LoadArchive(), nullptr);
    // The position still follows the stated N, but the limit for reads is the count really
    // delivered, so the Advance at position 1 fails.
    EXPECT_EQ(m_unpacker.m_nPos, 1000);
    m_unpacker.m_nPos = 0;
    EXPECT_EQ(m_unpacker.ReadByte(), 5);
    EXPECT_EQ(m_unpacker.Advance(1), nullptr) << "the bytes past the stream were never written";
}

TEST_F(ArchiveReads, LoadFailsCleanlyOnBadArchives) {
    const Bytes stream = RecordStream().File("a", std::string(300, 'x')).End().bytes();
    const Bytes good = MakeArchive(stream);
    struct Case {
        const char* pszName;
        Bytes archive;
    };
    // The first three are too short for the size field or have nothing after it. N may be larger
    // than the stream but not smaller, and 0x80000000 is one more than an int position can hold.
    // Cutting 5 bytes removes the check value and one byte of compressed data.
    std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        {"size only", {4, 0, 0, 0}},
        {"N smaller than the stream",
         MakeArchive(stream, static_cast<std::uint32_t>(stream.size() - 1))},
        {"N beyond the signed range", MakeArchive(stream, 0x80000000u)},
        {"truncated stream", Bytes(good.begin(), good.end() - 5)},
    };
    // Starts after the four bytes of N: a flip there could merely make N larger, which is
    // accepted. The first byte flipped is that of the zlib header.
    for (std::size_t i = 4; i < good.size(); i += good.size() / 5) {
        Bytes flipped = good;
        flipped[i] ^= 0x40;
        cases.push_back({"flipped byte", flipped});
    }
    Bytes badAdler = good;
    // The check value ends the stream, so only the comparison of the checksum can notice this
    // change.
    badAdler.back() ^= 1;
    cases.push_back({"adler-32", badAdler});
    for (const Case& c : cases) {
        testsupport::UseArchive(c.archive);
        EXPECT_EQ(m_unpacker.LoadArchive(), nullptr) << c.pszName;
        // The member must be null as well as the result, so that no buffer of a failed load stays
        // behind in the unpacker that the next case uses.
        EXPECT_EQ(m_unpacker.m_pData, nullptr) << c.pszName;
    }
    testsupport::UseNoResources();
    EXPECT_EQ(m_unpacker.LoadArchive(), nullptr) << "no archive resource";
}

TEST_F(ArchiveReads, BytesAfterTheStreamAreIgnored) {
    const Bytes stream = RecordStream().End().bytes();
    Bytes archive = MakeArchive(stream);
    // The junk follows the compressed stream and is not part of the records, so decompression ends
    // before it and N still fits.
    archive.insert(archive.end(), {'j', 'u', 'n', 'k'});
    testsupport::UseArchive(archive);
    EXPECT_NE(m_unpacker.LoadArchive(), nullptr);
}

TEST_F(ArchiveReads, LanguageIsTheRawBytesOfTheResource) {
    const Bytes archive = MakeArchive(RecordStream().End().bytes());
    // Nothing is trimmed or changed in case: a line feed counts in the length, and "RO" stays
    // apart from "ro". An empty resource is a success with an empty string, unlike a resource that
    // is not there.
    struct Case {
        Bytes language;
        const char* pszExpected;
        int nLength;
    } cases[] = {
        {{'r', 'o'}, "ro", 2}, {{'R', 'O'}, "RO", 2}, {{'r', 'o', '\n'}, "ro\n", 3},
        {{'e', 'n'}, "en", 2}, {{}, "", 0},
    };
    for (const Case& c : cases) {
        testsupport::UseArchiveAndLanguage(archive, c.language);
        CXString strLanguage;
        EXPECT_TRUE(m_unpacker.ReadLanguage(strLanguage));
        EXPECT_EQ(strLanguage.GetLength(), c.nLength);
        EXPECT_STREQ(strLanguage, c.pszExpected);
    }
    testsupport::UseArchive(archive);
    // With no language resource the call returns false and leaves the caller's string alone, so a
    // value set beforehand survives.
    CXString strUnchanged("xx");
    EXPECT_FALSE(m_unpacker.ReadLanguage(strUnchanged));
    EXPECT_STREQ(strUnchanged, "xx");
}

} // namespace
