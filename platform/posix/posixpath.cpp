/*
 * Maps a DOS path through the drive table, then resolves the result against the held folders to
 * give *at calls their arguments.
 */
#include "platform/posix/posixpath.h"
#include "platform/drives.h"

#include <cerrno>
#include <fcntl.h>

std::string XStripTrailingSlashes(std::string s) {
    // The size test spares the root and an empty string.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool XMapPath(const char* pszPath, std::string& strPosix) {
    if (!pszPath || !XMapDosPath(pszPath, strPosix)) {
        errno = ENOENT; // an unmapped drive is a drive that is not there
        return false;
    }
    return true;
}

bool XLocate(const char* pszPath, XLocated& located) {
    located.place = XMapPath(pszPath, located.strPosix)
                        ? XResolveBeneath(located.strPosix, located.at)
                        : kUnreachable;
    return located.place != kUnreachable;
}

int XLocated::DirFd() const {
    return place == kBelowHeldFolder ? at.nDirFd : AT_FDCWD;
}

const char* XLocated::Name() const {
    // The pointer is into this object's own strings and lasts only while they stay unchanged.
    return place == kBelowHeldFolder ? at.strLeaf.c_str() : strPosix.c_str();
}
