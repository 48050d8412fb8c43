// The held unpack folders: the candidate check, the handle and lock, and the resolution of the
// paths below them.
#include "platform/posix/heldfolder.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/posix/foldertree.h"
#include "platform/posix/guard.h"
#include "platform/posix/posixpath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

XOwnedFd OpenFolderBeneath(int nRootFd, const std::string& strRel);

struct Held {
    std::string strPath;     // POSIX, without a trailing slash
    std::string strRealPath; // the same folder with no link in it, as it was when accepted
    XOwnedFd fd;             // the folder, locked
    XOwnedFd parentFd;       // the folder that holds it, to remove it by name
    std::string strLeaf;     // its name in the parent
    dev_t dev = 0;
    ino_t ino = 0;
};

std::vector<Held> g_held;
XFolderAcceptedHook g_pfnAcceptedHook = nullptr;
bool g_bTemporary = true;

// The last folder a path below a held folder resolved to: files come folder by folder, so most
// resolutions repeat the one before.
struct LastResolution {
    const Held* pHeld = nullptr;
    std::string strRel;
    XOwnedFd fd;
} g_last;

void ForgetLast() {
    g_last.fd.Reset();
    g_last.pHeld = nullptr;
    g_last.strRel.clear();
}

// Nobody but root or this user may rename or replace what such a folder holds; a sticky folder
// lets others add entries but not move ours.
bool IsSafeAncestor(const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Opens the folder at the real path, component by component without following links, checking
// each folder on the way; strReal is that path. -1 with errno: ENOENT when it is not there,
// EACCES when one of them could be replaced by someone else.
XOwnedFd OpenSafeFolder(const std::string& strPath, std::string& strReal) {
    char szReal[PATH_MAX];
    if (!realpath(strPath.c_str(), szReal))
        return XOwnedFd();
    strReal = szReal;
    XOwnedFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const char* p = szReal;
    for (;;) {
        struct stat st;
        if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0)
            return XOwnedFd();
        if (!IsSafeAncestor(st)) {
            errno = EACCES;
            return XOwnedFd();
        }
        while (*p == '/')
            ++p;
        if (!*p)
            return fd;
        const char* pEnd = std::strchr(p, '/');
        const std::string strName = pEnd ? std::string(p, pEnd) : std::string(p);
        p = pEnd ? pEnd : p + strName.size();
        fd = XOwnedFd(
            openat(fd.Get(), strName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.IsOpen() && (errno == ELOOP || errno == ENOTDIR))
            errno = EACCES; // changed under us into something that is not a folder
    }
}

// The folder at an absolute path that holds no link, opened without following one anywhere.
XOwnedFd OpenFolderAtRealPath(const std::string& strReal) {
    const XOwnedFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen())
        return XOwnedFd();
    return OpenFolderBeneath(root.Get(), strReal.substr(1));
}

