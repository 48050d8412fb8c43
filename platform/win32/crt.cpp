// The runtime library on Windows is the real one; _mkdir, _rmdir and _spawnvpe are ours. The
// candidate unpack folders are fixed names in shared places (the system's temporary folder,
// drive roots), so another user could make the folder first, or a junction in its place, and
// have the launcher write through it or run a planted setup.exe. An existing folder therefore
// counts only when it is a plain folder of this user's that nobody else may write into; a new
// one gets a protected access list of its own, which the unpacked files inherit.
//
// One launcher per folder: an accepted folder is held by a handle of the folder itself, opened for
// adding files and sharing nothing but reading. While that handle is open, in the launcher or in an
// installer that inherited it, a second such open fails with a sharing violation; changing into the
// folder (traverse access), making, reading and deleting the files inside and watching it all still
// work. Nothing is written into the folder for the lock, so the payload's names cannot meet it and
// the lock leaves nothing behind: the system lets it go with the last handle, also when a launcher
// is killed. The handle is inheritable only while _spawnvpe starts a program, so the installers
// keep the folder and the programs the shell's open or anyone else starts do not. It shares no
// deleting either: nobody renames or removes the folder while it is held, so _rmdir closes it
// before it removes the folder.
//
// The launcher runs with the user's own token (its manifest says so), so an installer that needs
// elevation cannot be started by the runtime's spawn: CreateProcess refuses it with
// ERROR_ELEVATION_REQUIRED. The shell starts it then, and Windows asks the user. The program so
// started cannot inherit the folder's lock; the launcher keeps holding it, and its cleanup waits
// for that program as for the others.
#include "platform/crt.h"

#include <windows.h>

#include <aclapi.h>
#include <direct.h>
#include <process.h>
#include <sddl.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

// What CreateProcess reports for a program that needs elevation; mingw-w64's headers lack it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

// The runtime's own calls from here on.
#undef _mkdir
#undef _rmdir
#undef _spawnvpe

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
    const HANDLE hObject = OpenObject(strPath, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (hObject == INVALID_HANDLE_VALUE)
        return EACCES;
    const int nResult = JudgeOpened(hObject);
    CloseHandle(hObject);
    return nResult;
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
    HANDLE hLock;
};

std::vector<HeldFolder> g_held;
std::vector<HANDLE> g_started;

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

