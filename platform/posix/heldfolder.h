// The unpack folders that this process has accepted, on POSIX.
//
// The candidates are fixed names in shared places. A candidate is accepted only when nobody else
// can replace it: every folder from the root down to its parent is owned by root or by this user
// and writable by nobody else unless it is sticky, and the folder itself is a real folder of this
// user's that nobody else may write into, on a file system that lets programs run. Once accepted
// it is held open and locked (another launcher, or one of its installers, holding the lock makes
// the candidate unusable), and every path below it is resolved through that handle, refusing
// symbolic links at every level, so that a rename of the folder after the check redirects
// nothing.
#pragma once

#include "platform/posix/ownedfd.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A path below a held folder: the handle of the folder that holds its last component, and that
// component (empty for the held folder itself).
struct XBeneath {
    int nDirFd = -1;
    std::string strLeaf;
};

// Where a path lies. The numbers are those of the calls' -1 on failure and 0 on success.
enum XPlace {
    kBelowHeldFolder = 0,   // below a held folder, or the folder itself
    kBelowNoHeldFolder = 1, // below none
    kUnreachable = -1,      // errno says why
};

// kBelowHeldFolder: `at` names the path; kUnreachable: it lies below a held folder but cannot
// be reached without leaving it or following a link.
XPlace XResolveBeneath(const std::string& strPosix, XBeneath& at);

// The path to hand to another program for a path below a held folder: the folder's real path as
// it was when accepted (no symbolic link in it), with the rest of the path. kBelowHeldFolder when
// that real path still leads to the very folder that is held; kBelowNoHeldFolder: strReal is the
// path itself; kUnreachable with errno (ENOENT) when the folder is no longer there, so that
// nothing is started or opened through it.
XPlace XRealPathOf(const std::string& strPosix, std::string& strReal);

// Opens (O_PATH) the folder at the path's real path, which strReal gets, when every folder from
// the root down to it and the folder itself is owned by root or this user and writable by
// nobody else unless sticky: the rule for a candidate's parent. Closed, with errno, otherwise
// (ENOENT: not there; EACCES: someone else could replace it).
XOwnedFd XOpenSafeFolder(const std::string& strPath, std::string& strReal);

// Makes a missing folder of the drive table owner-only, in a folder that passes the rule for a
// candidate's parent; 0 also when it was made by someone else meanwhile.
int XMakeMissingFolder(const std::string& strFolder);
// Gives a folder just made at strLeaf in nParentFd the owner-only mode, whatever the umask.
int XMakeOwnerOnly(int nParentFd, const std::string& strLeaf);

// Makes or takes a candidate folder and holds it: 0 when it was made, -1 with errno EEXIST when
// it was there already, else -1 with errno (EACCES for a folder that is not safe or is locked by
// another process, as for an unusable drive). A path that is already held gives EEXIST. A
// temporary folder that was there and whose lock was free holds what an earlier run left (a
// launcher that was killed): it is emptied before anything is written into it, and when
// something in it cannot be removed the candidate is unusable (EACCES).
int XAcceptFolder(const std::string& strPosix);
// Removes a held folder itself, when it is still the folder that was accepted, and lets it go:
// the handle is closed and the lock released. Failures are those of rmdir.
int XRemoveHeldFolder(const std::string& strPosix);
// Whether held folders are temporary ones (platform/crt.h, XTreatHeldFoldersAsTemporary).
bool XHeldFoldersAreTemporary();
// Removes everything in a held folder through its handle: links and other special files are
// removed, never followed, folders emptied first. 0 when it is empty now; -1 with errno when an
// entry could not be removed (the rest is removed all the same) or the path is not held.
int XEmptyHeldFolder(const std::string& strPosix);
// A subfolder below a held folder was removed: resolutions made earlier may name it.
void XForgetResolvedFolders();

// The locks of the held folders, for the programs the launcher starts: they keep the folder
// theirs while they run, also when the launcher has gone.
std::vector<int> XHeldFolderLocks();

// Mode bits that creation leaves off (the process's umask), read once.
mode_t XCreationMask();

// Test seam: called with the folder's POSIX path right after a candidate is accepted, before
// anything is written into it. Null: nothing is called.
typedef void (*XFolderAcceptedHook)(const char* pszPosixFolder);
void XSetFolderAcceptedHook(XFolderAcceptedHook pfnHook);
