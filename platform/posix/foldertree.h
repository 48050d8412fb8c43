// Removing a folder of the launcher's with everything in it, through handles.
//
// The folders removed so are the launcher's own private ones (the unpack folders, what an
// earlier run left in one, and the bus folder): everything in them came from the launcher or
// the programs it started, and a subfolder that they made unreadable to its owner is given
// the owner's mode back to be emptied. Nothing is followed: a link inside is removed as a link,
// and the folder itself goes only while its name still leads to the folder that is held.
#pragma once

#include <string>

// Removes everything below the folder open at nFolderFd (any kind of handle, O_PATH too), down
// to 128 levels. What cannot be removed is passed over and the rest removed all the same. 0 when
// it is empty afterwards, -1 with errno otherwise.
int XRemoveFolderContents(int nFolderFd);

// Removes everything in the folder open at nFolderFd, wherever it now is, and then the folder
// itself at strLeaf in the folder open at nParentFd when that name still leads to it (same device
// and inode). 0 when it is gone; -1 with errno (ENOENT: something else is at the name, which is
// left alone).
int XRemoveFolderTree(int nParentFd, const std::string& strLeaf, int nFolderFd);
