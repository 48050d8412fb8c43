// The runtime library's file, folder, working-directory and spawn calls on POSIX, behind the
// DOS paths of the launcher's code.
#include "platform/crt.h"
#include "platform/drives.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

bool IsOnNoexecFileSystem(const std::string& strPath) {
    struct statvfs vfs;
    return statvfs(strPath.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

// The unpack folder lies in shared places: only a real folder of ours that nobody else can
// write into is safe to write through and to run the installer from.
bool IsPrivateFolder(const std::string& strPath) {
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

int _mkdir(const char* pszPath) {
    std::string strPosix;
    if (!MapPath(pszPath, strPosix))
        return -1;
    strPosix = StripTrailingSlashes(strPosix);
    if (mkdir(strPosix.c_str(), 0700) == 0) {
        if (IsOnNoexecFileSystem(strPosix)) {
            rmdir(strPosix.c_str());
            errno = EACCES;
            return -1;
        }
        return 0;
    }
    if (errno != EEXIST)
        return -1;
    struct stat st;
    if (lstat(strPosix.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && st.st_uid == geteuid()) {
        errno = EEXIST; // a file of ours in the folder's place: the files inside it fail later
        return -1;
    }
    if (!IsPrivateFolder(strPosix) || IsOnNoexecFileSystem(strPosix)) {
        errno = EACCES;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int _rmdir(const char* pszPath) {
    std::string strPosix;
    if (!MapPath(pszPath, strPosix))
        return -1;
    return rmdir(StripTrailingSlashes(strPosix).c_str());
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

    void ReadProcess(int procfd, const char* pszPid) {
        int pidfd = openat(procfd, pszPid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pidfd < 0)
            return;
        Add(pidfd, "exe");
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
// delete it from under the program. Keeping the Windows rule leaves a still-running installer
// its files, and the folders that hold them stay on disk.
int _unlink(const char* pszPath) {
    std::string strPosix;
    if (!MapPath(pszPath, strPosix))
        return -1;
    struct stat st;
    if (lstat(strPosix.c_str(), &st) == 0 && S_ISREG(st.st_mode) && g_heldFiles.Contains(st)) {
        errno = EACCES;
        return -1;
    }
    return unlink(strPosix.c_str());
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
    if (!MapPath(pszPath, strPosix))
        return -1;
    return chdir(strPosix.c_str());
}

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
    // The archive carries no permissions, and the installer among the files must be able to run.
    int fd = open(strPosix.c_str(), nFlags, 0700);
    if (fd < 0)
        return errno;
    std::FILE* pFile = fdopen(fd, pszMode);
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

std::intptr_t _spawnvpe(int nMode, const char* pszCmdName, const char* const* argv,
                        const char* const* envp) {
    std::string strProgram;
    if (!pszCmdName || !argv || !MapPath(pszCmdName, strProgram))
        return -1;
    std::string strLine;
    for (const char* const* pp = argv; *pp; ++pp) {
        if (pp != argv)
            strLine += ' ';
        strLine += *pp;
    }
    std::vector<std::string> args = XSplitCommandLine(strLine.c_str());
    args[0] = strProgram;
    std::vector<char*> vec;
    for (std::string& s : args)
        vec.push_back(&s[0]);
    vec.push_back(nullptr);
    XNoteProgramStarted();
    pid_t pid = 0;
    char* const* env = envp ? const_cast<char* const*>(envp) : environ;
    int nError = posix_spawn(&pid, strProgram.c_str(), nullptr, nullptr, vec.data(), env);
    if (nError != 0) {
        errno = nError;
        return -1;
    }
    if (nMode == _P_WAIT) {
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }
    // Nobody waits for the installer: reap it when it ends, so that no zombie stays behind.
    std::thread([pid] {
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

int _stricmp(const char* psz1, const char* psz2) {
    return strcasecmp(psz1, psz2);
}

int _strnicmp(const char* psz1, const char* psz2, std::size_t nCount) {
    return strncasecmp(psz1, psz2, nCount);
}
