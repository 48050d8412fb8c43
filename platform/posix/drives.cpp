// DOS paths of the launcher's code mapped to POSIX paths, through a drive table.
#include "platform/drives.h"
#include "platform/crt.h"
#include "platform/posix/posixpath.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Drive {
    std::string strPrefix; // lower case, backslashes
    std::string strFolder; // empty: unmapped
};

std::vector<Drive> g_drives;
// Kept apart from the vector, so that a table set with no entries stays empty instead of being
// replaced by the defaults.
bool g_bDrivesSet = false;
// The folders of the table that are made when missing.
std::vector<std::string> g_madeWhenMissing;

// Each byte is replaced by one byte, so lengths and offsets stay those of the input; XMapDosPath
// relies on this to cut the original path at the prefix's length.
std::string NormalizeDos(const char* psz) {
    std::string s(psz);
    for (char& c : s) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Longest prefix first, so that "c:\windows\temp" is tried before "c:". The stable sort keeps
// prefixes of equal length, such as "c:" and "d:", in the order they were added.
void SortDrives() {
    std::stable_sort(g_drives.begin(), g_drives.end(), [](const Drive& a, const Drive& b) {
        return a.strPrefix.size() > b.strPrefix.size();
    });
}

void AddDrive(const char* pszPrefix, const char* pszFolder) {
    Drive drive;
    drive.strPrefix = NormalizeDos(pszPrefix);
    // "C:\" is stored as "c:", since XMapDosPath expects the separator to follow the prefix.
    while (!drive.strPrefix.empty() && drive.strPrefix.back() == '\\')
        drive.strPrefix.pop_back();
    // A null or relative folder leaves the entry in the table but unmapped.
    if (pszFolder && pszFolder[0] == '/')
        drive.strFolder = XStripTrailingSlashes(pszFolder);
    g_drives.push_back(drive);
}

void BuildDefaultDrives() {
    g_drives.clear();
    const char* pszTmp = std::getenv("TMPDIR");
    AddDrive("c:\\windows\\temp", pszTmp && pszTmp[0] == '/' ? pszTmp : "/tmp");
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    AddDrive("c:", pszRuntime && pszRuntime[0] == '/' ? pszRuntime : nullptr);
    // A folder of the user's own that nobody else can squat, for when the first two are taken.
    const char* pszCache = std::getenv("XDG_CACHE_HOME");
    const char* pszHome = std::getenv("HOME");
    if (pszCache && pszCache[0] == '/')
        AddDrive("d:", pszCache);
    else if (pszHome && pszHome[0] == '/')
        AddDrive("d:", (XStripTrailingSlashes(pszHome) + "/.cache").c_str());
    else
        AddDrive("d:", nullptr);
    // A user who never had a cache folder gets one, as the base-directory rules ask, so that
    // this candidate is there when the shared ones are taken.
    g_madeWhenMissing.clear();
    // The last entry is still the one for "d:"; its folder is empty when neither variable held an
    // absolute path.
    if (!g_drives.back().strFolder.empty())
        g_madeWhenMissing.push_back(g_drives.back().strFolder);
    SortDrives();
    g_bDrivesSet = true;
}

// The environment is read at first use; later changes to it count only after XResetDriveTable.
const std::vector<Drive>& GetDrives() {
    if (!g_bDrivesSet)
        BuildDefaultDrives();
    return g_drives;
}

bool HasDriveLetter(const char* psz) {
    return ((psz[0] >= 'a' && psz[0] <= 'z') || (psz[0] >= 'A' && psz[0] <= 'Z')) && psz[1] == ':';
}

} // namespace

void XSetDriveTable(const XDriveMapping* pEntries, int nCount) {
    g_drives.clear();
    g_madeWhenMissing.clear();
    for (int i = 0; i < nCount; ++i)
        AddDrive(pEntries[i].pszDosPrefix, pEntries[i].pszPosixFolder);
    SortDrives();
    g_bDrivesSet = true;
}

