// What root takes from its environment: root's own folders, lists and bus, nobody else's.
#include "platform/posix/rootenv.h"
#include "platform/posix/heldfolder.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> SplitList(const std::string& strList, char cSeparator) {
    std::vector<std::string> parts;
    std::size_t nAt = 0;
    for (;;) {
        const std::size_t nEnd = strList.find(cSeparator, nAt);
        parts.push_back(strList.substr(nAt, nEnd == std::string::npos ? nEnd : nEnd - nAt));
        if (nEnd == std::string::npos)
            return parts;
        nAt = nEnd + 1;
    }
}

// A D-Bus address value: %XX escapes undone. False for a malformed escape.
bool UnescapeAddressValue(const std::string& strValue, std::string& strOut) {
    strOut.clear();
    for (std::size_t i = 0; i < strValue.size(); ++i) {
        if (strValue[i] != '%') {
            strOut += strValue[i];
            continue;
        }
        if (i + 2 >= strValue.size() ||
            !std::isxdigit(static_cast<unsigned char>(strValue[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(strValue[i + 2])))
            return false;
        const long n = std::strtol(strValue.substr(i + 1, 2).c_str(), nullptr, 16);
        strOut += static_cast<char>(n);
        i += 2;
    }
    return true;
}

bool IsOwnedSocket(const std::string& strPath, unsigned int nOwnerUid) {
    const std::size_t nSlash = strPath.rfind('/');
    if (strPath.empty() || strPath[0] != '/' || nSlash == std::string::npos ||
        nSlash + 1 >= strPath.size())
        return false;
    const std::string strFolder = nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
    std::string strReal;
    if (!XIsOwnedFolder(strFolder.c_str(), nOwnerUid, strReal))
        return false;
    struct stat st;
    const std::string strSocket = (strReal == "/" ? "" : strReal) + strPath.substr(nSlash);
    return lstat(strSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == nOwnerUid;
}

// The variable set to the value kept, or gone when nothing is kept; should there be no memory
// for the value, it goes too, rather than keep a value that was not checked. (unsetenv of a
// fixed name without '=' cannot fail.)
void KeepOrUnset(const char* pszName, const std::string& strKept) {
    if (strKept.empty() || setenv(pszName, strKept.c_str(), 1) != 0)
        unsetenv(pszName);
}

void KeepOwnFolder(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    if (!pszValue)
        return;
    std::string strReal;
    KeepOrUnset(pszName, XIsOwnedFolder(pszValue, 0, strReal) ? strReal : std::string());
}

// The entries of a folder list that are root's; none left: the list goes, and with it the
// system's default list comes back.
void KeepOwnFolderList(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    if (!pszValue)
        return;
    std::string strKept;
    for (const std::string& strEntry : SplitList(pszValue, ':')) {
        std::string strReal;
        if (!XIsOwnedFolder(strEntry.c_str(), 0, strReal))
            continue;
        if (!strKept.empty())
            strKept += ':';
        strKept += strReal;
    }
    KeepOrUnset(pszName, strKept);
}

void KeepOwnBusAddress(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    if (pszValue && !XIsOwnedBusAddress(pszValue, 0))
        unsetenv(pszName);
}

void KeepOwnHome() {
    const char* pszHome = std::getenv("HOME");
    std::string strReal;
    if (pszHome && XIsOwnedFolder(pszHome, 0, strReal)) {
        KeepOrUnset("HOME", strReal);
        return;
    }
    const struct passwd* pEntry = getpwuid(0);
    const bool bRootsHome = pEntry && pEntry->pw_dir && pEntry->pw_dir[0] == '/';
    KeepOrUnset("HOME", bRootsHome ? std::string(pEntry->pw_dir) : std::string());
}

} // namespace

bool XIsOwnedFolder(const char* pszPath, unsigned int nOwnerUid, std::string& strReal) {
    if (!pszPath || pszPath[0] != '/')
        return false;
    // Every folder above it passes the unpack folder's rule for a parent; the folder itself
    // must be the owner's and writable by nobody else, sticky or not.
    const XOwnedFd fd = XOpenSafeFolder(pszPath, strReal);
    if (!fd.IsOpen())
        return false;
    struct stat st;
    return fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == nOwnerUid &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool XIsOwnedBusAddress(const char* pszAddress, unsigned int nOwnerUid) {
    if (!pszAddress || !*pszAddress)
        return false;
    for (const std::string& strAddress : SplitList(pszAddress, ';')) {
        if (strAddress.compare(0, 5, "unix:") != 0)
            return false; // tcp, abstract names, launchers: nothing that says whose it is
        std::string strPath;
        for (const std::string& strPair : SplitList(strAddress.substr(5), ',')) {
            const std::size_t nEquals = strPair.find('=');
            if (nEquals == std::string::npos)
                return false;
            const std::string strKey = strPair.substr(0, nEquals);
            std::string strValue;
            if (!UnescapeAddressValue(strPair.substr(nEquals + 1), strValue))
                return false;
            if (strKey == "path")
                strPath = strValue;
            else if (strKey != "guid")
                return false;
        }
        if (!IsOwnedSocket(strPath, nOwnerUid))
            return false;
    }
    return true;
}

void XKeepOnlyRootsEnvironment() {
    if (geteuid() != 0)
        return;
    KeepOwnHome();
    for (const char* pszName : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        KeepOwnFolder(pszName);
    KeepOwnFolderList("XDG_DATA_DIRS");
    KeepOwnFolderList("XDG_CONFIG_DIRS");
    KeepOwnBusAddress("DBUS_SESSION_BUS_ADDRESS");
    KeepOwnBusAddress("AT_SPI_BUS_ADDRESS");
}
