// The archive command: the record order, the exact bytes, and the same bytes every time.
#include "pack_fixture.h"

#include "archive/writer.h"
#include "payload/inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Packs small trees with the archive command and compares what comes out with record streams built
// by hand or by RecordStream. PackTree runs the tool and returns the output file's bytes; Records
// strips the four-byte length N, inflates the rest and hands back the plain records for
// comparison. One test also feeds the compressed bytes to CXStreamInflater, and another calls
// PlanTree and WriteArchiveFile directly so that it can change a file between the two. Each test
// works in its own TempDir, whose / operator gives a string, so a + after it appends text without
// a separator.
Bytes PackTree(const std::string& root, const std::string& out) {
    RunResult result = RunPack({"archive", root, "-o", out});
    EXPECT_EQ(result.nExit, 0) << result.strErr;
    return ReadBytes(out);
}

// The record stream in an archive, after a check that N is its length.
Bytes Records(const Bytes& archive) {
    // Too short to hold N. The single byte 0xEE stands for failure here and below; no expected
    // stream in these tests equals it, so a broken archive shows up as a failed comparison.
    if (archive.size() < 4)
        return Bytes{0xEE};
    // N is little-endian. The upper bytes are widened before the shift, since a byte of 0x80 or
    // more shifted by 24 as an int would run into the sign bit.
    const uLong nClaimed =
        archive[0] | uLong(archive[1]) << 8 | uLong(archive[2]) << 16 | uLong(archive[3]) << 24;
    // One byte more than N, so the buffer is never empty, and a stream one byte too long inflates
    // but then fails the test n != nClaimed. A stream longer still makes uncompress return an
    // error.
    Bytes out(nClaimed + 1);
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &n, archive.data() + 4, static_cast<uLong>(archive.size() - 4)) !=
            Z_OK ||
        n != nClaimed)
        return Bytes{0xEE};
    out.resize(n);
    return out;
}

// A zlib full flush ends in an empty stored block, whose length fields are the bytes 00 00 FF FF.
// Compressed data may hold the same four bytes by chance, so the count is an upper bound on the
// flushes and callers compare it with >=.
std::size_t CountFlushMarks(const Bytes& archive) {
    const Bytes mark = {0x00, 0x00, 0xFF, 0xFF};
    std::size_t n = 0;
    for (auto it = archive.begin();
         (it = std::search(it, archive.end(), mark.begin(), mark.end())) != archive.end(); ++it)
        ++n;
    return n;
}

} // namespace

TEST(ArchiveCommand, OneFileGivesTheHandComputedBytes) {
    TempDir dir;
    fs::create_directory(dir / "tree");
    WriteFile(dir / "tree/a", "hi");
    // Tag 1 for a file, its size 2 and its name length 1 as 32-bit little-endian numbers, the
    // name, the contents, then the end tag 3: 1 + 4 + 4 + 1 + 2 + 1 = 13 bytes.
    const Bytes records = {1, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 'h', 'i', 3};

    Bytes archive = PackTree(dir / "tree", dir / "a.bin");

    ASSERT_GE(archive.size(), 6u);
    // N is 13, and 78 DA is the zlib header for the best compression level. The ASSERT before it
    // keeps begin() + 6 inside the archive.
    EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 6), Bytes({13, 0, 0, 0, 0x78, 0xDA}));
    EXPECT_EQ(Records(archive), records);
}

TEST(ArchiveCommand, FilesComeBeforeFoldersEachSortedByNameBytes) {
    TempDir dir;
    const std::string tree = dir / "tree";
    fs::create_directories(tree + "/sub/inner");
    fs::create_directories(tree + "/empty");
    fs::create_directories(tree + "/Z");
    WriteFile(tree + "/c.txt", "xy");
    WriteFile(tree + "/a.txt", "");
    WriteFile(tree + "/B.txt", "B");
    WriteFile(tree + "/sub/c", "1");
    RecordStream expected;
    // By byte value 'B' (0x42) sorts before 'a' (0x61), so upper case comes first; a sort that
    // ignores case would put a.txt ahead of B.txt. The same rule puts Z before empty below.
    expected.File("B.txt", "B").File("a.txt", "").File("c.txt", "xy");
    expected.Folder("Z").EndFolder().Folder("empty").EndFolder();
    // The order holds at every level: inside sub the file c is written before the folder inner,
    // and inner closes before sub does.
    expected.Folder("sub").File("c", "1").Folder("inner").EndFolder().EndFolder();
    expected.End(3);

    EXPECT_EQ(Records(PackTree(tree, dir / "a.bin")), expected.bytes());
}

