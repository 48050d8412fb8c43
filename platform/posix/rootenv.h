// What root takes from its environment.
//
// Under su, su -m or sudo -E, root runs with the environment of another user's session: their
// HOME, XDG folders and lists, runtime folder and session bus. A program that trusts them runs
// that user's programs (a D-Bus service file, a "default application") as root, and has root's
// services create files where that user chooses. So, run as root, the launcher keeps a folder,
// list entry or bus address only where it is root's own, and takes root's own otherwise.
#pragma once

#include <string>

// With an effective uid of 0: each of HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME and XDG_RUNTIME_DIR, and each entry of XDG_DATA_DIRS and XDG_CONFIG_DIRS,
// counts only when it and every folder above it belong to root and nobody else can write it;
// it is then kept as its real path (no link another user could re-point), else dropped (HOME
// becomes root's home from the password database; the others their defaults). A bus address
// (DBUS_SESSION_BUS_ADDRESS, AT_SPI_BUS_ADDRESS) counts only as unix:path= sockets of root's
// in such folders. DISPLAY and XAUTHORITY stay: root shows its window on the user's display.
// Call it first, before any other thread starts and before anything reads the environment.
void XKeepOnlyRootsEnvironment();

// The rule for one value, for its tests: whether an absolute path is a folder that, with every
// folder above it, belongs to root (uid) and that nobody else can write; strReal is its real
// path when it is.
bool XIsOwnedFolder(const char* pszPath, unsigned int nOwnerUid, std::string& strReal);
// The same for a bus address: every address in it a unix:path= socket of the owner's in such a
// folder.
bool XIsOwnedBusAddress(const char* pszAddress, unsigned int nOwnerUid);
