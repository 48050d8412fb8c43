// The choice of the unpack folder among the seven candidates, on a test drive table.
#include "payload/resunpacker.h"
#include "platform/drives.h"

#include "platform/msgbox.h"
#include "platform/resources.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

class Candidates : public ::testing::Test {
  public:
    void SetUp() override {
        MakeDriveFolders();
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
        MapDrives({});
    }
    void TearDown() override {
        g_unpacker.Cleanup();
        g_strUnpackDir = "";
        for (const std::string& strMount : m_mounts)
            umount(strMount.c_str());
        XResetDriveTable();
        XUseOwnExecutable();
    }
    // A fresh folder for each drive; the last one's content goes with it.
    void MakeDriveFolders() {
        m_pDir = std::make_unique<TempDir>();
        for (const char* psz : {"temp", "c", "d", "e", "f", "g", "h"})
            mkdir((Dir() / psz).c_str(), 0700);
    }
    const TempDir& Dir() const { return *m_pDir; }
    // Every drive maps to its own folder, except those given as unmapped.
    void MapDrives(const Strings& unmapped) {
        m_folders = {Dir() / "temp", Dir() / "c", Dir() / "d", Dir() / "e",
                     Dir() / "f",    Dir() / "g", Dir() / "h"};
        const char* prefixes[] = {"c:\\windows\\temp", "c:", "d:", "e:", "f:", "g:", "h:"};
        std::vector<XDriveMapping> table;
        for (int i = 0; i < 7; ++i) {
            bool bUnmapped = false;
            for (const std::string& s : unmapped)
                bUnmapped = bUnmapped || s == prefixes[i];
            table.push_back({prefixes[i], bUnmapped ? nullptr : m_folders[i].c_str()});
        }
        XSetDriveTable(table.data(), static_cast<int>(table.size()));
    }
    std::string Unpacked(int i) const { return m_folders[i] + "/_velmora_tmp_"; }

    std::unique_ptr<TempDir> m_pDir;
    Bytes m_archive;
    Strings m_folders;
    Strings m_mounts;
    testsupport::MessageBoxRecorder m_boxes;
};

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

TEST_F(Candidates, TheFirstUsableCandidateTakesTheArchive) {
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\windows\\temp\\_velmora_tmp_\\");
    EXPECT_EQ(ListTree(Unpacked(0)), (Strings{"doc_en/", "doc_en/a.pdf", "setup.exe"}));
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 2);
    EXPECT_STREQ(g_unpacker.m_arrFolders[0], "c:\\windows\\temp\\_velmora_tmp_\\");
    g_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Unpacked(0)));
}

// Each way of making candidates 1 to 3 unusable; the fourth then takes the archive, and the
// earlier ones are left as they were.
TEST_F(Candidates, UnusableCandidatesAreSkipped) {
    struct Case {
        const char* pszName;
        bool bNeedsRoot;
        void (*pfnSpoil)(Candidates&, int i);
    };
    const Case cases[] = {
        {"unmapped", false, nullptr},
        {"symbolic link", false,
         [](Candidates& t, int i) {
             mkdir((t.Dir() / ("elsewhere" + std::to_string(i))).c_str(), 0700);
             symlink((t.Dir() / ("elsewhere" + std::to_string(i))).c_str(), t.Unpacked(i).c_str());
         }},
        {"group-writable", false,
         [](Candidates& t, int i) {
             mkdir(t.Unpacked(i).c_str(), 0700);
             chmod(t.Unpacked(i).c_str(), 0770);
         }},
        {"missing parent", false, [](Candidates& t, int i) { rmdir(t.m_folders[i].c_str()); }},
        {"another owner's folder", true,
         [](Candidates& t, int i) {
             mkdir(t.Unpacked(i).c_str(), 0700);
             chown(t.Unpacked(i).c_str(), 65534, 65534);
         }},
        {"another owner's file", true,
         [](Candidates& t, int i) {
             testsupport::WriteFile(t.Unpacked(i), "");
             chown(t.Unpacked(i).c_str(), 65534, 65534);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.bNeedsRoot && geteuid() != 0)
            continue;
        MakeDriveFolders();
        if (c.pfnSpoil) {
            MapDrives({});
            for (int i = 0; i < 3; ++i)
                c.pfnSpoil(*this, i);
        } else {
            MapDrives({"c:\\windows\\temp", "c:", "d:"});
        }
        const Strings before = ListTree(Dir().path());
        ASSERT_TRUE(UnpackToFirstFolder());
        EXPECT_STREQ(g_strUnpackDir, "e:\\_velmora_tmp_\\");
        EXPECT_TRUE(m_boxes.records().empty());
        g_unpacker.Cleanup();
        EXPECT_EQ(ListTree(Dir().path()), before)
            << "nothing of ours left, nothing of theirs touched";
    }
}

TEST_F(Candidates, NoexecFileSystemIsSkipped) {
    if (mount("tmpfs", m_folders[0].c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs here";
    m_mounts.push_back(m_folders[0]);
    ASSERT_TRUE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "c:\\_velmora_tmp_\\");
    EXPECT_FALSE(testsupport::Exists(Unpacked(0)));
}

TEST_F(Candidates, WhenAllSevenFailNothingIsLeft) {
    MapDrives({"c:\\windows\\temp", "c:", "d:", "e:", "f:", "g:", "h:"});
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_STREQ(g_strUnpackDir, "");
    EXPECT_EQ(g_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(g_unpacker.m_pData, nullptr);
}

TEST_F(Candidates, ADamagedArchiveFailsEveryCandidateSilently) {
    m_archive =
        testsupport::MakeArchive(testsupport::RecordStream().File("setup.exe", "MZ").bytes());
    testsupport::UseArchive(m_archive);
    EXPECT_FALSE(UnpackToFirstFolder());
    EXPECT_TRUE(m_boxes.records().empty());
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(ListTree(m_folders[i]).empty()) << i;
}

// The box appears once for each candidate whose file cannot be created.
TEST_F(Candidates, AFileThatCannotBeCreatedIsReportedPerCandidate) {
    for (int i = 0; i < 7; ++i) {
        mkdir(Unpacked(i).c_str(), 0700);
        mkdir((Unpacked(i) + "/setup.exe").c_str(), 0700); // a folder where the file must go
    }
    EXPECT_FALSE(UnpackToFirstFolder());
    ASSERT_EQ(m_boxes.records().size(), 7u);
    // Each names the file where the user finds it, not the DOS form of the launcher's code.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(m_boxes.records()[i].strText, "Cannot create " + Unpacked(i) + "/setup.exe") << i;
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
}

TEST_F(Candidates, TryUnpackFolderPublishesOnlyASuccess) {
    EXPECT_FALSE(TryUnpackFolder("q:\\nowhere\\"));
    EXPECT_STREQ(g_strUnpackDir, "");
    ASSERT_TRUE(TryUnpackFolder("d:\\_velmora_tmp_"));
    EXPECT_STREQ(g_strUnpackDir, "d:\\_velmora_tmp_") << "the candidate string exactly as given";
}

} // namespace
