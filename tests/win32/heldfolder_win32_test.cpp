// The held unpack folder on Windows: one process at a time holds a candidate, from its _mkdir to
// its _rmdir or its end; the installers started with _spawnvpe hold it with their starter and
// after it, and the cleanup's wait ends only when they have ended. The other process is
// lockhelper.exe, beside this program.
#include "platform/crt.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cerrno>
#include <string>

namespace {

using testsupport::TempDir;

std::string HelperPath() {
    char szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    std::string strPath(szPath, n < sizeof szPath ? n : 0);
    return strPath.substr(0, strPath.rfind('\\') + 1) + "lockhelper.exe";
}

// One argument, by the runtime's rules: backslashes before the closing quote are doubled.
std::string Quoted(const std::string& s) {
    const std::size_t nEnd = s.find_last_not_of('\\') + 1;
    return "\"" + s + s.substr(nEnd) + "\"";
}

// Starts the helper with the arguments (one command line); its process handle, or null.
HANDLE StartHelper(const std::string& strArgs, BOOL bInheritHandles = FALSE) {
    std::string strLine = Quoted(HelperPath()) + " " + strArgs;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, bInheritHandles, 0, nullptr,
                        nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

DWORD EndOf(HANDLE hProcess) {
    DWORD dwExit = 0xFFFFFFFF;
    WaitForSingleObject(hProcess, INFINITE);
    GetExitCodeProcess(hProcess, &dwExit);
    CloseHandle(hProcess);
    return dwExit;
}

DWORD RunHelper(const std::string& strArgs) {
    HANDLE hProcess = StartHelper(strArgs);
    return hProcess ? EndOf(hProcess) : 0xFFFFFFFF;
}

int MkdirResult(const std::string& strPath) {
    errno = 0;
    return _mkdir(strPath.c_str()) == 0 ? 0 : errno;
}

// A manual-reset event that the helper opens by its name.
class NamedEvent {
  public:
    NamedEvent() {
        static int s_nCount = 0;
        m_strName = "velmora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++s_nCount);
        m_hEvent = CreateEventA(nullptr, TRUE, FALSE, m_strName.c_str());
    }
    ~NamedEvent() { CloseHandle(m_hEvent); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    const std::string& name() const { return m_strName; }
    HANDLE handle() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }

  private:
    std::string m_strName;
    HANDLE m_hEvent;
};

class HeldFolder : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testsupport::Exists(HelperPath())) << HelperPath(); }
    // Lets go of the folder if this process still holds it, so that the scratch folder goes.
    void TearDown() override { _rmdir(Folder().c_str()); }
    std::string Folder() const { return m_dir.path() + "\\u"; }

    TempDir m_dir;
};

TEST_F(HeldFolder, AnotherProcessCannotTakeItUntilTheHolderRemovesIt) {
    ASSERT_EQ(MkdirResult(Folder() + "\\"), 0);
    EXPECT_EQ(MkdirResult(Folder()), EEXIST) << "this process holds it already";
    EXPECT_EQ(RunHelper("mkdir " + Quoted(Folder())), DWORD(EACCES));
    testsupport::WriteFile(Folder() + "\\setup.exe", "MZ");
    EXPECT_EQ(RunHelper("mkdir " + Quoted(Folder() + "\\")), DWORD(EACCES));
    ASSERT_EQ(_unlink((Folder() + "\\setup.exe").c_str()), 0);
    ASSERT_EQ(_rmdir((Folder() + "\\").c_str()), 0);
    EXPECT_FALSE(testsupport::Exists(Folder()));

    EXPECT_EQ(RunHelper("mkdir " + Quoted(Folder())), 0u) << "free once removed";
    EXPECT_TRUE(testsupport::ListTree(Folder()).empty()) << "the lock puts nothing inside";
    EXPECT_EQ(MkdirResult(Folder()), EEXIST) << "the helper's end let it go";
}

// A killed launcher's folder: another product's files go before the new payload lands, a
// reparse point in it is removed and never entered; a file still in use (an elevated installer
// of the killed launcher, which holds no lock) makes the candidate unusable until it is free.
TEST_F(HeldFolder, WhatAnEarlierRunLeftIsRemovedBeforeItIsTaken) {
    const std::string strVictim = m_dir.path() + "\\victim";
    ASSERT_TRUE(CreateDirectoryA(strVictim.c_str(), nullptr));
    testsupport::WriteFile(strVictim + "\\own.txt", "the victim's");
    ASSERT_EQ(MkdirResult(Folder()), 0);
    ASSERT_TRUE(CreateDirectoryA((Folder() + "\\lib").c_str(), nullptr));
    testsupport::WriteFile(Folder() + "\\version.dll", "another product's");
    testsupport::WriteFile(Folder() + "\\lib\\other.dll", "another product's");
    const bool bLink = CreateSymbolicLinkA((Folder() + "\\doc").c_str(), strVictim.c_str(),
                                           SYMBOLIC_LINK_FLAG_DIRECTORY) != FALSE;
    ASSERT_EQ(_rmdir(Folder().c_str()), -1) << "let go, with the remains still in it";

    const HANDLE hInUse = CreateFileA((Folder() + "\\version.dll").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hInUse, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MkdirResult(Folder()), EACCES) << "a file in use: passed over";
    CloseHandle(hInUse);
    EXPECT_EQ(MkdirResult(Folder()), EEXIST);
    EXPECT_TRUE(testsupport::ListTree(Folder()).empty());
    EXPECT_EQ(testsupport::ReadFile(strVictim + "\\own.txt"), "the victim's")
        << (bLink ? "the link was removed, not entered" : "no links here");
    EXPECT_EQ(_rmdir(Folder().c_str()), 0);
}

