// The runtime library's file, folder, working-directory and spawn calls on POSIX, behind the
// DOS paths of the launcher's code.
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/posix/glcache.h"
#include "platform/posix/guard.h"
#include "platform/posix/heldfolder.h"
#include "platform/posix/sessionbus.h"
#include "platform/posix/signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool MapPath(const char* pszPath, std::string& strPosix) {
    if (!pszPath || !XMapDosPath(pszPath, strPosix)) {
        errno = ENOENT; // an unmapped drive is a drive that is not there
        return false;
    }
    return true;
}

std::string StripTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Whether an installer started with _P_NOWAIT, or anything of its group, still runs.
bool AnyInstallerRunning();

// Where a DOS path lies: 0 below a held unpack folder (at names it), 1 elsewhere (strPosix),
// -1 with errno when it cannot be reached.
int Locate(const char* pszPath, std::string& strPosix, XBeneath& at) {
    if (!MapPath(pszPath, strPosix))
        return -1;
    return XResolveBeneath(strPosix, at);
}

} // namespace

// A candidate folder is accepted and held; below a held folder everything goes through its
// handle.
int _mkdir(const char* pszPath) {
    std::string strPosix;
    XBeneath at;
    const int nWhere = Locate(pszPath, strPosix, at);
    if (nWhere < 0)
        return -1;
    if (nWhere == 1 || at.strLeaf.empty())
        return XAcceptFolder(strPosix);
    if (mkdirat(at.nDirFd, at.strLeaf.c_str(), 0700) == 0) {
        if ((XCreationMask() & 0700) != 0)
            fchmodat(at.nDirFd, at.strLeaf.c_str(), 0700, 0);
        return 0;
    }
    return -1;
}

int _rmdir(const char* pszPath) {
    std::string strPosix;
    XBeneath at;
    const int nWhere = Locate(pszPath, strPosix, at);
    if (nWhere < 0)
        return -1;
    if (nWhere == 1)
        return rmdir(StripTrailingSlashes(strPosix).c_str());
    // Once the installers have ended, what is left in the private folder goes with it: what
    // they wrote there, and the names of what a viewer or a service still holds open.
    if (at.strLeaf.empty() && XHeldFoldersAreTemporary() && !AnyInstallerRunning())
        XEmptyHeldFolder(strPosix);
    if (at.strLeaf.empty())
        return XRemoveHeldFolder(strPosix);
    const int nResult = unlinkat(at.nDirFd, at.strLeaf.c_str(), AT_REMOVEDIR);
    XForgetResolvedFolders(); // the folder just removed may be the one resolved last
    return nResult;
}

namespace {

// The regular files that running programs hold open or run, by device and inode. Read again when
// older than a second, so that one Cleanup reads /proc a few times at most, not once per file.
class HeldFiles {
  public:
    bool Contains(const struct stat& st) {
        // Until this process has started a program, none of its files can be held by one.
        if (!m_bProgramStarted)
            return false;
        const auto now = std::chrono::steady_clock::now();
        const bool bFresh = m_bRead && now - m_readAt <= std::chrono::seconds(1);
        if (bFresh && m_ids.count(FileId(st.st_dev, st.st_ino)) == 0)
            return false;
        // Read anew before saying yes: an inode that was held a moment ago may since have been
        // freed and given to this very file.
        Read();
        m_readAt = now;
        m_bRead = true;
        return m_ids.count(FileId(st.st_dev, st.st_ino)) != 0;
    }

    // Until then no file needs a look at all.
    bool AnyProgramStarted() const { return m_bProgramStarted; }

    // A program started from here may hold files from now on.
    void NoteProgramStarted() {
        m_bProgramStarted = true;
        m_bRead = false;
    }

  private:
    typedef std::pair<dev_t, ino_t> FileId;

    void Add(int dirfd, const char* pszName) {
        struct stat st;
        if (fstatat(dirfd, pszName, &st, 0) == 0 && S_ISREG(st.st_mode))
            m_ids.insert(FileId(st.st_dev, st.st_ino));
    }

