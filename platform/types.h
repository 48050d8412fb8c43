// Basic types of the platform interface, in the terms the launcher's code uses.
#pragma once

#ifdef _WIN32
// The real Win32 names. No min and max macros: they would break std::min and std::max.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;

struct XWindowHandle;
typedef XWindowHandle* HWND;
#endif
