#include "payload/resunpacker.h"
#include "payload/format.h"

#include "payload/inflate.h"

#include "platform/crt.h"
#include "platform/msgbox.h"
#include "platform/resources.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

CXString g_strUnpackDir;
CXResUnpacker g_unpacker;

const char* const g_apszUnpackFolders[7] = {
    "c:\\windows\\temp\\_velmora_tmp_\\",
    "c:\\_velmora_tmp_\\",
    "d:\\_velmora_tmp_\\",
    "e:\\_velmora_tmp_\\",
    "f:\\_velmora_tmp_\\",
    "g:\\_velmora_tmp_\\",
    "h:\\_velmora_tmp_\\",
};

CXResUnpacker::CXResUnpacker()
    : m_pData(nullptr), m_nPos(0), m_pszResType(nullptr), m_nArchiveId(0), m_nLanguageId(0),
      m_nDataSize(0), m_bOverrun(false), m_pInflater(nullptr), m_pRun(nullptr), m_nRun(0),
      m_nRunPos(0), m_pCarry(nullptr), m_nCarryCapacity(0), m_pRefusedStream(nullptr),
      m_nRefusedSize(0), m_aRefusedTail() {}

// Frees memory only: what was unpacked stays on disk unless Cleanup ran.
CXResUnpacker::~CXResUnpacker() {
    ReleaseData();
    m_arrFolders.RemoveAll();
    m_arrFiles.RemoveAll();
}

void CXResUnpacker::ReleaseData() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nDataSize = 0;
    std::free(m_pCarry);
    m_pCarry = nullptr;
    m_nCarryCapacity = 0;
}

const unsigned char* CXResUnpacker::LoadArchive() {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(m_nArchiveId), m_pszResType);
    if (!hRes)
        return nullptr;
    HGLOBAL hData = LoadResource(nullptr, hRes);
    if (!hData)
        return nullptr;
    const DWORD nSize = SizeofResource(nullptr, hRes);
    const unsigned char* p = static_cast<const unsigned char*>(LockResource(hData));
    if (!p || nSize < 4)
        return nullptr;
    const unsigned int nLength =
        p[0] | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24;
    // The read position is a signed 32-bit offset: a larger stream could not be walked.
    if (nLength > unsigned(INT_MAX))
        return nullptr;
    m_nPos = static_cast<int>(nLength);
    m_pData = static_cast<unsigned char*>(XAllocateLargeBuffer(nLength));
    if (!m_pData)
        return nullptr;
    std::size_t nDelivered = 0;
    if (!InflateByPieces(p + 4, nSize - 4, m_pData, nLength, nDelivered, m_inflateOptions)) {
        ReleaseData();
        return nullptr;
    }
    // Bytes past what the stream delivered were never written: they are not read either.
    m_nDataSize = static_cast<int>(nDelivered);
    m_bOverrun = false;
    return m_pData;
}

const unsigned char* CXResUnpacker::Advance(int n) {
    if (m_pInflater) {
        // Within the run, in place; across runs, gathered into the carry buffer.
        if (n < 0 || m_bOverrun) {
            m_bOverrun = true;
            return nullptr;
        }
        const std::size_t nWant = static_cast<std::size_t>(n);
        if (m_nRun - m_nRunPos >= nWant) {
            const unsigned char* p = m_pRun + m_nRunPos;
            m_nRunPos += nWant;
            m_nPos += n;
            return p;
        }
        if (m_nCarryCapacity < nWant) {
            std::free(m_pCarry);
            m_pCarry = static_cast<unsigned char*>(std::malloc(nWant));
            m_nCarryCapacity = m_pCarry ? nWant : 0;
            if (!m_pCarry) {
                m_bOverrun = true;
                return nullptr;
            }
        }
        std::size_t nHave = 0;
        while (nHave < nWant) {
            if (m_nRunPos == m_nRun && !TakeNextRun()) {
                m_bOverrun = true;
                return nullptr;
            }
            std::size_t nTake = m_nRun - m_nRunPos;
            nTake = nTake < nWant - nHave ? nTake : nWant - nHave;
            std::memcpy(m_pCarry + nHave, m_pRun + m_nRunPos, nTake);
            m_nRunPos += nTake;
            nHave += nTake;
        }
        m_nPos += n;
        return m_pCarry;
    }
    if (n < 0 || m_nPos < 0 || m_nPos > m_nDataSize || n > m_nDataSize - m_nPos) {
        m_bOverrun = true;
        return nullptr;
    }
    const unsigned char* p = m_pData + m_nPos;
    m_nPos += n;
    return p;
}