    // Libraries and other files the program has mapped: deleting one would break a program
    // that loads it again (a restart, a second process of the installer).
    void AddMapped(int pidfd) {
        int fd = openat(pidfd, "maps", O_RDONLY | O_CLOEXEC);
        std::FILE* pMaps = fd >= 0 ? fdopen(fd, "r") : nullptr;
        if (!pMaps) {
            if (fd >= 0)
                close(fd);
            return;
        }
        char szLine[4096];
        while (std::fgets(szLine, sizeof szLine, pMaps)) {
            unsigned int nMajor = 0, nMinor = 0;
            unsigned long long nInode = 0;
            if (std::sscanf(szLine, "%*s %*s %*s %x:%x %llu", &nMajor, &nMinor, &nInode) == 3 &&
                nInode != 0)
                m_ids.insert(FileId(makedev(nMajor, nMinor), static_cast<ino_t>(nInode)));
        }
        std::fclose(pMaps);
    }

    void ReadProcess(int procfd, const char* pszPid) {
        int pidfd = openat(procfd, pszPid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pidfd < 0)
            return;
        Add(pidfd, "exe");
        AddMapped(pidfd);
        int fdfd = openat(pidfd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* pFds = fdfd >= 0 ? fdopendir(fdfd) : nullptr) {
            while (struct dirent* pEntry = readdir(pFds))
                if (pEntry->d_name[0] != '.')
                    Add(dirfd(pFds), pEntry->d_name);
            closedir(pFds);
        } else if (fdfd >= 0) {
            close(fdfd);
        }
        close(pidfd);
    }

    void Read() {
        m_ids.clear();
        DIR* pProc = opendir("/proc");
        if (!pProc)
            return;
        const std::string strSelf = std::to_string(getpid());
        while (struct dirent* pEntry = readdir(pProc)) {
            const char* pszName = pEntry->d_name;
            if (pszName[0] < '1' || pszName[0] > '9' || strSelf == pszName)
                continue;
            ReadProcess(dirfd(pProc), pszName);
        }
        closedir(pProc);
    }

    std::set<FileId> m_ids;
    std::chrono::steady_clock::time_point m_readAt;
    bool m_bRead = false;
    bool m_bProgramStarted = false;
};

HeldFiles g_heldFiles;

} // namespace

void XNoteProgramStarted() {
    g_heldFiles.NoteProgramStarted();
}

