// The fixtures of tests/support/testsupport.h on Windows: scratch folders in the user's
// temporary folder, the machine's own candidate folders, access lists, a file held open (the
// archive builders, the resources, the message box recorder and the tree view are
// tests/support/records.cpp and tests/support/fixtures.cpp).
#include "winsupport.h"

#include "platform/crt.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace testsupport {

// Fails the program rather than the test: without a scratch folder no test can mean anything.
// (The system's code raises no exceptions; the test fixtures may not either.)
[[noreturn]] void Die(const char* pszWhat) {
    std::fprintf(stderr, "test fixture: %s failed\n", pszWhat);
    std::abort();
}

TempDir::TempDir() {
    char szTemp[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, szTemp);
    if (n == 0 || n >= MAX_PATH)
        Die("GetTempPathA");
    for (unsigned nTry = 0; nTry < 1000; ++nTry) {
        char szName[MAX_PATH + 64];
        std::snprintf(szName, sizeof szName, "%svelmora-test-%lu-%u", szTemp,
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>(GetTickCount() + nTry * 7919u));
        if (CreateDirectoryA(szName, nullptr)) {
            m_strPath = szName;
            return;
        }
    }
    Die("CreateDirectoryA");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(m_strPath, ec);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetAccessList(const std::string& strPath, const char* pszSddl) {
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(pszSddl, SDDL_REVISION_1,
                                                              &pDescriptor, nullptr))
        return false;
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = nullptr;
    GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted);
    // P: protected, so that nothing of the parent's list flows in.
    const SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION |
        (std::string(pszSddl).rfind("D:P", 0) == 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD dwResult = SetNamedSecurityInfoA(const_cast<char*>(strPath.c_str()), SE_FILE_OBJECT,
                                                 info, nullptr, nullptr, pDacl, nullptr);
    LocalFree(pDescriptor);
    return dwResult == ERROR_SUCCESS;
}

namespace {
std::string Backslashed(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

void RemoveTree(const std::string& strPath) {
    std::error_code ec;
    fs::remove_all(strPath, ec);
}
} // namespace

ScratchDrive::ScratchDrive() = default;
ScratchDrive::~ScratchDrive() = default;

std::string ScratchDrive::Dos(const std::string& rel) const {
    return m_dir.path() + "\\" + Backslashed(rel);
}

std::string ScratchDrive::Native(const std::string& rel) const {
    return rel.empty() ? m_dir.path() : Dos(rel);
}

namespace {
const char* const kCandidateParents[] = {"c:\\windows\\temp", "c:"};
} // namespace

struct CandidatePlaces::Impl {};

CandidatePlaces::CandidatePlaces() : m_pImpl(new Impl) {
    Renew();
}

CandidatePlaces::~CandidatePlaces() {
    for (int i = 0; i < Count(); ++i)
        RemoveTree(Folder(i));
}

void CandidatePlaces::Renew() {
    for (int i = 0; i < Count(); ++i)
        RemoveTree(Folder(i));
}

int CandidatePlaces::Count() const {
    return 2;
}

std::string CandidatePlaces::Folder(int i, const std::string& rel) const {
    const std::string strFolder = Parent(i) + "\\_velmora_tmp_";
    return rel.empty() ? strFolder : strFolder + "\\" + Backslashed(rel);
}

std::string CandidatePlaces::Parent(int i) const {
    return kCandidateParents[i];
}

bool CandidatePlaces::LeaveUnusable(int i) {
    if (i < Count())
        return MakeFolderOpenToEveryone(Folder(i));
    const char szRoot[] = {static_cast<char>('a' + i + 1), ':', '\\', '\0'}; // d: for i == 2
    return GetDriveTypeA(szRoot) == DRIVE_NO_ROOT_DIR;
}

// Only the candidate folders: the rest of c:\windows\temp and c:\ is the machine's.
std::vector<std::string> CandidatePlaces::Listing() const {
    std::vector<std::string> out;
    for (int i = 0; i < Count(); ++i) {
        if (!Exists(Folder(i)))
            continue;
        const std::string strName = std::to_string(i) + "/";
        out.push_back(strName);
        for (const std::string& rel : ListTree(Folder(i)))
            out.push_back(strName + rel);
    }
    return out;
}

bool MakePrivateFolder(const std::string& nativePath) {
    // The layer's own folder call: it makes the folder private, as a launcher does.
    return _mkdir(nativePath.c_str()) == 0;
}

bool MakeFolderOpenToEveryone(const std::string& nativePath) {
    return CreateDirectoryA(nativePath.c_str(), nullptr) &&
           SetAccessList(nativePath, "D:P(A;OICI;FA;;;WD)");
}

// Opened here, sharing nothing but reading: the file cannot be deleted while it is open.
HeldFile::HeldFile(const std::string& nativePath) {
    HANDLE hFile = CreateFileA(nativePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return;
    m_nHolder = reinterpret_cast<std::intptr_t>(hFile);
    m_bHeld = true;
}

HeldFile::~HeldFile() {
    if (m_bHeld)
        CloseHandle(reinterpret_cast<HANDLE>(m_nHolder));
}

ActiveWindow::ActiveWindow()
    : m_hWnd(CreateWindowExA(0, "STATIC", "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr)) {
    if (m_hWnd)
        SetActiveWindow(m_hWnd);
}

ActiveWindow::~ActiveWindow() {
    if (m_hWnd)
        DestroyWindow(m_hWnd);
}

ManifestContext::ManifestContext(const std::string& strProgram) : m_hContext(nullptr) {
    ACTCTXA context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = strProgram.c_str();
    context.lpResourceName = MAKEINTRESOURCEA(1);
    const HANDLE h = CreateActCtxA(&context);
    m_hContext = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

ManifestContext::~ManifestContext() {
    if (m_hContext)
        ReleaseActCtx(m_hContext);
}

bool PlaceSampleInstaller(const std::string& strDir) {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(200), "SAMPLE");
    const char* p =
        hRes ? static_cast<const char*>(LockResource(LoadResource(nullptr, hRes))) : nullptr;
    if (!p)
        return false;
    WriteFile(strDir + "\\setup.exe", std::string(p, SizeofResource(nullptr, hRes)));
    return true;
}

} // namespace testsupport
