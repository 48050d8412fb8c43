#include "testsupport.h"

#include "platform/msgbox.h"
#include "platform/resources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    std::string strTemplate = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(&strTemplate[0]))
        throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(m_strPath, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_strPath, ec);
}

void UseArchiveAndLanguage(const Bytes& archive, const Bytes& language) {
    const XResourceSpec specs[] = {
        {"FILES", 131, archive.data(), archive.size()},
        {"FILES", 132, language.data(), language.size()},
    };
    XUseModuleResources(specs, 2, "/test/velmora-setup");
}

void UseArchive(const Bytes& archive) {
    const XResourceSpec resource = {"FILES", 131, archive.data(), archive.size()};
    XUseModuleResources(&resource, 1, "/test/velmora-setup");
}

void UseNoResources() {
    XUseModuleResources(nullptr, 0, "/test/velmora-setup");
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

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Lexically: a symbolic link is listed as itself, not as what it points to.
        std::string rel = it->path().lexically_relative(folder).string();
        if (it->is_directory() && !it->is_symlink())
            rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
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

} // namespace testsupport