TEST(ArchiveCommand, ManyNamesComeOutSortedWhateverOrderTheFolderListsThem) {
    TempDir dir;
    const std::string tree = dir / "tree";
    fs::create_directory(tree);
    // A fixed shuffle: neither creation order nor its reverse is the sorted order.
    const int kOrder[] = {7, 2, 11, 0, 9, 4, 13, 1, 6, 12, 3, 10, 5, 8};
    // Each number makes a folder and a file, so 7 gives the folder hxd and the file hxf with the
    // contents "hx". Their names interleave when sorted together, which shows that files and
    // folders are sorted as two separate groups.
    for (int n : kOrder) {
        std::string name = std::string(1, static_cast<char>('a' + n)) + "x";
        fs::create_directory(tree + "/" + name + "d");
        WriteFile(tree + "/" + name + "f", name);
    }
    RecordStream expected;
    for (int n = 0; n < 14; ++n) {
        std::string name = std::string(1, static_cast<char>('a' + n)) + "x";
        expected.File(name + "f", name);
    }
    for (int n = 0; n < 14; ++n)
        expected.Folder(std::string(1, static_cast<char>('a' + n)) + "xd").EndFolder();
    expected.End(3);

    EXPECT_EQ(Records(PackTree(tree, dir / "a.bin")), expected.bytes());
}

TEST(ArchiveCommand, LongStreamsAreCutIntoPiecesByFullFlushesEveryMebibyte) {
    TempDir dir;
    fs::create_directory(dir / "tree");
    // Text-like data with matches across the writer's 1 MiB input chunks.
    std::string data;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same text in each
    // run. The shift by 20 leaves numbers from 0 to 4095, so a step adds two to five characters.
    std::uint32_t nState = 12345;
    // The loop stops at 3 MiB plus 7 to 11 bytes. With 13 bytes for the file record's header, its
    // name and the end tag, the stream is a little over 3 MiB: three full pieces and a short
    // fourth, hence at least 3 marks and exactly 4 pieces below.
    while (data.size() < 3 * 1024 * 1024 + 7) {
        nState = nState * 1103515245u + 12345u;
        data += std::to_string(nState >> 20) + (nState & 0x100 ? " " : "\n");
    }
    WriteFile(dir / "tree/big", data);

    Bytes archive = PackTree(dir / "tree", dir / "a.bin");

    const Bytes records = RecordStream().File("big", data).End(3).bytes();
    // One zlib stream of the records, for any reader.
    EXPECT_EQ(Records(archive), records);
    // Its pieces stand alone: one a MiB, decoded apart.
    EXPECT_GE(CountFlushMarks(archive), 3u);
    InflateOptions options;
    options.nPieceBytes = 1;
    // The inflater is given the zlib stream without the four bytes of N, and the expected length
    // separately.
    CXStreamInflater inflater(archive.data() + 4, archive.size() - 4, records.size(), options);
    EXPECT_EQ(inflater.CountPieces(), 4);
    Bytes decoded;
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    // Each round copies the n bytes at p before the next call. The loop ends when Next returns
    // false, so Succeeded is asked afterwards to tell a complete stream from one that stopped
    // early.
    while (inflater.Next(p, n))
        decoded.insert(decoded.end(), p, p + n);
    EXPECT_TRUE(inflater.Succeeded());
    EXPECT_EQ(decoded, records);
    // No larger than zlib's best compression of the whole stream in one go, and the same bytes
    // every time.
    EXPECT_LE(archive.size(), MakeArchive(records).size());
    EXPECT_EQ(PackTree(dir / "tree", dir / "b.bin"), archive);
}

