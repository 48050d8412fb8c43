// The choice of the unpack folder among the seven real candidates of a Windows machine (under
// Wine: its c:\windows\temp and c:\, and no drives d: to h:).
#include "payload/resunpacker.h"
#include "platform/crt.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using Strings = std::vector<std::string>;

// Both lack the trailing separator that the launcher's own list has, so that file names can be
// appended with one.
const char kFirst[] = "c:\\windows\\temp\\_velmora_tmp_";
const char kSecond[] = "c:\\_velmora_tmp_";

// The error_code overload does not throw, and a folder that isn't there is no error, so this can
// run before and after each test whatever state the folders are in.
void RemoveTree(const char* pszPath) {
    std::error_code ec;
    std::filesystem::remove_all(pszPath, ec);
}

// A folder of the candidate's name that everyone may write into: planted, as another user could.
void PlantOpenFolder(const char* pszPath) {
    ASSERT_TRUE(CreateDirectoryA(pszPath, nullptr));
    // The list is protected from inheritance (P) and has one entry: full access for everyone (WD),
    // passed on to files and folders inside (OICI).
    ASSERT_TRUE(testsupport::SetAccessList(pszPath, "D:P(A;OICI;FA;;;WD)"));
    testsupport::WriteFile(std::string(pszPath) + "\\setup.exe", "planted");
}

// A drive letter without a volume gives DRIVE_NO_ROOT_DIR; any other answer, even for an empty
// disc drive, counts as a drive here.
bool AnyOfDrivesDToH() {
    for (char c = 'd'; c <= 'h'; ++c) {
        const char szRoot[] = {c, ':', '\\', '\0'};
        if (GetDriveTypeA(szRoot) != DRIVE_NO_ROOT_DIR)
            return true;
    }
    return false;
}

// The unpacker and the chosen folder are globals, so each test has to start from the values set
// here and put them back. The real folders on drive c: are used, so these tests can't run side by
// side with another copy of themselves.
class Candidates : public ::testing::Test {
  public:
    // Leftovers of an interrupted run are removed first, as a folder that is already there could
    // change which candidate is chosen.
    void SetUp() override {
        RemoveTree(kFirst);
        RemoveTree(kSecond);
        // Records between Folder and EndFolder belong to that folder, so a.pdf ends up as
        // doc_en/a.pdf. End closes the whole stream.
        m_archive = testsupport::MakeArchive(testsupport::RecordStream()
                                                 .File("setup.exe", "MZ")
                                                 .Folder("doc_en")
                                                 .File("a.pdf", "%PDF")
                                                 .EndFolder()
                                                 .End()
                                                 .bytes());
        testsupport::UseArchive(m_archive);
        g_unpacker.m_pszResType = "FILES";
        g_unpacker.m_nArchiveId = 131;
        g_unpacker.m_nLanguageId = 132;
        g_strUnpackDir = "";
    }
    void TearDown() override {
        g_unpacker.Cleanup();
        g_strUnpackDir = "";
        RemoveTree(kFirst);
        RemoveTree(kSecond);
        XUseOwnExecutable();
    }

    Bytes m_archive;
    // As a member it exists before SetUp and until after TearDown, so a box shown by either is
    // recorded as well.
    testsupport::MessageBoxRecorder m_boxes;
};

// The order matters as much as the names, since the first usable folder wins.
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

TEST_F(Candidates, TheSystemTemporaryFolderTakesTheArchiveAndCleanupRemovesIt) {
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\windows\\temp\\_velmora_tmp_\\");
    EXPECT_EQ(ListTree(kFirst), (Strings{"doc_en/", "doc_en/a.pdf", "setup.exe"}));
    EXPECT_EQ(testsupport::ReadFile(std::string(kFirst) + "\\setup.exe"), "MZ");
    g_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(kFirst));
}

// The first candidate exists but is open to everyone, so the search goes on to the second without
// a message. The planted setup.exe must keep its content, and Cleanup may remove the folder that
// was unpacked into but not the one passed over.
TEST_F(Candidates, APlantedFolderIsPassedOverAndLeftAlone) {
    PlantOpenFolder(kFirst);
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\_velmora_tmp_\\");
    EXPECT_EQ(testsupport::ReadFile(std::string(kFirst) + "\\setup.exe"), "planted");
    EXPECT_TRUE(m_boxes.records().empty());
    g_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(kSecond));
    EXPECT_EQ(ListTree(kFirst), Strings{"setup.exe"});
}

// With the two folders on c: spoiled, the other five candidates fail for want of a drive. A
// machine that has one of these drives could unpack there, hence the skip.
TEST_F(Candidates, WhenNoCandidateIsUsableNothingIsLeft) {
    if (AnyOfDrivesDToH())
        GTEST_SKIP() << "this machine has one of the drives d: to h:";
    PlantOpenFolder(kFirst);
    PlantOpenFolder(kSecond);
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "");
    // A failed search must also leave the unpacker empty: no files or folders listed and no
    // archive data held.
    EXPECT_EQ(g_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_pData, nullptr);
    EXPECT_TRUE(m_boxes.records().empty());
}

// The stream has no End record, so unpacking fails after setup.exe was read, whichever folder is
// tried. SetUp removed both folders, so finding neither afterwards shows that a failed attempt
// leaves no folder behind.
TEST_F(Candidates, ADamagedArchiveFailsEveryCandidateSilently) {
    m_archive =
        testsupport::MakeArchive(testsupport::RecordStream().File("setup.exe", "MZ").bytes());
    // The assignment replaced the bytes that SetUp had handed over, so the archive is handed over
    // again.
    testsupport::UseArchive(m_archive);
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_TRUE(m_boxes.records().empty());
    EXPECT_FALSE(testsupport::Exists(kFirst));
    EXPECT_FALSE(testsupport::Exists(kSecond));
}

// The failure comes first: g_strUnpackDir must still be empty after it. kSecond has no trailing
// separator, and none may be added to the published string.
TEST_F(Candidates, TryUnpackFolderPublishesOnlyASuccess) {
    EXPECT_FALSE(TryUnpackFolder("q:\\nowhere\\"));
    EXPECT_STREQ(g_strUnpackDir, "");
    ASSERT_TRUE(TryUnpackFolder(kSecond));
    EXPECT_STREQ(g_strUnpackDir, kSecond) << "the candidate string exactly as given";
}

} // namespace