unsigned char CXResUnpacker::ReadByte() {
    const unsigned char* p = Advance(1);
    return p ? *p : 0;
}

unsigned int CXResUnpacker::ReadUInt32() {
    const unsigned char* p = Advance(4);
    if (!p)
        return 0;
    return p[0] | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24;
}

void CXResUnpacker::ReadString(CXString& out) {
    const unsigned int nLength = ReadUInt32();
    const unsigned char* p =
        m_bOverrun || nLength > unsigned(INT_MAX) ? nullptr : Advance(static_cast<int>(nLength));
    if (!p) {
        m_bOverrun = true;
        out = "";
        return;
    }
    char* pszOut = out.GetBufferSetLength(static_cast<int>(nLength));
    std::memcpy(pszOut, p, nLength);
}

bool CXResUnpacker::ReadLanguage(CXString& out) {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(m_nLanguageId), m_pszResType);
    if (!hRes)
        return false;
    HGLOBAL hData = LoadResource(nullptr, hRes);
    if (!hData)
        return false;
    const DWORD nSize = SizeofResource(nullptr, hRes);
    const void* p = LockResource(hData);
    if (!p || nSize > unsigned(INT_MAX))
        return false;
    char* pszOut = out.GetBufferSetLength(static_cast<int>(nSize));
    std::memcpy(pszOut, p, nSize);
    return true;
}

namespace {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringAsciiCase(const char* p, int n, const char* pszWord) {
    for (int i = 0; i < n; ++i, ++pszWord)
        if (*pszWord == '\0' || AsciiUpper(p[i]) != *pszWord)
            return false;
    return *pszWord == '\0';
}

// The unit number of COMn and LPTn: a digit, or a superscript one, two or three, which Windows
// counts as digits there, as the single Latin-1 byte and as its UTF-8 form.
bool IsPortNumber(const char* p, int n) {
    const unsigned char c0 = static_cast<unsigned char>(p[0]);
    if (n == 1)
        return (c0 >= '0' && c0 <= '9') || c0 == 0xB9 || c0 == 0xB2 || c0 == 0xB3;
    const unsigned char c1 = n == 2 ? static_cast<unsigned char>(p[1]) : 0;
    return n == 2 && c0 == 0xC2 && (c1 == 0xB9 || c1 == 0xB2 || c1 == 0xB3);
}

} // namespace