TEST(ArchiveCommand, SameTreeGivesSameBytesWhateverTheOrderOfCreation) {
    TempDir dir;
    MakeSampleTree(dir / "one");
    // The same content, created in the opposite order: directory order differs.
    const std::string two = dir / "two";
    std::vector<std::string> entries = testsupport::ListTree(dir / "one");
    // Walks the listing backwards, so that what was listed last is created first. Entries that end
    // in a slash are folders.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->back() == '/')
            fs::create_directories(two + "/" + *it);
        else {
            // Going backwards, a file can come up before its folder's own entry, so the parent is
            // made here. Making the folder again later does no harm.
            fs::create_directories(fs::path(two + "/" + *it).parent_path());
            WriteFile(two + "/" + *it, testsupport::ReadFile(dir / "one/" + *it));
        }
    }

    // Two runs over one tree check that nothing from the run itself, such as its output name, gets
    // into the bytes; the third checks the order of creation.
    Bytes first = PackTree(dir / "one", dir / "1.bin");
    Bytes again = PackTree(dir / "one", dir / "2.bin");
    Bytes other = PackTree(two, dir / "3.bin");

    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, other);
}

// The longest paths Windows makes below c:\windows\temp\_velmora_tmp_\ (30 characters): a
// file of 259 characters, a folder of 247; and names that differ in more than case.
TEST(ArchiveCommand, TakesTheLongestPathsAndNamesThatDifferInMoreThanCase) {
    TempDir dir;
    const std::string tree = dir / "tree";
    const std::string folder(217, 'd');
    // 259 - 30 - 217 - 1 = 11 characters, the last 1 being the separator. The folder reaches 30 +
    // 217 = 247 and the file of 229 f's reaches 30 + 229 = 259, so all three sit exactly on their
    // limits.
    const std::string inner(259 - 30 - 217 - 1, 'g');
    fs::create_directories(tree + "/" + folder);
    WriteFile(tree + "/" + std::string(229, 'f'), "");
    WriteFile(tree + "/" + folder + "/" + inner, "");
    // The literal is split because a hex escape takes in as many hex digits as follow, and both
    // "a" and "b" are hex digits.
    WriteFile(tree + "/\xc8\x98"
                     "a",
              "");
    WriteFile(tree + "/\xc8\x98"
                     "b",
              "");
    WriteFile(tree + "/e.txt", "");
    WriteFile(tree + "/\xc3\xa9.txt", "");
    RecordStream expected;
    // Bytes compare as unsigned: 'e' is 0x65, 'f' 0x66, then 0xC3 and 0xC8. Compared as signed
    // chars, the names that begin with 0xC3 and 0xC8 would come first. The folder of d's follows
    // all the files although 'd' is less than 'e'.
    expected.File("e.txt", "").File(std::string(229, 'f'), "");
    expected.File("\xc3\xa9.txt", "")
        .File("\xc8\x98"
              "a",
              "")
        .File("\xc8\x98"
              "b",
              "");
    expected.Folder(folder).File(inner, "").EndFolder().End(3);

    EXPECT_EQ(Records(PackTree(tree, dir / "a.bin")), expected.bytes());
}

TEST(ArchiveCommand, EmptyTreeHoldsOnlyTheEndRecord) {
    TempDir dir;
    fs::create_directory(dir / "tree");

    // N is 1 here: the source folder itself gets no record.
    EXPECT_EQ(Records(PackTree(dir / "tree", dir / "a.bin")), Bytes{3});
}

TEST(ArchiveCommand, ReplacesAnOlderOutputWhole) {
    TempDir dir;
    fs::create_directory(dir / "tree");
    WriteFile(dir / "tree/a", "hi");
    WriteFile(dir / "a.bin", std::string(100000, 'x'));

    Bytes archive = PackTree(dir / "tree", dir / "a.bin");

    EXPECT_EQ(Records(archive), RecordStream().File("a", "hi").End(3).bytes());
    EXPECT_TRUE(TemporaryLeftovers(dir.path()).empty());
}

