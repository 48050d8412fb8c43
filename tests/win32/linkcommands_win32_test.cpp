// The installer links on Windows: setup.exe starts from the unpack folder, in that folder,
// through the real runtime's _spawnvpe, with the command line the links name; the launcher's
// working directory is back as it was afterwards. A setup.exe that needs elevation starts through
// the shell the same way.
#include "app/linkcommands.h"
#include "app/setupdlg.h"
#include "payload/resunpacker.h"
#include "platform/crt.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TempDir;

CWinApp g_app; // the dialog loads its icon through the application

// The installer's record, once it has written one (it runs without being waited for).
std::string AwaitRecord(const std::string& strPath) {
    for (int i = 0; i < 300; ++i) {
        const std::string strRecord = testsupport::ReadFile(strPath);
        if (strRecord.find("working directory:") != std::string::npos &&
            strRecord.find("\r\n", strRecord.find("working directory:")) != std::string::npos)
            return strRecord;
        Sleep(50);
    }
    return std::string();
}

class InstallerLinks : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::PlaceSampleInstaller(m_unpack.path()));
        g_strUnpackDir = (m_unpack.path() + "\\").c_str();
        m_strRecord = m_elsewhere.path() + "\\record.txt";
        SetEnvironmentVariableA("VELMORA_SETUP_RECORD", m_strRecord.c_str());
        SetCurrentDirectoryA(m_elsewhere.path().c_str());
        g_bRomanian = GetParam() ? TRUE : FALSE;
    }
    void TearDown() override {
        SetEnvironmentVariableA("VELMORA_SETUP_RECORD", nullptr);
        g_strUnpackDir = "";
        g_bRomanian = FALSE;
        // The installer has ended by now (its record is written): its file can go.
        for (int i = 0; i < 100 && _unlink((m_unpack.path() + "\\setup.exe").c_str()) != 0; ++i)
            Sleep(50);
    }
    int Click(const char* pszCommand) {
        XBrowserCallback slot;
        slot.m_pfnCallback = HandleLinkCommand;
        slot.m_pContext = nullptr; // no dialog: only the exit command would need one
        slot.m_bResult = FALSE;
        return slot.Call(pszCommand);
    }
    // Each link starts setup.exe from the unpack folder, in that folder, with its arguments.
    void ExpectTheLinksStartSetup() {
        const bool bRomanian = GetParam();
        struct Case {
            const char* pszCommand;
            const char* pszArguments;
        } cases[] = {
            {"a1", bRomanian ? "main.xnq -server" : "main.xnq -server lang=en"},
            {"about:/A2", bRomanian ? "main.xnq -client localhost 2200"
                                    : "main.xnq -client localhost 2200 lang=en"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszCommand);
            _unlink(m_strRecord.c_str());
            EXPECT_EQ(Click(c.pszCommand), 0) << "the working directory was restored";
            const std::string strRecord = AwaitRecord(m_strRecord);
            const std::string strExpected = "command line: \"" + m_unpack.path() +
                                            "\\setup.exe\" " + c.pszArguments +
                                            "\r\nworking directory: " + m_unpack.path() + "\r\n";
            EXPECT_EQ(strRecord, strExpected);
            char szNow[MAX_PATH];
            GetCurrentDirectoryA(sizeof szNow, szNow);
            EXPECT_EQ(_stricmp(szNow, m_elsewhere.path().c_str()), 0) << szNow;
        }
    }

    TempDir m_unpack;
    TempDir m_elsewhere;
    std::string m_strRecord;
};

TEST_P(InstallerLinks, StartSetupInTheUnpackFolderWithTheLinksArguments) {
    ExpectTheLinksStartSetup();
}

// The shell gets the same program, arguments and folder, so setup.exe sees what it would see
// started directly; the launcher's window owns the question Windows asks.
TEST_P(InstallerLinks, ASetupThatNeedsElevationStartsThroughTheShellTheSameWay) {
    testsupport::ElevatingShell shell;
    testsupport::ActiveWindow window;
    ExpectTheLinksStartSetup();
    ASSERT_EQ(shell.requests.size(), 2u);
    for (const testsupport::ShellRequest& r : shell.requests) {
        EXPECT_EQ(r.hwnd, window.hwnd());
        EXPECT_TRUE(r.fMask & SEE_MASK_NOCLOSEPROCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, InstallerLinks, ::testing::Values(false, true));

// A program named setup without a manifest would be taken for an installer and started elevated:
// the sample installer's manifest asks for its starter's token.
TEST(SampleInstaller, AsksToRunWithItsStartersToken) {
    TempDir dir;
    ASSERT_TRUE(testsupport::PlaceSampleInstaller(dir.path()));
    {
        testsupport::ManifestContext manifest(dir.path() + "\\setup.exe");
        ASSERT_NE(manifest.handle(), nullptr) << "no manifest that Windows accepts";
        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel = {};
        SIZE_T cb = 0;
        ASSERT_TRUE(QueryActCtxW(0, manifest.handle(), nullptr,
                                 RunlevelInformationInActivationContext, &runLevel, sizeof runLevel,
                                 &cb));
        EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(runLevel.UiAccess, 0u);
    }
    _unlink((dir.path() + "\\setup.exe").c_str());
}

} // namespace
