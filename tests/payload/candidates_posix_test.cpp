// The ways of making a candidate unusable that only POSIX has: links, modes, owners, a missing
// parent, a file system mounted noexec.
#include "payload/resunpacker.h"

#include "candidates_fixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace candidates {
namespace {

// Each way of making candidates 1 to 3 unusable; the fourth then takes the archive, and the
// earlier ones are left as they were.
TEST_F(Candidates, UnusableCandidatesAreSkipped) {
    // bNeedsRoot marks the cases that give a folder or file to another owner. They are passed over
    // without a message when the test does not run as root, because chown would be refused there.
    struct Case {
        const char* pszName;
        bool bNeedsRoot;
        void (*pfnSpoil)(testsupport::CandidatePlaces&, int i);
    };
    const Case cases[] = {
        {"unmapped", false,
         [](testsupport::CandidatePlaces& p, int i) { ASSERT_TRUE(p.LeaveUnusable(i)); }},
        {"symbolic link", false,
         [](testsupport::CandidatePlaces& p, int i) {
             // The link leads to an existing folder of mode 0700, so the link itself is the only
             // thing wrong with this candidate.
             const std::string strElsewhere = p.Parent(i) + "/elsewhere";
             mkdir(strElsewhere.c_str(), 0700);
             symlink(strElsewhere.c_str(), p.Folder(i).c_str());
         }},
        {"group-writable", false,
         [](testsupport::CandidatePlaces& p, int i) {
             mkdir(p.Folder(i).c_str(), 0700);
             // The mode is set by chmod because mkdir's is cut by the umask: under 022, 0770 would
             // come out as 0750 and the group could not write.
             chmod(p.Folder(i).c_str(), 0770);
         }},
        {"missing parent", false,
         [](testsupport::CandidatePlaces& p, int i) { rmdir(p.Parent(i).c_str()); }},
        {"another owner's folder", true,
         [](testsupport::CandidatePlaces& p, int i) {
             mkdir(p.Folder(i).c_str(), 0700);
             chown(p.Folder(i).c_str(), 65534, 65534);
         }},
        {"another owner's file", true,
         [](testsupport::CandidatePlaces& p, int i) {
             testsupport::WriteFile(p.Folder(i), "");
             chown(p.Folder(i).c_str(), 65534, 65534);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.bNeedsRoot && geteuid() != 0)
            continue;
        // The spoiled folders of the case before are still there, since Cleanup must leave them,
        // so each case starts on renewed places.
        m_places.Renew();
        for (int i = 0; i < 3; ++i)
            c.pfnSpoil(m_places, i);
        // Taken after the spoiling, so the comparison at the end finds both a leftover of the
        // unpacker and a change to a spoiled candidate.
        const Strings before = m_places.Listing();
        ASSERT_TRUE(UnpackToFirstFolder());
        EXPECT_STREQ(g_strUnpackDir, "e:\\_velmora_tmp_\\");
        EXPECT_TRUE(m_boxes.records().empty());
        g_unpacker.Cleanup();
        EXPECT_EQ(m_places.Listing(), before) << "nothing of ours left, nothing of theirs touched";
    }
}

TEST_F(Candidates, NoexecFileSystemIsSkipped) {
    const std::string strMount = m_places.Parent(0);
    if (mount("tmpfs", strMount.c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs here";
    const bool bOk = UnpackToFirstFolder();
    // Both results are read while the mount is still up: what was made inside the tmpfs can no
    // longer be seen once it is unmounted.
    const std::string strDir = static_cast<const char*>(g_strUnpackDir);
    const bool bFirstMade = testsupport::Exists(m_places.Folder(0));
    // The unmount comes before the assertions, because a failed ASSERT returns at once and would
    // leave the tmpfs mounted.
    umount(strMount.c_str());
    ASSERT_TRUE(bOk);
    EXPECT_EQ(strDir, "c:\\_velmora_tmp_\\");
    EXPECT_FALSE(bFirstMade);
}

} // namespace
} // namespace candidates
