#include "output_file.h"

#include "names.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace vpack {
namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

fs::path TemporaryNameFor(const fs::path& target, std::mt19937_64& random) {
    char szSuffix[32];
    std::snprintf(szSuffix, sizeof szSuffix, ".part-%016llx",
                  static_cast<unsigned long long>(random()));
    fs::path name = "." + target.filename().native() + szSuffix;
    return target.parent_path() / name;
}

} // namespace

OutputFile::~OutputFile() {
    if (!m_bCommitted)
        Discard();
}

void OutputFile::Discard() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_temporary.empty()) {
        std::error_code ec;
        fs::remove(m_temporary, ec);
        m_temporary.clear();
    }
}

bool OutputFile::Open(const fs::path& target, Failure& failure) {
    m_target = target;
    if (target.filename().empty())
        return Fail(failure, kExitUsage, "the output " + Quoted(target) + " names no file");
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    // "x": never take over a file that is already there, such as another run's temporary.
    for (int nTry = 0; nTry < 16; ++nTry) {
        fs::path temporary = TemporaryNameFor(target, random);
        m_pFile = std::fopen(temporary.c_str(), "wbx");
        if (m_pFile) {
            m_temporary = temporary;
            return true;
        }
        if (errno != EEXIST)
            return Fail(failure, kExitIoError,
                        "cannot write next to " + Quoted(target) + ": " + ErrnoText());
    }
    return Fail(failure, kExitIoError,
                "cannot find a free temporary name next to " + Quoted(target));
}

bool OutputFile::Write(const unsigned char* p, std::size_t n, Failure& failure) {
    if (!m_pFile)
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": not open");
    if (n != 0 && std::fwrite(p, 1, n, m_pFile) != n)
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": " + ErrnoText());
    return true;
}

bool OutputFile::Commit(std::optional<fs::perms> perms, Failure& failure) {
    if (!m_pFile)
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": not open");
    bool bFlushed = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    int nFlushErrno = errno;
    bool bClosed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (!bFlushed || !bClosed) {
        errno = bFlushed ? errno : nFlushErrno;
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": " + ErrnoText());
    }
    std::error_code ec;
    if (perms) {
        fs::permissions(m_temporary, *perms, fs::perm_options::replace, ec);
        if (ec)
            return Fail(failure, kExitIoError,
                        "cannot set the mode of " + Quoted(m_target) + ": " + ec.message());
    }
    fs::rename(m_temporary, m_target, ec);
    if (ec)
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ec.message());
    m_temporary.clear();
    m_bCommitted = true;
    return true;
}

} // namespace vpack
