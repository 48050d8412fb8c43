// What /proc tells of a process: its state, its parent and its process group.
#pragma once

#include <sys/types.h>

struct XProcessStat {
    char cState = 0; // 'Z' a zombie, 'X' gone
    int nParent = 0;
    int nGroup = 0;
};

// The process named pszPid ("123") as /proc/<pid>/stat gives it; false when it is gone or the
// line cannot be read.
bool XReadProcessStat(const char* pszPid, XProcessStat& stat);
// Whether a process of the group still runs (zombies have ended).
bool XGroupRuns(pid_t nGroup);
