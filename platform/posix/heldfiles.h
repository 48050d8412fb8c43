// The regular files that running programs hold open, run or have mapped, as /proc lists them.
//
// A file that a running program holds cannot be deleted on Windows; the launcher keeps that rule
// while its installers run, so that they keep their files.
#pragma once

#include <sys/stat.h>

// Whether this process has started a program yet (XNoteProgramStarted, platform/crt.h): until
// then none of its files can be held by one, and no file needs a look at all.
bool XAnyProgramStarted();
// Whether a running program other than this one holds the file with st's device and inode.
bool XIsHeldByProgram(const struct stat& st);
