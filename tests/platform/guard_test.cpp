// The guard: what a launcher that dies leaves is removed once it and the holders of the
// folder's lock are gone; a dismissed guard, or a folder let go, is left alone. Each case runs
// the "launcher" as a child process of the test, since the guard watches its starter.
#include "platform/posix/guard.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;

// Waits, for up to 20 seconds, until probe() holds.
template <typename Probe> bool WaitFor(Probe probe) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!probe()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

enum class End { Killed, Aborted, ExitedWithoutDismissing, Dismissed };

// A folder "run" in the scratch folder with a file, a subfolder the owner cannot read, and a
// link to a file outside that must survive.
void FillFolder(const std::string& folder, const std::string& outside) {
    mkdir(folder.c_str(), 0700);
    WriteFile(folder + "/setup.exe", "installer");
    mkdir((folder + "/doc").c_str(), 0700);
    WriteFile(folder + "/doc/guide.pdf", "guide");
    chmod((folder + "/doc").c_str(), 0);
    symlink(outside.c_str(), (folder + "/outside").c_str());
}

// In the child: opens the folder and its parent as the layer holds them, locks the folder when
// asked, and hands both to the guard.
int GuardAsTheLayerDoes(const std::string& parent, bool bLock) {
    const int nParentFd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = openat(nParentFd, "run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nParentFd < 0 || fd < 0 || (bLock && flock(fd, LOCK_EX | LOCK_NB) != 0))
        _exit(3);
    XGuardFolder(nParentFd, fd, "run", bLock);
    return fd;
}

[[noreturn]] void EndAs(End end) {
    switch (end) {
    case End::Killed:
        raise(SIGKILL);
        break;
    case End::Aborted:
        signal(SIGABRT, SIG_DFL);
        abort();
    case End::ExitedWithoutDismissing:
        break;
    case End::Dismissed:
        XDismissGuard();
        break;
    }
    _exit(0);
}

class Guard : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = m_dir / "run";
        m_outside = m_dir / "outside.txt";
        WriteFile(m_outside, "not the launcher's");
        FillFolder(m_folder, m_outside);
    }
    void WaitForChild(pid_t pid) {
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }
    TempDir m_dir;
    std::string m_folder, m_outside;
};

TEST_F(Guard, RemovesTheFolderOfALauncherThatEndsWithoutCleanup) {
    const struct {
        const char* pszName;
        End end;
    } cases[] = {
        {"killed", End::Killed},
        {"aborted", End::Aborted},
        {"exited without dismissing it", End::ExitedWithoutDismissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        FillFolder(m_folder, m_outside);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!XStartGuard())
                _exit(2);
            GuardAsTheLayerDoes(m_dir.path(), true);
            EndAs(c.end);
        }
        WaitForChild(pid);
        EXPECT_TRUE(WaitFor([&] { return !Exists(m_folder); })) << "the folder is removed";
        EXPECT_TRUE(Exists(m_outside)) << "a link inside is not followed";
    }
}

TEST_F(Guard, LeavesEverythingWhenDismissedOrWhenTheFolderWasLetGo) {
    for (bool bLetGo : {false, true}) {
        SCOPED_TRACE(bLetGo ? "let go, then killed" : "dismissed");
        const pid_t pid = fork();
        if (pid == 0) {
            if (!XStartGuard())
                _exit(2);
            const int fd = GuardAsTheLayerDoes(m_dir.path(), true);
            if (!bLetGo)
                EndAs(End::Dismissed);
            XUnguardFolder(fd);
            EndAs(End::Killed);
        }
        WaitForChild(pid);
        // A guard that had anything to do would be at it now; give it the time a removal takes
        // on a busy machine before looking.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(Exists(m_folder + "/setup.exe"));
    }
}

