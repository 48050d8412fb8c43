#include "platform/posix/posixpath.h"
#include "platform/drives.h"

#include <cerrno>

std::string XStripTrailingSlashes(std::string s) {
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

XPlace XLocate(const char* pszPath, std::string& strPosix, XBeneath& at) {
    if (!XMapPath(pszPath, strPosix))
        return kUnreachable;
    return XResolveBeneath(strPosix, at);
}
