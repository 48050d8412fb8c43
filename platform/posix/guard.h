// The guard: what a launcher that dies leaves, removed once it and its installers are gone.
//
// A launcher killed (SIGKILL, out of memory) or aborted in the web engine runs no cleanup, and
// its unpack folder and bus folder would stay for good. So, first thing, it starts a small
// process of its own, the guard, and hands it each folder it makes, by handle. The guard waits
// for the launcher to go. A launcher that ends normally has cleaned up and dismisses the guard,
// which then does nothing. Otherwise the guard lets the bus's processes end, removes the bus
// folder, waits until the unpack folder's lock is free (the installers the launcher started hold
// it while they run, also after the launcher has gone) and removes the unpack folder. It runs
// nothing, holds no descriptor of the launcher's but the folders, stays out of the launcher's
// session and terminal signals, and ends with its work.
#pragma once

#include <string>
#include <sys/types.h>

// Starts the guard. Call it first, while the process has only the one thread. False when it
// cannot be started; the launcher then runs without one.
bool XStartGuard();
// The folder at strLeaf in nParentFd, open at nFolderFd, is the launcher's: should the launcher
// die, the guard removes it with everything in it; first, when bWaitForLock, it waits until the
// folder's lock is free, that is until every program that holds it has ended.
void XGuardFolder(int nParentFd, int nFolderFd, const std::string& strLeaf, bool bWaitForLock);
// The folder open at nFolderFd has been removed or let go: the guard forgets it.
void XUnguardFolder(int nFolderFd);
// A process group of the launcher's own whose processes end when the launcher dies (its session
// bus and what that started): should the launcher die, the guard lets the group end (and ends
// what is left of it) before it removes the folders that wait for no lock (the bus folder).
void XGuardProcessGroup(pid_t nGroup);
// The launcher has cleaned up and is ending: the guard ends without doing anything.
void XDismissGuard();
// The launcher leaves its unpack folders to the guard (a termination signal while installers
// still run and hold its files): nothing below them is removed or changed from here on, the
// guard is not dismissed, and it removes them once the installers have ended.
void XLeaveFoldersToGuard();
// True once the folders have been left to the guard.
bool XFoldersLeftToGuard();
