// SIGINT, SIGTERM and SIGHUP while packing remove the temporary file, leave the older output as
// it was, and end the tool by that same signal, so that its parent sees how it ended.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A tree that takes the tool a while to pack: incompressible bytes.
void MakeLargeTree(const std::string& root) {
    fs::create_directory(root);
    std::ofstream out(root + "/noise.bin", std::ios::binary);
    std::uint64_t nState = 0x9E3779B97F4A7C15ull;
    std::vector<std::uint64_t> block(1 << 16);
    for (int nBlock = 0; nBlock < 128; ++nBlock) { // 64 MiB
        for (std::uint64_t& n : block) {
            nState ^= nState << 13;
            nState ^= nState >> 7;
            nState ^= nState << 17;
            n = nState;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof block[0]));
    }
}

TEST(Interruption, SignalRemovesTheTemporaryAndEndsTheToolByThatSignal) {
    TempDir dir;
    MakeLargeTree(dir / "tree");
    WriteFile(dir / "a.bin", "the older archive");
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string errPath = dir / "stderr";
        int nErr = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int nOut = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int pid = StartProgram({"archive", dir / "tree", "-o", dir / "a.bin"}, nOut, nErr);
        ::close(nOut);
        ::close(nErr);
        // Sent while it packs: once its temporary file is there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (TemporaryLeftovers(dir.path()).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(TemporaryLeftovers(dir.path()).empty())
            << "no temporary file appeared within 60 s";
        ::kill(pid, nSignal);

        Ended ended = WaitForProgram(pid, errPath);

        EXPECT_FALSE(ended.bExited) << "signal " << nSignal << ": " << ended.strErr;
        EXPECT_EQ(ended.nStatus, nSignal);
        EXPECT_TRUE(TemporaryLeftovers(dir.path()).empty()) << "signal " << nSignal;
        EXPECT_EQ(testsupport::ReadFile(dir / "a.bin"), "the older archive");
    }
}

} // namespace