TEST_F(Guard, WaitsUntilTheProgramsHoldingTheLockHaveEnded) {
    int anRelease[2];
    ASSERT_EQ(pipe(anRelease), 0);
    int anStarted[2];
    ASSERT_EQ(pipe(anStarted), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(anRelease[1]);
        close(anStarted[0]);
        if (!XStartGuard())
            _exit(2);
        const int fd = GuardAsTheLayerDoes(m_dir.path(), true);
        // The "installer": keeps the lock's handle, as a started program does, until released.
        if (fork() == 0) {
            fcntl(fd, F_SETFD, 0);
            char c;
            if (write(anStarted[1], "x", 1) != 1 || read(anRelease[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        EndAs(End::Killed);
    }
    close(anRelease[0]);
    close(anStarted[1]);
    char c = 0;
    ASSERT_EQ(read(anStarted[0], &c, 1), 1);
    close(anStarted[0]);
    WaitForChild(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Exists(m_folder + "/setup.exe")) << "the installer's files while it runs";
    close(anRelease[1]); // the installer ends
    EXPECT_TRUE(WaitFor([&] { return !Exists(m_folder); })) << "removed once it has ended";
}

TEST_F(Guard, LeavesAFolderPutInThePlaceOfTheOneItGuards) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!XStartGuard())
            _exit(2);
        GuardAsTheLayerDoes(m_dir.path(), false);
        if (rename(m_folder.c_str(), (m_dir / "moved").c_str()) != 0)
            _exit(3);
        FillFolder(m_folder, m_outside);
        EndAs(End::Killed);
    }
    WaitForChild(pid);
    EXPECT_TRUE(WaitFor([&] { return !Exists(m_dir / "moved/setup.exe"); }))
        << "the guarded folder's content goes, wherever it was moved";
    EXPECT_TRUE(Exists(m_folder + "/setup.exe")) << "what is at the name now stays";
}

// The guard keeps nothing of the launcher's: no descriptor but its socket, the folders it
// holds and /dev/null on 0, 1 and 2, the root as its working folder, a session of its own.
TEST_F(Guard, HoldsNothingOfTheLaunchers) {
    int anReport[2];
    ASSERT_EQ(pipe(anReport), 0);
    const int nStray = open(m_outside.c_str(), O_RDONLY); // inherited, not close-on-exec
    ASSERT_GE(nStray, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(anReport[0]);
        if (!XStartGuard())
            _exit(2);
        // The guard is this process's only child.
        char szChildren[64] = {};
        const std::string strChildren = "/proc/self/task/" + std::to_string(getpid()) + "/children";
        const int fd = open(strChildren.c_str(), O_RDONLY);
        if (fd < 0 || read(fd, szChildren, sizeof szChildren - 1) <= 0)
            _exit(3);
        const pid_t guard = std::atoi(szChildren);
        if (write(anReport[1], &guard, sizeof guard) != sizeof guard)
            _exit(4);
        pause(); // until the test has looked

        _exit(0);
    }
    close(anReport[1]);
    close(nStray);
    pid_t guard = 0;
    ASSERT_EQ(read(anReport[0], &guard, sizeof guard), static_cast<ssize_t>(sizeof guard));
    const std::string strProc = "/proc/" + std::to_string(guard);
    auto describe = [&] {
        std::vector<std::string> targets;
        if (DIR* pDir = opendir((strProc + "/fd").c_str())) {
            while (const dirent* pEntry = readdir(pDir)) {
                char szTarget[4096] = {};
                const std::string strFd = strProc + "/fd/" + pEntry->d_name;
                if (pEntry->d_name[0] != '.' &&
                    readlink(strFd.c_str(), szTarget, sizeof szTarget - 1) > 0)
                    targets.push_back(std::strncmp(szTarget, "socket:", 7) == 0
                                          ? std::string("socket") // its number is any free one
                                          : std::string(pEntry->d_name) + " " + szTarget);
            }
            closedir(pDir);
        }
        char szCwd[4096] = {};
        if (readlink((strProc + "/cwd").c_str(), szCwd, sizeof szCwd - 1) > 0)
            targets.push_back(std::string("cwd ") + szCwd);
        if (getsid(guard) == guard)
            targets.push_back("own session");
        return targets;
    };
    const std::vector<std::string> wanted = {"0 /dev/null", "1 /dev/null", "2 /dev/null",
                                             "socket",      "cwd /",       "own session"};
    // Once it has detached: it does so right after it starts.
    WaitFor([&] { return describe() == wanted; });
    EXPECT_EQ(describe(), wanted);
    kill(pid, SIGKILL);
    WaitForChild(pid);
    close(anReport[0]);
}

} // namespace
