// The launcher dialog's initialisation and destruction, run modally on the display.
#include "app/setupdlg.h"
#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"

#include "testsupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// What the timer callback saw while the dialog was up. It is copied out because the dialog and its
// unpack folder are gone once DoModal returns.
struct Seen {
    bool bRan = false;
    int cx = 0, cy = 0;
    std::string strTitle;
    std::vector<std::string> tree;
};

class SetupDialog : public ::testing::Test {
  protected:
    // Without a display the test body is skipped, but TearDown still runs, so it must cope with a
    // setup that stopped at the first check.
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        mkdir((m_dir / "temp").c_str(), 0700);
        MapCandidate(true);
        m_archive = testsupport::MakeArchive(testsupport::RecordStream()
                                                 .File("setup.exe", "MZ")
                                                 .Folder("doc_en")
                                                 .File("a.pdf", "%PDF")
                                                 .EndFolder()
                                                 .End()
                                                 .bytes());
    }
    // Cleanup comes before the drive table is reset, since the unpacked paths are spelled with the
    // mapped "c:" folder.
    void TearDown() override {
        g_unpacker.Cleanup();
        g_strUnpackDir = "";
        g_bRomanian = FALSE;
        XResetDriveTable();
        XUseOwnExecutable();
    }
    // A null target makes a path unusable. "c:" itself is always null, so the temp folder is the
    // one place on that drive that can work, and passing false takes that away too.
    void MapCandidate(bool bUsable) {
        const std::string strTemp = m_dir / "temp";
        const XDriveMapping table[] = {{"c:\\windows\\temp", bUsable ? strTemp.c_str() : nullptr},
                                       {"c:", nullptr}};
        XSetDriveTable(table, 2);
    }
    // The bytes go in just as given, with no terminator: "ro\n" is three bytes and "" is none.
    void UseLanguage(const std::string& language) {
        m_language.assign(language.begin(), language.end());
        testsupport::UseArchiveAndLanguage(m_archive, m_language);
    }
    // Runs the dialog until it has been shown for a moment, then cancels it as Escape would.
    std::intptr_t RunDialog(Seen& seen) {
        CSetupDlg dlg;
        // Lives on this stack frame and is handed to the timer by address, so the timer must not
        // outlast this function.
        struct Context {
            CSetupDlg* pDlg;
            Seen* pSeen;
            SetupDialog* pTest;
        } context = {&dlg, &seen, this};
        // GLib fires this from the dialog's own modal loop, about 300 ms after it is set. The
        // lambda captures nothing, as a C callback needs, and gets its state through the pointer.
        g_timeout_add(
            300,
            [](gpointer p) -> gboolean {
                auto* c = static_cast<Context*>(p);
                RECT rect;
                c->pDlg->GetClientRect(&rect);
                c->pSeen->bRan = true;
                c->pSeen->cx = rect.right;
                c->pSeen->cy = rect.bottom;
                // Listed before OnCancel, because ending the dialog removes the folder.
                c->pSeen->tree = testsupport::ListTree(c->pTest->m_dir / "temp/_velmora_tmp_");
                c->pDlg->OnCancel();
                return G_SOURCE_REMOVE;
            },
            &context);
        const std::intptr_t nResult = dlg.DoModal();
        // A dialog that never ran leaves its timer behind: take it away with the dialog.
        while (g_source_remove_by_user_data(&context)) {
        }
        return nResult;
    }

    TempDir m_dir;
    Bytes m_archive;
    Bytes m_language;
    testsupport::MessageBoxRecorder m_boxes;
};

TEST_F(SetupDialog, UnpacksShowsAndCleansUpOnCancel) {
    UseLanguage("en");
    Seen seen;
    EXPECT_EQ(RunDialog(seen), IDCANCEL);
    ASSERT_TRUE(seen.bRan) << "the modal loop ran";
    EXPECT_EQ(seen.cx, 640);
    EXPECT_EQ(seen.cy, 480);
    EXPECT_EQ(seen.tree, (std::vector<std::string>{"doc_en/", "doc_en/a.pdf", "setup.exe"}));
    // The global keeps the folder's name after the folder itself is gone, so TearDown has to clear
    // it.
    EXPECT_STREQ(g_strUnpackDir, "c:\\windows\\temp\\_velmora_tmp_\\");
    EXPECT_FALSE(testsupport::Exists(m_dir / "temp/_velmora_tmp_")) << "OnDestroy cleaned up";
    EXPECT_TRUE(m_boxes.records().empty());
}

TEST_F(SetupDialog, OnlyExactlyRoSelectsRomanian) {
    // "ro" stands first on purpose of the check: it leaves the flag TRUE, so the FALSE expected
    // for "RO" also shows that each start sets the flag afresh. Case and a trailing newline both
    // count.
    struct Case {
        std::string language;
        BOOL bRomanian;
    } cases[] = {{"ro", TRUE}, {"RO", FALSE}, {"ro\n", FALSE}, {"en", FALSE}, {"", FALSE}};
    for (const Case& c : cases) {
        UseLanguage(c.language);
        Seen seen;
        RunDialog(seen);
        EXPECT_EQ(g_bRomanian, c.bRomanian) << "'" << c.language << "'";
    }
    testsupport::UseArchive(m_archive); // no language resource at all
    Seen seen;
    RunDialog(seen);
    EXPECT_EQ(g_bRomanian, FALSE);
}

TEST_F(SetupDialog, NoUsableCandidateWarnsAndNeverRunsTheLoop) {
    MapCandidate(false);
    UseLanguage("en");
    Seen seen;
    // The result is 0, not IDCANCEL, because the timer that would cancel never gets a loop to fire
    // in; RunDialog then removes it.
    EXPECT_EQ(RunDialog(seen), 0);
    EXPECT_FALSE(seen.bRan);
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "cannot unpack");
    EXPECT_EQ(m_boxes.records()[0].uType, MB_OK | MB_ICONWARNING);
    EXPECT_STREQ(g_strUnpackDir, "");
    EXPECT_EQ(g_unpacker.m_arrFolders.GetSize(), 0);
    // SetUp made "temp/" itself, so that entry alone may be there; anything more would be a
    // leftover of unpacking.
    EXPECT_TRUE(testsupport::ListTree(m_dir.path()).empty() ||
                testsupport::ListTree(m_dir.path()) == std::vector<std::string>{"temp/"});
}

} // namespace
