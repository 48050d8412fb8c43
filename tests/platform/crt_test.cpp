/*
 * Exercises the platform's versions of the Windows runtime calls against real files, folders and
 * child processes. Most tests pass a DOS path through the drive table, then check the result at
 * the matching POSIX path in a scratch folder. Programs to start are small scripts that write down
 * what they were given, so the test can read it back. The drive table, errno, the working
 * directory, the environment and the message box hooks belong to the whole process, so the order
 * of setting, calling and restoring them matters. The command line splitter and the large buffer
 * allocator are tested without the drive table.
 */
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/gtk/glcache.h"
#include "platform/msgbox.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Exists;
using testsupport::TempDir;

class RuntimeCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The null folder makes y: a drive that is listed but leads nowhere, so a test can reach
        // that failure next to a working x:.
        const XDriveMapping table[] = {{"x:", m_dir.path().c_str()}, {"y:", nullptr}};
        XSetDriveTable(table, 2);
    }
    void TearDown() override { XResetDriveTable(); }
    // lstat makes a link report its own mode, not its target's. The result still has the file type
    // bits, so callers mask it with 07777 before comparing permissions.
    mode_t ModeOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }
    TempDir m_dir;
};

TEST_F(RuntimeCalls, MkdirCreatesOwnerOnlyAndReportsExisting) {
    ASSERT_EQ(_mkdir("x:\\new\\"), 0);
    // A plain mkdir with 0777 under a umask of 022 would give 0755 here; the folder has to be
    // closed to group and others from the start.
    EXPECT_EQ(ModeOf(m_dir / "new") & 07777, 0700u);
    // A successful call need not reset errno, so it is cleared before each failing call; otherwise
    // a value left by an earlier step could satisfy the check.
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\new"), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(_mkdir("y:\\new"), -1);
    EXPECT_EQ(errno, ENOENT) << "an unmapped drive is a drive that is not there";
    errno = 0;
    // The parent does not exist: one call makes one level, not the whole chain.
    EXPECT_EQ(_mkdir("x:\\missing\\child"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// An existing name is only taken as our folder when nobody else can have planted or changed it.
TEST_F(RuntimeCalls, MkdirRefusesFoldersThatAreNotPrivate) {
    mkdir((m_dir / "target").c_str(), 0700);
    symlink((m_dir / "target").c_str(), (m_dir / "link").c_str());
    mkdir((m_dir / "groupw").c_str(), 0700);
    // The mode given to mkdir is cut by the umask, for example 0770 becomes 0750 under 022. chmod
    // is not, so the write bit under test is really there.
    chmod((m_dir / "groupw").c_str(), 0770);
    mkdir((m_dir / "otherw").c_str(), 0700);
    chmod((m_dir / "otherw").c_str(), 0703);
    mkdir((m_dir / "open").c_str(), 0755);
    chmod((m_dir / "open").c_str(), 0755);
    testsupport::WriteFile(m_dir / "file", "x");
    // EEXIST reports an existing name that passes the privacy check, and EACCES one that does not.
    // Mode 0755 passes because others may read but not write. The link points to a private folder,
    // yet is refused in both spellings; with a trailing slash the system itself would resolve it
    // to that folder, which is why both are tried.
    struct Case {
        const char* pszPath;
        int nErrno;
    } cases[] = {
        {"x:\\link\\", EACCES}, {"x:\\link", EACCES},   {"x:\\groupw\\", EACCES},
        {"x:\\otherw", EACCES}, {"x:\\open\\", EEXIST}, {"x:\\target", EEXIST},
        {"x:\\file", EEXIST},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(_mkdir(c.pszPath), -1) << c.pszPath;
        EXPECT_EQ(errno, c.nErrno) << c.pszPath;
    }
}

TEST_F(RuntimeCalls, MkdirRefusesAnotherUsersFolderAndFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    mkdir((m_dir / "squat").c_str(), 0700);
    // The mode stays 0700, so the foreign owner is the one thing left that can cause the refusal.
    ASSERT_EQ(chown((m_dir / "squat").c_str(), 65534, 65534), 0);
    testsupport::WriteFile(m_dir / "squatfile", "");
    ASSERT_EQ(chown((m_dir / "squatfile").c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\squat\\"), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    // The test's own plain file gave EEXIST in the case above; the same kind of file under another
    // owner gives EACCES, so ownership counts for files too.
    EXPECT_EQ(_mkdir("x:\\squatfile\\"), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(RuntimeCalls, MkdirRefusesNoexecFileSystems) {
    mkdir((m_dir / "mnt").c_str(), 0700);
    // Mounting needs privileges, hence the skip. mode=0700 keeps the root of the mount private,
    // which leaves the noexec flag as the reason for refusal.
    if (mount("tmpfs", (m_dir / "mnt").c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs here";
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\mnt\\fresh\\"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(Exists(m_dir / "mnt/fresh")) << "a refused new folder is removed again";
    // Here the folder exists already. On a file system that allows execution, a private folder
    // like this would report EEXIST.
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\mnt\\"), -1);
    EXPECT_EQ(errno, EACCES);
    // A mount point cannot be removed while it is in use, so this has to come before the scratch
    // folder goes. The checks above are EXPECTs, which do not leave the test, so a failed one
    // still gets here.
    umount((m_dir / "mnt").c_str());
}

TEST_F(RuntimeCalls, FopenCreatesExecutableOwnerOnlyAndNeverFollowsLinks) {
    std::FILE* pFile = nullptr;
    ASSERT_EQ(fopen_s(&pFile, "x:\\setup.exe", "wb"), 0);
    ASSERT_NE(pFile, nullptr);
    std::fputs("abc", pFile);
    ASSERT_EQ(std::fclose(pFile), 0);
    // An ordinary fopen creates with 0666 less the umask, without a run bit, and a program written
    // that way could not be started afterwards.
    EXPECT_EQ(ModeOf(m_dir / "setup.exe") & 07777, 0700u);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "setup.exe"), "abc");

    testsupport::WriteFile(m_dir / "victim", "keep");
    symlink((m_dir / "victim").c_str(), (m_dir / "planted").c_str());
    pFile = nullptr;
    // Opening through the link with "wb" would empty the target at once, so the later check for
    // "keep" shows that it was neither written nor truncated.
    EXPECT_NE(fopen_s(&pFile, "x:\\planted", "wb"), 0);
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "victim"), "keep");

    // fopen_s hands back the error number as its result, so errno is not consulted.
    EXPECT_EQ(fopen_s(&pFile, "y:\\a", "wb"), ENOENT);
    // x: is mapped and the name is fine, which leaves the unknown mode string as the cause.
    EXPECT_EQ(fopen_s(&pFile, "x:\\a", "q"), EINVAL);
}

// Each mode's stream reads, writes, seeks and reports end of file as the runtime's does: the
// stream is the layer's own, on the descriptor fopen_s opened.
TEST_F(RuntimeCalls, FopenStreamsBehaveAsEachModeSays) {
    struct Case {
        const char* pszMode;
        const char* pszWrite;  // written first
        const char* pszExpect; // read from the start after a seek, or the file's bytes
        bool bReads;
    };
    // The file holds "before" at the start of each case. r+b overwrites in place, so "NE" replaces
    // two of the six bytes and gives "NEfore"; the w modes empty the file first; the a modes write
    // at the end.
    const Case cases[] = {
        {"rb", "", "before", true},
        {"r+b", "NE", "NEfore", true},
        {"wb", "new", "new", false},
        {"w+b", "new", "new", true},
        {"ab", "+more", "before+more", false},
        {"a+b", "+more", "before+more", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMode);
        testsupport::WriteFile(m_dir / "f", "before");
        std::FILE* pFile = nullptr;
        ASSERT_EQ(fopen_s(&pFile, "x:\\f", c.pszMode), 0);
        ASSERT_NE(pFile, nullptr);
        const std::size_t nWrite = std::strlen(c.pszWrite);
        // An empty pszWrite marks the read-only mode, where the write has to fail instead.
        if (nWrite > 0) {
            EXPECT_EQ(std::fwrite(c.pszWrite, 1, nWrite, pFile), nWrite);
            // C requires a flush or a seek between writing and reading on an update stream; the
            // flush also brings out a write error that buffering would hide.
            EXPECT_EQ(std::fflush(pFile), 0);
        } else {
            EXPECT_EQ(std::fputc('x', pFile), EOF) << "a read-only stream refuses writes";
        }
        if (c.bReads) {
            ASSERT_EQ(std::fseek(pFile, 0, SEEK_SET), 0);
            char szRead[32] = {};
            // Asking for 32 bytes runs past the end of the file, and that short read is what sets
            // the end-of-file mark checked below. The zeroed buffer keeps the text terminated.
            EXPECT_EQ(std::fread(szRead, 1, sizeof szRead, pFile), std::strlen(c.pszExpect));
            EXPECT_STREQ(szRead, c.pszExpect);
            EXPECT_NE(std::feof(pFile), 0);
            // For a+b this is 11: six bytes of "before" and five of "+more".
            EXPECT_EQ(std::ftell(pFile), long(std::strlen(c.pszExpect)));
        } else {
            char ch;
            EXPECT_EQ(std::fread(&ch, 1, 1, pFile), 0u) << "a write-only stream gives nothing";
        }
        EXPECT_EQ(std::fclose(pFile), 0);
        // Read back by path after closing, so modes whose stream cannot read have their bytes
        // checked as well.
        EXPECT_EQ(testsupport::ReadFile(m_dir / "f"), c.pszExpect);
    }
}

TEST_F(RuntimeCalls, UnlinkRmdirAndWorkingDirectory) {
    mkdir((m_dir / "d").c_str(), 0700);
    testsupport::WriteFile(m_dir / "d/f", "x");
    // The file inside blocks the removal; the same call succeeds two steps later, once the file is
    // unlinked.
    EXPECT_EQ(_rmdir("x:\\d\\"), -1) << "only an empty folder goes";
    EXPECT_EQ(_unlink("x:\\d\\f"), 0);
    EXPECT_EQ(_rmdir("x:\\d\\"), 0);
    EXPECT_FALSE(Exists(m_dir / "d"));

    char szSaved[260];
    ASSERT_NE(_getcwd(szSaved, sizeof szSaved), nullptr);
    ASSERT_EQ(_chdir("x:\\"), 0);
    char szHere[260];
    ASSERT_NE(_getcwd(szHere, sizeof szHere), nullptr);
    EXPECT_STREQ(szHere, "x:\\") << "a mapped folder reads back in DOS form";
    // This also leaves the scratch folder, so later tests do not start with a working directory
    // that has been deleted.
    EXPECT_EQ(_chdir(szSaved), 0) << "the saved form is accepted back";
    char szTiny[2];
    errno = 0;
    EXPECT_EQ(_getcwd(szTiny, sizeof szTiny), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(_chdir("y:\\"), -1);
}

TEST(CommandLineSplit, FollowsTheWindowsRules) {
    // Backslashes are special only in front of a quote. One before a quote makes the quote
    // literal; two give one backslash and let the quote open a quoted part, so a\\"b c" becomes
    // a\b c. A doubled quote inside quotes stands for one literal quote. An empty pair of quotes
    // still counts as an argument, and runs of blanks and tabs separate as one.
    struct Case {
        const char* pszLine;
        std::vector<std::string> args;
    } cases[] = {
        {"\"c:\\_velmora_tmp_\\setup.exe\" main.xnq -server lang=en",
         {"c:\\_velmora_tmp_\\setup.exe", "main.xnq", "-server", "lang=en"}},
        {"\"c:\\a b\\setup.exe\" main.xnq -client localhost 2200",
         {"c:\\a b\\setup.exe", "main.xnq", "-client", "localhost", "2200"}},
        {"prog  a\t b ", {"prog", "a", "b"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},
        {"prog a\\\"b", {"prog", "a\"b"}},
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},
        {"prog \"\"", {"prog", ""}},
        {"c:\\dir\\prog\\ x", {"c:\\dir\\prog\\", "x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XSplitCommandLine(c.pszLine), c.args) << c.pszLine;
}

TEST_F(RuntimeCalls, SpawnPassesTheSplitArgumentsWithoutWaiting) {
    const std::string strScript = m_dir / "prog";
    // The brackets make the argument borders visible, so "a b" split in two would show as two
    // lines. $@ leaves out the program's own name, which is why the expected text starts at
    // main.xnq.
    testsupport::WriteFile(strScript, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" +
                                          (m_dir / "out") + "\"\npwd >> \"" + (m_dir / "out") +
                                          "\"\n");
    chmod(strScript.c_str(), 0700);
    // The whole command line sits in one argv entry, program name included, and the spawn call has
    // to split it.
    const char* argv[] = {"\"x:\\prog\" main.xnq -client localhost 2200 \"a b\"", nullptr};
    ASSERT_EQ(_chdir("x:\\"), 0);
    // Waiting returns the script's exit status, 0 here, and also ensures that the output file is
    // complete before it is read.
    EXPECT_EQ(_spawnvpe(_P_WAIT, "x:\\prog", argv, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFile(m_dir / "out"),
              "[main.xnq]\n[-client]\n[localhost]\n[2200]\n[a b]\n" + m_dir.path() + "\n");
    // Without waiting, a successful start returns a positive process id instead of an exit status.
    EXPECT_GT(_spawnvpe(_P_NOWAIT, "x:\\prog", argv, nullptr), 0);
    EXPECT_EQ(_spawnvpe(_P_NOWAIT, "x:\\missing", argv, nullptr), -1);
    EXPECT_EQ(_spawnvpe(_P_NOWAIT, "y:\\prog", argv, nullptr), -1);
    chdir("/");
}

struct ShownBox {
    HWND hOwner;
    std::string strText;
    std::string strCaption;
    UINT uType;
};
// The recording handler is a plain function with no access to the test object, so the records are
// global. Tests clear the list before each start they judge.
std::vector<ShownBox> g_shownBoxes;

// Answers IDOK at once, so no box has to be shown or clicked for the spawn call to go on.
int RecordBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uType) {
    g_shownBoxes.push_back(ShownBox{hWnd, pszText, pszCaption, uType});
    return IDOK;
}

// An arbitrary non-null handle: the test compares it with the recorded owner and does not look
// behind it.
HWND TheWindow() {
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x5e7));
}

// What cannot be started at all is said in a box owned by the window, with the path where the
// user finds the file; a program that starts and then fails shows nothing.
TEST_F(RuntimeCalls, SpawnShowsCannotStartForWhatCannotRun) {
    // A script without #! is a special case: execvp would pass it to a shell, whereas here it must
    // count as not startable. With a missing interpreter the exec fails although the file itself
    // exists. The last script does start, and its exit status of 3 is not a start failure.
    struct Case {
        const char* pszName;
        const char* pszContent; // null: no file
        mode_t nMode;
        bool bStarts;
    } cases[] = {
        {"missing", nullptr, 0, false},
        {"a Windows program", "MZ\x90 This program cannot be run in DOS mode.\r\n", 0700, false},
        {"a script without #!", "echo started\n", 0700, false},
        {"a script whose interpreter is missing", "#!/nonexistent/sh\n", 0700, false},
        {"no run bit", "#!/bin/sh\nexit 0\n", 0600, false},
        {"a script that fails", "#!/bin/sh\nexit 3\n", 0700, true},
    };
    const XMessageBoxHandler pfnOld = XSetMessageBoxHandler(RecordBox);
    XSetActiveWindowFinder(TheWindow);
    for (const Case& c : cases) {
        const std::string strPath = m_dir / "setup.exe";
        // Removing the file first keeps content and mode from carrying over between cases; with
        // null content it then stays absent.
        unlink(strPath.c_str());
        if (c.pszContent) {
            testsupport::WriteFile(strPath, c.pszContent);
            chmod(strPath.c_str(), c.nMode);
        }
        g_shownBoxes.clear();
        const char* argv[] = {"\"x:\\setup.exe\" main.xnq -server", nullptr};
        const std::intptr_t pid = _spawnvpe(_P_NOWAIT, "x:\\setup.exe", argv, nullptr);
        // A failed exec must be known by the time the call returns, even though the call does not
        // wait for the program to end.
        EXPECT_EQ(pid > 0, c.bStarts) << c.pszName;
        if (c.bStarts) {
            EXPECT_TRUE(g_shownBoxes.empty()) << c.pszName;
            continue;
        }
        ASSERT_EQ(g_shownBoxes.size(), 1u) << c.pszName;
        // The call was given x:\setup.exe, but the text must carry the mapped POSIX path.
        EXPECT_EQ(g_shownBoxes[0].strText, "Cannot start " + strPath) << c.pszName;
        EXPECT_EQ(g_shownBoxes[0].strCaption, "Error") << c.pszName;
        EXPECT_EQ(g_shownBoxes[0].uType, MB_ICONERROR | MB_OK) << c.pszName;
        EXPECT_EQ(g_shownBoxes[0].hOwner, TheWindow()) << c.pszName;
    }
    // Waiting starts are the layer's own business, not a click of the user's: no box.
    g_shownBoxes.clear();
    const char* argv[] = {"\"x:\\gone\"", nullptr};
    EXPECT_EQ(_spawnvpe(_P_WAIT, "x:\\gone", argv, nullptr), -1);
    EXPECT_TRUE(g_shownBoxes.empty());
    XSetActiveWindowFinder(nullptr);
    XSetMessageBoxHandler(pfnOld);
    XWaitForStartedPrograms();
}

// The launcher turns the GL shader cache off for itself; an installer gets the environment the
// launcher was started with, a setting of the user's own included.
TEST_F(RuntimeCalls, SpawnedProgramsGetTheEnvironmentTheLauncherWasStartedWith) {
    const std::string strScript = m_dir / "env";
    // ${NAME-unset} prints "unset" only if the variable does not exist; one that is set but empty
    // would print [] and so remain distinguishable.
    testsupport::WriteFile(strScript,
                           "#!/bin/sh\necho \"[${MESA_SHADER_CACHE_DISABLE-unset}]\" > \"" +
                               (m_dir / "out") + "\"\n");
    chmod(strScript.c_str(), 0700);
    const char* argv[] = {"x:\\env", nullptr};
    // The cast gives both list entries the same type; a bare nullptr beside a string would not let
    // the loop deduce one.
    for (const char* pszUsers : {static_cast<const char*>(nullptr), "false"}) {
        if (pszUsers)
            setenv("MESA_SHADER_CACHE_DISABLE", pszUsers, 1);
        else
            unsetenv("MESA_SHADER_CACHE_DISABLE");
        // A value the user has set is kept, so "false" stays "false". With none set, the launcher
        // itself sees "true" while the script must still print [unset].
        XKeepGlCacheOut();
        EXPECT_STREQ(std::getenv("MESA_SHADER_CACHE_DISABLE"), pszUsers ? pszUsers : "true");
        ASSERT_EQ(_spawnvpe(_P_WAIT, "x:\\env", argv, nullptr), 0);
        EXPECT_EQ(testsupport::ReadFile(m_dir / "out"),
                  std::string("[") + (pszUsers ? pszUsers : "unset") + "]\n");
        // Non-null only if the launcher added the variable itself, which separates that case from
        // a setting of the user's.
        EXPECT_EQ(XLauncherOnlyVariable() != nullptr, pszUsers == nullptr);
    }
}

} // namespace

namespace {

// A program that holds a file open, or has it mapped (a library it loaded) keeps it, as on
// Windows; once it has ended the file goes.
TEST_F(RuntimeCalls, UnlinkLeavesAFileThatARunningProgramHolds) {
    // One byte each, because Python refuses to map an empty file.
    for (const char* pszName : {"held", "mapped", "free"})
        testsupport::WriteFile(m_dir / pszName, "x");
    const std::string strScript = m_dir / "holder";
    // "held" stays open through its descriptor. The descriptor of "mapped" is closed when the with
    // block ends, leaving just the mapping. "ready" is created last, so once it exists both holds
    // are in place.
    testsupport::WriteFile(strScript,
                           "#!/usr/bin/python3\n"
                           "import mmap, time\n"
                           "held = open('" +
                               (m_dir / "held") +
                               "', 'rb')\n"
                               "with open('" +
                               (m_dir / "mapped") +
                               "', 'rb') as f:\n"
                               "    view = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
                               "open('" +
                               (m_dir / "ready") +
                               "', 'w').close()\n"
                               "time.sleep(30)\n");
    chmod(strScript.c_str(), 0700);
    const char* argv[] = {"\"x:\\holder\"", nullptr};
    const std::intptr_t pid = _spawnvpe(_P_NOWAIT, "x:\\holder", argv, nullptr);
    ASSERT_GT(pid, 0);
    // 2000 waits of 10 ms allow about 20 seconds for the interpreter to start.
    for (int i = 0; i < 2000 && !Exists(m_dir / "ready"); ++i)
        usleep(10000);
    // ASSERT leaves the test at once, so the holder has to be killed before it.
    if (!Exists(m_dir / "ready"))
        kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(Exists(m_dir / "ready"));
    for (const char* pszName : {"held", "mapped"}) {
        errno = 0;
        EXPECT_EQ(_unlink(("x:\\" + std::string(pszName)).c_str()), -1) << pszName;
        EXPECT_EQ(errno, EACCES) << pszName;
        EXPECT_TRUE(Exists(m_dir / pszName)) << pszName;
    }
    EXPECT_EQ(_unlink("x:\\free"), 0);
    kill(static_cast<pid_t>(pid), SIGKILL);
    // Ended once the layer's reaper has collected it.
    for (int i = 0; i < 2000 && kill(static_cast<pid_t>(pid), 0) == 0; ++i)
        usleep(10000);
    ASSERT_NE(kill(static_cast<pid_t>(pid), 0), 0) << "the holder did not end";
    usleep(1100000); // what running programs hold is read again after a second
    EXPECT_EQ(_unlink("x:\\held"), 0);
    EXPECT_EQ(_unlink("x:\\mapped"), 0);
}

} // namespace

namespace {

// The VmFlags of the mapping that holds the address, from /proc/self/smaps.
std::string MappingFlags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto nAddress = reinterpret_cast<std::uintptr_t>(p);
    std::string strLine;
    bool bInside = false;
    while (std::getline(smaps, strLine)) {
        unsigned long nStart = 0;
        unsigned long nEnd = 0;
        char cDash = 0;
        std::istringstream head(strLine);
        // A header line starts with a range such as 1000-3000, and its first colon, in the device
        // number, comes after the first space. Attribute lines like "Size: 4 kB" have the colon
        // first.
        if (head >> std::hex >> nStart >> cDash >> nEnd && cDash == '-' &&
            strLine.find(':') > strLine.find(' ')) {
            // The end is exclusive: a mapping 1000-3000 holds 2fff, while 3000 belongs to whatever
            // follows.
            bInside = nAddress >= nStart && nAddress < nEnd;
            continue;
        }
        if (bInside && strLine.rfind("VmFlags:", 0) == 0)
            return strLine;
    }
    // Reached when no flags line was found for the address; HasFlag then answers false for any
    // flag.
    return {};
}

// Compares whole words, so a flag's letters inside a longer word do not count.
bool HasFlag(const std::string& strFlags, const char* pszFlag) {
    std::istringstream words(strFlags);
    std::string strWord;
    while (words >> strWord)
        if (strWord == pszFlag)
            return true;
    return false;
}

// A buffer of megabytes starts and ends on whole 2 MB pages, all of it advised for huge pages;
// a small one is a plain allocation; every one holds its n bytes and goes back with free.
TEST(AllocateLargeBuffer, LargeOnesAreWholeAdvisedHugePages) {
    // A kernel without transparent huge pages cannot record the advice, so there only alignment
    // and content are checked.
    const bool bHugePages = access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0;
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    struct Case {
        std::size_t n;
        bool bLarge;
    };
    // The sizes sit on both sides of the limit: one byte under 2 MB is still small, exactly 2 MB
    // is already large. The last two are not whole multiples and test the rounding up.
    const Case cases[] = {{0, false},    {64, false},       {kHuge - 1, false},
                          {kHuge, true}, {kHuge + 1, true}, {3 * kHuge + 12345, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        auto* p = static_cast<unsigned char*>(XAllocateLargeBuffer(c.n));
        ASSERT_NE(p, nullptr);
        // A request for 0 bytes must still give a usable pointer, so one byte is written and read
        // back.
        const std::size_t nUsed = c.n ? c.n : 1;
        std::memset(p, 0x5A, nUsed);
        if (c.bLarge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u);
            if (bHugePages) {
                // Rounds up to whole pages: 3 * 2 MB + 12345 bytes becomes 4 pages or 8 MB, and p
                // + nWhole - 1 is the last byte of the fourth.
                const std::size_t nWhole = (c.n + kHuge - 1) / kHuge * kHuge;
                EXPECT_TRUE(HasFlag(MappingFlags(p), "hg")) << MappingFlags(p);
                EXPECT_TRUE(HasFlag(MappingFlags(p + nWhole - 1), "hg"))
                    << "the last 2 MB page is advised too";
            }
        } else if (bHugePages) {
            EXPECT_FALSE(HasFlag(MappingFlags(p), "hg")) << MappingFlags(p);
        }
        EXPECT_EQ(p[0], 0x5A);
        EXPECT_EQ(p[nUsed - 1], 0x5A);
        std::free(p);
    }
}

} // namespace
