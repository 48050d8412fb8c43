// A private folder removed with everything in it, through handles.
#include "platform/posix/foldertree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deep enough for anything a program makes in a temporary folder, and a bound on the handles
// open at once.
const int kMaxDepth = 64;

int RemoveContents(int nFolderFd, int nDepth);

// A subfolder that its own programs made owner-unreadable (a umask of 0777) can still be opened
// once its owner gives the mode back.
int OpenSubfolder(int nFolderFd, const char* pszName) {
    int fd = openat(nFolderFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && fchmodat(nFolderFd, pszName, 0700, 0) == 0)
        fd = openat(nFolderFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

int RemoveEntry(int nFolderFd, const char* pszName, int nDepth) {
    if (unlinkat(nFolderFd, pszName, 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return -1;
    const int fd = OpenSubfolder(nFolderFd, pszName);
    if (fd < 0)
        return -1;
    const int nResult = RemoveContents(fd, nDepth + 1);
    close(fd);
    if (nResult != 0)
        return -1;
    return unlinkat(nFolderFd, pszName, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int RemoveContents(int nFolderFd, int nDepth) {
    if (nDepth > kMaxDepth) {
        errno = ELOOP;
        return -1;
    }
    // A handle of its own to read the entries with, whatever kind the caller holds.
    const int fd = openat(nFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR* pDir = fdopendir(fd);
    if (!pDir) {
        close(fd);
        return -1;
    }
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
