// The unpack folders that this process has accepted, on Windows.
//
// The candidates are fixed names in shared places (the system's temporary folder, drive roots),
// so another user could make the folder first, or a junction in its place, and have the launcher
// write through it or run a planted setup.exe. An existing folder therefore counts only when it
// is a plain folder of this user's that nobody else may write into; a new one gets a protected
// access list of its own, which the unpacked files inherit.
//
// One launcher per folder: an accepted folder is held by a handle of the folder itself, opened
// for adding files and sharing nothing but reading. While that handle is open, in the launcher or
// in an installer that inherited it, a second such open fails with a sharing violation; changing
// into the folder (traverse access), making, reading and deleting the files inside and watching
// it all still work. Nothing is written into the folder for the lock, so the payload's names
// cannot meet it and the lock leaves nothing behind: the system lets it go with the last handle,
// also when a launcher is killed. It shares no deleting either: nobody renames or removes the
// folder while it is held, so the folder is let go before it is removed.
#pragma once

// Makes or takes a candidate folder (a folder inside a held one: made, or judged, without a lock
// of its own): 0 when it was made, -1 with errno EEXIST when it was there already and may be
// used (or is a file of ours in its place, whose files fail later), else -1 with errno (EACCES
// for a folder that is not safe or is held by another process, as for an unusable drive). A
// folder that was there holds what an earlier run left (a launcher killed): it is emptied once
// held, and passed over (EACCES) when something in it cannot be removed.
int XAcceptFolder(const char* pszPath);

// Lets go of the held folder at the path, when it is one, so that it can be removed.
void XLetGoOfHeldFolder(const char* pszPath);

// Whether the programs started from now on inherit the held folders' locks: only while the
// runtime starts an installer, so that the installers keep the folder and the programs the
// shell's open or anyone else starts do not.
void XPassHeldFolderLocks(bool bPass);
