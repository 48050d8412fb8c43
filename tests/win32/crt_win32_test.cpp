// _mkdir on Windows: only a plain folder of the user's that nobody else may write into counts as
// already there; new folders are private to the user. _spawnvpe: a program that needs elevation
// is started through the shell.
#include "platform/crt.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// The access list in SDDL form ("" when it cannot be read).
std::string ReadDacl(const std::string& strPath) {
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    // This points into the descriptor, so releasing pDescriptor releases it too. The text made
    // from the descriptor is a separate allocation with its own LocalFree.
    PACL pDacl = nullptr;
    if (GetNamedSecurityInfoA(strPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &pDacl, nullptr, &pDescriptor) != ERROR_SUCCESS)
        return "";
    char* pszSddl = nullptr;
    std::string strSddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &pszSddl, nullptr)) {
        strSddl = pszSddl;
        LocalFree(pszSddl);
    }
    LocalFree(pDescriptor);
    return strSddl;
}

// The errno of one call, 0 for success.
int MkdirResult(const std::string& strPath) {
    // A successful call need not reset errno, so it is cleared here to keep an earlier call's
    // value out of the result.
    errno = 0;
    return _mkdir(strPath.c_str()) == 0 ? 0 : errno;
}

class PrivateFolder : public ::testing::Test {
  protected:
    std::string Path(const char* pszName) const { return m_dir.path() + "\\" + pszName; }
    TempDir m_dir;
};