// A file that a running program holds open, or runs, cannot be deleted on Windows; POSIX would
// delete it from under the program. While an installer still runs (the wait for it was cut
// short by a termination signal) the Windows rule holds, so that it keeps its files, and the
// folders that hold them stay on disk. Once the installers have ended, a file goes whoever
// holds it: a viewer or a service keeps what it has open, the name goes.
int _unlink(const char* pszPath) {
    std::string strPosix;
    XBeneath at;
    const int nWhere = Locate(pszPath, strPosix, at);
    if (nWhere < 0)
        return -1;
    const int nDirFd = nWhere == 0 ? at.nDirFd : AT_FDCWD;
    const char* pszName = nWhere == 0 ? at.strLeaf.c_str() : strPosix.c_str();
    struct stat st;
    if (g_heldFiles.AnyProgramStarted() && AnyInstallerRunning() &&
        fstatat(nDirFd, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        g_heldFiles.Contains(st)) {
        errno = EACCES;
        return -1;
    }
    return unlinkat(nDirFd, pszName, 0);
}

char* _getcwd(char* pBuffer, int nSize) {
    char szCwd[PATH_MAX];
    if (!pBuffer || nSize <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!getcwd(szCwd, sizeof szCwd))
        return nullptr;
    std::string strDos;
    const std::string strOut = XUnmapPosixPath(szCwd, strDos) ? strDos : std::string(szCwd);
    if (strOut.size() + 1 > static_cast<std::size_t>(nSize)) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(pBuffer, strOut.c_str(), strOut.size() + 1);
    return pBuffer;
}

int _chdir(const char* pszPath) {
    std::string strPosix;
    XBeneath at;
    const int nWhere = Locate(pszPath, strPosix, at);
    if (nWhere < 0)
        return -1;
    if (nWhere == 1)
        return chdir(strPosix.c_str());
    if (at.strLeaf.empty())
        return fchdir(at.nDirFd);
    const int fd =
        openat(at.nDirFd, at.strLeaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int nResult = fchdir(fd);
    close(fd);
    return nResult;
}

namespace {

// Opens for writing a regular file only: a FIFO or a device in the way would block or write
// elsewhere, and fails like a file that cannot be created. A new file is tried first, so that
// the common case needs no look at what is there.
int OpenForWriting(int nDirFd, const char* pszName, int nFlags) {
    int fd = openat(nDirFd, pszName, nFlags | O_EXCL, 0700);
    if (fd >= 0) {
        if ((XCreationMask() & 0700) != 0)
            fchmod(fd, 0700); // the installer must be able to run, whatever the umask
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = openat(nDirFd, pszName, (nFlags & ~(O_CREAT | O_TRUNC)) | O_NONBLOCK, 0700);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    if (((nFlags & O_TRUNC) && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, nFlags & O_APPEND) != 0 ||
        ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
        const int nError = errno;
        close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

int DescriptorOf(void* pCookie) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(pCookie));
}

ssize_t ReadDescriptor(void* pCookie, char* pBuffer, std::size_t nSize) {
    ssize_t n;
    do
        n = read(DescriptorOf(pCookie), pBuffer, nSize);
    while (n < 0 && errno == EINTR);
    return n;
}

// All of it, as a file stream writes: a short write is followed by one for the rest, whose
// failure (a full disk, a size limit) is the stream's error.
ssize_t WriteDescriptor(void* pCookie, const char* pData, std::size_t nSize) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = write(DescriptorOf(pCookie), pData + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

int SeekDescriptor(void* pCookie, off64_t* pOffset, int nWhence) {
    const off64_t nAt = lseek64(DescriptorOf(pCookie), *pOffset, nWhence);
    if (nAt < 0)
        return -1;
    *pOffset = nAt;
    return 0;
}

int CloseDescriptor(void* pCookie) {
    return close(DescriptorOf(pCookie));
}

// A stream on the descriptor that fopen_s opened. fdopen would first ask the kernel for the
// descriptor's flags, which are known here: one system call per unpacked file for nothing.
std::FILE* OpenStream(int fd, const char* pszMode) {
    const cookie_io_functions_t calls = {ReadDescriptor, WriteDescriptor, SeekDescriptor,
                                         CloseDescriptor};
    return fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), pszMode, calls);
}

} // namespace

int fopen_s(std::FILE** ppFile, const char* pszPath, const char* pszMode) {
    if (!ppFile)
        return EINVAL;
    *ppFile = nullptr;
    std::string strPosix;
    if (!pszMode || !MapPath(pszPath, strPosix))
        return pszMode ? ENOENT : EINVAL;
    const bool bPlus = std::strchr(pszMode, '+') != nullptr;
    int nFlags = O_CLOEXEC | O_NOFOLLOW;
    switch (pszMode[0]) {
    case 'r':
        nFlags |= bPlus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        nFlags |= (bPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        nFlags |= (bPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return EINVAL;
    }
    XBeneath at;
    const int nWhere = XResolveBeneath(strPosix, at);
    if (nWhere < 0)
        return errno;
    if (nWhere == 0 && at.strLeaf.empty())
        return EISDIR;
    const int nDirFd = nWhere == 0 ? at.nDirFd : AT_FDCWD;
    const char* pszName = nWhere == 0 ? at.strLeaf.c_str() : strPosix.c_str();
    const int fd = (nFlags & O_CREAT) ? OpenForWriting(nDirFd, pszName, nFlags)
                                      : openat(nDirFd, pszName, nFlags);
    if (fd < 0)
        return errno;
    std::FILE* pFile = OpenStream(fd, pszMode);
    if (!pFile) {
        int nError = errno;
        close(fd);
        return nError;
    }
    *ppFile = pFile;
    return 0;
}

// Splits a command line as the Windows runtime does for a program's argv: the program name up
// to the next quote or blank (quotes toggle, backslashes literal), then arguments where 2n
// backslashes before a quote give n and a toggle, 2n+1 give n and a literal quote, and "" inside
// quotes gives a literal quote.
std::vector<std::string> XSplitCommandLine(const char* pszLine) {
    std::vector<std::string> args;
    const char* p = pszLine;
    std::string strArg;
    bool bQuoted = false;
    for (; *p; ++p) {
        if (*p == '"') {
            bQuoted = !bQuoted;
            continue;
        }
        if (!bQuoted && (*p == ' ' || *p == '\t'))
            break;
        strArg += *p;
    }
    args.push_back(strArg);
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        strArg.clear();
        bQuoted = false;
        while (*p) {
            if (!bQuoted && (*p == ' ' || *p == '\t'))
                break;
            std::size_t nSlashes = 0;
            while (*p == '\\') {
                ++nSlashes;
                ++p;
            }
            if (*p == '"') {
                strArg.append(nSlashes / 2, '\\');
                if (nSlashes % 2) {
                    strArg += '"';
                    ++p;
                } else if (bQuoted && p[1] == '"') {
                    strArg += '"';
                    p += 2;
                } else {
                    bQuoted = !bQuoted;
                    ++p;
                }
                continue;
            }
            strArg.append(nSlashes, '\\');
            if (*p && (bQuoted || (*p != ' ' && *p != '\t'))) {
                strArg += *p;
                ++p;
            }
        }
        args.push_back(strArg);
    }
    return args;
}

namespace {

// The installers started without waiting, each the leader of a process group of its own, until
// nothing of that group is left: the cleanup waits for them.
class StartedPrograms {
  public:
    void Add(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pids.insert(pid);
    }
    void Remove(pid_t pid) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pids.erase(pid);
        }
        m_ended.notify_all();
    }
    bool AnyRunning() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_pids.empty();
    }
    bool Contains(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pids.count(pid) != 0;
    }
    // Until none runs, or a termination signal arrives: the files of the installers that still
    // run are then left to the guard, which removes them once they have ended.
    void WaitForAll() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_pids.empty()) {
            if (XTerminationSignalArrived()) {
                XLeaveFoldersToGuard();
                return;
            }
            m_ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::set<pid_t> m_pids;
};

StartedPrograms g_started;

bool AnyInstallerRunning() {
    return g_started.AnyRunning();
}

// The path to run the program by: where it lies, so that a script's $0 names its own folder.
// Below a held folder that is the folder's real path, and the file there must be the regular
// file reached through the folder's handle, not a link or another file put in its place since.
// Only the user (or root) can change what that folder holds, so this guards against a slip of
// the user's own, as the folder's rules guard against everyone else.
int FindProgramPath(const std::string& strProgram, std::string& strExec) {
    XBeneath at;
    const int nWhere = XResolveBeneath(strProgram, at);
    if (nWhere < 0)
        return -1;
    if (nWhere == 1) {
        strExec = strProgram;
        return 0;
    }
    struct stat held;
    if (fstatat(at.nDirFd, at.strLeaf.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(held.st_mode)) {
        errno = EACCES;
        return -1;
    }
    if (XRealPathOf(strProgram, strExec) != 0)
        return -1;
    struct stat there;
    if (lstat(strExec.c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
        there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// The launcher's open descriptors above the standard three, as /proc lists them.
std::vector<int> ListOpenDescriptors() {
    std::vector<int> fds;
    const int nListFd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = nListFd >= 0 ? fdopendir(nListFd) : nullptr;
    if (!pDir) {
        if (nListFd >= 0)
            close(nListFd);
        return fds;
    }
    while (struct dirent* pEntry = readdir(pDir)) {
        char* pEnd = nullptr;
        const long n = std::strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd != pEntry->d_name && *pEnd == '\0' && n > 2 && n != nListFd && n <= INT_MAX)
            fds.push_back(static_cast<int>(n));
    }
    closedir(pDir);
    return fds;
}

// What the child starts with: the standard descriptors, the folder locks (and they only in
// programs started here), nothing else of the launcher's, whether or not it was opened
// close-on-exec (a library's random source, a pipe, the module file); the signal dispositions
// are the defaults and nothing is blocked, whatever the launcher ignores or blocks. One close
// action per descriptor, as the oldest C library the stub runs on has no call to close them all.
int StartProcess(pid_t& pid, const std::string& strExec, char* const* argv, char* const* env,
                 bool bOwnGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::vector<int> fds = XHeldFolderLocks();
    for (int fd : ListOpenDescriptors())
        if (std::find(fds.begin(), fds.end(), fd) == fds.end())
            posix_spawn_file_actions_addclose(&actions, fd); // one closed since: ignored
    for (int fd : fds)
        posix_spawn_file_actions_adddup2(&actions, fd, fd); // the same number: close-on-exec off
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // An installer gets a group of its own, which what it starts inherits: the launcher waits
    // for the group. A program waited for stays in the launcher's, where nothing else reaps it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        (bOwnGroup ? POSIX_SPAWN_SETPGROUP : 0));
    const int nError = posix_spawn(&pid, strExec.c_str(), &actions, &attr, argv, env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return nError;
}

} // namespace

namespace {

const char kGlCacheOff[] = "MESA_SHADER_CACHE_DISABLE";
bool g_bAddedGlCacheOff = false;

// The launcher's environment less what the launcher added for itself: the GL cache setting,
// and the address of its own session bus, which ends with it while the installer goes on.
std::vector<char*> EnvironmentForPrograms() {
    std::vector<char*> env;
    const std::size_t cchName = sizeof kGlCacheOff - 1;
    for (char** pp = environ; *pp != nullptr; ++pp)
        if ((!g_bAddedGlCacheOff || std::strncmp(*pp, kGlCacheOff, cchName) != 0 ||
             (*pp)[cchName] != '=') &&
            !XIsOwnSessionBusEntry(*pp))
            env.push_back(*pp);
    env.push_back(nullptr);
    return env;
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

void XKeepGlCacheOut() {
    g_bAddedGlCacheOff = std::getenv(kGlCacheOff) == nullptr && setenv(kGlCacheOff, "true", 0) == 0;
}

const char* XLauncherOnlyVariable() {
    return g_bAddedGlCacheOff ? kGlCacheOff : nullptr;
}

namespace {

// The programs an installer starts and leaves behind when it ends (a GUI it put in the
// background) become the launcher's children instead of init's, so that the launcher can wait
// for them; a service, which leaves the session and so the installer's group, is reaped when it
// ends but not waited for.
void BecomeSubreaper() {
    static bool bDone = false;
    if (!bDone)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    bDone = true;
}

// Until no process of the group is left among the launcher's children: while a parent in it
// runs, its children are its own; when it ends, they become the launcher's. Looked at again and
// again rather than waited on: a child that leaves the group (a service calling setsid) changes
// no state that would end a blocking wait.
void WaitForGroup(pid_t nGroup) {
    for (;;) {
        int nStatus = 0;
        const pid_t pid = waitpid(-nGroup, &nStatus, WNOHANG);
        if (pid < 0 && errno != EINTR)
            return; // ECHILD: none left
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A child that the launcher did not start and that ended outside the launcher's own process
// group and outside every installer's group still waited for: a service an installer left
// behind, adopted and ended since. The launcher's own children (the web engine's, which GLib
// reaps) stay in its group.
bool IsAdoptedZombie(pid_t pid) {
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* pFile = std::fopen(szPath, "re");
    if (!pFile)
        return false;
    char szLine[512] = "";
    const bool bRead = std::fgets(szLine, sizeof szLine, pFile) != nullptr;
    std::fclose(pFile);
    const char* pAfterName = bRead ? std::strrchr(szLine, ')') : nullptr;
    char cState = 0;
    int nParent = 0, nGroup = 0;
    if (!pAfterName || std::sscanf(pAfterName + 1, " %c %d %d", &cState, &nParent, &nGroup) != 3)
        return false;
    return cState == 'Z' && nParent == getpid() && nGroup != getpgrp() &&
           !g_started.Contains(nGroup);
}

// Every few seconds, the adopted children that have ended, so that no zombie stays.
void ReapAdoptedChildren() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        DIR* pTasks = opendir("/proc/self/task");
        if (!pTasks)
            continue;
        std::vector<pid_t> children;
        while (struct dirent* pTask = readdir(pTasks)) {
            if (pTask->d_name[0] == '.')
                continue;
            const std::string strPath =
                std::string("/proc/self/task/") + pTask->d_name + "/children";
            if (std::FILE* pFile = std::fopen(strPath.c_str(), "re")) {
                int n = 0;
                while (std::fscanf(pFile, "%d", &n) == 1)
                    children.push_back(static_cast<pid_t>(n));
                std::fclose(pFile);
            }
        }
        closedir(pTasks);
        for (pid_t pid : children)
            if (IsAdoptedZombie(pid))
                waitpid(pid, nullptr, WNOHANG);
    }
}

void StartReapingAdoptedChildren() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(ReapAdoptedChildren).detach(); });
}

} // namespace

std::intptr_t _spawnvpe(int nMode, const char* pszCmdName, const char* const* argv,
                        const char* const* envp) {
    if (!pszCmdName || !argv) {
        errno = EINVAL;
        return -1;
    }
    std::string strProgram;
    if (!MapPath(pszCmdName, strProgram))
        return ReportCannotStart(nMode, pszCmdName);
    std::string strLine;
    for (const char* const* pp = argv; *pp; ++pp) {
        if (pp != argv)
            strLine += ' ';
        strLine += *pp;
    }
    std::string strExec;
    if (FindProgramPath(strProgram, strExec) != 0)
        return ReportCannotStart(nMode, pszCmdName);
    std::vector<std::string> args = XSplitCommandLine(strLine.c_str());
    args[0] = strExec;
    std::vector<char*> vec;
    for (std::string& s : args)
        vec.push_back(&s[0]);
    vec.push_back(nullptr);
    XNoteProgramStarted();
    if (nMode == _P_NOWAIT) {
        BecomeSubreaper();
        StartReapingAdoptedChildren();
    }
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
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }
    // Reaped when it ends, so that no zombie stays behind, and so is what it started in its
    // group and left behind; the cleanup waits until then.
    g_started.Add(pid);
    std::thread([pid] {
        WaitForGroup(pid);
        g_started.Remove(pid);
    }).detach();
    return pid;
}

void XWaitForStartedPrograms() {
    g_started.WaitForAll();
}

int _stricmp(const char* psz1, const char* psz2) {
    return strcasecmp(psz1, psz2);
}

int _strnicmp(const char* psz1, const char* psz2, std::size_t nCount) {
    return strncasecmp(psz1, psz2, nCount);
}

// Transparent huge pages, where the system offers them on request. Only whole, aligned 2 MB
// pages can be huge, so a large buffer starts on one and ends on one: its first and last
// megabytes then fault as cheaply as the rest, for less than 2 MB of slack. A small buffer
// would gain nothing and is a plain allocation.
void* XAllocateLargeBuffer(std::size_t n) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (n < kHugePage)
        return std::malloc(n ? n : 1);
    if (n > SIZE_MAX - kHugePage)
        return nullptr;
    const std::size_t nWhole = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, nWhole);
    if (p)
        madvise(p, nWhole, MADV_HUGEPAGE); // only a hint: nothing changes if it is declined
    return p;
}
