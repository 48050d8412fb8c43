// The link commands on a dialog that never ran: what each URL starts, opens or ends.
#include "app/linkcommands.h"
#include "app/setupdlg.h"
#include "payload/resunpacker.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/shell.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The shell is replaced: the test sees what would have been opened.
namespace {
std::vector<std::string> g_opened;
std::intptr_t g_nShellResult = 42;
} // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int nShowCmd) {
    EXPECT_STREQ(lpOperation, "open");
    EXPECT_EQ(lpParameters, nullptr);
    EXPECT_EQ(lpDirectory, nullptr);
    EXPECT_EQ(nShowCmd, SW_SHOWNORMAL);
    g_opened.push_back(lpFile);
    return reinterpret_cast<HINSTANCE>(g_nShellResult);
}

namespace {

using testsupport::TempDir;

CWinApp g_app; // the dialog loads its icon through the application

class LinkCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        const XDriveMapping table[] = {{"x:", m_dir.path().c_str()}};
        XSetDriveTable(table, 1);
        mkdir((m_dir / "u").c_str(), 0700);
        // The installer records its working directory and arguments, one line each, in a record
        // file of its own that appears whole (renamed into place): two installers started at
        // once never mix their lines, and a half-written record is never read.
        mkdir((m_dir / "records").c_str(), 0700);
        const std::string strInstaller = m_dir / "u/setup.exe";
        const std::string strRecords = m_dir / "records";
        testsupport::WriteFile(strInstaller,
                               "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                                   strRecords + "/$$.part\" && mv \"" + strRecords +
                                   "/$$.part\" \"" + strRecords + "/$$.record\"\n");
        chmod(strInstaller.c_str(), 0700);
        g_strUnpackDir = "x:\\u\\";
        g_bRomanian = FALSE;
        g_opened.clear();
        g_nShellResult = 42;
        ASSERT_NE(getcwd(m_szStartDir, sizeof m_szStartDir), nullptr);
    }
    void TearDown() override {
        chdir(m_szStartDir);
        g_strUnpackDir = "";
        g_bRomanian = FALSE;
        XResetDriveTable();
    }
    int Click(const char* pszUrl) {
        XBrowserCallback slot;
        slot.m_pfnCallback = HandleLinkCommand;
        slot.m_pContext = &m_dlg;
        slot.m_pBrowser = &m_dlg.m_wndBrowser;
        slot.m_bResult = FALSE;
        m_nResult = slot.Call(pszUrl);
        m_bAllowed = slot.m_bResult;
        return m_nResult;
    }
    // The installers run on their own: wait until n records are whole, and give them sorted,
    // since the order of two processes is not the launcher's to decide. A minute at most, for a
    // busy machine, so that a missing installer fails the comparison instead of hanging the
    // suite.
    std::vector<std::string> WaitForRecords(std::size_t n) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> records = ReadRecords();
        while (records.size() < n && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            records = ReadRecords();
        }
        return records;
    }
    std::vector<std::string> ReadRecords() {
        std::vector<std::string> records;
        for (const std::string& strName : testsupport::ListTree(m_dir / "records"))
            if (strName.size() > 7 && strName.compare(strName.size() - 7, 7, ".record") == 0)
                records.push_back(testsupport::ReadFile(m_dir / "records/" + strName));
        std::sort(records.begin(), records.end());
        return records;
    }
    std::string CurrentDir() {
        char sz[4096];
        return getcwd(sz, sizeof sz) ? sz : "";
    }

    TempDir m_dir;
    CSetupDlg m_dlg;
    char m_szStartDir[4096];
    int m_nResult = 0;
    BOOL m_bAllowed = FALSE;
};

TEST_F(LinkCommands, ExitEndsTheDialogInAnyCaseWithEitherPrefix) {
    for (const char* pszUrl :
         {"about:/exit", "about:blank/exit", "ABOUT:/EXIT", "About:Blank/eXiT", "exit", "Exit"}) {
        m_dlg.m_bEnded = FALSE;
        m_dlg.m_nModalResult = -1;
        EXPECT_EQ(Click(pszUrl), 0) << pszUrl << ": the working directory is still restored";
        EXPECT_TRUE(m_dlg.m_bEnded) << pszUrl;
        EXPECT_EQ(m_dlg.m_nModalResult, 0) << pszUrl;
        EXPECT_FALSE(m_bAllowed) << pszUrl;
        EXPECT_EQ(CurrentDir(), m_szStartDir);
    }
}