TEST_F(PrivateFolder, ANewFolderIsMadeWithAProtectedListOfTrustedEntries) {
    const std::string strPath = Path("new");
    ASSERT_EQ(MkdirResult(strPath + "\\"), 0) << "a trailing separator names the same folder";
    const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a missing folder would pass
    // the directory test below.
    ASSERT_NE(dwAttributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::string strDacl = ReadDacl(strPath);
    // An entry reads (type;flags;rights;;;who), so ";;;WD)" finds any entry for everyone and
    // ";;;BU)" any for the built-in users, whatever rights it gives. The system's entry (SY) must
    // be there with full access that files and folders inside inherit.
    EXPECT_EQ(strDacl.find(";;;WD)"), std::string::npos) << strDacl;
    EXPECT_EQ(strDacl.find(";;;BU)"), std::string::npos) << strDacl;
    EXPECT_NE(strDacl.find("(A;OICI;FA;;;SY)"), std::string::npos) << strDacl;
}

// EEXIST is the answer a caller may go on with, EACCES the one that makes it look elsewhere. A
// file of the user's own also gives EEXIST: the name is taken, and by nobody else. Each case is
// asked with and without a trailing separator, as both spellings must lead to the same object.
TEST_F(PrivateFolder, WhatIsAlreadyThereCountsOnlyWhenItIsPrivate) {
    struct Case {
        const char* pszName;
        void (*pfnMake)(const std::string& strPath);
        int nErrno;
    };
    const Case cases[] = {
        {"own private folder", [](const std::string& p) { _mkdir(p.c_str()); }, EEXIST},
        {"own file", [](const std::string& p) { testsupport::WriteFile(p, "x"); }, EEXIST},
        {"folder everyone may write into",
         [](const std::string& p) {
             CreateDirectoryA(p.c_str(), nullptr);
             // A failed assertion returns from this lambda alone; the loop below still goes on to
             // call _mkdir.
             ASSERT_TRUE(testsupport::SetAccessList(p, "D:P(A;OICI;FA;;;WD)"));
         },
         EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = Path(c.pszName);
        c.pfnMake(strPath);
        EXPECT_EQ(MkdirResult(strPath), c.nErrno);
        EXPECT_EQ(MkdirResult(strPath + "\\"), c.nErrno);
    }
}

// The unpacked files would get such entries, so the folder is not safe either.
TEST_F(PrivateFolder, AFolderThatPassesWriteAccessOnIsNotUsed) {
    const std::string strPath = Path("passes on");
    ASSERT_EQ(MkdirResult(strPath), 0);
    // The inherit-only entry (IO) gives the users nothing on the folder itself, just on what is
    // made inside it. A check that looked no further than the folder's own access would accept
    // this list.
    ASSERT_TRUE(testsupport::SetAccessList(
        strPath, "D:P(A;OICI;FA;;;SY)(A;OICIIO;FA;;;BU)(A;;0x1200a9;;;BU)"));
    // The list is read back because a file system may take it and drop the inherit-only entry; the
    // folder would then be no test of the rule.
    if (ReadDacl(strPath).find("OICIIO") == std::string::npos)
        GTEST_SKIP() << "this file system keeps no inherit-only entries (Wine keeps mode bits)";
    EXPECT_EQ(MkdirResult(strPath), EACCES);
}

TEST_F(PrivateFolder, AReparsePointIsNeverTakenForTheFolder) {
    const std::string strTarget = Path("target");
    const std::string strLink = Path("link");
    ASSERT_EQ(MkdirResult(strTarget), 0);
    // The order of the conditions is harmless: when the link is missing its attributes have all
    // bits set, so the reparse bit seems present and the last comparison catches it.
    if (!CreateSymbolicLinkA(strLink.c_str(), strTarget.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !(GetFileAttributesA(strLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileAttributesA(strLink.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here (scripts/test-windows.sh plants them for Wine)";
    // Which error is given is left open. What counts is that the link is reported neither as made
    // (0) nor as already there (EEXIST), since both would let the caller write through it into the
    // target.
    EXPECT_NE(MkdirResult(strLink), EEXIST);
    EXPECT_NE(MkdirResult(strLink), 0);
}

// One call makes one level: the missing parent is not created on the way.
TEST_F(PrivateFolder, AMissingParentIsAMissingPath) {
    EXPECT_EQ(MkdirResult(Path("missing\\child")), ENOENT);
}

// The counted comparison stops after 7 characters, the length of "mailto:" and of "about:/", so it
// works as a test for a prefix and what follows does not matter.
TEST(RuntimeCalls, CompareWithoutCaseAsTheLauncherDoes) {
    EXPECT_EQ(_stricmp("EXIT", "exit"), 0);
    EXPECT_NE(_stricmp("exit", "exits"), 0);
    EXPECT_EQ(_strnicmp("MailTo:someone", "mailto:", 7), 0);
    EXPECT_EQ(_strnicmp("About:/P1", "about:/", 7), 0);
}

// The working directory belongs to the whole process, so the old one is put back for the tests
// that follow. The path is set with a trailing separator and must read back without it; case is
// ignored because Windows paths do not depend on it.
TEST(RuntimeCalls, TheWorkingDirectoryIsSetAndRead) {
    TempDir dir;
    char szSaved[260];
    ASSERT_NE(_getcwd(szSaved, sizeof szSaved), nullptr);
    ASSERT_EQ(_chdir((dir.path() + "\\").c_str()), 0);
    char szNow[260];
    ASSERT_NE(_getcwd(szNow, sizeof szNow), nullptr);
    EXPECT_EQ(_stricmp(szNow, dir.path().c_str()), 0) << szNow;
    ASSERT_EQ(_chdir(szSaved), 0);
}

TEST(RuntimeCalls, FilesAreWrittenInUntranslatedBytes) {
    TempDir dir;
    const std::string strPath = dir.path() + "\\bytes";
    std::FILE* pFile = nullptr;
    ASSERT_EQ(fopen_s(&pFile, strPath.c_str(), "wb"), 0);
    ASSERT_NE(pFile, nullptr);
    // These are the bytes that text mode would treat specially: a lone line feed, a carriage
    // return with line feed, and 0x1A, the old end-of-file mark. The literal is split because
    // "\x1ac" would be read as one longer hexadecimal escape.
    const char bytes[] = "a\nb\r\n\x1a"
                         "c";
    // The 7 bytes are written as one element, so a result of 1 means that all of them were taken.
    // The literal's NUL is left out.
    ASSERT_EQ(std::fwrite(bytes, sizeof bytes - 1, 1, pFile), 1u);
    std::fclose(pFile);
    EXPECT_EQ(testsupport::ReadFile(strPath), std::string(bytes, sizeof bytes - 1));
    EXPECT_EQ(_unlink(strPath.c_str()), 0);
    EXPECT_FALSE(testsupport::Exists(strPath));
}

// As the cleanup relies on: a file that a program holds open stays, and so does its folder.
TEST(RuntimeCalls, AFileHeldOpenIsNotDeletedNorItsFolderRemoved) {
    TempDir dir;
    const std::string strFolder = dir.path() + "\\held";
    const std::string strPath = strFolder + "\\file";
    ASSERT_EQ(_mkdir(strFolder.c_str()), 0);
    testsupport::WriteFile(strPath, "x");
    // FILE_SHARE_DELETE is not given, so the deletion is refused as long as this handle is open.
    // The folder then can't go either, because it is not empty.
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    EXPECT_NE(_unlink(strPath.c_str()), 0);
    EXPECT_NE(_rmdir(strFolder.c_str()), 0);
    CloseHandle(hFile);
    // With the handle closed both calls succeed, but in this order: the file first, then the
    // folder it was in.
    EXPECT_EQ(_unlink(strPath.c_str()), 0);
    EXPECT_EQ(_rmdir(strFolder.c_str()), 0);
}

// A program that needs elevation: the runtime's spawn fails as CreateProcess does for it from a
// launcher with the user's own token, and the shell is asked to start it instead.
struct XBox {
    HWND hWnd;
    std::string strText, strCaption;
    UINT uType;
};
// A global, because the message box handler is a plain function and has no object to keep its
// records in.
std::vector<XBox> g_boxes;

// A null text or caption is kept as "", as a std::string can't be made from null. IDOK answers the
// box at once, so no test waits for a user.
int RecordBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uType) {
    g_boxes.push_back(XBox{hWnd, pszText ? pszText : "", pszCaption ? pszCaption : "", uType});
    return IDOK;
}

// The fixture replaces both ways out to the user: m_shell stands in for the spawn and the shell,
// and RecordBox for the message box. The helper that gets started is a real program, so that
// waiting for it can be tested.
class Elevation : public ::testing::Test {
  protected:
    void SetUp() override {
        g_boxes.clear();
        XSetMessageBoxHandler(RecordBox);
        GetCurrentDirectoryA(sizeof m_szSavedDir, m_szSavedDir);
        // The request to the shell has to name the launcher's working directory; a folder of the
        // test's own makes that value easy to recognise.
        SetCurrentDirectoryA(m_folder.path().c_str());
    }
    void TearDown() override {
        XSetMessageBoxHandler(nullptr);
        // The helper writes its marker into m_folder, so it has to end before the folder goes. The
        // working directory is moved out of that folder for the same reason.
        XWaitForStartedPrograms();
        SetCurrentDirectoryA(m_szSavedDir);
    }
    static std::string HelperPath() {
        char szPath[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
        // On a path that doesn't fit, n equals the buffer's size and the path is taken as empty.
        // rfind then gives npos, npos + 1 wraps to 0, and the plain name "lockhelper.exe" remains.
        // Normally "c:\x\tests.exe" becomes "c:\x\lockhelper.exe".
        const std::string strPath(szPath, n < sizeof szPath ? n : 0);
        return strPath.substr(0, strPath.rfind('\\') + 1) + "lockhelper.exe";
    }
    // The helper, told to write the marker a while after it started: the marker is there only
    // when the wait lasted until the program ended.
    std::intptr_t SpawnHelper(int nMode) {
        m_strMarker = m_folder.path() + "\\ended";
        const std::string strLine = "\"" + HelperPath() + "\" sleep 300 \"" + m_strMarker + "\"";
        // The whole command line is passed as one argument, program name included, with a null
        // pointer to end the list. strLine has to live until the call returns.
        const char* const argv[] = {strLine.c_str(), nullptr};
        return _spawnvpe(nMode, HelperPath().c_str(), argv, nullptr);
    }

    testsupport::ElevatingShell m_shell;
    TempDir m_folder;
    std::string m_strMarker;
    char m_szSavedDir[MAX_PATH] = "";
};

TEST_F(Elevation, TheShellStartsItAndTheUsersAnswerDecidesWhatFollows) {
    struct Case {
        const char* pszName;
        int nMode;
        // dwSpawnError is what the runtime's own spawn fails with, dwShellError what the shell
        // then answers; 0 there means that the shell starts the program.
        DWORD dwSpawnError, dwShellError;
        bool bShellAsked, bStarted, bBox;
    };
    // The shell is asked in one situation: a spawn that doesn't wait and fails with
    // ERROR_ELEVATION_REQUIRED. A user who declines (ERROR_CANCELLED) gets no error box, as the
    // answer was theirs. Other failures without waiting show a box, and a spawn that waits just
    // returns -1, leaving the message to its caller.
    const Case cases[] = {
        {"started through the shell", _P_NOWAIT, ERROR_ELEVATION_REQUIRED, 0, true, true, false},
        {"the user declines", _P_NOWAIT, ERROR_ELEVATION_REQUIRED, ERROR_CANCELLED, true, false,
         false},
        {"the shell cannot start it", _P_NOWAIT, ERROR_ELEVATION_REQUIRED, ERROR_ACCESS_DENIED,
         true, false, true},
        {"a missing program", _P_NOWAIT, ERROR_FILE_NOT_FOUND, 0, false, false, true},
        {"not a program Windows runs", _P_NOWAIT, ERROR_BAD_EXE_FORMAT, 0, false, false, true},
        {"a program it may not run", _P_NOWAIT, ERROR_ACCESS_DENIED, 0, false, false, true},
        {"a spawn that waits", _P_WAIT, ERROR_ELEVATION_REQUIRED, 0, false, false, false},
        {"a missing program, waited for", _P_WAIT, ERROR_FILE_NOT_FOUND, 0, false, false, false},
    };
    testsupport::ActiveWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The errors are set and the records emptied for each case, so the counts below are those
        // of one spawn.
        m_shell.dwSpawnError = c.dwSpawnError;
        m_shell.dwShellError = c.dwShellError;
        m_shell.requests.clear();
        g_boxes.clear();
        const std::intptr_t nResult = SpawnHelper(c.nMode);

        // An assertion, not an expectation: requests[0] is read below and must exist.
        ASSERT_EQ(m_shell.requests.size(), c.bShellAsked ? 1u : 0u);
        if (c.bShellAsked) {
            const testsupport::ShellRequest& r = m_shell.requests[0];
            EXPECT_EQ(r.strFile, HelperPath());
            // The program's name is cut from the command line, while the quotes around the
            // marker's path stay as they were.
            EXPECT_EQ(r.strParameters, "sleep 300 \"" + m_strMarker + "\"");
            EXPECT_EQ(_stricmp(r.strDirectory.c_str(), m_folder.path().c_str()), 0)
                << r.strDirectory;
            EXPECT_EQ(r.hwnd, window.hwnd()) << "the launcher's window owns the question";
            // Without this flag the shell would return no process handle, and there would be
            // nothing to wait on.
            EXPECT_TRUE(r.fMask & SEE_MASK_NOCLOSEPROCESS);
            EXPECT_EQ(r.strVerb, "open");
            EXPECT_EQ(r.nShow, SW_SHOWNORMAL);
        }
        if (c.bStarted) {
            ASSERT_NE(m_shell.hStarted, nullptr);
            ASSERT_NE(nResult, -1);
            XWaitForStartedPrograms();
            EXPECT_TRUE(testsupport::Exists(m_strMarker)) << "the wait lasted until it ended";
            // The test looks through a handle of its own, which stays open when the launcher's is
            // closed. With a timeout of 0 the call doesn't wait; it reports whether the program
            // has already ended.
            EXPECT_EQ(WaitForSingleObject(m_shell.hStarted, 0), WAIT_OBJECT_0);
            DWORD dwFlags = 0;
            // The spawn's result is the process handle as a number. The query fails because
            // XWaitForStartedPrograms has closed that handle.
            EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(nResult), &dwFlags))
                << "the launcher's handle is closed once the wait is over";
        } else {
            EXPECT_EQ(nResult, -1);
        }
        ASSERT_EQ(g_boxes.size(), c.bBox ? 1u : 0u);
        if (c.bBox) {
            EXPECT_EQ(g_boxes[0].strText, "Cannot start " + HelperPath());
            EXPECT_EQ(g_boxes[0].strCaption, "Error");
            EXPECT_EQ(g_boxes[0].uType, static_cast<UINT>(MB_ICONERROR | MB_OK));
            EXPECT_EQ(g_boxes[0].hWnd, window.hwnd());
        }
    }
}

// The shell is given the arguments of the command line that the runtime would have made of
// argv, quoted as they are there.
TEST_F(Elevation, TheShellGetsTheArgumentsOfTheRuntimesCommandLine) {
    // Declining keeps the test quiet: nothing is started, each spawn returns -1, and no error box
    // is shown.
    m_shell.dwShellError = ERROR_CANCELLED;
    struct Case {
        std::vector<const char*> argv;
        const char* pszParameters;
    };
    // The first argument is dropped, quoted or not, and so are the blanks or the tab after it: two
    // blanks in the second case, a tab in the third. The rest is kept as written, with its quotes
    // and escaped quotes. In the fourth case the separate arguments are joined with one blank
    // each.
    const Case cases[] = {
        {{"\"c:\\a b\\setup.exe\" main.xnq -server lang=en"}, "main.xnq -server lang=en"},
        {{"\"c:\\x\\setup.exe\"  \"two words\" a\\\"b"}, "\"two words\" a\\\"b"},
        {{"c:\\x\\setup.exe\t-client"}, "-client"},
        {{"setup.exe", "main.xnq", "\"x y\""}, "main.xnq \"x y\""},
        {{"\"c:\\x\\setup.exe\""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        // The table's lists have no end mark, so a copy gets the null pointer that _spawnvpe needs
        // to find the end.
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        m_shell.requests.clear();
        EXPECT_EQ(_spawnvpe(_P_NOWAIT, "c:\\x\\setup.exe", argv.data(), nullptr), -1);
        ASSERT_EQ(m_shell.requests.size(), 1u);
        EXPECT_EQ(m_shell.requests[0].strParameters, c.pszParameters);
        // The file comes from the path argument and not from argv: the fourth case has just
        // "setup.exe" there, yet the full path is expected.
        EXPECT_EQ(m_shell.requests[0].strFile, "c:\\x\\setup.exe");
    }
    EXPECT_TRUE(g_boxes.empty()) << "declined: nothing more is shown";
}

} // namespace
