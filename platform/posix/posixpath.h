// A DOS path of the launcher's code as a POSIX path, and where that path lies.
#pragma once

#include "platform/posix/heldfolder.h"

#include <string>

// "/a/b//" as "/a/b"; the root stays "/".
std::string XStripTrailingSlashes(std::string s);

// The POSIX path for a DOS path through the drive table; false with errno ENOENT for a null
// path or one on a drive that is not mapped (a drive that is not there).
bool XMapPath(const char* pszPath, std::string& strPosix);

// Maps the path and resolves it against the held folders (XResolveBeneath): below a held folder
// `at` names it; elsewhere strPosix is the path to use. kUnreachable with errno otherwise.
XPlace XLocate(const char* pszPath, std::string& strPosix, XBeneath& at);
