// The bus's runtime folder, made and removed through handles.
#include "platform/gtk/busfolder.h"
#include "platform/drives.h"
#include "platform/posix/foldertree.h"
#include "platform/posix/guard.h"
#include "platform/posix/heldfolder.h"
#include "platform/posix/ownedfd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct BusFolder {
    XOwnedFd parentFd;
    XOwnedFd fd;
    std::string strLeaf;
    std::string strRealPath;
} g_folder;

std::string MakeLeafName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    std::string strLeaf = "velmora-bus-";
    for (unsigned char b : bytes)
        strLeaf += kLetters[b % (sizeof kLetters - 1)];
    return strLeaf;
}

// A new folder of a fresh name, owner-only and really ours, in the parent: its handle, or none.
// One that fails the checks is removed again, being empty (should even that fail, an empty
// folder of this user's stays), and the next place is tried.
XOwnedFd MakeFolderIn(int nParentFd, std::string& strLeaf) {
    for (int nTry = 0; nTry < 100; ++nTry) {
        strLeaf = MakeLeafName();
        if (strLeaf.empty())
            return XOwnedFd();
        if (mkdirat(nParentFd, strLeaf.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return XOwnedFd();
        }
        const bool bModeSet =
            (XCreationMask() & 0700) == 0 || XMakeOwnerOnly(nParentFd, strLeaf) == 0;
        XOwnedFd fd(bModeSet ? openat(nParentFd, strLeaf.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1);
        struct stat st;
        if (fd.IsOpen() && fstat(fd.Get(), &st) == 0 && st.st_uid == geteuid() &&
            (st.st_mode & 0777) == 0700)
            return fd;
        fd.Reset();
        unlinkat(nParentFd, strLeaf.c_str(), AT_REMOVEDIR);
        return XOwnedFd();
    }
    return XOwnedFd();
}

// The parent's handle and real path, when it passes the rule for a candidate's parent; a
// missing folder that the table makes when missing (the cache folder) is made first.
XOwnedFd OpenParent(const std::string& strFolder, std::string& strReal) {
    XOwnedFd fd = XOpenSafeFolder(strFolder, strReal);
    if (!fd.IsOpen() && errno == ENOENT && XIsMadeWhenMissing(strFolder) &&
        XMakeMissingFolder(strFolder) == 0)
        fd = XOpenSafeFolder(strFolder, strReal);
    return fd;
}

} // namespace

std::string XMakeBusFolder() {
    if (g_folder.fd.IsOpen())
        return g_folder.strRealPath;
    for (const std::string& strFolder : XMappedDriveFolders()) {
        std::string strReal;
        XOwnedFd parentFd = OpenParent(strFolder, strReal);
        if (!parentFd.IsOpen())
            continue;
        std::string strLeaf;
        XOwnedFd fd = MakeFolderIn(parentFd.Get(), strLeaf);
        if (!fd.IsOpen())
            continue;
        XGuardFolder(parentFd.Get(), fd.Get(), strLeaf, false);
        g_folder.parentFd = std::move(parentFd);
        g_folder.fd = std::move(fd);
        g_folder.strLeaf = strLeaf;
        g_folder.strRealPath = (strReal == "/" ? std::string() : strReal) + "/" + strLeaf;
        return g_folder.strRealPath;
    }
    return std::string();
}

const std::string& XBusFolderPath() {
    return g_folder.strRealPath;
}

void XRemoveBusFolder() {
    if (!g_folder.fd.IsOpen())
        return;
    // The bus has ended, and nothing else writes there: what cannot be removed even so (a file
    // system gone read-only) stays, as it would for the guard.
    XRemoveFolderTree(g_folder.parentFd.Get(), g_folder.strLeaf, g_folder.fd.Get());
    XUnguardFolder(g_folder.fd.Get());
    g_folder = BusFolder();
}
