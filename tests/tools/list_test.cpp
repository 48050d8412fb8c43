// list prints the tree in archive order, the same for an archive and for its launcher.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The size is right-aligned so that it ends in column 19 of the line, and a folder shows a dash
// there. The total adds the files alone: 0 + 3 + 12 = 15 bytes.
const char kSmallTreeListing[] = "file              0  a\n"
                                 "file              3  b\n"
                                 "folder            -  empty\n"
                                 "folder            -  sub\n"
                                 "file             12  sub\\c\n"
                                 "folder            -  sub\\deep\n"
                                 "3 files, 3 folders, 15 bytes in files\n";

void MakeSmallTree(const std::string& root) {
    fs::create_directories(root + "/sub/deep");
    fs::create_directories(root + "/empty");
    // Written as b before a, so the expected listing, which has a first, cannot come from creation
    // order. The empty file and the empty folder are there because both must still get a line of
    // their own.
    WriteFile(root + "/b", "xyz");
    WriteFile(root + "/a", "");
    WriteFile(root + "/sub/c", "twelve bytes");
}

TEST(ListCommand, PrintsKindSizeAndBackslashPathThenCounts) {
    TempDir dir;
    MakeSmallTree(dir / "tree");
    ASSERT_EQ(RunPack({"archive", dir / "tree", "-o", dir / "a.bin"}).nExit, 0);

    RunResult result = RunPack({"list", dir / "a.bin"});

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(result.strOut, kSmallTreeListing);
    EXPECT_TRUE(result.strErr.empty());
}

TEST(ListCommand, ListsALaunchersArchiveTheSame) {
    TempDir dir;
    MakeSmallTree(dir / "tree");
    WriteBytes(dir / "stub", ToBytes("stub"));
    WriteBytes(dir / "bg.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
    WriteBytes(dir / "icon.ico", {0, 0, 1, 0});
    // The tree has no setup.exe, but without --strict that does not fail the command, so exit code
    // 0 is still expected with this four-byte stub.
    ASSERT_EQ(
        RunPack({"launcher", "--stub", dir / "stub", "--payload", dir / "tree", "--lang", "en",
                 "--image", dir / "bg.jpg", "--icon", dir / "icon.ico", "-o", dir / "setup"})
            .nExit,
        0);

    EXPECT_EQ(RunPack({"list", dir / "setup"}).strOut, kSmallTreeListing);
}

TEST(ListCommand, ListsUpToTheFaultAndFails) {
    TempDir dir;
    RecordStream s;
    // The offset expected below is the sum of the records before the bad name: 11 bytes for file
    // a, 6 for folder d and 12 for file b, so ".." starts at 29. Folder d is not closed before b,
    // which is why b is listed as d\b.
    s.File("a", "x").Folder("d").File("b", "yz").File("..", "");
    WriteBytes(dir / "a.bin", MakeArchive(s.bytes()));

    RunResult result = RunPack({"list", dir / "a.bin"});

    EXPECT_EQ(result.nExit, 1);
    // The counts cover just the entries listed before the fault, 1 + 2 = 3 bytes, and a count of
    // one takes the singular "folder".
    EXPECT_EQ(result.strOut, "file              1  a\n"
                             "folder            -  d\n"
                             "file              2  d\\b\n"
                             "2 files, 1 folder, 3 bytes in files\n");
    EXPECT_NE(result.strErr.find("file record at stream offset 29"), std::string::npos)
        << result.strErr;
}

// Every entry before the end record is listed; what follows it is the fault.
TEST(ListCommand, ListsUpToTheEndRecordAndFailsOnTheBytesAfterIt) {
    TempDir dir;
    RecordStream s;
    // File a takes 11 bytes, so the first end record sits at offset 11 and is one byte long. The
    // second file, 12 bytes, and the second end record, 1 byte, make the 13 bytes reported as
    // following it.
    s.File("a", "x").End(3).File("b", "yz").End(3);
    WriteBytes(dir / "a.bin", MakeArchive(s.bytes()));

    RunResult result = RunPack({"list", dir / "a.bin"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.strOut, "file              1  a\n"
                             "1 file, 0 folders, 1 byte in files\n");
    EXPECT_NE(result.strErr.find("end record at stream offset 11 is followed by 13 more bytes"),
              std::string::npos)
        << result.strErr;
}

// Such a name is unsound (Windows takes no control bytes), so the listing stops at it; it still
// shows what it refuses without letting the name drive the terminal.
TEST(ListCommand, ShowsControlBytesOfNamesEscaped) {
    TempDir dir;
    WriteBytes(dir / "a.bin",
               MakeArchive(
                   RecordStream().File("a\x7f\xc2\x9b", "").File("\x1b[2Jx\n", "").End(3).bytes()));

    RunResult result = RunPack({"list", dir / "a.bin"});

    EXPECT_EQ(result.nExit, 1);
    // The first name holds DEL and a C1 control encoded as valid UTF-8. It is accepted and listed,
    // but each of those bytes is shown as \x and two hex digits.
    EXPECT_EQ(result.strOut, "file              0  a\\x7F\\xC2\\x9B\n"
                             "1 file, 0 folders, 0 bytes in files\n");
    EXPECT_NE(result.strErr.find("'\\x1B[2Jx\\x0A'"), std::string::npos) << result.strErr;
    // The error message goes to a terminal as well, so the raw escape byte must be absent from it,
    // not merely accompanied by its escaped form.
    EXPECT_EQ(result.strErr.find('\x1b'), std::string::npos) << result.strErr;
}

} // namespace