TEST(ArchiveWriter, FileThatChangedSizeSinceTheWalkFailsAndWritesNothing) {
    // The walk saw 9 bytes; the file then has 7 or 23, so both a short read and surplus data must
    // be noticed.
    for (const char* pszNow : {"shorter", "much longer than it was"}) {
        TempDir dir;
        fs::create_directory(dir / "tree");
        WriteFile(dir / "tree/a", "as walked");
        vpack::TreePlan plan;
        vpack::Failure failure;
        ASSERT_TRUE(vpack::PlanTree(dir / "tree", plan, failure)) << failure.strMessage;
        // Must come between PlanTree and WriteArchiveFile: the plan already holds the old size.
        WriteFile(dir / "tree/a", pszNow);

        EXPECT_FALSE(vpack::WriteArchiveFile(plan, dir / "a.bin", failure));

        EXPECT_EQ(failure.nCode, vpack::kExitIoError);
        EXPECT_NE(failure.strMessage.find(dir / "tree/a"), std::string::npos);
        EXPECT_NE(failure.strMessage.find("changed"), std::string::npos) << failure.strMessage;
        EXPECT_FALSE(testsupport::Exists(dir / "a.bin"));
        EXPECT_TRUE(TemporaryLeftovers(dir.path()).empty());
    }
}

// The output and its temporary file are compared by device and inode, so neither its name nor a
// second name of it lets the archive take itself in.
TEST(ArchiveCommand, OutputInsideItsSourceIsLeftOutWithAWarning) {
    TempDir dir;
    fs::create_directory(dir / "tree");
    WriteFile(dir / "tree/a", "hi");
    // The archive of the tree without the output: packing is reproducible, byte for byte.
    fs::create_directory(dir / "alone");
    WriteFile(dir / "alone/a", "hi");
    ASSERT_EQ(RunPack({"archive", dir / "alone", "-o", dir / "alone.bin"}).nExit, 0);
    const Bytes expected = ReadBytes(dir / "alone.bin");
    const std::string out = dir / "tree/out.bin";

    // The runs build on each other. The first finds no output in the tree, the second finds the
    // first's out.bin there, and the third writes through a hard link outside the tree to that
    // same file.
    for (const char* pszRun : {"new output", "output from the run before", "a second name"}) {
        if (std::string(pszRun) == "a second name")
            fs::create_hard_link(out, dir / "out-link.bin");
        const std::string given =
            std::string(pszRun) == "a second name" ? dir / "out-link.bin" : out;
        RunResult result = RunPack({"archive", dir / "tree", "-o", given});

        ASSERT_EQ(result.nExit, 0) << pszRun << ": " << result.strErr;
        // Equality with the archive of "alone" shows that out.bin was not packed, whichever name
        // was given for it.
        EXPECT_EQ(ReadBytes(given), expected) << pszRun;
        EXPECT_NE(result.strErr.find("warning: the output"), std::string::npos) << result.strErr;
        EXPECT_NE(result.strErr.find("inside the source folder"), std::string::npos);
        EXPECT_TRUE(TemporaryLeftovers(dir / "tree").empty());
    }
}

TEST(ArchiveCommand, QuietSilencesWarningsButNeverErrors) {
    TempDir dir;
    fs::create_directory(dir / "tree");
    WriteFile(dir / "tree/a", "hi");

    // The output lies inside its source, which without -q gives the warning tested above, so an
    // empty stderr here means that it was silenced.
    RunResult warned = RunPack({"archive", "-q", dir / "tree", "-o", dir / "tree/out.bin"});
    RunResult failed = RunPack({"archive", "--quiet", dir / "missing", "-o", dir / "x.bin"});

    EXPECT_EQ(warned.nExit, 0);
    EXPECT_EQ(warned.strErr, "");
    EXPECT_EQ(failed.nExit, 3);
    EXPECT_NE(failed.strErr.find("cannot read"), std::string::npos) << failed.strErr;
}
