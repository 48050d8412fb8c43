// Wide (UTF-16) text: conversion from the 8-bit code page and the length-prefixed BSTR strings
// that the HTML document takes.
//
// On Linux the system's 8-bit code page is UTF-8: the launcher's texts and paths are UTF-8, so
// CP_ACP converts as UTF-8 does.
#pragma once

#include "platform/types.h"

#ifndef _WIN32
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* BSTR;

#define CP_ACP 0u
#define CP_UTF8 65001u

// Converts cbMultiByte bytes (-1: up to and including the terminator) into at most cchWideChar
// UTF-16 units; with cchWideChar 0 only counts them. A malformed byte becomes U+FFFD. Returns the
// units written (or needed), 0 when the buffer is too small or an argument is bad. A text of n
// bytes never needs more than n units.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// A copy of the NUL-terminated wide text; null when psz is null or memory runs out.
BSTR SysAllocString(LPCWSTR psz);
// Units in the string, terminator not counted; 0 for null.
UINT SysStringLen(BSTR bstr);
// Null is allowed.
void SysFreeString(BSTR bstr);
#endif
