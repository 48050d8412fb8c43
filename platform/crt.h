// The runtime library's file, folder, working-directory and spawn calls, as the launcher uses them.
//
// Paths are DOS paths ("c:\_velmora_tmp_\setup.exe"). On Linux the layer maps them to POSIX
// paths through the drive table (platform/drives.h); an unmapped drive fails with ENOENT.
// Failures set errno, as the runtime library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <string.h>

// The runtime's own calls, except _mkdir, _rmdir and _spawnvpe (platform/win32/crt.cpp).
//
// _mkdir: the unpack folder lies in shared places, so an existing name counts (EEXIST) only when
// it is the user's own folder or file, not a reparse point, and a folder that nobody else may
// write into; anything else fails with EACCES, like an unusable drive. New folders are made
// private to the user. A folder that is not below one already held is a candidate: an accepted
// one is held (locked) until its _rmdir, before anything is written into it; one that another
// process holds fails with EACCES. An existing candidate that is taken held what an earlier run
// left: it is emptied first (reparse points removed, never followed), and when something in it
// cannot be removed it fails with EACCES too.
int XMakePrivateDirectory(const char* pszPath);
// _rmdir: a held folder is let go first, whether or not it can then be removed.
int XRemoveDirectory(const char* pszPath);
// _spawnvpe: the runtime's, with the held folders' locks passed on to the program (and only to
// programs started here); with _P_NOWAIT the program is noted for XWaitForStartedPrograms. With
// _P_NOWAIT a program that needs elevation is started through the shell, with the same file,
// arguments and working folder, so that Windows asks the user; the result is then the process
// handle, or -1 (errno EACCES) when the user declined, silently, or the start failed, after a
// box "Cannot start PATH". Any other program that cannot be started with _P_NOWAIT (missing, not
// a program Windows runs) gets that box too, owned by the launcher's window.
std::intptr_t XSpawnProgram(int nMode, const char* pszCmdName, const char* const* argv,
                            const char* const* envp);
#define _mkdir XMakePrivateDirectory
#define _rmdir XRemoveDirectory
#define _spawnvpe XSpawnProgram
#else
#define _P_WAIT 0
#define _P_NOWAIT 1

// 0 on success; -1 with errno otherwise, EEXIST when the name is taken. On Linux a folder that
// is not below an unpack folder already held is a candidate (platform/posix/heldfolder.h): one
// that is not safe to use, or that another launcher holds, fails with EACCES like an unusable
// drive; an accepted one is held (an existing one emptied of what an earlier run left), and
// every path below it is reached through its handle, without following links. New folders are
// owner-only.
int _mkdir(const char* pszPath);
// A held unpack folder, once no installer runs any more, goes with everything still in it.
int _rmdir(const char* pszPath);
// Whether the folders _mkdir holds are the launcher's private temporary unpack folders (the
// default): an existing one is emptied of what an earlier run left before it is taken, and
// _rmdir removes it whole. Off for a folder the user names to unpack into (an extract), which
// keeps what it held, and of which only what was written goes again.
void XTreatHeldFoldersAsTemporary(bool bTemporary);
// While an installer started here still runs, a file that a running program holds open or runs
// is not deleted (EACCES), as on Windows; once none runs, a file goes whoever holds it (the
// holder keeps what it has open). Only programs this process started can hold its files, so the
// check begins with the first.
int _unlink(const char* pszPath);
// The layer's own spawn and shell open call this when they have started a program.
void XNoteProgramStarted();
// The current directory, as a DOS path where the drive table maps it, else as a POSIX path.
char* _getcwd(char* pBuffer, int nSize);
// Accepts either form that _getcwd gives.
int _chdir(const char* pszPath);
// Opens a file; mode as fopen's. On Linux "w" modes create files owner-only with the execute bit,
// never follow a symbolic link and open nothing but a regular file. 0 on success, else an errno
// value and *ppFile null.
int fopen_s(std::FILE** ppFile, const char* pszPath, const char* pszMode);
// Starts a program. The entries of argv are joined with spaces into one command line, as the
// Windows runtime does; on Linux that line is split again by the Windows rules into the
// program's argument vector. envp null: the launcher's environment. With _P_NOWAIT the result
// is the process id, -1 on failure; a program that cannot be started at all (missing, not
// executable, not a program this system runs) then gets the box "Cannot start " and its path as
// the user finds it (XPathAsShown), caption "Error", owned by the active window, as on Windows.
std::intptr_t _spawnvpe(int nMode, const char* pszCmdName, const char* const* argv,
                        const char* const* envp);
#endif

#include <string>

// A path in the form the user finds it on this machine, for the messages that name one: on
// Windows the path itself, on Linux the POSIX path the drive table maps it to (the path itself
// when its drive is unmapped).
std::string XPathAsShown(const char* pszPath);

// A buffer of n bytes (at least one) that is about to be written whole, once; freed with
// std::free, null when memory is short. The system may back it with large pages, so that a
// buffer of megabytes fills with a few page faults instead of one every 4 KB.
void* XAllocateLargeBuffer(std::size_t n);

// Until the programs started with _spawnvpe and _P_NOWAIT (the installers) have ended: their
// files must stay until then. On Linux that is each installer's process group, what it started
// and left running included (a GUI it put in the background: the launcher is the subreaper of
// its descendants), but not what left the session (a service). A termination signal ends the
// wait on Linux; on Windows the
// messages sent to the thread are still handled while it waits, so that no other program's
// broadcast hangs on the launcher.
void XWaitForStartedPrograms();

#ifndef _WIN32
#include <string>
#include <vector>
// The Windows runtime's split of a command line into arguments (exposed for its tests).
std::vector<std::string> XSplitCommandLine(const char* pszLine);
#endif

#ifndef _WIN32
// String comparison without case, as the runtime library has it (ASCII letters).
int _stricmp(const char* psz1, const char* psz2);
int _strnicmp(const char* psz1, const char* psz2, std::size_t nCount);
#endif
