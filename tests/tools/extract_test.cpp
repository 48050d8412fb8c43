// extract writes only into a new or empty private folder, and a failure leaves nothing behind.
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

Bytes SoundArchive() {
    return MakeArchive(RecordStream().File("a", "x").End(3).bytes());
}

// "x" is written as a file, then taken as a folder: the file inside it cannot be created.
Bytes ArchiveThatCannotBeWritten() {
    RecordStream s;
    s.File("first", "1").File("x", "2").Folder("x").File("y", "3").EndFolder().End(3);
    return MakeArchive(s.bytes());
}

TEST(ExtractCommand, RefusesAFolderThatHoldsSomething) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/a", "mine");

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("not empty"), std::string::npos) << result.strErr;
    EXPECT_EQ(testsupport::ReadFile(dir / "out/a"), "mine");
    EXPECT_EQ(testsupport::ListTree(dir / "out"), std::vector<std::string>{"a"});
}

TEST(ExtractCommand, UnsoundArchiveWritesNothing) {
    TempDir dir;
    WriteBytes(dir / "a.bin", MakeArchive(RecordStream().File("a", "x").EndFolder().End().bytes()));

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("end-of-folder record at stream offset 11"), std::string::npos)
        << result.strErr;
    EXPECT_FALSE(testsupport::Exists(dir / "out"));
}

TEST(ExtractCommand, FileThatCannotBeCreatedIsNamedAndEverythingIsRemoved) {
    TempDir dir;
    WriteBytes(dir / "a.bin", ArchiveThatCannotBeWritten());

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find("cannot create '" + (dir / "out/x/y") + "'"), std::string::npos)
        << result.strErr;
    EXPECT_FALSE(testsupport::Exists(dir / "out"));
}

TEST(ExtractCommand, EmptyFolderGivenIsKeptAfterAFailure) {
    TempDir dir;
    WriteBytes(dir / "a.bin", ArchiveThatCannotBeWritten());
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::owner_all);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out/"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_TRUE(testsupport::ListTree(dir / "out").empty());
}

TEST(ExtractCommand, RefusesAFolderOthersCanWriteTo) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::owner_all | fs::perms::group_all);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("writable by others"), std::string::npos) << result.strErr;
    EXPECT_TRUE(testsupport::ListTree(dir / "out").empty());
}

TEST(ExtractCommand, MissingParentFolderIsAnIoError) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "no/out"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find(dir / "no/out"), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(dir / "no"));
}

} // namespace
