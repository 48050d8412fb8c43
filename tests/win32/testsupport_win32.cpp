// The fixtures of tests/support/testsupport.h on Windows: scratch folders in the user's
// temporary folder, the archive builders, and the recorder behind the message box hook.
#include "testsupport.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <zlib.h>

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

RecordStream& RecordStream::Byte(unsigned char b) {
    m_bytes.push_back(b);
    return *this;
}

RecordStream& RecordStream::UInt32(std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    return *this;
}

RecordStream& RecordStream::Text(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
}

RecordStream& RecordStream::File(const std::string& name, const std::string& data) {
    return Byte(1)
        .UInt32(static_cast<std::uint32_t>(data.size()))
        .UInt32(static_cast<std::uint32_t>(name.size()))
        .Text(name)
        .Text(data);
}

RecordStream& RecordStream::Folder(const std::string& name) {
    return Byte(2).UInt32(static_cast<std::uint32_t>(name.size())).Text(name);
}

RecordStream& RecordStream::EndFolder() {
    return Byte(4);
}

RecordStream& RecordStream::End(unsigned char tag) {
    return Byte(tag);
}

Bytes MakeArchive(const Bytes& stream, std::uint32_t nClaimedLength) {
    uLongf nBound = compressBound(static_cast<uLong>(stream.size()));
    Bytes out(4 + nBound);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(nClaimedLength >> (8 * i));
    if (compress2(out.data() + 4, &nBound, stream.data(), static_cast<uLong>(stream.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        Die("compress2");
    out.resize(4 + nBound);
    return out;
}

Bytes MakeArchive(const Bytes& stream) {
    return MakeArchive(stream, static_cast<std::uint32_t>(stream.size()));
}

void UseArchiveAndLanguage(const Bytes& archive, const Bytes& language) {
    const XResourceSpec specs[] = {
        {"FILES", 131, archive.data(), archive.size()},
        {"FILES", 132, language.data(), language.size()},
    };
    XUseModuleResources(specs, 2, nullptr);
}

void UseArchive(const Bytes& archive) {
    const XResourceSpec spec = {"FILES", 131, archive.data(), archive.size()};
    XUseModuleResources(&spec, 1, nullptr);
}

void UseNoResources() {
    XUseModuleResources(nullptr, 0, nullptr);
}

namespace {
std::vector<MessageBoxRecord> g_records;
XMessageBoxHandler g_pfnPrevious = nullptr;

int RecordMessageBox(HWND, const char* pszText, const char* pszCaption, UINT uType) {
    g_records.push_back(MessageBoxRecord{pszText, pszCaption, uType});
    return IDOK;
}
} // namespace

MessageBoxRecorder::MessageBoxRecorder() {
    g_records.clear();
    g_pfnPrevious = XSetMessageBoxHandler(RecordMessageBox);
}

MessageBoxRecorder::~MessageBoxRecorder() {
    XSetMessageBoxHandler(g_pfnPrevious);
}

const std::vector<MessageBoxRecord>& MessageBoxRecorder::records() const {
    return g_records;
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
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
