/*
 * Learns about processes from the text files under /proc. The group check walks the numbered
 * folders there, hands each name to the stat reader and stops at the first live member.
 */
#include "platform/posix/procstat.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>

bool XReadProcessStat(const char* pszPid, XProcessStat& stat) {
    char szPath[300];
    std::snprintf(szPath, sizeof szPath, "/proc/%s/stat", pszPid);
    std::FILE* pFile = std::fopen(szPath, "re");
    if (!pFile)
        return false;
    char szStat[1024] = {};
    const std::size_t nRead = std::fread(szStat, 1, sizeof szStat - 1, pFile);
    std::fclose(pFile);
    szStat[nRead] = '\0';
    // The name in parentheses may hold anything, a parenthesis too: the fields follow the last.
    const char* pEnd = std::strrchr(szStat, ')');
    // From "7 (a) b) S 1 7" this takes S, 1 and 7. On failure stat may be partly filled.
    return pEnd &&
           std::sscanf(pEnd + 1, " %c %d %d", &stat.cState, &stat.nParent, &stat.nGroup) == 3;
}

bool XGroupRuns(pid_t nGroup) {
    DIR* pDir = opendir("/proc");
    if (!pDir)
        return false;
    bool bRuns = false;
    while (const dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
            continue;
        XProcessStat stat;
        // A process may end after readdir listed it; the read then fails and it is passed over.
        if (XReadProcessStat(pEntry->d_name, stat) && stat.nGroup == nGroup && stat.cState != 'Z' &&
            stat.cState != 'X') {
            bRuns = true;
            break;
        }
    }
    closedir(pDir);
    return bRuns;
}