bool IsPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsOnNoexecFileSystem(int fd) {
    struct statvfs vfs;
    return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

long OpenBeneath(int nDirFd, const char* pszRel, int nFlags) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<unsigned long long>(nFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // The kernel's number: the C library of the oldest machines (version 2.31) has no SYS_ name
    // for it yet.
    return syscall(__NR_openat2, nDirFd, pszRel, &how, sizeof how);
}

// The folder at the relative path below the held folder, never leaving it and never following
// a link; openat2 where the kernel has it, component by component otherwise.
XOwnedFd OpenFolderBeneath(int nRootFd, const std::string& strRel) {
    static bool bNoOpenat2 = false;
    if (!bNoOpenat2) {
        const long fd = OpenBeneath(nRootFd, strRel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOSYS)
            return XOwnedFd(static_cast<int>(fd));
        bNoOpenat2 = true;
    }
    XOwnedFd fd(fcntl(nRootFd, F_DUPFD_CLOEXEC, 0));
    std::size_t nAt = 0;
    while (fd.IsOpen() && nAt < strRel.size()) {
        std::size_t nEnd = strRel.find('/', nAt);
        if (nEnd == std::string::npos)
            nEnd = strRel.size();
        const std::string strName = strRel.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (strName.empty() || strName == ".")
            continue;
        if (strName == "..") {
            errno = EXDEV; // as openat2 refuses an escape
            return XOwnedFd();
        }
        fd = XOwnedFd(
            openat(fd.Get(), strName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

const Held* FindHeld(const std::string& strPath, std::string& strRel) {
    for (const Held& held : g_held) {
        const std::string& r = held.strPath;
        if (strPath.compare(0, r.size(), r) != 0)
            continue;
        if (strPath.size() == r.size()) {
            strRel.clear();
            return &held;
        }
        if (strPath[r.size()] == '/' || r == "/") {
            strRel = XStripTrailingSlashes(strPath.substr(r == "/" ? 1 : r.size() + 1));
            if (strRel == "/")
                strRel.clear();
            return &held;
        }
    }
    return nullptr;
}

Held* FindHeldExactly(const std::string& strPath) {
    for (Held& held : g_held)
        if (held.strPath == strPath)
            return &held;
    return nullptr;
}

void Release(Held& held) {
    ForgetLast();
    held.fd.Reset();
    held.parentFd.Reset();
}

// A folder just made is owner-only whatever the umask, before it is opened: one made with mode
// 000 could not even be opened by its owner. Set through a handle to the folder itself, so that
// nothing put at its name in the meantime is changed.
int MakeOwnerOnly(int nParentFd, const std::string& strLeaf) {
    const XOwnedFd fd(
        openat(nParentFd, strLeaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen())
        return -1;
    // A handle opened for no access cannot be changed with fchmod; its /proc name can.
    const std::string strSelf = "/proc/self/fd/" + std::to_string(fd.Get());
    return chmod(strSelf.c_str(), 0700);
}

// What MakeOrOpen found at the candidate's name.
enum FolderState { kFolderFailed = -1, kFolderMade, kFolderThere };

// Makes the folder or opens the one there, as a real folder of ours. A folder just made that
// fails a check is removed again: it is empty, and nobody else may have it. (Its removal can
// fail only as the checks did; what is left then is an empty private folder.)
FolderState MakeOrOpen(int nParentFd, const std::string& strLeaf, mode_t nMask, XOwnedFd& fd) {
    const bool bMade = mkdirat(nParentFd, strLeaf.c_str(), 0700) == 0;
    if (!bMade && errno != EEXIST)
        return kFolderFailed;
    if (bMade && (nMask & 0700) != 0 && MakeOwnerOnly(nParentFd, strLeaf) != 0) {
        unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
        errno = EACCES;
        return kFolderFailed;
    }
    fd.Reset(openat(nParentFd, strLeaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        const int nOpenError = errno;
        if (bMade) {
            unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
            errno = EACCES;
            return kFolderFailed;
        }
        // A file of ours in the folder's place counts as there (the files inside it fail
        // later); a link or anyone else's object makes the candidate unusable.
        struct stat st;
        const bool bOwnFile = (nOpenError == ELOOP || nOpenError == ENOTDIR) &&
                              fstatat(nParentFd, strLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(st.st_mode) && st.st_uid == geteuid();
        errno = bOwnFile ? EEXIST : EACCES;
        return kFolderFailed;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !IsPrivateFolder(st) || IsOnNoexecFileSystem(fd.Get())) {
        fd.Reset();
        if (bMade)
            unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
        errno = EACCES;
        return kFolderFailed;
    }
    return bMade ? kFolderMade : kFolderThere;
}

// Makes a folder of the drive table that is missing (the user's cache folder), owner-only, in a
// folder that passes the same checks as a candidate's parent.
int MakeMissingFolder(const std::string& strFolder) {
    const std::size_t nSlash = strFolder.rfind('/');
    if (nSlash == std::string::npos || nSlash + 1 >= strFolder.size()) {
        errno = ENOENT;
        return -1;
    }
    const std::string strParent = nSlash == 0 ? std::string("/") : strFolder.substr(0, nSlash);
    const std::string strLeaf = strFolder.substr(nSlash + 1);
    std::string strReal;
    const XOwnedFd parentFd = OpenSafeFolder(strParent, strReal);
    if (!parentFd.IsOpen())
        return -1;
    int nResult = mkdirat(parentFd.Get(), strLeaf.c_str(), 0700);
    if (nResult == 0 && (XCreationMask() & 0700) != 0)
        nResult = MakeOwnerOnly(parentFd.Get(), strLeaf);
    else if (nResult != 0 && errno == EEXIST)
        nResult = 0; // made by someone else meanwhile: checked as any folder is
    return nResult;
}

} // namespace

void XTreatHeldFoldersAsTemporary(bool bTemporary) {
    g_bTemporary = bTemporary;
}

bool XHeldFoldersAreTemporary() {
    return g_bTemporary;
}

int XEmptyHeldFolder(const std::string& strPosix) {
    const Held* pHeld = FindHeldExactly(XStripTrailingSlashes(strPosix));
    if (!pHeld) {
        errno = ENOENT;
        return -1;
    }
    ForgetLast(); // the folders resolved last go
    if (XRemoveFolderContents(pHeld->fd.Get()) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

XPlace XResolveBeneath(const std::string& strPosix, XBeneath& at) {
    std::string strRel;
    const Held* pHeld = FindHeld(XStripTrailingSlashes(strPosix), strRel);
    if (!pHeld)
        return kBelowNoHeldFolder;
    if (XFoldersLeftToGuard()) {
        errno = EBUSY; // the guard removes it all once the programs holding it have ended
        return kUnreachable;
    }
    const std::size_t nSlash = strRel.rfind('/');
    const std::string strFolder =
        nSlash == std::string::npos ? std::string() : strRel.substr(0, nSlash);
    at.strLeaf = nSlash == std::string::npos ? strRel : strRel.substr(nSlash + 1);
    if (at.strLeaf == "..") {
        errno = EXDEV;
        return kUnreachable;
    }
    if (strFolder.empty()) {
        at.nDirFd = pHeld->fd.Get();
        return kBelowHeldFolder;
    }
    if (g_last.pHeld != pHeld || g_last.strRel != strFolder || !g_last.fd.IsOpen()) {
        ForgetLast();
        XOwnedFd fd = OpenFolderBeneath(pHeld->fd.Get(), strFolder);
        if (!fd.IsOpen())
            return kUnreachable;
        g_last.pHeld = pHeld;
        g_last.strRel = strFolder;
        g_last.fd = std::move(fd);
    }
    at.nDirFd = g_last.fd.Get();
    return kBelowHeldFolder;
}

XOwnedFd XOpenSafeFolder(const std::string& strPath, std::string& strReal) {
    return OpenSafeFolder(strPath, strReal);
}

XPlace XRealPathOf(const std::string& strPosix, std::string& strReal) {
    std::string strRel;
    const Held* pHeld = FindHeld(XStripTrailingSlashes(strPosix), strRel);
    if (!pHeld) {
        strReal = strPosix;
        return kBelowNoHeldFolder;
    }
    if (("/" + strRel + "/").find("/../") != std::string::npos) {
        errno = EXDEV; // as a resolution below the folder refuses an escape
        return kUnreachable;
    }
    // The real path must still lead, without a link, to the folder that is held.
    const XOwnedFd fd = OpenFolderAtRealPath(pHeld->strRealPath);
    struct stat st;
    const bool bSame = fd.IsOpen() && fstat(fd.Get(), &st) == 0 && st.st_dev == pHeld->dev &&
                       st.st_ino == pHeld->ino;
    if (!bSame) {
        errno = ENOENT;
        return kUnreachable;
    }
    strReal = pHeld->strRealPath + (strRel.empty() ? std::string() : "/" + strRel);
    return kBelowHeldFolder;
}

int XMakeMissingFolder(const std::string& strFolder) {
    return MakeMissingFolder(strFolder);
}

int XMakeOwnerOnly(int nParentFd, const std::string& strLeaf) {
    return MakeOwnerOnly(nParentFd, strLeaf);
}

int XAcceptFolder(const std::string& strPosixGiven) {
    const std::string strPath = XStripTrailingSlashes(strPosixGiven);
    if (FindHeldExactly(strPath)) {
        errno = EEXIST;
        return -1;
    }
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos || strPath == "/") {
        errno = EACCES; // a relative path, or the root: not an unpack folder
        return -1;
    }
    const std::string strParent = nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
    Held held;
    held.strPath = strPath;
    held.strLeaf = strPath.substr(nSlash + 1);
    std::string strRealParent;
    held.parentFd = OpenSafeFolder(strParent, strRealParent);
    if (!held.parentFd.IsOpen() && errno == ENOENT && XIsMadeWhenMissing(strParent) &&
        MakeMissingFolder(strParent) == 0)
        held.parentFd = OpenSafeFolder(strParent, strRealParent);
    if (!held.parentFd.IsOpen())
        return -1;
    held.strRealPath = (strRealParent == "/" ? std::string() : strRealParent) + "/" + held.strLeaf;
    const FolderState state =
        MakeOrOpen(held.parentFd.Get(), held.strLeaf, XCreationMask(), held.fd);
    if (state == kFolderFailed) {
        Release(held); // keeps errno
        return -1;
    }
    // Another launcher, or an installer one of them started, still uses the folder. Without its
    // device and inode the folder could not be told from another put at its name later.
    struct stat st;
    if (flock(held.fd.Get(), LOCK_EX | LOCK_NB) != 0 || fstat(held.fd.Get(), &st) != 0) {
        Release(held);
        errno = EACCES;
        return -1;
    }
    held.dev = st.st_dev;
    held.ino = st.st_ino;
    // Nobody else holds it: what is in it is what an earlier run left.
    if (state == kFolderThere && g_bTemporary && XRemoveFolderContents(held.fd.Get()) != 0) {
        Release(held);
        errno = EACCES;
        return -1;
    }
    // Before anything is written into it: should the launcher die from here on, its guard
    // removes the folder once the programs holding the lock have ended.
    XGuardFolder(held.parentFd.Get(), held.fd.Get(), held.strLeaf, true);
    g_held.push_back(std::move(held));
    ForgetLast();
    if (g_pfnAcceptedHook)
        g_pfnAcceptedHook(strPath.c_str());
    if (state == kFolderThere) {
        errno = EEXIST;
        return -1;
    }
    return 0;
}

int XRemoveHeldFolder(const std::string& strPosix) {
    const std::string strPath = XStripTrailingSlashes(strPosix);
    Held* pHeld = FindHeldExactly(strPath);
    if (!pHeld) {
        errno = ENOENT;
        return -1;
    }
    // Only the folder that was accepted goes, not whatever has been put at its name since.
    struct stat st;
    int nResult = -1;
    if (fstatat(pHeld->parentFd.Get(), pHeld->strLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        nResult = -1;
    else if (st.st_dev != pHeld->dev || st.st_ino != pHeld->ino)
        errno = ENOENT;
    else
        nResult = unlinkat(pHeld->parentFd.Get(), pHeld->strLeaf.c_str(), AT_REMOVEDIR);
    const int nError = errno;
    XUnguardFolder(pHeld->fd.Get());
    Release(*pHeld);
    g_held.erase(g_held.begin() + (pHeld - g_held.data()));
    errno = nError;
    return nResult;
}

void XForgetResolvedFolders() {
    ForgetLast();
}

std::vector<int> XHeldFolderLocks() {
    std::vector<int> fds;
    for (const Held& held : g_held)
        fds.push_back(held.fd.Get());
    return fds;
}

mode_t XCreationMask() {
    static mode_t nMask = [] {
        // The umask is read, not set: setting it, even back, races with other threads.
        mode_t n = 0777;
        if (std::FILE* pFile = std::fopen("/proc/self/status", "re")) {
            char szLine[256];
            while (std::fgets(szLine, sizeof szLine, pFile))
                if (std::strncmp(szLine, "Umask:", 6) == 0)
                    n = static_cast<mode_t>(std::strtoul(szLine + 6, nullptr, 8));
            std::fclose(pFile);
        }
        return n;
    }();
    return nMask;
}

void XSetFolderAcceptedHook(XFolderAcceptedHook pfnHook) {
    g_pfnAcceptedHook = pfnHook;
}