TEST_F(HeldFolder, WhenTheHolderEndsOrIsKilledItIsFreeAgain) {
    for (const bool bKill : {false, true}) {
        SCOPED_TRACE(bKill ? "killed" : "ended");
        NamedEvent ready, go;
        HANDLE hHolder =
            StartHelper("hold " + Quoted(Folder()) + " " + ready.name() + " " + go.name());
        ASSERT_NE(hHolder, nullptr);
        const HANDLE waits[] = {ready.handle(), hHolder};
        ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, INFINITE), WAIT_OBJECT_0)
            << "the helper ended before it held the folder";
        EXPECT_EQ(MkdirResult(Folder()), EACCES);
        if (bKill)
            TerminateProcess(hHolder, 1);
        else
            go.Set();
        EXPECT_EQ(EndOf(hHolder), bKill ? 1u : 0u);
        EXPECT_EQ(MkdirResult(Folder()), EEXIST);
        EXPECT_EQ(_rmdir(Folder().c_str()), 0) << "nothing of the lock is left to stop it";
    }
}

TEST_F(HeldFolder, AnInstallerKeepsItAfterItsStarterHasGone) {
    NamedEvent go;
    const DWORD dwInstaller = RunHelper("spawn " + Quoted(Folder()) + " " + go.name());
    ASSERT_NE(dwInstaller, 0u) << "the helper started no program";
    // It waits for the event, so it is still there to be opened.
    HANDLE hInstaller = OpenProcess(SYNCHRONIZE, FALSE, dwInstaller);
    ASSERT_NE(hInstaller, nullptr);
    EXPECT_EQ(MkdirResult(Folder()), EACCES);
    go.Set();
    WaitForSingleObject(hInstaller, INFINITE);
    CloseHandle(hInstaller);
    EXPECT_EQ(MkdirResult(Folder()), EEXIST);
}

// A program that holds the lock keeps the folder from being removed after its starter let go.
TEST_F(HeldFolder, OnlyTheProgramsStartedWithSpawnHoldIt) {
    struct Case {
        const char* pszName;
        HANDLE (*pfnStart)(const std::string& strArgs);
        bool bHolds; // and is waited for by XWaitForStartedPrograms
    };
    const Case cases[] = {
        {"_spawnvpe",
         [](const std::string& strArgs) {
             const std::string strLine = Quoted(HelperPath()) + " " + strArgs;
             const char* const argv[] = {strLine.c_str(), nullptr};
             const std::intptr_t h = _spawnvpe(_P_NOWAIT, HelperPath().c_str(), argv, nullptr);
             // Duplicated: the layer closes its own when the wait is over.
             HANDLE hCopy = nullptr;
             if (h != -1)
                 DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(h),
                                 GetCurrentProcess(), &hCopy, SYNCHRONIZE, FALSE, 0);
             return hCopy;
         },
         true},
        {"a process inheriting handles, after a _spawnvpe",
         [](const std::string& strArgs) {
             const std::string strLine = Quoted(HelperPath()) + " wait no-such-event";
             const char* const argv[] = {strLine.c_str(), nullptr};
             _spawnvpe(_P_WAIT, HelperPath().c_str(), argv, nullptr);
             return StartHelper(strArgs, TRUE);
         },
         false},
        {"the shell's open",
         [](const std::string& strArgs) {
             const std::string strPath = HelperPath();
             SHELLEXECUTEINFOA info = {};
             info.cbSize = sizeof info;
             info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
             info.lpVerb = "open";
             info.lpFile = strPath.c_str();
             info.lpParameters = strArgs.c_str();
             info.nShow = SW_HIDE;
             return ShellExecuteExA(&info) ? info.hProcess : nullptr;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NamedEvent go;
        ASSERT_EQ(MkdirResult(Folder()), 0);
        HANDLE hProgram = c.pfnStart("wait " + go.name());
        ASSERT_NE(hProgram, nullptr);
        EXPECT_EQ(_rmdir((Folder() + "\\").c_str()) != 0, c.bHolds);
        go.Set();
        XWaitForStartedPrograms();
        if (c.bHolds) {
            EXPECT_EQ(WaitForSingleObject(hProgram, 0), WAIT_OBJECT_0) << "the wait ended first";
        }
        WaitForSingleObject(hProgram, INFINITE);
        CloseHandle(hProgram);
        _rmdir(Folder().c_str());
        EXPECT_FALSE(testsupport::Exists(Folder())) << "it goes once the program has ended";
    }
}

// The marker is written when the program's sleep is over, just before it ends.
TEST(StartedPrograms, TheWaitReturnsOnlyAfterTheyHaveEnded) {
    TempDir dir;
    const std::string strHelper = HelperPath();
    auto Start = [&](int nMode, const char* pszMillis, const std::string& strMarker) {
        const std::string strLine =
            Quoted(strHelper) + " sleep " + pszMillis + " " + Quoted(strMarker);
        const char* const argv[] = {strLine.c_str(), nullptr};
        return _spawnvpe(nMode, strHelper.c_str(), argv, nullptr);
    };
    // An exit status is no process handle: nothing to wait for, nothing to close.
    EXPECT_EQ(Start(_P_WAIT, "0", dir.path() + "\\waited"), 0);
    const std::string strFirst = dir.path() + "\\first", strSecond = dir.path() + "\\second";
    ASSERT_NE(Start(_P_NOWAIT, "300", strFirst), -1);
    ASSERT_NE(Start(_P_NOWAIT, "600", strSecond), -1);
    XWaitForStartedPrograms();
    EXPECT_TRUE(testsupport::Exists(strFirst));
    EXPECT_TRUE(testsupport::Exists(strSecond));
    XWaitForStartedPrograms(); // nothing is left to wait for
}

} // namespace
