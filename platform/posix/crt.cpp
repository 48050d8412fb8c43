// The runtime library's file, folder, working-folder and string calls on POSIX, behind the DOS
// paths of the launcher's code.
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/posix/fdstream.h"
#include "platform/posix/heldfiles.h"
#include "platform/posix/heldfolder.h"
#include "platform/posix/installerwait.h"
#include "platform/posix/ownedfd.h"
#include "platform/posix/posixpath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// A candidate folder is accepted and held; below a held folder everything goes through its
// handle.
int _mkdir(const char* pszPath) {
    XLocated path;
    if (!XLocate(pszPath, path))
        return -1;
    if (path.place == kBelowNoHeldFolder || path.at.strLeaf.empty())
        return XAcceptFolder(path.strPosix);
    if (mkdirat(path.DirFd(), path.Name(), 0700) != 0)
        return -1;
    // Owner-only whatever the umask; a folder left without that mode is not made.
    if ((XCreationMask() & 0700) != 0 && fchmodat(path.DirFd(), path.Name(), 0700, 0) != 0) {
        const int nError = errno;
        // Just made, so empty; should even that fail, an empty private folder stays.
        unlinkat(path.DirFd(), path.Name(), AT_REMOVEDIR);
        errno = nError;
        return -1;
    }
    return 0;
}

int _rmdir(const char* pszPath) {
    XLocated path;
    if (!XLocate(pszPath, path))
        return -1;
    if (path.place == kBelowNoHeldFolder)
        return rmdir(XStripTrailingSlashes(path.strPosix).c_str());
    // Once the installers have ended, what is left in the private folder goes with it: what
    // they wrote there, and the names of what a viewer or a service still holds open. What
    // cannot be removed makes the rmdir below fail.
    if (path.at.strLeaf.empty() && XHeldFoldersAreTemporary() && !XAnyInstallerRunning())
        XEmptyHeldFolder(path.strPosix);
    if (path.at.strLeaf.empty())
        return XRemoveHeldFolder(path.strPosix);
    const int nResult = unlinkat(path.DirFd(), path.Name(), AT_REMOVEDIR);
    XForgetResolvedFolders(); // the folder just removed may be the one resolved last
    return nResult;
}

// A file that a running program holds open, or runs, cannot be deleted on Windows; POSIX would
// delete it from under the program. While an installer still runs (the wait for it was cut
// short by a termination signal) the Windows rule holds, so that it keeps its files, and the
// folders that hold them stay on disk. Once the installers have ended, a file goes whoever
// holds it: a viewer or a service keeps what it has open, the name goes.
int _unlink(const char* pszPath) {
    XLocated path;
    if (!XLocate(pszPath, path))
        return -1;
    struct stat st;
    if (XAnyProgramStarted() && XAnyInstallerRunning() &&
        fstatat(path.DirFd(), path.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        XIsHeldByProgram(st)) {
        errno = EACCES;
        return -1;
    }
    return unlinkat(path.DirFd(), path.Name(), 0);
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
    XLocated path;
    if (!XLocate(pszPath, path))
        return -1;
    if (path.place == kBelowNoHeldFolder)
        return chdir(path.strPosix.c_str());
    if (path.at.strLeaf.empty())
        return fchdir(path.at.nDirFd);
    const XOwnedFd fd(
        openat(path.DirFd(), path.Name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen())
        return -1;
    return fchdir(fd.Get());
}

namespace {

// Opens for writing a regular file only: a FIFO or a device in the way would block or write
// elsewhere, and fails like a file that cannot be created. A new file is tried first, so that
// the common case needs no look at what is there. The installer must be able to run, whatever
// the umask: a file that cannot be given the mode fails to open.
XOwnedFd OpenForWriting(int nDirFd, const char* pszName, int nFlags) {
    XOwnedFd fd(openat(nDirFd, pszName, nFlags | O_EXCL, 0700));
    if (fd.IsOpen()) {
        if ((XCreationMask() & 0700) != 0 && fchmod(fd.Get(), 0700) != 0)
            return XOwnedFd();
        return fd;
    }
    if (errno != EEXIST)
        return fd;
    fd.Reset(openat(nDirFd, pszName, (nFlags & ~(O_CREAT | O_TRUNC)) | O_NONBLOCK, 0700));
    if (!fd.IsOpen())
        return fd;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd.Reset();
        errno = EEXIST;
        return fd;
    }
    if (((nFlags & O_TRUNC) && ftruncate(fd.Get(), 0) != 0) ||
        fcntl(fd.Get(), F_SETFL, nFlags & O_APPEND) != 0 ||
        ((st.st_mode & 07777) != 0700 && fchmod(fd.Get(), 0700) != 0))
        fd.Reset();
    return fd;
}

} // namespace

int fopen_s(std::FILE** ppFile, const char* pszPath, const char* pszMode) {
    if (!ppFile)
        return EINVAL;
    *ppFile = nullptr;
    XLocated path;
    if (!pszMode || !XMapPath(pszPath, path.strPosix))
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
    path.place = XResolveBeneath(path.strPosix, path.at);
    if (path.place == kUnreachable)
        return errno;
    if (path.place == kBelowHeldFolder && path.at.strLeaf.empty())
        return EISDIR;
    XOwnedFd fd = (nFlags & O_CREAT) ? OpenForWriting(path.DirFd(), path.Name(), nFlags)
                                     : XOwnedFd(openat(path.DirFd(), path.Name(), nFlags));
    if (!fd.IsOpen())
        return errno;
    std::FILE* pFile = XOpenDescriptorStream(fd.Get(), pszMode);
    if (!pFile)
        return errno;
    fd.Release(); // the stream's now
    *ppFile = pFile;
    return 0;
}

int _stricmp(const char* psz1, const char* psz2) {
    return strcasecmp(psz1, psz2);
}

int _strnicmp(const char* psz1, const char* psz2, std::size_t nCount) {
    return strncasecmp(psz1, psz2, nCount);
}