// Setting or building the table clears this list, so the call belongs after XSetDriveTable.
void XSetMadeWhenMissing(const char* pszPosixFolder) {
    if (pszPosixFolder && pszPosixFolder[0] == '/')
        g_madeWhenMissing.push_back(XStripTrailingSlashes(pszPosixFolder));
}

bool XIsMadeWhenMissing(const std::string& strPosixFolder) {
    // Called for its side effect: it fills the list with the default if no table has been set yet.
    GetDrives();
    const std::string strFolder = XStripTrailingSlashes(strPosixFolder);
    return std::find(g_madeWhenMissing.begin(), g_madeWhenMissing.end(), strFolder) !=
           g_madeWhenMissing.end();
}

std::vector<std::string> XMappedDriveFolders() {
    std::vector<std::string> folders;
    for (const Drive& drive : GetDrives())
        if (!drive.strFolder.empty())
            folders.push_back(drive.strFolder);
    return folders;
}

void XResetDriveTable() {
    BuildDefaultDrives();
}

// A path without a drive letter passes through unchanged, backslashes included. False means that
// no entry matches or that the matching one is unmapped.
bool XMapDosPath(const char* pszDosPath, std::string& strPosix) {
    if (!HasDriveLetter(pszDosPath)) {
        strPosix = pszDosPath;
        return true;
    }
    const std::string strDos = NormalizeDos(pszDosPath);
    for (const Drive& drive : GetDrives()) {
        const std::string& p = drive.strPrefix;
        if (strDos.compare(0, p.size(), p) != 0)
            continue;
        if (strDos.size() > p.size() && strDos[p.size()] != '\\')
            continue; // "c:\windows\tempx" is not under "c:\windows\temp"
        // An unmapped entry ends the search, so its paths never fall through to a shorter prefix.
        if (drive.strFolder.empty())
            return false;
        // The rest keeps its letter case: only the prefix compares without it.
        std::string strRest(pszDosPath + p.size());
        // With "/tmp" as the folder, "C:\Windows\Temp\Ab\x.exe" leaves "\Ab\x.exe" and becomes
        // "/tmp/Ab/x.exe".
        std::replace(strRest.begin(), strRest.end(), '\\', '/');
        strPosix = drive.strFolder == "/" ? strRest : drive.strFolder + strRest;
        // Happens for a bare "c:" mapped to "/", where both parts are empty.
        if (strPosix.empty())
            strPosix = "/";
        return true;
    }
    return false;
}

std::string XPathAsShown(const char* pszPath) {
    std::string strPosix;
    return XMapDosPath(pszPath, strPosix) ? strPosix : std::string(pszPath);
}

// The longest folder wins here, not the longest prefix. Of two entries with the same folder the
// earlier one is kept, which is the one with the longer prefix if they differ in length.
bool XUnmapPosixPath(const char* pszPosixPath, std::string& strDos) {
    const std::string strPath(pszPosixPath);
    const Drive* pBest = nullptr;
    for (const Drive& drive : GetDrives()) {
        const std::string& f = drive.strFolder;
        if (f.empty() || strPath.compare(0, f.size(), f) != 0)
            continue;
        // "/tmpx" is not under "/tmp"; the root is exempt because its own slash is already the
        // separator.
        if (strPath.size() > f.size() && strPath[f.size()] != '/' && f != "/")
            continue;
        if (!pBest || f.size() > pBest->strFolder.size())
            pBest = &drive;
    }
    if (!pBest)
        return false;
    std::string strRest = strPath.substr(pBest->strFolder == "/" ? 0 : pBest->strFolder.size());
    std::replace(strRest.begin(), strRest.end(), '/', '\\');
    // The folder itself gets a closing backslash, as "c:\" names a drive's root where "c:" alone
    // would not.
    strDos = pBest->strPrefix + (strRest.empty() ? "\\" : strRest);
    return true;
}
