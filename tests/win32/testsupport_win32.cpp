// The fixtures of tests/support/testsupport.h on Windows: scratch folders in the user's
// temporary folder, the views of a folder tree, access lists (the archive builders are
// tests/support/records.cpp, the resources and the message box recorder
// tests/support/fixtures.cpp).
#include "testsupport.h"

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

// Forward slashes between the parts, as on Linux, so that expectations read the same.
std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), folder, ec).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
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

} // namespace testsupport
