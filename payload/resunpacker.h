// The payload: reading the archive resource, unpacking it into the first usable folder, and
// removing again everything that was unpacked.
#pragma once

#include "base/xstring.h"
#include "base/xstringarray.h"
#include "payload/inflate.h"

#include <cstddef>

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
    // Forgets a stream found damaged (null): UnpackToFirstFolder starts with every stream new.
    void NoteRefusedStream(const unsigned char* p, unsigned long nSize);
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
    // How the stream is split for the decoding on several threads (tests make pieces small).
    InflateOptions m_inflateOptions;

  private:
    // How a walk of the records ended.
    enum WalkEnd { kWalkEnded, kWalkDamaged, kWalkFileFailed };
    WalkEnd WalkRecords(const CXString& strRoot, CXString& strFailedPath);
    bool UnpackWhileDecoding(const char* pszFolder, CXStreamInflater& inflater,
                             const unsigned char* pResource, unsigned long nSize);
    bool IsRefusedStream(const unsigned char* p, unsigned long nSize) const;
    bool TakeNextRun();
    bool DrainStream();
    bool SaveFileWhileDecoding(const char* pszPath, int nSize);
    void ReleaseData();

    // While Unpack decodes: the stream handed out run by run (null when the walk reads m_pData),
    // the run being read and how far, and the bytes of a read that spans runs.
    CXStreamInflater* m_pInflater;
    const unsigned char* m_pRun;
    std::size_t m_nRun;
    std::size_t m_nRunPos;
    unsigned char* m_pCarry;
    std::size_t m_nCarryCapacity;
    // The archive resource whose stream failed to decode: every later attempt fails at once.
    const unsigned char* m_pRefusedStream;
    unsigned long m_nRefusedSize;
    unsigned char m_aRefusedTail[4];
    CXResUnpacker(const CXResUnpacker&) = delete;
    CXResUnpacker& operator=(const CXResUnpacker&) = delete;
};

// A name that the walk may join into a path and that makes an ordinary file or folder of that
// name on both back ends: not empty, not ending in a dot or a space (so never "." or ".."),
// without a control byte (0 to 31), a backslash, a slash or any of < > : " | ? *, and no
// Windows device name. No archive that the packing tool writes holds another.
bool IsSoundName(const char* pName, int nLength);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with a superscript
// 1, 2 or 3 as the digit, as the Latin-1 byte or in UTF-8), in any case, alone or followed by
// spaces or by a dot and anything: Windows opens a device for these in every folder.
bool IsWindowsDeviceName(const char* pName, int nLength);

CXString EnsureTrailingSeparator(const char* pszPath);
bool TryUnpackFolder(const char* pszFolder);
bool UnpackToFirstFolder();

// The candidate folders, in the order they are tried.
extern const char* const g_apszUnpackFolders[7];

extern CXString g_strUnpackDir;
extern CXResUnpacker g_unpacker;
