// The fixtures that read the same on every platform the tests run on: the own module's
// resources made of hand-made bytes, the message box recorder, whole-file reads and writes.
#include "testsupport.h"

#if defined(_WIN32)
#include "hooks.h" // the Windows stand-ins for the layer's resource and message box calls
#else
#include "platform/msgbox.h"
#include "platform/resources.h"
#endif

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {
// The path the own module reports; Windows takes its own and ignores it.
const char kModulePath[] = "/test/velmora-setup";
} // namespace

void UseArchiveAndLanguage(const Bytes& archive, const Bytes& language) {
    const XResourceSpec specs[] = {
        {"FILES", 131, archive.data(), archive.size()},
        {"FILES", 132, language.data(), language.size()},
    };
    XUseModuleResources(specs, 2, kModulePath);
}

void UseArchive(const Bytes& archive) {
    const XResourceSpec resource = {"FILES", 131, archive.data(), archive.size()};
    XUseModuleResources(&resource, 1, kModulePath);
}

void UseNoResources() {
    XUseModuleResources(nullptr, 0, kModulePath);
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