TEST_F(LinkCommands, NothingRunsForAnythingElseAndOnlyMailtoGoesAhead) {
    struct Case {
        const char* pszUrl;
        BOOL bAllowed;
    } cases[] = {
        {"about:/exit/", FALSE},
        {"about:/exit?x=1", FALSE},
        {"about:blank", FALSE},
        {"about:/", FALSE},
        {"about:blank/a3", FALSE},
        {"http://x/a1", FALSE},
        {"/a1", FALSE},
        {"about:/ a1", FALSE},
        {"about:blankp1", FALSE},
        {"mailto:support@velmora.example", TRUE},
        {"MAILTO:a@b", TRUE},
        {"MailTo:exit", TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Click(c.pszUrl), 0) << c.pszUrl;
        EXPECT_EQ(m_bAllowed, c.bAllowed) << c.pszUrl;
    }
    EXPECT_FALSE(m_dlg.m_bEnded);
    EXPECT_TRUE(g_opened.empty());
    EXPECT_TRUE(testsupport::ListTree(m_dir / "records").empty());
}

TEST_F(LinkCommands, InstallersStartInTheUnpackFolderWithTheirArguments) {
    struct Case {
        const char* pszUrl;
        BOOL bRomanian;
        const char* pszArgs;
    } cases[] = {
        {"about:/a1", FALSE, "[main.xnq]\n[-server]\n[lang=en]\n"},
        {"about:blank/A2", FALSE, "[main.xnq]\n[-client]\n[localhost]\n[2200]\n[lang=en]\n"},
        {"about:/a1", TRUE, "[main.xnq]\n[-server]\n"},
        {"a2", TRUE, "[main.xnq]\n[-client]\n[localhost]\n[2200]\n"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        g_bRomanian = c.bRomanian;
        EXPECT_EQ(Click(c.pszUrl), 0) << c.pszUrl;
        EXPECT_FALSE(m_bAllowed);
        EXPECT_EQ(CurrentDir(), m_szStartDir) << "restored after " << c.pszUrl;
        // This click's record is waited for before the next click.
        expected.push_back(m_dir / "u" + "\n" + c.pszArgs);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(WaitForRecords(expected.size()), expected) << c.pszUrl;
    }
}

TEST_F(LinkCommands, ASecondClickStartsASecondInstaller) {
    Click("about:/a1");
    Click("about:/a1");
    const std::string strOne = m_dir / "u" + "\n[main.xnq]\n[-server]\n[lang=en]\n";
    // Two equal whole records: one installer started, or two records mixed, fails this.
    EXPECT_EQ(WaitForRecords(2), (std::vector<std::string>{strOne, strOne}));
}

TEST_F(LinkCommands, DocumentsOpenFromTheUnpackFolderByLanguage) {
    struct Case {
        const char* pszUrl;
        BOOL bRomanian;
        const char* pszPath;
    } cases[] = {
        {"about:/p1", FALSE, "x:\\u\\doc_en\\Velmora - Product info.pdf"},
        {"about:/P2", FALSE, "x:\\u\\doc_en\\Velmora - Install guide.pdf"},
        {"about:blank/p1", TRUE, "x:\\u\\doc\\Velmora - Prezentare.pdf"},
        {"p2", TRUE, "x:\\u\\doc\\Velmora - Ghid de Instalare.pdf"},
    };
    for (const Case& c : cases) {
        g_bRomanian = c.bRomanian;
        g_opened.clear();
        EXPECT_EQ(Click(c.pszUrl), 0);
        EXPECT_EQ(g_opened, std::vector<std::string>{c.pszPath}) << c.pszUrl;
        EXPECT_FALSE(m_bAllowed);
        EXPECT_EQ(CurrentDir(), m_szStartDir);
    }
}

TEST_F(LinkCommands, FailuresAreSilent) {
    g_nShellResult = 2; // file not found: a document that the archive does not carry
    EXPECT_EQ(Click("about:/p2"), 0);
    unlink((m_dir / "u/setup.exe").c_str());
    EXPECT_EQ(Click("about:/a1"), 0);
    g_strUnpackDir = "q:\\nowhere\\"; // neither the folder nor the installer is there
    EXPECT_EQ(Click("about:/a2"), 0);
    EXPECT_EQ(CurrentDir(), m_szStartDir);
    EXPECT_FALSE(m_dlg.m_bEnded);
}

TEST(ShellOpen, IsTrueAboveThirtyTwoOnly) {
    struct Case {
        std::intptr_t nResult;
        bool bOpened;
    } cases[] = {{42, true}, {33, true}, {32, false}, {2, false}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        g_nShellResult = c.nResult;
        EXPECT_EQ(ShellOpen("x:\\a.pdf"), c.bOpened) << c.nResult;
    }
    g_nShellResult = 42;
}

TEST(SpawnProgram, ReportsAProgramThatCannotStart) {
    EXPECT_EQ(SpawnProgram("/nonexistent/setup.exe", "a b", _P_NOWAIT), -1);
}

} // namespace
