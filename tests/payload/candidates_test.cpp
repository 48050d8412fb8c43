// The choice of the unpack folder among the seven candidates, on every back end: on Linux on a
// test drive table, on Windows on the machine's own folders (testsupport.h).
#include "payload/resunpacker.h"

#include "candidates_fixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace candidates {
namespace {

using testsupport::ListTree;

TEST_F(Candidates, TheListIsFixed) {
    const Strings expected = {"c:\\windows\\temp\\_velmora_tmp_\\",
                              "c:\\_velmora_tmp_\\",
                              "d:\\_velmora_tmp_\\",
                              "e:\\_velmora_tmp_\\",
                              "f:\\_velmora_tmp_\\",
                              "g:\\_velmora_tmp_\\",
                              "h:\\_velmora_tmp_\\"};
    EXPECT_EQ(Strings(g_apszUnpackFolders, g_apszUnpackFolders + 7), expected);
}

TEST_F(Candidates, TheFirstUsableCandidateTakesTheArchiveAndCleanupRemovesIt) {
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\windows\\temp\\_velmora_tmp_\\");
    EXPECT_EQ(ListTree(m_places.Folder(0)), (Strings{"doc_en/", "doc_en/a.pdf", "setup.exe"}));
    EXPECT_EQ(testsupport::ReadFile(m_places.Folder(0, "setup.exe")), "MZ");
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 2);
    EXPECT_STREQ(g_unpacker.m_arrFolders[0], "c:\\windows\\temp\\_velmora_tmp_\\");
    g_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(m_places.Folder(0)));
}

// A folder of the candidate's name that everyone may write into, as another user could plant it.
TEST_F(Candidates, APlantedFolderIsPassedOverAndLeftAlone) {
    ASSERT_TRUE(testsupport::MakeFolderOpenToEveryone(m_places.Folder(0)));
    testsupport::WriteFile(m_places.Folder(0, "setup.exe"), "planted");
    const Strings before = m_places.Listing();
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\_velmora_tmp_\\");
    EXPECT_EQ(testsupport::ReadFile(m_places.Folder(0, "setup.exe")), "planted");
    EXPECT_TRUE(m_boxes.records().empty());
    g_unpacker.Cleanup();
    EXPECT_EQ(m_places.Listing(), before) << "nothing of ours left, nothing of theirs touched";
}

TEST_F(Candidates, WhenNoCandidateIsUsableNothingIsLeft) {
    for (int i = 0; i < 7; ++i)
        if (!m_places.LeaveUnusable(i))
            GTEST_SKIP() << "candidate " << i << " cannot be made unusable on this machine";
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "");
    EXPECT_EQ(g_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_pData, nullptr);
    EXPECT_TRUE(m_boxes.records().empty());
}

TEST_F(Candidates, ADamagedArchiveFailsEveryCandidateSilently) {
    m_archive =
        testsupport::MakeArchive(testsupport::RecordStream().File("setup.exe", "MZ").bytes());
    testsupport::UseArchive(m_archive);
    const Strings before = m_places.Listing();
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_TRUE(m_boxes.records().empty());
    EXPECT_EQ(m_places.Listing(), before);
}

// The box appears once for each candidate whose file cannot be created.
TEST_F(Candidates, AFileThatCannotBeCreatedIsReportedPerCandidate) {
    const int nCount = m_places.Count();
    // A folder where the file must go, made by the payload itself.
    m_archive = testsupport::MakeArchive(testsupport::RecordStream()
                                             .Folder("setup.exe")
                                             .EndFolder()
                                             .File("setup.exe", "MZ")
                                             .End()
                                             .bytes());
    testsupport::UseArchive(m_archive);
    EXPECT_FALSE(UnpackToFirstFolder());
    ASSERT_EQ(m_boxes.records().size(), static_cast<std::size_t>(nCount));
    // Each names the file where the user finds it, not the DOS form of the launcher's code.
    for (int i = 0; i < nCount; ++i)
        EXPECT_EQ(m_boxes.records()[i].strText, "Cannot create " + m_places.Folder(i, "setup.exe"))
            << i;
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
}

TEST_F(Candidates, TryUnpackFolderPublishesOnlyASuccess) {
    EXPECT_FALSE(TryUnpackFolder("q:\\nowhere\\"));
    EXPECT_STREQ(g_strUnpackDir, "");
    ASSERT_TRUE(TryUnpackFolder("c:\\_velmora_tmp_"));
    EXPECT_STREQ(g_strUnpackDir, "c:\\_velmora_tmp_") << "the candidate string exactly as given";
}

} // namespace
} // namespace candidates
