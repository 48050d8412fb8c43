// A DOS path of the launcher's code as a POSIX path, and where that path lies.
#pragma once

#include "platform/posix/heldfolder.h"

#include <string>

// "/a/b//" as "/a/b"; the root stays "/".
std::string XStripTrailingSlashes(std::string s);

// The POSIX path for a DOS path through the drive table; false with errno ENOENT for a null
// path or one on a drive that is not mapped (a drive that is not there).
bool XMapPath(const char* pszPath, std::string& strPosix);

// A DOS path mapped and resolved against the held folders (XResolveBeneath).
struct XLocated {
    XPlace place = kUnreachable;
    std::string strPosix; // the mapped path
    XBeneath at;          // below a held folder: where

    // What an *at call is given for the path (not kUnreachable): below a held folder its
    // folder's handle and last component, elsewhere the path itself.
    int DirFd() const;
    const char* Name() const;
};

// Maps the path and resolves it; false with errno when it is on no drive or lies below a held
// folder but cannot be reached (place kUnreachable).
bool XLocate(const char* pszPath, XLocated& located);