// Removes what the folder holds, depth first. A reparse point (a junction, a link) is removed
// itself, never entered. False when an entry could not be removed: a file in use, such as the
// installer of a killed launcher still running elevated, which holds no lock.
bool EmptyFolder(const std::string& strFolder, int nDepth) {
    WIN32_FIND_DATAA data;
    const HANDLE hFind = FindFirstFileA((strFolder + "\\*").c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool bEmptied = true;
    do {
        const std::string strName = data.cFileName;
        if (strName == "." || strName == "..")
            continue;
        const std::string strPath = strFolder + "\\" + strName;
        const DWORD dwAttributes = data.dwFileAttributes;
        const bool bLink = (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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
    } while (FindNextFileA(hFind, &data));
    FindClose(hFind);
    return bEmptied;
}

// Takes the candidate that CreateDirectory made (bMade) or found there: 0 or EEXIST when it is
// held now (or is a file of ours, which holds nothing), else the errno of its failure. A folder
// that was there holds what an earlier run left (a launcher killed): it is emptied once held,
// and passed over when something in it cannot be removed.
int HoldCandidate(const std::string& strPath, const std::string& strFullPath, bool bMade) {
    if (!bMade && IsReparsePointByName(strPath))
        return EACCES;
    const HANDLE hLock =
        OpenObject(strPath, FILE_ADD_FILE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                   FILE_SHARE_READ);
    if (hLock == INVALID_HANDLE_VALUE)
        return EACCES; // held by another process above all: unusable, like a drive that is not
                       // ready
    // Judged through the handle: what was checked is what is held.
    const int nJudged = JudgeOpened(hLock);
    BY_HANDLE_FILE_INFORMATION info;
    const bool bFolder = GetFileInformationByHandle(hLock, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (nJudged != EEXIST || !bFolder) {
        CloseHandle(hLock);
        return nJudged;
    }
    if (!bMade && !EmptyFolder(strPath, 0)) {
        CloseHandle(hLock);
        return EACCES;
    }
    g_held.push_back(HeldFolder{strFullPath, hLock});
    return bMade ? 0 : EEXIST;
}

void SetLocksInheritable(bool bInheritable) {
    for (const HeldFolder& held : g_held)
        SetHandleInformation(held.hLock, HANDLE_FLAG_INHERIT,
                             bInheritable ? HANDLE_FLAG_INHERIT : 0);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments of the command line that the runtime makes of argv (its entries joined with
// spaces): what follows the program name, which is read as Windows reads it (up to the closing
// quote when it starts with one, else up to the first blank), and the blanks after it. Their
// quoting stays as it is.
std::string ArgumentsOf(const char* const* argv) {
    std::string strLine;
    for (const char* const* p = argv; p && *p; ++p)
        strLine += (p == argv ? "" : " ") + std::string(*p);
    std::size_t n = 0;
    if (!strLine.empty() && strLine[0] == '"') {
        n = strLine.find('"', 1);
        n = n == std::string::npos ? strLine.size() : n + 1;
    } else {
        while (n < strLine.size() && !IsBlank(strLine[n]))
            ++n;
    }
    while (n < strLine.size() && IsBlank(strLine[n]))
        ++n;
    return strLine.substr(n);
}

BOOL CALLBACK NoteShownTopLevel(HWND hWnd, LPARAM lParam) {
    if (!IsWindowVisible(hWnd) || GetWindow(hWnd, GW_OWNER) != nullptr)
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

// The launcher's window, which owns what Windows asks on its behalf: the active one, or, while
// another program has the focus, the shown top-level window of this thread.
HWND FindOwnerWindow() {
    HWND hWnd = GetActiveWindow();
    if (hWnd == nullptr)
        EnumThreadWindows(GetCurrentThreadId(), NoteShownTopLevel, reinterpret_cast<LPARAM>(&hWnd));
    return hWnd;
}

// A program that cannot be started at all is said so; one that starts and then fails is its own
// business.
void ShowCannotStart(HWND hOwner, const char* pszCmdName) {
    const std::string strText = std::string("Cannot start ") + XPathAsShown(pszCmdName);
    MessageBoxA(hOwner, strText.c_str(), "Error", MB_ICONERROR | MB_OK);
}

bool NeedsElevation(std::intptr_t nResult, DWORD dwDosError, DWORD dwLastError) {
    return nResult == -1 &&
           (dwDosError == ERROR_ELEVATION_REQUIRED || dwLastError == ERROR_ELEVATION_REQUIRED);
}

// Starts the program through the shell, as the runtime would have started it: the same file,
// arguments and working folder, with the launcher's window as the owner of what Windows asks. A
// user who declines has answered already; any other failure is reported.
std::intptr_t StartThroughShell(const char* pszCmdName, const char* const* argv) {
    char szFolder[MAX_PATH];
    const DWORD nFolder = GetCurrentDirectoryA(sizeof szFolder, szFolder);
    const std::string strArguments = ArgumentsOf(argv);
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = FindOwnerWindow();
    info.lpVerb = "open";
    info.lpFile = pszCmdName;
    info.lpParameters = strArguments.c_str();
    info.lpDirectory = nFolder > 0 && nFolder < sizeof szFolder ? szFolder : nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExA(&info)) {
        if (info.hProcess)
            g_started.push_back(info.hProcess);
        return reinterpret_cast<std::intptr_t>(info.hProcess);
    }
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_CANCELLED)
        ShowCannotStart(info.hwnd, pszCmdName);
    SetLastError(dwError);
    errno = EACCES;
    return -1;
}

} // namespace

int XMakePrivateDirectory(const char* pszPath) {
    if (!pszPath) {
        errno = EINVAL;
        return -1;
    }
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

int XRemoveDirectory(const char* pszPath) {
    if (!pszPath) {
        errno = EINVAL;
        return -1;
    }
    const std::string strFullPath = FullPath(StripTrailingSeparators(pszPath));
    if (const HeldFolder* pHeld = FindHeld(strFullPath, false)) {
        CloseHandle(pHeld->hLock);
        g_held.erase(g_held.begin() + (pHeld - g_held.data()));
    }
    return _rmdir(pszPath);
}

std::intptr_t XSpawnProgram(int nMode, const char* pszCmdName, const char* const* argv,
                            const char* const* envp) {
    SetLocksInheritable(true);
    _doserrno = ERROR_SUCCESS;
    SetLastError(ERROR_SUCCESS);
    const std::intptr_t nResult = _spawnvpe(nMode, pszCmdName, argv, envp);
    const int nError = errno;
    const DWORD dwDosError = _doserrno, dwLastError = GetLastError();
    SetLocksInheritable(false);
    // Only the mode that does not wait, as the shell's start does not; the shell gives the
    // program the launcher's environment, which is what the launcher asks for (a null envp).
    if (nMode == _P_NOWAIT && NeedsElevation(nResult, dwDosError, dwLastError))
        return StartThroughShell(pszCmdName, argv);
    // With _P_NOWAIT the runtime hands over the process handle; other modes give no handle.
    if (nMode == _P_NOWAIT && nResult != -1)
        g_started.push_back(reinterpret_cast<HANDLE>(nResult));
    if (nMode == _P_NOWAIT && nResult == -1)
        ShowCannotStart(FindOwnerWindow(), pszCmdName);
    errno = nError;
    SetLastError(dwLastError);
    return nResult;
}

void XWaitForStartedPrograms() {
    for (HANDLE hProcess : g_started) {
        while (MsgWaitForMultipleObjects(1, &hProcess, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            // Handles the messages sent to this thread; posted ones wait, as nothing runs them.
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(hProcess);
    }
    g_started.clear();
}

std::string XPathAsShown(const char* pszPath) {
    return pszPath;
}

// Large pages need a privilege that a launcher run as the user has not: the normal pages stay.
void* XAllocateLargeBuffer(std::size_t n) {
    return std::malloc(n ? n : 1);
}
