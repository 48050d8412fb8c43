// The runtime library on Windows is the real one; _mkdir, _rmdir and _spawnvpe are ours. A
// candidate unpack folder is made or taken by the rules of the held folders (heldfolder.h), and
// a held folder is let go before it is removed, since its lock shares no deleting; the start of
// programs is in processstart.cpp.
#include "platform/crt.h"
#include "platform/win32/heldfolder.h"

#include <direct.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// The runtime's own calls from here on.
#undef _mkdir
#undef _rmdir

int XMakePrivateDirectory(const char* pszPath) {
    if (!pszPath) {
        errno = EINVAL;
        return -1;
    }
    return XAcceptFolder(pszPath);
}

int XRemoveDirectory(const char* pszPath) {
    if (!pszPath) {
        errno = EINVAL;
        return -1;
    }
    XLetGoOfHeldFolder(pszPath);
    return _rmdir(pszPath);
}

std::string XPathAsShown(const char* pszPath) {
    return pszPath;
}

// Large pages need a privilege that a launcher run as the user has not: the normal pages stay.
void* XAllocateLargeBuffer(std::size_t n) {
    return std::malloc(n ? n : 1);
}