bool IsWindowsDeviceName(const char* pName, int nLength) {
    // Windows looks at the name before its first dot, without the spaces that end it.
    int nBase = 0;
    while (nBase < nLength && pName[nBase] != '.')
        ++nBase;
    while (nBase > 0 && pName[nBase - 1] == ' ')
        --nBase;
    for (const char* pszDevice : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (EqualsIgnoringAsciiCase(pName, nBase, pszDevice))
            return true;
    return nBase >= 4 &&
           (EqualsIgnoringAsciiCase(pName, 3, "COM") || EqualsIgnoringAsciiCase(pName, 3, "LPT")) &&
           IsPortNumber(pName + 3, nBase - 3);
}

bool IsSoundName(const char* pName, int nLength) {
    if (nLength <= 0)
        return false;
    // Windows drops a dot or a space at the end: "a." would be "a", and "." or ".." a folder
    // above the one the walk is in.
    if (pName[nLength - 1] == '.' || pName[nLength - 1] == ' ')
        return false;
    for (int i = 0; i < nLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(pName[i]);
        // Separators, the end of a C string, control bytes and the characters Windows reads as
        // a stream (':'), a wildcard or a redirection never make an ordinary file there.
        if (c < 0x20 || std::strchr("\\/<>:\"|?*", c))
            return false;
    }
    return !IsWindowsDeviceName(pName, nLength);
}

namespace {

bool ReadSoundName(CXResUnpacker& unpacker, CXString& strName) {
    unpacker.ReadString(strName);
    return !unpacker.m_bOverrun && IsSoundName(strName, strName.GetLength());
}

} // namespace

bool CXResUnpacker::Unpack(const char* pszFolder) {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(m_nArchiveId), m_pszResType);
    HGLOBAL hData = hRes ? LoadResource(nullptr, hRes) : nullptr;
    const unsigned char* p =
        hData ? static_cast<const unsigned char*>(LockResource(hData)) : nullptr;
    const DWORD nSize = hRes ? SizeofResource(nullptr, hRes) : 0;
    // A stream that failed to decode fails the same way for every candidate.
    if (IsRefusedStream(p, nSize))
        return false;
    if (p && nSize >= 4) {
        const unsigned int nLength =
            p[0] | unsigned(p[1]) << 8 | unsigned(p[2]) << 16 | unsigned(p[3]) << 24;
        if (nLength <= unsigned(INT_MAX)) {
            CXStreamInflater inflater(p + 4, nSize - 4, nLength, m_inflateOptions);
            if (inflater.CountPieces() > 1)
                return UnpackWhileDecoding(pszFolder, inflater, p, nSize);
        }
    }
    // A stream without flush points: decoded whole, then walked, as it always was.
    if (!LoadArchive()) {
        NoteRefusedStream(p, nSize);
        return false;
    }
    return UnpackLoaded(pszFolder);
}

bool CXResUnpacker::UnpackLoaded(const char* pszFolder) {
    if (!m_pData)
        return false;
    CXString strRoot = EnsureTrailingSeparator(pszFolder);
    m_nPos = 0;
    m_bOverrun = false;
    if (!MakeFolder(strRoot)) {
        ReleaseData();
        return false;
    }
    CXString strFailedPath;
    const WalkEnd end = WalkRecords(strRoot, strFailedPath);
    if (end == kWalkFileFailed) {
        CXString strText = "Cannot create " + CXString(XPathAsShown(strFailedPath).c_str());
        MessageBoxA(nullptr, strText, "Error", MB_ICONERROR | MB_OK);
    }
    // A damaged record stream fails like a missing archive: silently, and the caller cleans up.
    ReleaseData();
    return end == kWalkEnded;
}

// The records of the pieces decoded so far are written while the later ones are decoded. The
// outcome is the one of decoding first and walking after: a stream found damaged, after files
// were written, takes them all away again and fails silently; a file that cannot be created is
// reported only once the rest of the stream has decoded soundly; and an end record counts only
// once the whole stream has.
bool CXResUnpacker::UnpackWhileDecoding(const char* pszFolder, CXStreamInflater& inflater,
                                        const unsigned char* pResource, unsigned long nSize) {
    CXString strRoot = EnsureTrailingSeparator(pszFolder);
    m_pInflater = &inflater;
    WalkEnd end = kWalkDamaged;
    CXString strFailedPath;
    bool bStreamSound = false;
    for (;;) {
        m_pRun = nullptr;
        m_nRun = m_nRunPos = 0;
        m_nPos = 0;
        m_bOverrun = false;
        if (!TakeNextRun()) {
            bStreamSound = DrainStream();
            if (!bStreamSound && inflater.Restart())
                continue;
            break;
        }
        if (!MakeFolder(strRoot)) {
            // Fails silently whatever the rest of the stream holds.
            m_pInflater = nullptr;
            ReleaseData();
            return false;
        }
        end = WalkRecords(strRoot, strFailedPath);
        bStreamSound = DrainStream();
        if (!bStreamSound && inflater.Restart()) {
            // The pieces misled the decoding, the stream decoded whole is sound: again from it.
            Cleanup();
            continue;
        }
        break;
    }
    m_pInflater = nullptr;
    m_pRun = nullptr;
    m_nRun = m_nRunPos = 0;
    if (!bStreamSound) {
        Cleanup();
        NoteRefusedStream(pResource, nSize);
        ReleaseData();
        return false;
    }
    if (end == kWalkFileFailed) {
        CXString strText = "Cannot create " + CXString(XPathAsShown(strFailedPath).c_str());
        MessageBoxA(nullptr, strText, "Error", MB_ICONERROR | MB_OK);
    }
    ReleaseData();
    return end == kWalkEnded;
}

