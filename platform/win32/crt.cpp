// The runtime library on Windows is the real one; only _mkdir is ours. The candidate unpack
// folders are fixed names in shared places (the system's temporary folder, drive roots), so
// another user could make the folder first, or a junction in its place, and have the launcher
// write through it or run a planted setup.exe. An existing folder therefore counts only when it
// is a plain folder of this user's that nobody else may write into; a new one gets a protected
// access list of its own, which the unpacked files inherit.
#include "platform/crt.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <string>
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
            LocalFree(m_p);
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
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
        return false;
    DWORD cb = 0;
    GetTokenInformation(hToken, infoClass, nullptr, 0, &cb);
    buffer.assign(cb ? cb : 1, 0);
    const bool bRead = cb != 0 && GetTokenInformation(hToken, infoClass, buffer.data(), cb, &cb);
    CloseHandle(hToken);
    return bRead;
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

// EEXIST when the name may be used as the folder, EACCES when it must not.
int JudgeExistingName(const std::string& strPath) {
    const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return EACCES;
    PSID pOwner = nullptr;
    PACL pDacl = nullptr;
    XLocalMemory descriptor;
    if (GetNamedSecurityInfoA(
            strPath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &pOwner, nullptr, &pDacl, nullptr,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out())) != ERROR_SUCCESS)
        return EACCES;
    if (!IsOwnSid(pOwner))
        return EACCES;
    if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EEXIST; // a file of ours in the folder's place: the files inside it fail later
    return OthersMayWrite(pDacl) ? EACCES : EEXIST;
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

} // namespace

int XMakePrivateDirectory(const char* pszPath) {
    if (!pszPath) {
        errno = EINVAL;
        return -1;
    }
    const std::string strPath = StripTrailingSeparators(pszPath);
    XLocalMemory descriptor;
    if (!MakePrivateDescriptor(descriptor)) {
        errno = EACCES; // a folder that others might enter is not made at all
        return -1;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Get(), FALSE};
    if (CreateDirectoryA(strPath.c_str(), &attributes))
        return 0;
    const DWORD dwError = GetLastError();
    errno = dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS
                ? JudgeExistingName(strPath)
                : ErrnoOf(dwError);
    return -1;
}

std::string XPathAsShown(const char* pszPath) {
    return pszPath;
}

// The installers are started by the runtime's own _spawnvpe, which keeps no list of them: there
// is nothing to wait for yet.
void XWaitForStartedPrograms() {}
