// _spawnvpe on POSIX: the program by its real path, with the descriptors and signals it should
// start with, and the launcher's environment less what the launcher set for itself.
#include "platform/posix/processstart.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/posix/heldfolder.h"
#include "platform/posix/installerwait.h"
#include "platform/posix/ownedfd.h"
#include "platform/posix/posixpath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::vector<XLauncherOnlyEntryTest> g_launcherOnlyTests;

bool IsLauncherOnlyEntry(const char* pszEntry) {
    for (XLauncherOnlyEntryTest pfnTest : g_launcherOnlyTests)
        if (pfnTest(pszEntry))
            return true;
    return false;
}

// The launcher's environment less what the launcher added for itself.
std::vector<char*> EnvironmentForPrograms() {
    std::vector<char*> env;
    for (char** pp = environ; *pp != nullptr; ++pp)
        if (!IsLauncherOnlyEntry(*pp))
            env.push_back(*pp);
    env.push_back(nullptr);
    return env;
}

// The path to run the program by: where it lies, so that a script's $0 names its own folder.
// Below a held folder that is the folder's real path, and the file there must be the regular
// file reached through the folder's handle, not a link or another file put in its place since.
// Only the user (or root) can change what that folder holds, so this guards against a slip of
// the user's own, as the folder's rules guard against everyone else. False with errno.
bool FindProgramPath(const std::string& strProgram, std::string& strExec) {
    XBeneath at;
    const XPlace place = XResolveBeneath(strProgram, at);
    if (place == kUnreachable)
        return false;
    if (place == kBelowNoHeldFolder) {
        strExec = strProgram;
        return true;
    }
    struct stat held;
    if (fstatat(at.nDirFd, at.strLeaf.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(held.st_mode)) {
        errno = EACCES;
        return false;
    }
    if (XRealPathOf(strProgram, strExec) != kBelowHeldFolder)
        return false;
    struct stat there;
    if (lstat(strExec.c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
        there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        errno = EACCES;
        return false;
    }
    return true;
}

// The launcher's open descriptors above the standard three, as /proc lists them.
std::vector<int> ListOpenDescriptors() {
    std::vector<int> fds;
    XOwnedFd list(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* pDir = list.IsOpen() ? fdopendir(list.Get()) : nullptr;
    if (!pDir)
        return fds;
    const int nListFd = list.Release(); // the listing's now
    while (struct dirent* pEntry = readdir(pDir)) {
        char* pEnd = nullptr;
        const long n = std::strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd != pEntry->d_name && *pEnd == '\0' && n > 2 && n != nListFd && n <= INT_MAX)
            fds.push_back(static_cast<int>(n));
    }
    closedir(pDir);
    return fds;
}

// The set-up of one posix_spawn, let go however the start ends. Destroying an initialized
// object frees memory and cannot fail.
class SpawnSetUp {
  public:
    SpawnSetUp() = default;
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;
    ~SpawnSetUp() {
        if (m_bAttr)
            posix_spawnattr_destroy(&m_attr);
        if (m_bActions)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    // 0, or the error number of the call that failed.
    int Init() {
        int nError = posix_spawn_file_actions_init(&m_actions);
        m_bActions = nError == 0;
        if (nError == 0)
            nError = posix_spawnattr_init(&m_attr);
        m_bAttr = m_bActions && nError == 0;
        return nError;
    }
    posix_spawn_file_actions_t* Actions() { return &m_actions; }
    posix_spawnattr_t* Attr() { return &m_attr; }

  private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
    bool m_bActions = false;
    bool m_bAttr = false;
};

// What the child keeps of the launcher's descriptors: the folder locks (and they only in
// programs started here) and the standard three; every other one is closed, whether or not it
// was opened close-on-exec (a library's random source, a pipe, the module file). One close
// action per descriptor, as the oldest C library the stub runs on has no call to close them
// all. 0, or the error number (no memory for the actions).
int AddDescriptorActions(posix_spawn_file_actions_t* pActions) {
    const std::vector<int> fds = XHeldFolderLocks();
    for (int fd : ListOpenDescriptors())
        if (std::find(fds.begin(), fds.end(), fd) == fds.end())
            if (const int nError = posix_spawn_file_actions_addclose(pActions, fd))
                return nError; // one closed since is no error: the child's close is ignored
    for (int fd : fds)
        if (const int nError = posix_spawn_file_actions_adddup2(pActions, fd, fd))
            return nError; // the same number: close-on-exec off
    return 0;
}

// The signal dispositions are the defaults and nothing is blocked, whatever the launcher
// ignores or blocks. An installer gets a group of its own, which what it starts inherits: the
// launcher waits for the group. A program waited for stays in the launcher's, where nothing
// else reaps it. 0, or the error number.
int AddAttributes(posix_spawnattr_t* pAttr, bool bOwnGroup) {
    sigset_t all, none;
    // Neither can fail on a set of the caller's.
    sigfillset(&all);
    sigemptyset(&none);
    int nError = posix_spawnattr_setsigdefault(pAttr, &all);
    if (nError == 0)
        nError = posix_spawnattr_setsigmask(pAttr, &none);
    if (nError == 0)
        nError = posix_spawnattr_setpgroup(pAttr, 0);
    if (nError == 0)
        nError = posix_spawnattr_setflags(pAttr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                     (bOwnGroup ? POSIX_SPAWN_SETPGROUP : 0));
    return nError;
}

// Starts the program with the standard descriptors, the folder locks, nothing else of the
// launcher's, and the default signals. 0, or the error number.
int StartProcess(pid_t& pid, const std::string& strExec, char* const* argv, char* const* env,
                 bool bOwnGroup) {
    SpawnSetUp setUp;
    int nError = setUp.Init();
    if (nError == 0)
        nError = AddDescriptorActions(setUp.Actions());
    if (nError == 0)
        nError = AddAttributes(setUp.Attr(), bOwnGroup);
    if (nError == 0)
        nError = posix_spawn(&pid, strExec.c_str(), setUp.Actions(), setUp.Attr(), argv, env);
    return nError;
}

// A program that cannot be started at all (missing, without the run bit, not a program this
// system runs) is said so, as the Windows shell says it; one that starts and then fails is its
// own business. errno stays that of the failure.
std::intptr_t ReportCannotStart(int nMode, const char* pszCmdName) {
    const int nError = errno;
    if (nMode == _P_NOWAIT) {
        const std::string strText = "Cannot start " + XPathAsShown(pszCmdName);
        MessageBoxA(GetActiveWindow(), strText.c_str(), "Error", MB_ICONERROR | MB_OK);
    }
    errno = nError;
    return -1;
}

} // namespace

void XKeepFromStartedPrograms(XLauncherOnlyEntryTest pfnTest) {
    if (pfnTest && std::find(g_launcherOnlyTests.begin(), g_launcherOnlyTests.end(), pfnTest) ==
                       g_launcherOnlyTests.end())
        g_launcherOnlyTests.push_back(pfnTest);
}

std::intptr_t _spawnvpe(int nMode, const char* pszCmdName, const char* const* argv,
                        const char* const* envp) {
    if (!pszCmdName || !argv) {
        errno = EINVAL;
        return -1;
    }
    std::string strProgram;
    if (!XMapPath(pszCmdName, strProgram))
        return ReportCannotStart(nMode, pszCmdName);
    std::string strLine;
    for (const char* const* pp = argv; *pp; ++pp) {
        if (pp != argv)
            strLine += ' ';
        strLine += *pp;
    }
    std::string strExec;
    if (!FindProgramPath(strProgram, strExec))
        return ReportCannotStart(nMode, pszCmdName);
    std::vector<std::string> args = XSplitCommandLine(strLine.c_str());
    args[0] = strExec;
    std::vector<char*> vec;
    for (std::string& s : args)
        vec.push_back(&s[0]);
    vec.push_back(nullptr);
    XNoteProgramStarted();
    if (nMode == _P_NOWAIT)
        XAdoptWhatInstallersLeave();
    pid_t pid = 0;
    std::vector<char*> own = EnvironmentForPrograms();
    char* const* env = envp ? const_cast<char* const*>(envp) : own.data();
    const int nError = StartProcess(pid, strExec, vec.data(), env, nMode == _P_NOWAIT);
    if (nError != 0) {
        errno = nError;
        return ReportCannotStart(nMode, pszCmdName);
    }
    if (nMode == _P_WAIT) {
        int nStatus = 0;
        pid_t nEnded;
        do
            nEnded = waitpid(pid, &nStatus, 0);
        while (nEnded < 0 && errno == EINTR);
        if (nEnded < 0)
            return -1; // its status is lost (ECHILD): not a success
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }
    XWaitForInstallerInBackground(pid);
    return pid;
}