// The same resource: the same place, size and check value.
bool CXResUnpacker::IsRefusedStream(const unsigned char* p, unsigned long nSize) const {
    return p && p == m_pRefusedStream && nSize == m_nRefusedSize && nSize >= 4 &&
           std::memcmp(p + nSize - 4, m_aRefusedTail, 4) == 0;
}

void CXResUnpacker::NoteRefusedStream(const unsigned char* p, unsigned long nSize) {
    m_pRefusedStream = p && nSize >= 4 ? p : nullptr;
    m_nRefusedSize = nSize;
    if (m_pRefusedStream)
        std::memcpy(m_aRefusedTail, p + nSize - 4, 4);
}

bool CXResUnpacker::TakeNextRun() {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    do {
        if (!m_pInflater->Next(p, n)) {
            m_pRun = nullptr;
            m_nRun = m_nRunPos = 0;
            return false;
        }
    } while (n == 0);
    m_pRun = p;
    m_nRun = n;
    m_nRunPos = 0;
    return true;
}

// Decodes what is left of the stream without writing; true when the whole of it is sound.
bool CXResUnpacker::DrainStream() {
    while (TakeNextRun()) {
    }
    return m_pInflater->Succeeded();
}

CXResUnpacker::WalkEnd CXResUnpacker::WalkRecords(const CXString& strRoot,
                                                  CXString& strFailedPath) {
    CXString strFolder = strRoot.Left(strRoot.GetLength() - 1);
    int nDepth = 0;
    CXString strName;
    for (;;) {
        const unsigned char nTag = ReadByte();
        if (m_bOverrun)
            return kWalkDamaged; // the stream ran out before its end record
        if (nTag == VELMORA_TAG_FOLDER) {
            if (!ReadSoundName(*this, strName))
                return kWalkDamaged;
            strFolder += "\\" + strName;
            ++nDepth;
            MakeFolder(strFolder);
        } else if (nTag == VELMORA_TAG_END_FOLDER) {
            if (nDepth == 0)
                return kWalkDamaged; // would leave the unpack folder
            strFolder = strFolder.Left(strFolder.ReverseFind('\\'));
            --nDepth;
        } else if (nTag == VELMORA_TAG_FILE) {
            const unsigned int nSize = ReadUInt32();
            if (m_bOverrun || nSize > unsigned(INT_MAX) || !ReadSoundName(*this, strName))
                return kWalkDamaged;
            CXString strPath = strFolder + "\\" + strName;
            const bool bSaved = m_pInflater
                                    ? SaveFileWhileDecoding(strPath, static_cast<int>(nSize))
                                    : SaveFile(strPath, static_cast<int>(nSize));
            if (!bSaved) {
                if (m_bOverrun)
                    return kWalkDamaged; // the data runs past the stream: damage, not a disk fault
                strFailedPath = strPath;
                return kWalkFileFailed;
            }
        } else {
            return kWalkEnded;
        }
    }
}

bool CXResUnpacker::MakeFolder(const char* pszPath) {
    if (_mkdir(pszPath) != 0 && errno != EEXIST)
        return false;
    const int n = m_arrFolders.GetSize();
    m_arrFolders.SetSize(n + 1);
    m_arrFolders[n] = pszPath;
    return true;
}

