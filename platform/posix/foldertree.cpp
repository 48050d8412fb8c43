// A private folder removed with everything in it, through handles.
#include "platform/posix/foldertree.h"
#include "platform/posix/ownedfd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deep enough for any unpacked tree and anything a program makes in a temporary folder, and a
// bound on the handles open at once: every level holds one.
const int kMaxDepth = 128;

int RemoveContents(int nFolderFd, int nDepth);

// A subfolder that its own programs made owner-unreadable (a umask of 0777) can still be opened
// once its owner gives the mode back.
XOwnedFd OpenSubfolder(int nFolderFd, const char* pszName) {
    XOwnedFd fd(openat(nFolderFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen() && errno == EACCES && fchmodat(nFolderFd, pszName, 0700, 0) == 0)
        fd.Reset(openat(nFolderFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd;
}

int RemoveEntry(int nFolderFd, const char* pszName, int nDepth) {
    if (unlinkat(nFolderFd, pszName, 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return -1;
    {
        const XOwnedFd fd = OpenSubfolder(nFolderFd, pszName);
        if (!fd.IsOpen() || RemoveContents(fd.Get(), nDepth + 1) != 0)
            return -1;
    }
    return unlinkat(nFolderFd, pszName, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int RemoveContents(int nFolderFd, int nDepth) {
    if (nDepth > kMaxDepth) {
        errno = ELOOP;
        return -1;
    }
    // A handle of its own to read the entries with, whatever kind the caller holds.
    XOwnedFd fd(openat(nFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* pDir = fd.IsOpen() ? fdopendir(fd.Get()) : nullptr;
    if (!pDir)
        return -1;
    fd.Release(); // the listing's now
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    closedir(pDir);
    int nResult = 0;
    int nError = 0;
    for (const std::string& strName : names)
        if (RemoveEntry(nFolderFd, strName.c_str(), nDepth) != 0) {
            nResult = -1;
            nError = errno;
        }
    errno = nError;
    return nResult;
}

} // namespace

int XRemoveFolderContents(int nFolderFd) {
    return RemoveContents(nFolderFd, 0);
}

int XRemoveFolderTree(int nParentFd, const std::string& strLeaf, int nFolderFd) {
    struct stat held, there;
    if (fstat(nFolderFd, &held) != 0)
        return -1;
    if (XRemoveFolderContents(nFolderFd) != 0)
        return -1;
    // The handle keeps the inode, so the name can lead to no other folder with its number.
    if (fstatat(nParentFd, strLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        errno = ENOENT;
        return -1;
    }
    return unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
}
