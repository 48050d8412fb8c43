// The held unpack folders on Windows: the checks that make a candidate acceptable, the lock
// that keeps it this launcher's, and the list of what is held.
#include "platform/win32/heldfolder.h"
#include "platform/win32/ownedhandle.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The rights that let someone change a folder's content or its protection.
const DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                           FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                           WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Frees what the security calls hand out with LocalAlloc.
class XLocalMemory {
  public:
    XLocalMemory() : m_p(nullptr) {}
    ~XLocalMemory() {
        if (m_p)
            LocalFree(m_p); // memory the system handed out: nothing to do when it stays
    }
    XLocalMemory(const XLocalMemory&) = delete;
    XLocalMemory& operator=(const XLocalMemory&) = delete;
    void** Out() { return &m_p; }
    void* Get() const { return m_p; }

  private:
    void* m_p;
};

// One piece of the process token: its user, or the owner it gives new objects (the
// Administrators group when the program runs elevated).
bool ReadTokenSid(TOKEN_INFORMATION_CLASS infoClass, std::vector<BYTE>& buffer) {
    XOwnedHandle hToken;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, hToken.Out()))
        return false;
    // The first call only asks for the size: it fails by design, and cb says what it needs
    // (0 when the token could not be read at all).
    DWORD cb = 0;
    GetTokenInformation(hToken.Get(), infoClass, nullptr, 0, &cb);
    buffer.assign(cb ? cb : 1, 0);
    return cb != 0 && GetTokenInformation(hToken.Get(), infoClass, buffer.data(), cb, &cb);
}

PSID TokenUserSid(std::vector<BYTE>& buffer) {
    return ReadTokenSid(TokenUser, buffer) ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                           : nullptr;
}

PSID TokenOwnerSid(std::vector<BYTE>& buffer) {
    return ReadTokenSid(TokenOwner, buffer) ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                            : nullptr;
}

bool IsOwnSid(PSID pSid) {
    std::vector<BYTE> user, owner;
    const PSID pUser = TokenUserSid(user);
    const PSID pOwner = TokenOwnerSid(owner);
    return pSid && ((pUser && EqualSid(pSid, pUser)) || (pOwner && EqualSid(pSid, pOwner)));
}

// Those who may write anywhere anyway, and the placeholders that stand for the owner.
bool IsTrustedSid(PSID pSid) {
    return IsOwnSid(pSid) || IsWellKnownSid(pSid, WinLocalSystemSid) ||
           IsWellKnownSid(pSid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(pSid, WinCreatorOwnerSid) ||
           IsWellKnownSid(pSid, WinCreatorOwnerRightsSid);
}

// Also entries that only pass on to what is created inside: the unpacked files would get them.
bool OthersMayWrite(PACL pDacl) {
    if (!pDacl)
        return true; // no access list: everyone may do everything
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = nullptr;
        if (!GetAce(pDacl, i, &pAce))
            return true;
        const ACE_HEADER* pHeader = static_cast<const ACE_HEADER*>(pAce);
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue; // denials only take away; object entries do not occur on files
        const ACCESS_ALLOWED_ACE* pAllowed = static_cast<const ACCESS_ALLOWED_ACE*>(pAce);
        PSID pSid = const_cast<DWORD*>(&pAllowed->SidStart);
        if ((pAllowed->Mask & kWriteRights) != 0 && !IsTrustedSid(pSid))
            return true;
    }
    return false;
}

// Trailing separators off, so that every call names the object itself ("c:\" stays).
std::string StripTrailingSeparators(const char* pszPath) {
    std::string s(pszPath);
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
    return s;
}

// EEXIST when the opened object may be used as the folder, EACCES when it must not.
int JudgeOpened(HANDLE hObject) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hObject, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return EACCES;
    PSID pOwner = nullptr;
    PACL pDacl = nullptr;
    XLocalMemory descriptor;
    if (GetSecurityInfo(hObject, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner, nullptr,
                        &pDacl, nullptr,
                        reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out())) != ERROR_SUCCESS)
        return EACCES;
    if (!IsOwnSid(pOwner))
        return EACCES;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EEXIST; // a file of ours in the folder's place: the files inside it fail later
    return OthersMayWrite(pDacl) ? EACCES : EEXIST;
}

