#include "testsupport.h"

#include "platform/msgbox.h"
#include "platform/resources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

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
        throw std::runtime_error("compress2 failed");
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
    XUseModuleResources(specs, 2, "/test/velmora-setup");
}

void UseArchive(const Bytes& archive) {
    const XResourceSpec spec = {"FILES", 131, archive.data(), archive.size()};
    XUseModuleResources(&spec, 1, "/test/velmora-setup");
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
