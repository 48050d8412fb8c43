// The command line: help for the tool and every command, usage errors with exit status 2.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace packtest;

namespace {

// Runs the tool with help requests, wrong arguments and the end-of-options mark, and checks exit
// status and streams. Help belongs on stdout with status 0, usage errors on stderr with status 2,
// and in these cases the other stream stays empty where it is checked. The tests share nothing but
// RunPack and can run in any order.
TEST(CommandLine, EveryCommandHasHelp) {
    for (const char* pszCommand : {"archive", "launcher", "extract", "list", "verify"}) {
        RunResult result = RunPack({pszCommand, "--help"});
        EXPECT_EQ(result.nExit, 0) << pszCommand;
        EXPECT_EQ(result.strOut.rfind(std::string("Usage: velmora-pack ") + pszCommand, 0), 0u)
            << result.strOut;
        EXPECT_TRUE(result.strErr.empty());
    }
}

TEST(CommandLine, ToolHelpListsTheCommandsAndExitCodes) {
    RunResult result = RunPack({"--help"});

    EXPECT_EQ(result.nExit, 0);
    for (const char* pszText :
         {"archive [-q] SRC_DIR -o FILE", "extract FILE -C DIR", "list FILE",
          "verify [--strict] FILE",
          "--stub STUB", "0  success", "1  bad input", "2  usage", "3  I/O error"})
        EXPECT_NE(result.strOut.find(pszText), std::string::npos) << pszText;
}

TEST(CommandLine, UsageErrorsGoToStderrWithStatusTwo) {
    // Missing, surplus, repeated and unknown arguments, a value given to a flag, and a launcher
    // call without --icon. The file names are made up, so status 2 instead of 3 also shows that
    // the arguments are judged before any file is opened.
    const std::vector<std::vector<std::string>> kBad = {
        {},
        {"pack"},
        {"archive", "tree"},
        {"archive", "-o", "a.bin"},
        {"archive", "tree", "more", "-o", "a.bin"},
        {"archive", "tree", "-o"},
        {"archive", "tree", "-o", "a", "-o", "b"},
        {"archive", "tree", "--output", "a.bin"},
        {"extract", "a.bin"},
        {"list"},
        {"verify", "a", "b"},
        {"verify", "--strict=yes", "a"},
        {"verify", "--strict", "--strict", "a"},
        {"list", "--strict", "a"},
        {"launcher", "--stub", "s", "--payload", "t", "--lang", "en", "--image", "i", "-o", "o"},
    };
    for (const std::vector<std::string>& args : kBad) {
        RunResult result = RunPack(args);
        EXPECT_EQ(result.nExit, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_TRUE(result.strOut.empty());
        EXPECT_FALSE(result.strErr.empty());
    }
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "tree");
    ASSERT_EQ(RunPack({"archive", dir / "tree", "-o", dir / "a.bin"}).nExit, 0);

    // The path after "--" must be taken as the FILE operand, and "--" itself must not count as
    // one.
    RunResult result = RunPack({"list", "--", dir / "a.bin"});

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    // The archive of an empty folder: the packed folder itself is not counted among the folders.
    EXPECT_EQ(result.strOut, "0 files, 0 folders, 0 bytes in files\n");
}

} // namespace