// The object at the name itself, never what a reparse point leads to.
HANDLE OpenObject(const std::string& strPath, DWORD dwAccess, DWORD dwShare) {
    return CreateFileA(strPath.c_str(), dwAccess, dwShare, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The name is asked too: a link of the host's file system may not show as a reparse point on
// an opened handle.
bool IsReparsePointByName(const std::string& strPath) {
    const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    return dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int JudgeExistingName(const std::string& strPath) {
    if (IsReparsePointByName(strPath))
        return EACCES;
    const XOwnedHandle hObject(OpenObject(strPath, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!hObject.IsOpen())
        return EACCES;
    return JudgeOpened(hObject.Get());
}

// Full control for the user, the system and the administrators, nobody else; passed on to
// everything inside, and not widened by what the parent folder passes on.
bool MakePrivateDescriptor(XLocalMemory& descriptor) {
    std::vector<BYTE> user;
    const PSID pUser = TokenUserSid(user);
    XLocalMemory userSid;
    if (!pUser || !ConvertSidToStringSidA(pUser, reinterpret_cast<LPSTR*>(userSid.Out())))
        return false;
    const std::string strSddl = std::string("D:P(A;OICI;FA;;;") +
                                static_cast<const char*>(userSid.Get()) +
                                ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(
               strSddl.c_str(), SDDL_REVISION_1,
               reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()), nullptr) != FALSE;
}

// The runtime library's errno for what CreateDirectory reports.
int ErrnoOf(DWORD dwError) {
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EINVAL;
    }
}

struct HeldFolder {
    std::string strFullPath; // as GetFullPathName gives it, without a trailing separator
    XOwnedHandle hLock;
};

std::vector<HeldFolder> g_held;

// The absolute form that comparisons use: one separator, no trailing one ("c:\" stays).
std::string FullPath(const std::string& strPath) {
    char szFull[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(strPath.c_str(), sizeof szFull, szFull, nullptr);
    return StripTrailingSeparators(n > 0 && n < sizeof szFull ? szFull : strPath.c_str());
}

// The held folder at the path (bBelow: or that the path lies below), else null.
const HeldFolder* FindHeld(const std::string& strFullPath, bool bBelow) {
    for (const HeldFolder& held : g_held) {
        const std::string& r = held.strFullPath;
        if (strFullPath.size() == r.size() && _stricmp(strFullPath.c_str(), r.c_str()) == 0)
            return &held;
        if (bBelow && strFullPath.size() > r.size() &&
            _strnicmp(strFullPath.c_str(), r.c_str(), r.size()) == 0 &&
            (r.back() == '\\' || strFullPath[r.size()] == '\\'))
            return &held;
    }
    return nullptr;
}

// The entries of a folder, one after the other, as FindFirstFile and FindNextFile give them.
class XFolderListing {
  public:
    explicit XFolderListing(const std::string& strFolder)
        : m_hFind(FindFirstFileA((strFolder + "\\*").c_str(), &m_data)),
          m_dwError(m_hFind == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS) {}
    ~XFolderListing() {
        if (m_hFind != INVALID_HANDLE_VALUE)
            FindClose(m_hFind); // a listing only read: nothing to lose when closing fails
    }
    XFolderListing(const XFolderListing&) = delete;
    XFolderListing& operator=(const XFolderListing&) = delete;

    // The current entry; valid while the listing has not ended.
    const WIN32_FIND_DATAA& Entry() const { return m_data; }
    bool HasEntry() const { return m_dwError == ERROR_SUCCESS; }
    void Next() {
        if (!FindNextFileA(m_hFind, &m_data))
            m_dwError = GetLastError();
    }
    // True once every entry was listed: a folder that holds nothing ends the same way. Anything
    // else (a listing cut short by an error, a folder that could not be opened) leaves entries
    // unseen.
    bool EndedComplete() const {
        return m_dwError == ERROR_NO_MORE_FILES || m_dwError == ERROR_FILE_NOT_FOUND;
    }

  private:
    WIN32_FIND_DATAA m_data;
    HANDLE m_hFind;
    DWORD m_dwError;
};

// Removes what the folder holds, depth first. A reparse point (a junction, a link) is removed
// itself, never entered. False when an entry could not be removed (a file in use, such as the
// installer of a killed launcher still running elevated, which holds no lock) or the listing
// ended before its last entry.
bool EmptyFolder(const std::string& strFolder, int nDepth) {
    XFolderListing listing(strFolder);
    bool bEmptied = true;
    for (; listing.HasEntry(); listing.Next()) {
        const WIN32_FIND_DATAA& data = listing.Entry();
        const std::string strName = data.cFileName;
        if (strName == "." || strName == "..")
            continue;
        const std::string strPath = strFolder + "\\" + strName;
        const DWORD dwAttributes = data.dwFileAttributes;
        const bool bLink = (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A read-only mark that stays makes the removal below fail, which is counted there.
        if (!bLink && (dwAttributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(strPath.c_str(), dwAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!bLink && (nDepth >= 128 || !EmptyFolder(strPath, nDepth + 1)))
                bEmptied = false;
            if (!RemoveDirectoryA(strPath.c_str()))
                bEmptied = false;
        } else if (!DeleteFileA(strPath.c_str())) {
            bEmptied = false;
        }
    }
    return bEmptied && listing.EndedComplete();
}

// Takes the candidate that CreateDirectory made (bMade) or found there: 0 or EEXIST when it is
// held now (or is a file of ours, which holds nothing), else the errno of its failure. A folder
// that was there holds what an earlier run left (a launcher killed): it is emptied once held,
// and passed over when something in it cannot be removed.
int HoldCandidate(const std::string& strPath, const std::string& strFullPath, bool bMade) {
    if (!bMade && IsReparsePointByName(strPath))
        return EACCES;
    XOwnedHandle hLock(OpenObject(strPath,
                                  FILE_ADD_FILE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                  FILE_SHARE_READ));
    if (!hLock.IsOpen())
        return EACCES; // held by another process above all: unusable, like a drive that is not
                       // ready
    // Judged through the handle: what was checked is what is held.
    const int nJudged = JudgeOpened(hLock.Get());
    BY_HANDLE_FILE_INFORMATION info;
    const bool bFolder = GetFileInformationByHandle(hLock.Get(), &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (nJudged != EEXIST || !bFolder)
        return nJudged;
    if (!bMade && !EmptyFolder(strPath, 0))
        return EACCES;
    g_held.push_back(HeldFolder{strFullPath, std::move(hLock)});
    return bMade ? 0 : EEXIST;
}

} // namespace

int XAcceptFolder(const char* pszPath) {
    const std::string strPath = StripTrailingSeparators(pszPath);
    const std::string strFullPath = FullPath(strPath);
    const HeldFolder* pHeld = FindHeld(strFullPath, true);
    if (pHeld && pHeld->strFullPath.size() == strFullPath.size()) {
        errno = EEXIST;
        return -1;
    }
    XLocalMemory descriptor;
    if (!MakePrivateDescriptor(descriptor)) {
        errno = EACCES; // a folder that others might enter is not made at all
        return -1;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Get(), FALSE};
    const bool bMade = CreateDirectoryA(strPath.c_str(), &attributes) != FALSE;
    const DWORD dwError = bMade ? ERROR_SUCCESS : GetLastError();
    const bool bExists = dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS;
    if (!bMade && !bExists) {
        errno = ErrnoOf(dwError);
        return -1;
    }
    int nResult = 0;
    if (!pHeld)
        nResult = HoldCandidate(strPath, strFullPath, bMade);
    else if (!bMade)
        nResult = JudgeExistingName(strPath); // a folder inside a held one: no lock of its own
    if (nResult == 0)
        return 0;
    errno = nResult;
    return -1;
}

void XLetGoOfHeldFolder(const char* pszPath) {
    const std::string strFullPath = FullPath(StripTrailingSeparators(pszPath));
    if (const HeldFolder* pHeld = FindHeld(strFullPath, false))
        g_held.erase(g_held.begin() + (pHeld - g_held.data()));
}

// A lock that stays inheritable after a failure here passes on to later programs too, which
// only keeps the folder held longer; one that did not become inheritable leaves the installer
// without it while the launcher still holds it. Neither loses anything, so the start goes on.
void XPassHeldFolderLocks(bool bPass) {
    for (const HeldFolder& held : g_held)
        SetHandleInformation(held.hLock.Get(), HANDLE_FLAG_INHERIT,
                             bPass ? HANDLE_FLAG_INHERIT : 0);
}
