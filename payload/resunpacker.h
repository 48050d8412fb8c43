// The payload: reading the archive resource, unpacking it into the first usable folder, and
// removing again everything that was unpacked.
#pragma once

#include "base/xstring.h"
#include "base/xstringarray.h"

class CXResUnpacker {
  public:
    CXResUnpacker();
    ~CXResUnpacker();

    // Reading the payload resources.
    const unsigned char* LoadArchive();
    const unsigned char* Advance(int n);
    unsigned char ReadByte();
    unsigned int ReadUInt32();
    void ReadString(CXString& out);
    bool ReadLanguage(CXString& out);

    // Writing the tree and removing it again.
    bool Unpack(const char* pszFolder);
    // Unpack without its LoadArchive: walks the bytes loaded before, from their start; the
    // buffer is released either way.
    bool UnpackLoaded(const char* pszFolder);
    bool MakeFolder(const char* pszPath);
    bool SaveFile(const char* pszPath, int nSize);
    void Cleanup();

    unsigned char* m_pData;
    int m_nPos;
    CXStringArray m_arrFiles;
    CXStringArray m_arrFolders;
    const char* m_pszResType;
    int m_nArchiveId;
    int m_nLanguageId;
    // Bytes that the decompression delivered: every read of the walk stays below this.
    int m_nDataSize;
    // Set when a read would have passed m_nDataSize; the walk then stops and fails.
    bool m_bOverrun;

  private:
    void ReleaseData();
    CXResUnpacker(const CXResUnpacker&) = delete;
    CXResUnpacker& operator=(const CXResUnpacker&) = delete;
};

// A name that the walk may join into a path: one non-empty component, neither "." nor "..",
// without a backslash, a slash or a NUL byte.
bool IsSoundName(const char* pName, int nLength);

CXString EnsureTrailingSeparator(const char* pszPath);
bool TryUnpackFolder(const char* pszFolder);
bool UnpackToFirstFolder();

// The candidate folders, in the order they are tried.
extern const char* const g_apszUnpackFolders[7];

extern CXString g_strUnpackDir;
extern CXResUnpacker g_unpacker;
