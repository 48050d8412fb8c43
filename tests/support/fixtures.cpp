// The fixtures that read the same on every platform the tests run on: the own module's
// resources made of hand-made bytes, the message box recorder, whole-file reads and writes, the
// view of a folder tree.
#include "testsupport.h"

#if defined(_WIN32)
#include "hooks.h" // the Windows stand-ins for the layer's resource and message box calls
#else
#include "platform/msgbox.h"
#include "platform/resources.h"
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
// The path the own module reports; Windows takes its own and ignores it.
const char kModulePath[] = "/test/velmora-setup";
} // namespace

void UseArchiveAndLanguage(const Bytes& archive, const Bytes& language) {
    const XResourceEntry specs[] = {
        {"FILES", 131, archive.data(), archive.size()},
        {"FILES", 132, language.data(), language.size()},
    };
    XUseModuleResources(specs, 2, kModulePath);
}

void UseArchive(const Bytes& archive) {
    const XResourceEntry resource = {"FILES", 131, archive.data(), archive.size()};
    XUseModuleResources(&resource, 1, kModulePath);
}

void UseNoResources() {
    XUseModuleResources(nullptr, 0, kModulePath);
}

void UseOwnExecutable() {
    XUseOwnExecutable();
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

void MessageBoxRecorder::Clear() {
    g_records.clear();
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

// Lexically, so that a symbolic link is listed as itself, not as what it points to; forward
// slashes between the parts on Windows too, so that expectations read the same.
std::vector<std::string> ListTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace testsupport
