// The progress line: drawn only where someone watches and only once a pack takes about a second;
// the tool's version.
#include "pack_fixture.h"

#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace packtest;

namespace {

struct FakeClock {
    double fNow = 100;
    vpack::ProgressMeter::Clock Reader() {
        return [this] { return fNow; };
    }
};

TEST(ProgressMeter, QuickRunDrawsNothing) {
    std::ostringstream out;
    FakeClock clock;
    vpack::ProgressMeter meter(out, true, clock.Reader());

    meter.Start(3, 3000);
    clock.fNow += 0.5;
    meter.Advance(3, 3000);
    meter.Finish();

    EXPECT_EQ(out.str(), "");
}

TEST(ProgressMeter, LongRunRedrawsOneLineAndEndsIt) {
    std::ostringstream out;
    FakeClock clock;
    vpack::ProgressMeter meter(out, true, clock.Reader());

    meter.Start(4, 2000000000);
    clock.fNow += 1.5;
    meter.Advance(1, 500000000);
    clock.fNow += 0.01; // sooner than a redraw
    meter.Advance(1, 600000000);
    clock.fNow += 1;
    meter.Advance(3, 1500000000);
    meter.Finish();

    EXPECT_EQ(out.str(), "\r500 MB of 2.00 GB (25%), 1 of 4 files"
                         "\r1.50 GB of 2.00 GB (75%), 3 of 4 files"
                         "\r1.50 GB of 2.00 GB (75%), 3 of 4 files\n");
}

TEST(ProgressMeter, ShorterLineBlanksTheRestOfTheLonger) {
    std::ostringstream out;
    FakeClock clock;
    vpack::ProgressMeter meter(out, true, clock.Reader());

    meter.Start(2, 1000);
    clock.fNow += 2;
    meter.Advance(1, 999);
    clock.fNow += 1;
    meter.Advance(2, 1000);

    EXPECT_EQ(out.str(), "\r999 bytes of 1.00 kB (99%), 1 of 2 files"
                         "\r1.00 kB of 1.00 kB (100%), 2 of 2 files ");
}

TEST(ProgressMeter, NotShownDrawsNothingHoweverLong) {
    std::ostringstream out;
    FakeClock clock;
    vpack::ProgressMeter meter(out, false, clock.Reader());

    meter.Start(1, 10);
    clock.fNow += 60;
    meter.Advance(1, 10);
    meter.Finish();

    EXPECT_EQ(out.str(), "");
}

TEST(ProgressMeter, SizesReadAsAPersonReadsThem) {
    const std::pair<std::uint64_t, const char*> kSizes[] = {
        {0, "0 bytes"},     {1, "1 byte"},       {999, "999 bytes"},      {1000, "1.00 kB"},
        {12345, "12.3 kB"}, {999999, "1.00 MB"}, {1920000000, "1.92 GB"},
    };
    for (const auto& [nBytes, pszText] : kSizes)
        EXPECT_EQ(vpack::DescribeSize(nBytes), pszText);
}

// Outside a terminal (a pipe, a log) a pack shows no progress at all.
TEST(ProgressMeter, PipeGetsNoProgress) {
    testsupport::TempDir dir;
    MakeSampleTree(dir / "tree");

    Ended ended = RunProgram(dir.path(), {"archive", dir / "tree", "-o", dir / "a.bin"});

    ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << ended.strErr;
    EXPECT_EQ(ended.strErr, "");
}

TEST(ToolVersion, NamesTheToolAndItsVersion) {
    RunResult result = RunPack({"--version"});

    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(result.strOut, "velmora-pack " VELMORA_VERSION_TEXT "\n");
    EXPECT_EQ(result.strErr, "");
}

} // namespace
