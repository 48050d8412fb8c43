// The shell's open: a file goes to the user's default application for its type.
#pragma once

#include "platform/types.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include <cstdint>

struct XInstance;
typedef XInstance* HINSTANCE;
typedef std::intptr_t INT_PTR;

#define SW_SHOWNORMAL 1

// The verb "open" (or null) opens the file with the default application of its type (the
// freedesktop way, through GIO); where the type has none, the user chooses one (GTK's choice of
// applications), as the Windows shell's "open with" offers. As on Windows, the result is above
// 32 when a program was started and an error value of 32 or less otherwise: 2 file not found,
// 3 path not found, 5 access denied, 31 no application associated (none chosen), 0 anything
// else.
HINSTANCE ShellExecuteA(HWND hWnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int nShowCmd);
#endif
