// Linux only: how the DOS paths of the launcher's code reach the file system.
//
// A drive table maps DOS prefixes to POSIX folders, longest prefix first, letters compared
// without case; backslashes after the prefix become slashes. By default
//   c:\windows\temp -> $TMPDIR when it is an absolute path, else /tmp
//   c:              -> $XDG_RUNTIME_DIR when set; unmapped otherwise
//   d:              -> $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache
//   e: to h:        -> unmapped
#pragma once

#include <string>
#include <vector>

struct XDriveMapping {
    const char* pszDosPrefix;   // such as "c:" or "c:\\windows\\temp"
    const char* pszPosixFolder; // absolute; null leaves the prefix unmapped
};

// Replaces the table (tests, and the packing tool's extract). Copies the strings.
void XSetDriveTable(const XDriveMapping* pEntries, int nCount);
// Whether a folder of the table is made, owner-only, when it is missing: in the default table the
// user's cache folder (d:), so that its candidate can be used by a user who never had one.
bool XIsMadeWhenMissing(const std::string& strPosixFolder);
// Tests: a folder of the table set with XSetDriveTable to be made when missing.
void XSetMadeWhenMissing(const char* pszPosixFolder);
// The POSIX folders of the table's mapped drives, longest prefix first: the parents of the
// unpack candidates, in the order they are tried.
std::vector<std::string> XMappedDriveFolders();
// Back to the default table, read from the environment anew.
void XResetDriveTable();
// The POSIX path of a DOS path; false when its drive is unmapped. A path that does not start
// with a drive letter and a colon is taken as a POSIX path already and returned unchanged.
bool XMapDosPath(const char* pszDosPath, std::string& strPosix);
// The DOS form of an absolute POSIX path, when a table entry covers it.
bool XUnmapPosixPath(const char* pszPosixPath, std::string& strDos);
