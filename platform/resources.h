// Resources of a module: looked up by type name and integer id, read in place.
//
// On Linux the resources travel appended to the executable file (see docs/resource-table.md);
// a null module is the program's own executable.
#pragma once

#include "platform/types.h"

#ifndef _WIN32
#include <cstddef>
#include <string>
#include <vector>

struct XModule;
typedef XModule* HMODULE;
struct XResInfo;
typedef XResInfo* HRSRC;
typedef void* HGLOBAL;

// An integer id in place of a name, as the resource calls take it.
#define MAKEINTRESOURCEA(i)                                                                        \
    (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<unsigned short>(i))))

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// The bytes are read-only: they lie in a read-only mapping of the module file.
void* LockResource(HGLOBAL hResData);
// The full path of the module's file; 0 on failure, nSize when the buffer was too small.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Linux only: which file counts as the program's own module. The launcher never calls these;
// the packing tool reads other launchers through them, and tests give in-memory resources.
struct XResourceEntry {
    const char* pszType;
    int nId;
    const void* pData;
    std::size_t cbData;
};
// Maps the file read-only and uses its resource table; false when the file cannot be read.
// A file without a sound table still counts: it has no resources.
bool XUseModuleFile(const char* pszPosixPath);
// The given resources become the own module's; the caller keeps the bytes alive.
void XUseModuleResources(const XResourceEntry* pEntries, int nCount, const char* pszModulePath);
// Maps the file read-only as the own module, its whole content one resource of the given type
// and id (a bare archive, read in place as the launcher reads its own); false when the file
// cannot be read or holds more than the 4294967295 bytes a resource can.
bool XUseFileAsResource(const char* pszPosixPath, const char* pszType, int nId);
// Back to the program's own executable.
void XUseOwnExecutable();

// Reads one resource of any module file (the res:// protocol names the module in its URL).
// False with a reason when the file cannot be read, has no sound table, or lacks the resource.
bool XReadModuleResource(const char* pszPosixPath, const char* pszType, int nId,
                         std::vector<unsigned char>& data, std::string& strError);

// Whether the path is the own module's name as GetModuleFileNameA gave it: the full name, or
// the name cut to a buffer that was too small. A cut name may well be another file's.
bool XIsOwnModuleName(const char* pszPosixPath);
// A resource of the module that a res:// URL names: the own module's, from its mapped image,
// for a name of the own module (cut or not), without opening any file; any other module
// file's through XReadModuleResource.
bool XReadNamedModuleResource(const char* pszPosixPath, const char* pszType, int nId,
                              std::vector<unsigned char>& data, std::string& strError);
#endif
