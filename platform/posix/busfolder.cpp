// The bus's runtime folder, made and removed through handles.
#include "platform/posix/busfolder.h"
#include "platform/drives.h"
#include "platform/posix/foldertree.h"
#include "platform/posix/guard.h"
#include "platform/posix/heldfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one bus folder of the process. nFd >= 0 marks it as made; both handles then stay open until
// XRemoveBusFolder, which needs the parent's handle and the leaf name to remove it.
struct BusFolder {
    int nParentFd = -1;
    int nFd = -1;
    std::string strLeaf;
    std::string strRealPath;
} g_folder;

std::string MakeLeafName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    // Without all six random bytes there is no name, and the empty string makes MakeFolderIn give
    // up.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    std::string strLeaf = "velmora-bus-";
    // The subtraction leaves out the terminating null, so the index runs from 0 to 61: a byte of
    // 200 gives 200 - 3 * 62 = 14, the letter 'o'.
    for (unsigned char b : bytes)
        strLeaf += kLetters[b % (sizeof kLetters - 1)];
    return strLeaf;
}

// A new folder of a fresh name, owner-only and really ours, in the parent: its handle, or -1.
int MakeFolderIn(int nParentFd, std::string& strLeaf) {
    for (int nTry = 0; nTry < 100; ++nTry) {
        strLeaf = MakeLeafName();
        if (strLeaf.empty())
            return -1;
        if (mkdirat(nParentFd, strLeaf.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // The umask cuts the mode given to mkdirat: 0277 would leave 0500, so the mode is set
        // again, while 0022 takes nothing from 0700.
        const bool bModeSet =
            (XCreationMask() & 0700) == 0 || XMakeOwnerOnly(nParentFd, strLeaf) == 0;
        const int fd = bModeSet ? openat(nParentFd, strLeaf.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : -1;
        struct stat st;
        // Owner and mode are read from the handle, not the name, so what was checked is what is
        // returned.
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700)
            return fd;
        if (fd >= 0)
            close(fd);
        // AT_REMOVEDIR takes away only an empty folder.
        unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
        return -1;
    }
    return -1;
}

// The parent's handle and real path, when it passes the rule for a candidate's parent; a
// missing folder that the table makes when missing (the cache folder) is made first.
int OpenParent(const std::string& strFolder, std::string& strReal) {
    int fd = XOpenSafeFolder(strFolder, strReal);
    if (fd < 0 && errno == ENOENT && XIsMadeWhenMissing(strFolder) &&
        XMakeMissingFolder(strFolder) == 0)
        fd = XOpenSafeFolder(strFolder, strReal);
    return fd;
}

} // namespace

std::string XMakeBusFolder() {
    if (g_folder.nFd >= 0)
        return g_folder.strRealPath;
    // Folders come in the table's order, longest DOS prefix first; the first whose parent opens
    // and takes a new folder wins.
    for (const std::string& strFolder : XMappedDriveFolders()) {
        std::string strReal;
        const int nParentFd = OpenParent(strFolder, strReal);
        if (nParentFd < 0)
            continue;
        std::string strLeaf;
        const int fd = MakeFolderIn(nParentFd, strLeaf);
        if (fd < 0) {
            close(nParentFd);
            continue;
        }
        g_folder.nParentFd = nParentFd;
        g_folder.nFd = fd;
        g_folder.strLeaf = strLeaf;
        // A parent of "/" is dropped here, else the path would start with two slashes.
        g_folder.strRealPath = (strReal == "/" ? std::string() : strReal) + "/" + strLeaf;
        XGuardFolder(nParentFd, fd, strLeaf, false);
        return g_folder.strRealPath;
    }
    return std::string();
}

const std::string& XBusFolderPath() {
    return g_folder.strRealPath;
}

void XRemoveBusFolder() {
    if (g_folder.nFd < 0)
        return;
    // The guard forgets the folder only after the removal, so a crash in between still leaves it
    // to the guard. The handle closes last because XUnguardFolder identifies the folder through
    // it.
    XRemoveFolderTree(g_folder.nParentFd, g_folder.strLeaf, g_folder.nFd);
    XUnguardFolder(g_folder.nFd);
    close(g_folder.nFd);
    close(g_folder.nParentFd);
    g_folder = BusFolder();
}
