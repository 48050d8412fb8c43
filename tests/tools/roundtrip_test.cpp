// A packed tree comes back byte for byte through the launcher's unpacker, and its cleanup then
// leaves nothing.
#include "pack_fixture.h"

#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;

namespace {

TEST(RoundTrip, ExtractGivesTheTreeBackByteForByte) {
    TempDir dir;
    MakeSampleTree(dir / "tree");
    ASSERT_EQ(RunPack({"archive", dir / "tree", "-o", dir / "a.bin"}).nExit, 0);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(DescribeTree(dir / "out"), DescribeTree(dir / "tree"));
    EXPECT_NE(result.strOut.find("7 files, 5 folders"), std::string::npos) << result.strOut;
}

TEST(RoundTrip, ExtractOfALauncherGivesTheTreeBack) {
    TempDir dir;
    MakeSampleTree(dir / "tree");
    WriteBytes(dir / "stub", ToBytes("stub"));
    WriteBytes(dir / "bg.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
    WriteBytes(dir / "icon.ico", {0, 0, 1, 0});
    ASSERT_EQ(
        RunPack({"launcher", "--stub", dir / "stub", "--payload", dir / "tree", "--lang", "en",
                 "--image", dir / "bg.jpg", "--icon", dir / "icon.ico", "-o", dir / "setup"})
            .nExit,
        0);

    RunResult result = RunPack({"extract", dir / "setup", "-C", dir / "out"});

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(DescribeTree(dir / "out"), DescribeTree(dir / "tree"));
}

TEST(RoundTrip, UnpackerWritesTheTreeAndCleanupRemovesAllOfIt) {
    TempDir dir;
    MakeSampleTree(dir / "tree");
    ASSERT_EQ(RunPack({"archive", dir / "tree", "-o", dir / "a.bin"}).nExit, 0);
    const Bytes archive = ReadBytes(dir / "a.bin");
    fs::create_directory(dir / "drive");
    testsupport::UseArchive(archive);
    const std::string drive = dir / "drive";
    const XDriveMapping mapping = {"x:", drive.c_str()};
    XSetDriveTable(&mapping, 1);
    CXResUnpacker unpacker;
    unpacker.m_pszResType = "FILES";
    unpacker.m_nArchiveId = 131;
    unpacker.m_nLanguageId = 132;

    bool bUnpacked = unpacker.Unpack("x:\\_velmora_tmp_\\");
    std::vector<std::string> unpacked = DescribeTree(dir / "drive/_velmora_tmp_");
    unpacker.Cleanup();
    XResetDriveTable();
    XUseOwnExecutable();

    EXPECT_TRUE(bUnpacked);
    EXPECT_EQ(unpacked, DescribeTree(dir / "tree"));
    EXPECT_TRUE(testsupport::ListTree(dir / "drive").empty());
}

} // namespace
