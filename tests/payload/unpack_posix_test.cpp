// The unpacker's cases that only POSIX has: a planted symbolic link, and a write cut short by
// the file size limit.
#include "payload/resunpacker.h"

#include "testsupport.h"
#include "unpacking_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unpacking {
namespace {

using testsupport::RecordStream;

// A link left in the folder is removed with the rest of what was there, never written through.
TEST_F(Unpacking, APlantedLinkIsRemovedNeverWrittenThrough) {
    ASSERT_TRUE(testsupport::MakePrivateFolder(Native("")));
    const std::string strVictim = m_scratch.Native("victim");
    testsupport::WriteFile(strVictim, "keep");
    symlink(strVictim.c_str(), Native("setup.exe").c_str());
    EXPECT_TRUE(UnpackStream(RecordStream().File("setup.exe", "new").End().bytes()));
    EXPECT_EQ(testsupport::ReadFile(strVictim), "keep");
    struct stat st;
    ASSERT_EQ(lstat(Native("setup.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::ReadFile(Native("setup.exe")), "new");
    EXPECT_TRUE(m_boxes.records().empty());
}

// A short write must never leave a shortened installer behind, and must not count as written.
TEST_F(Unpacking, AShortWriteFailsLikeAFileThatCannotBeCreated) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*pfnOld)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool bOk = UnpackStream(RecordStream()
                                      .File("small", "ok")
                                      .File("setup.exe", std::string(100000, 'x'))
                                      .End()
                                      .bytes());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, pfnOld);
    EXPECT_FALSE(bOk);
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + Native("setup.exe"));
    EXPECT_FALSE(testsupport::Exists(Native("setup.exe")));
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), Strings{Dos("small")});
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Native("")));
}

} // namespace
} // namespace unpacking
