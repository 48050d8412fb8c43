// The held unpack folder: which candidates are taken, the lock, and that nothing done to the
// folder's name after the check redirects a write, a delete or a start.
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/posix/heldfolder.h"
#include "platform/posix/signals.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::Exists;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

class HeldFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const XDriveMapping table[] = {{"x:", m_dir.path().c_str()}};
        XSetDriveTable(table, 1);
    }
    void TearDown() override {
        XSetFolderAcceptedHook(nullptr);
        XResetDriveTable();
    }
    void WriteThrough(const char* pszPath, const std::string& data) {
        std::FILE* pFile = nullptr;
        ASSERT_EQ(fopen_s(&pFile, pszPath, "wb"), 0) << pszPath;
        std::fwrite(data.data(), 1, data.size(), pFile);
        std::fclose(pFile);
    }
    // Whether another open of the folder could take its lock now.
    bool IsLocked(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        const bool bLocked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return bLocked;
    }
    TempDir m_dir;
};

// The folders above a candidate decide whether someone else could move it away.
TEST_F(HeldFolder, CandidateIsTakenOnlyWhereNobodyElseCanReplaceIt) {
    struct Case {
        const char* pszName;
        mode_t nParentMode;
        mode_t nGrandparentMode;
        int nResult; // 0 taken, else the errno
    } cases[] = {
        {"private", 0700, 0700, 0},
        {"group_writable", 0770, 0700, EACCES},
        {"others_writable", 0707, 0700, EACCES},
        {"sticky_shared", 01777, 0700, 0},
        {"sticky_group", 01770, 0700, 0},
        {"grandparent_shared", 0700, 0777, EACCES},
        {"grandparent_sticky", 0700, 01777, 0},
    };
    for (const Case& c : cases) {
        const std::string grand = m_dir / c.pszName;
        const std::string parent = grand + "/p";
        mkdir(grand.c_str(), 0700);
        mkdir(parent.c_str(), 0700);
        chmod(parent.c_str(), c.nParentMode);
        chmod(grand.c_str(), c.nGrandparentMode);
        const std::string candidate = std::string("x:\\") + c.pszName + "\\p\\_velmora_tmp_\\";
        errno = 0;
        const int nResult = _mkdir(candidate.c_str());
        EXPECT_EQ(nResult == 0 ? 0 : errno, c.nResult) << c.pszName;
        EXPECT_EQ(Exists(parent + "/_velmora_tmp_"), c.nResult == 0) << c.pszName;
        if (nResult == 0) {
            EXPECT_EQ(_rmdir(candidate.c_str()), 0);
        }
    }
}