bool CXResUnpacker::SaveFile(const char* pszPath, int nSize) {
    // The bytes must all be there before anything is created: a damaged record leaves no file.
    const unsigned char* p = Advance(nSize);
    if (!p)
        return false;
    std::FILE* pFile = nullptr;
    if (fopen_s(&pFile, pszPath, "wb") != 0 || !pFile)
        return false;
    // The bytes go straight from the buffer in one write; a stream buffer would only split it.
    std::setvbuf(pFile, nullptr, _IONBF, 0);
    const bool bWritten =
        nSize == 0 || std::fwrite(p, static_cast<std::size_t>(nSize), 1, pFile) == 1;
    const bool bClosed = std::fclose(pFile) == 0;
    if (!bWritten || !bClosed) {
        // A shortened file, the installer above all, must never be left for the user to run.
        _unlink(pszPath);
        return false;
    }
    const int n = m_arrFiles.GetSize();
    m_arrFiles.SetSize(n + 1);
    m_arrFiles[n] = pszPath;
    return true;
}

// SaveFile for a stream handed out run by run: the bytes go to the file as their runs come, one
// write a run. A record that runs past the stream leaves no file.
bool CXResUnpacker::SaveFileWhileDecoding(const char* pszPath, int nSize) {
    std::FILE* pFile = nullptr;
    if (fopen_s(&pFile, pszPath, "wb") != 0 || !pFile)
        return false;
    std::setvbuf(pFile, nullptr, _IONBF, 0);
    std::size_t nLeft = static_cast<std::size_t>(nSize);
    bool bWritten = true;
    while (nLeft != 0) {
        if (m_nRunPos == m_nRun && !TakeNextRun()) {
            m_bOverrun = true;
            break;
        }
        std::size_t nTake = m_nRun - m_nRunPos;
        nTake = nTake < nLeft ? nTake : nLeft;
        if (bWritten && std::fwrite(m_pRun + m_nRunPos, nTake, 1, pFile) != 1)
            bWritten = false; // the rest of the record is still read past
        m_nRunPos += nTake;
        nLeft -= nTake;
    }
    m_nPos += nSize - static_cast<int>(nLeft);
    const bool bClosed = std::fclose(pFile) == 0;
    if (m_bOverrun || !bWritten || !bClosed) {
        // A shortened file, the installer above all, must never be left for the user to run.
        _unlink(pszPath);
        return false;
    }
    const int n = m_arrFiles.GetSize();
    m_arrFiles.SetSize(n + 1);
    m_arrFiles[n] = pszPath;
    return true;
}

void CXResUnpacker::Cleanup() {
    // An installer started from the folder reads its files while it runs: deleting them from
    // under it would break the installation, and the files it holds would stay for good.
    XWaitForStartedPrograms();
    for (int i = m_arrFiles.GetSize() - 1; i >= 0; --i)
        _unlink(m_arrFiles[i]);
    for (int i = m_arrFolders.GetSize() - 1; i >= 0; --i)
        _rmdir(m_arrFolders[i]);
    m_arrFiles.RemoveAll();
    m_arrFolders.RemoveAll();
}

CXString EnsureTrailingSeparator(const char* pszPath) {
    const std::size_t n = std::strlen(pszPath);
    if (n == 0)
        return CXString();
    if (pszPath[n - 1] == '\\' || pszPath[n - 1] == '/')
        return CXString(pszPath);
    return CXString(pszPath) + "\\";
}

bool TryUnpackFolder(const char* pszFolder) {
    if (g_unpacker.Unpack(pszFolder)) {
        g_strUnpackDir = pszFolder;
        return true;
    }
    g_unpacker.Cleanup();
    return false;
}

bool UnpackToFirstFolder() {
    g_unpacker.NoteRefusedStream(nullptr, 0);
    for (const char* pszFolder : g_apszUnpackFolders)
        if (TryUnpackFolder(pszFolder))
            return true;
    return false;
}
