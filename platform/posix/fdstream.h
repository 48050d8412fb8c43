// A C stream on a descriptor whose flags are known.
#pragma once

#include <cstdio>

// A stream on fd opened with pszMode, which owns fd from then on; null with errno when none
// could be made, fd then staying the caller's. fdopen would first ask the kernel for the
// descriptor's flags, which the caller knows: one system call per unpacked file for nothing.
std::FILE* XOpenDescriptorStream(int fd, const char* pszMode);