TEST_F(HeldFolder, RootNeverTakesAFolderInsideAnotherUsersFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // A private runtime folder of the user's, as root started by plain su still names it.
    mkdir((m_dir / "run-user").c_str(), 0700);
    ASSERT_EQ(chown((m_dir / "run-user").c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\run-user\\_velmora_tmp_\\"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(ListTree(m_dir / "run-user").empty());
}

TEST_F(HeldFolder, AFolderThatAnotherProcessHoldsIsUnusable) {
    mkdir((m_dir / "u").c_str(), 0700);
    const int fd = open((m_dir / "u").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(fd, LOCK_EX), 0); // another launcher, or its installer
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\u\\"), -1);
    EXPECT_EQ(errno, EACCES);
    flock(fd, LOCK_UN);
    close(fd);
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\u\\"), -1);
    EXPECT_EQ(errno, EEXIST) << "free again: taken as a folder from an earlier run";
    EXPECT_TRUE(IsLocked(m_dir / "u")) << "and held from now on";
    EXPECT_EQ(_rmdir("x:\\u\\"), 0);
}

// The seam stands for another process that renames the folder and plants links the moment the
// check is done.
std::string g_strTestRoot;

void SwapFolderForADecoy(const char* pszFolder) {
    const std::string folder = pszFolder;
    rename(folder.c_str(), (g_strTestRoot + "/moved").c_str());
    mkdir(folder.c_str(), 0700);
    symlink((g_strTestRoot + "/victim").c_str(), (folder + "/doc").c_str());
    WriteFile(folder + "/setup.exe", "#!/bin/sh\ntouch \"" + g_strTestRoot + "/planted-ran\"\n");
    chmod((folder + "/setup.exe").c_str(), 0700);
}

TEST_F(HeldFolder, ARenameAfterTheCheckRedirectsNoWriteStartOrDelete) {
    g_strTestRoot = m_dir.path();
    mkdir((m_dir / "victim").c_str(), 0700);
    WriteFile(m_dir / "victim/own.txt", "the victim's");
    XSetFolderAcceptedHook(SwapFolderForADecoy);
    ASSERT_EQ(_mkdir("x:\\u\\"), 0);
    XSetFolderAcceptedHook(nullptr);

    ASSERT_EQ(_mkdir("x:\\u\\doc"), 0);
    WriteThrough("x:\\u\\doc\\guide.pdf", "%PDF");
    WriteThrough("x:\\u\\setup.exe", "#!/bin/sh\ntouch \"" + m_dir.path() + "/real-ran\"\n");
    const char* argv[] = {"\"x:\\u\\setup.exe\"", nullptr};
    // The folder's path no longer leads to the folder held: nothing is started through it.
    const std::intptr_t pid = _spawnvpe(_P_WAIT, "x:\\u\\setup.exe", argv, nullptr);
    EXPECT_EQ(pid, -1);
    EXPECT_FALSE(Exists(m_dir / "real-ran"));
    EXPECT_FALSE(Exists(m_dir / "planted-ran")) << "the planted installer never runs";
    EXPECT_EQ(ListTree(m_dir / "moved"), (Strings{"doc/", "doc/guide.pdf", "setup.exe"}));
    EXPECT_EQ(ListTree(m_dir / "victim"), Strings{"own.txt"});

    // The cleanup removes what it wrote, where it wrote it, and nothing at the name.
    EXPECT_EQ(_unlink("x:\\u\\setup.exe"), 0);
    EXPECT_EQ(_unlink("x:\\u\\doc\\guide.pdf"), 0);
    EXPECT_EQ(_rmdir("x:\\u\\doc"), 0);
    EXPECT_EQ(_rmdir("x:\\u\\"), -1) << "the folder at the name is not the one accepted";
    EXPECT_TRUE(ListTree(m_dir / "moved").empty());
    EXPECT_EQ(ListTree(m_dir / "u"), (Strings{"doc", "setup.exe"}));
    EXPECT_EQ(ReadFile(m_dir / "victim/own.txt"), "the victim's");
}

// A script that records its $0 and the real path of its working folder.
std::string RecordingScript(const std::string& record) {
    return "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$(pwd -P)\" > \"" + record + "\"\n";
}

// Programs and documents get the folder by its real path as it was accepted, with no link in
// it, so a link that someone re-points later leads nothing elsewhere.
TEST_F(HeldFolder, ProgramsAndDocumentsGetTheFoldersRealPath) {
    mkdir((m_dir / "real").c_str(), 0700);
    mkdir((m_dir / "other").c_str(), 0700);
    mkdir((m_dir / "other/u").c_str(), 0700);
    WriteFile(m_dir / "other/u/setup.exe",
              "#!/bin/sh\ntouch \"" + m_dir.path() + "/planted-ran\"\n");
    chmod((m_dir / "other/u/setup.exe").c_str(), 0700);
    ASSERT_EQ(symlink("real", (m_dir / "link").c_str()), 0);
    ASSERT_EQ(_mkdir("x:\\link\\u\\"), 0);
    WriteThrough("x:\\link\\u\\setup.exe", RecordingScript(m_dir / "record"));
    const std::string folder = m_dir / "real/u";
    for (const char* pszLinkTo : {"real", "other"}) {
        unlink((m_dir / "link").c_str());
        ASSERT_EQ(symlink(pszLinkTo, (m_dir / "link").c_str()), 0);
        unlink((m_dir / "record").c_str());
        ASSERT_EQ(_chdir("x:\\link\\u"), 0);
        const char* argv[] = {"\"x:\\link\\u\\setup.exe\"", nullptr};
        EXPECT_EQ(_spawnvpe(_P_WAIT, "x:\\link\\u\\setup.exe", argv, nullptr), 0) << pszLinkTo;
        EXPECT_EQ(ReadFile(m_dir / "record"), folder + "/setup.exe\n" + folder + "\n")
            << "the link leads to " << pszLinkTo;
        std::string real;
        EXPECT_EQ(XRealPathOf(m_dir / "link/u/doc_en/guide.pdf", real), 0);
        EXPECT_EQ(real, folder + "/doc_en/guide.pdf");
    }
    EXPECT_FALSE(Exists(m_dir / "planted-ran"));
    std::string real;
    EXPECT_EQ(XRealPathOf(m_dir / "elsewhere/guide.pdf", real), 1) << "not below a held folder";
    EXPECT_EQ(real, m_dir / "elsewhere/guide.pdf");
    EXPECT_EQ(XRealPathOf(m_dir / "link/u/../../other/u/setup.exe", real), -1);
    EXPECT_EQ(_chdir(m_dir.path().c_str()), 0);
    EXPECT_EQ(_unlink("x:\\link\\u\\setup.exe"), 0);
    EXPECT_EQ(_rmdir("x:\\link\\u\\"), 0);
}

// The folder, or the program in it, is no longer what was written: nothing is started or
// opened through it, whatever has taken its place.
TEST_F(HeldFolder, NothingStartsOnceTheFolderOrProgramIsReplaced) {
    struct Case {
        const char* pszName;
        void (*pfnReplace)(const std::string& dir);
    } cases[] = {
        {"the folder renamed, a link to it at its name",
         [](const std::string& dir) {
             rename((dir + "/u").c_str(), (dir + "/moved").c_str());
             symlink("moved", (dir + "/u").c_str());
         }},
        {"the folder renamed, another folder at its name",
         [](const std::string& dir) {
             rename((dir + "/u").c_str(), (dir + "/moved").c_str());
             mkdir((dir + "/u").c_str(), 0700);
             WriteFile(dir + "/u/setup.exe", "#!/bin/sh\ntouch \"" + dir + "/planted-ran\"\n");
             chmod((dir + "/u/setup.exe").c_str(), 0700);
         }},
        {"the program replaced by a link to another",
         [](const std::string& dir) {
             WriteFile(dir + "/planted", "#!/bin/sh\ntouch \"" + dir + "/planted-ran\"\n");
             chmod((dir + "/planted").c_str(), 0700);
             unlink((dir + "/u/setup.exe").c_str());
             symlink((dir + "/planted").c_str(), (dir + "/u/setup.exe").c_str());
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const XDriveMapping table[] = {{"x:", dir.path().c_str()}};
        XSetDriveTable(table, 1);
        ASSERT_EQ(_mkdir("x:\\u\\"), 0) << c.pszName;
        WriteThrough("x:\\u\\setup.exe", "#!/bin/sh\ntouch \"" + dir.path() + "/real-ran\"\n");
        c.pfnReplace(dir.path());
        const char* argv[] = {"\"x:\\u\\setup.exe\"", nullptr};
        errno = 0;
        EXPECT_EQ(_spawnvpe(_P_WAIT, "x:\\u\\setup.exe", argv, nullptr), -1) << c.pszName;
        EXPECT_FALSE(Exists(dir / "real-ran")) << c.pszName;
        EXPECT_FALSE(Exists(dir / "planted-ran")) << c.pszName;
        _unlink("x:\\u\\setup.exe");
        _rmdir("x:\\u\\");
    }
}

// The user's cache folder, missing, is made owner-only in a folder that passes the parent
// rules, so its candidate can take the payload; no other folder of the table is made.
TEST_F(HeldFolder, AMissingCacheFolderIsMadeOwnerOnly) {
    struct Case {
        const char* pszName;
        bool bMadeWhenMissing;
        mode_t nHomeMode;
        int nResult; // 0 taken, else the errno
    } cases[] = {
        {"the cache folder", true, 0700, 0},
        {"another folder of the table", false, 0700, ENOENT},
        {"the cache folder in a home others may write", true, 0777, EACCES},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string home = dir / "home";
        const std::string cache = home + "/.cache";
        mkdir(home.c_str(), 0700);
        chmod(home.c_str(), c.nHomeMode);
        const XDriveMapping table[] = {{"d:", cache.c_str()}};
        XSetDriveTable(table, 1);
        if (c.bMadeWhenMissing)
            XSetMadeWhenMissing(cache.c_str());
        errno = 0;
        const int nResult = _mkdir("d:\\_velmora_tmp_\\");
        EXPECT_EQ(nResult == 0 ? 0 : errno, c.nResult) << c.pszName;
        struct stat st;
        const bool bMade = stat(cache.c_str(), &st) == 0;
        EXPECT_EQ(bMade, c.nResult == 0) << c.pszName;
        if (bMade) {
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.pszName;
        }
        if (nResult == 0) {
            EXPECT_EQ(_rmdir("d:\\_velmora_tmp_\\"), 0);
        }
    }
}

// Links put in the folder after it was accepted (a slip of the user's own).
TEST_F(HeldFolder, LinksInsideTheOwnFolderAreNeverFollowed) {
    mkdir((m_dir / "victim").c_str(), 0700);
    WriteFile(m_dir / "victim/setup.exe", "the victim's");
    ASSERT_EQ(_mkdir("x:\\u\\"), 0);
    symlink((m_dir / "victim").c_str(), (m_dir / "u/doc").c_str());
    symlink((m_dir / "victim/setup.exe").c_str(), (m_dir / "u/setup.exe").c_str());
    std::FILE* pFile = nullptr;
    for (const char* pszPath : {"x:\\u\\setup.exe", "x:\\u\\doc\\guide.pdf"}) {
        EXPECT_NE(fopen_s(&pFile, pszPath, "wb"), 0) << pszPath;
        EXPECT_EQ(pFile, nullptr);
    }
    EXPECT_EQ(_chdir("x:\\u\\doc"), -1);
    EXPECT_EQ(_unlink("x:\\u\\doc\\setup.exe"), -1);
    EXPECT_EQ(ReadFile(m_dir / "victim/setup.exe"), "the victim's");
    EXPECT_EQ(ListTree(m_dir / "victim"), Strings{"setup.exe"});
    _rmdir("x:\\u\\");
}

TEST_F(HeldFolder, ANonRegularFileInTheWayFailsAtOnce) {
    ASSERT_EQ(_mkdir("x:\\u\\"), 0);
    ASSERT_EQ(mkfifo((m_dir / "u/main.xnq").c_str(), 0600), 0);
    std::FILE* pFile = nullptr;
    EXPECT_NE(fopen_s(&pFile, "x:\\u\\main.xnq", "wb"), 0) << "no wait for a reader";
    EXPECT_EQ(pFile, nullptr);
    _rmdir("x:\\u\\");
}

// A folder of ours whose lock is free holds what an earlier run left: it is emptied before
// anything lands, links and special files removed, never followed; one whose remains cannot all
// be removed (here a folder something is mounted on) is passed over.
TEST_F(HeldFolder, RemainsOfAnEarlierRunAreRemovedNeverFollowed) {
    mkdir((m_dir / "victim").c_str(), 0700);
    WriteFile(m_dir / "victim/own.txt", "the victim's");
    mkdir((m_dir / "u").c_str(), 0700);
    mkdir((m_dir / "u/lib").c_str(), 0700);
    mkdir((m_dir / "u/lib/deep").c_str(), 0700);
    WriteFile(m_dir / "u/lib/deep/version.dll", "another product's");
    WriteFile(m_dir / "u/setup.exe", "another product's installer");
    symlink((m_dir / "victim").c_str(), (m_dir / "u/doc").c_str());
    symlink((m_dir / "victim/own.txt").c_str(), (m_dir / "u/main.xnq").c_str());
    ASSERT_EQ(mkfifo((m_dir / "u/pipe").c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\u\\"), -1);
    EXPECT_EQ(errno, EEXIST) << "taken, as a folder that was there";
    EXPECT_TRUE(ListTree(m_dir / "u").empty());
    EXPECT_EQ(ListTree(m_dir / "victim"), Strings{"own.txt"});
    EXPECT_EQ(ReadFile(m_dir / "victim/own.txt"), "the victim's");
    EXPECT_EQ(_rmdir("x:\\u\\"), 0);

    mkdir((m_dir / "u").c_str(), 0700);
    mkdir((m_dir / "u/busy").c_str(), 0700);
    if (mount("velmora-test", (m_dir / "u/busy").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    errno = 0;
    EXPECT_EQ(_mkdir("x:\\u\\"), -1);
    EXPECT_EQ(errno, EACCES) << "what cannot be removed makes the candidate unusable";
    EXPECT_FALSE(IsLocked(m_dir / "u")) << "and it is not held";
    umount((m_dir / "u/busy").c_str());
}

// A folder the user names to unpack into (an extract) is no temporary one: what it held stays
// when it is taken and when it is let go.
TEST_F(HeldFolder, AFolderTheUserNamesKeepsWhatItHeld) {
    mkdir((m_dir / "u").c_str(), 0700);
    WriteFile(m_dir / "u/mine.txt", "the user's");
    XTreatHeldFoldersAsTemporary(false);
    EXPECT_EQ(_mkdir("x:\\u\\"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ListTree(m_dir / "u"), Strings{"mine.txt"});
    EXPECT_EQ(_rmdir("x:\\u\\"), -1);
    XTreatHeldFoldersAsTemporary(true);
    EXPECT_EQ(ReadFile(m_dir / "u/mine.txt"), "the user's");
}

// The installer keeps the folder locked while it runs, also once the launcher has let go; it
// starts with default signal dispositions and nothing blocked; the wait ends when it ends.
TEST_F(HeldFolder, AnInstallerHoldsTheLockAndIsWaitedFor) {
    ASSERT_EQ(_mkdir("x:\\u\\"), 0);
    // It stays until the test lets it go, however long the test takes to look; then it takes
    // a moment more, which a wait that did not wait would not sit out.
    WriteThrough("x:\\u\\setup.exe",
                 "#!/bin/sh\ngrep -E '^Sig(Ign|Blk)' /proc/self/status > \"" + m_dir.path() +
                     "/signals\"\ni=0\nwhile [ ! -e \"" + m_dir.path() +
                     "/go\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                     "sleep 0.5\ntouch \"" +
                     m_dir.path() + "/ended\"\n");
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    const char* argv[] = {"\"x:\\u\\setup.exe\"", nullptr};
    const std::intptr_t pid = _spawnvpe(_P_NOWAIT, "x:\\u\\setup.exe", argv, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_GT(pid, 0);

    _rmdir("x:\\u\\"); // the launcher lets go; the folder still holds setup.exe
    EXPECT_TRUE(IsLocked(m_dir / "u")) << "the running installer keeps the lock";
    WriteFile(m_dir / "go", "");
    XWaitForStartedPrograms();
    EXPECT_TRUE(Exists(m_dir / "ended")) << "the wait ends only when the installer has ended";
    EXPECT_FALSE(IsLocked(m_dir / "u"));
    // Bits of the masks that /proc shows in hex, signal n at bit n - 1.
    const std::string signals = ReadFile(m_dir / "signals");
    const auto maskOf = [&signals](const char* pszField) {
        const std::size_t at = signals.find(pszField);
        return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + 7), nullptr, 16);
    };
    EXPECT_EQ(maskOf("SigBlk:"), 0u) << signals;
    EXPECT_EQ(maskOf("SigIgn:") & (1ull << (SIGXFSZ - 1)), 0u) << signals;
}

// An installer gets the standard descriptors and the folder's lock, nothing else of the
// launcher's: not a pipe or file it left inheritable, not one it opened close-on-exec.
TEST_F(HeldFolder, AnInstallerGetsOnlyTheStandardDescriptorsAndTheLock) {
    ASSERT_EQ(_mkdir("x:\\u\\"), 0);
    const std::string strOut = m_dir / "fds";
    WriteThrough("x:\\u\\setup.exe",
                 "#!/usr/bin/python3\nimport os\nseen = []\n"
                 "for n in sorted(os.listdir('/proc/self/fd'), key=int):\n"
                 "    try:\n        seen.append(n + ' ' + os.readlink('/proc/self/fd/' + n))\n"
                 "    except OSError:\n        pass\n"
                 "open('" +
                     strOut + "', 'w').write('\\n'.join(seen[3:]) + '\\n')\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int nInheritable = open((m_dir / "fds").c_str(), O_RDWR | O_CREAT, 0600);
    const int nCloseOnExec = open((m_dir / "fds").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nInheritable, 0);
    ASSERT_GE(nCloseOnExec, 0);
    const int nLock = XHeldFolderLocks().at(0);
    const char* argv[] = {"\"x:\\u\\setup.exe\"", nullptr};
    EXPECT_EQ(_spawnvpe(_P_WAIT, "x:\\u\\setup.exe", argv, nullptr), 0);
    for (int fd : {pipeFds[0], pipeFds[1], nInheritable, nCloseOnExec})
        close(fd);
    EXPECT_EQ(ReadFile(strOut), std::to_string(nLock) + " " + m_dir.path() + "/u\n");
    _unlink("x:\\u\\setup.exe");
    _rmdir("x:\\u\\");
}

TEST(StartedPrograms, ATerminationSignalEndsTheWait) {
    // In a child of its own: the handlers stay installed for the rest of the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a wait that never ends fails the test instead of hanging it
        XWatchTerminationSignals();
        const char* argv[] = {"sleep", "30", nullptr};
        const std::intptr_t installer = _spawnvpe(_P_NOWAIT, "/bin/sleep", argv, nullptr);
        std::thread([] {
            usleep(100 * 1000);
            kill(getpid(), SIGTERM);
        }).detach();
        XWaitForStartedPrograms();
        const bool bStillRuns = installer > 0 && kill(static_cast<pid_t>(installer), 0) == 0;
        kill(static_cast<pid_t>(installer), SIGKILL);
        _exit(bStillRuns && XTakeTerminationSignals() ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(child, &nStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

} // namespace
