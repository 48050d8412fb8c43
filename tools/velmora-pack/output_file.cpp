#include "output_file.h"

#include "interruption.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vpack {
namespace {

// As the kernel resolves a path.
constexpr int kMaxLinks = 40;

std::string ErrnoText(int nErrno) {
    return std::strerror(nErrno);
}

fs::path TemporaryNameFor(const fs::path& file, std::mt19937_64& random) {
    char szSuffix[32];
    std::snprintf(szSuffix, sizeof szSuffix, ".part-%016llx",
                  static_cast<unsigned long long>(random()));
    fs::path name = "." + file.filename().native() + szSuffix;
    return file.parent_path() / name;
}

bool IsNumber(const std::string& str) {
    return !str.empty() && str.size() < 10 &&
           str.find_first_not_of("0123456789") == std::string::npos;
}

// The number of the descriptor when folder/name is one of this process's /proc descriptor
// links (/proc/PID/fd/N, /proc/PID/task/TID/fd/N), which name an open file rather than a path:
// opening one anew would truncate or reposition what the caller holds open. None otherwise.
std::optional<int> OwnDescriptorNamed(const fs::path& folder, const std::string& strName) {
    if (!IsNumber(strName) || folder.filename() != "fd")
        return std::nullopt;
    const std::string strOwn = "/proc/" + std::to_string(::getpid());
    const std::string strFolder = folder.native();
    const bool bProcess = strFolder == strOwn + "/fd";
    const bool bThread = strFolder.rfind(strOwn + "/task/", 0) == 0;
    if (!bProcess && !bThread)
        return std::nullopt;
    return std::stoi(strName);
}

bool WriteAll(int nFd, const unsigned char* p, std::size_t n) {
    while (n != 0) {
        ssize_t nWritten = ::write(nFd, p, n);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += nWritten;
        n -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

} // namespace

OutputFile::~OutputFile() {
    if (!m_bCommitted)
        Discard();
}

void OutputFile::Discard() {
    m_fd.Reset();
    if (!m_temporary.empty()) {
        // On the failing path, or at the end of a run that did not commit: a temporary that
        // cannot be removed is left under its dot name, and the run reports its own failure.
        (void)::unlink(m_temporary.c_str());
        ClearRemovalOnInterruption();
        m_temporary.clear();
    }
}

bool OutputFile::NoteIdentity(Failure& failure) {
    struct stat st;
    if (::fstat(m_fd.Get(), &st) != 0)
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
    m_identities.push_back(
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return true;
}

bool OutputFile::Open(const fs::path& target, Failure& failure) {
    m_target = target;
    if (target == "-") {
        if (::isatty(STDOUT_FILENO))
            return Fail(failure, kExitUsage,
                        "refusing to write binary data to a terminal: redirect standard output "
                        "or give -o FILE");
        return OpenDescriptor(STDOUT_FILENO, failure);
    }
    // The links are followed one at a time, so that a /proc descriptor link is seen as such and a
    // link to a regular file has the file it names replaced, in that file's own folder.
    fs::path path = target;
    for (int nLinks = 0; nLinks <= kMaxLinks; ++nLinks) {
        const std::string strName = path.filename().native();
        if (strName.empty() || strName == "." || strName == "..") {
            std::error_code ec;
            if (fs::is_directory(path, ec))
                return Fail(failure, kExitIoError,
                            "cannot write " + Quoted(target) + ": it is a folder");
            return Fail(failure, kExitUsage, "the output " + Quoted(target) + " names no file");
        }
        fs::path parent = path.parent_path();
        std::error_code ec;
        fs::path folder = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
        if (ec) // the temporary cannot be made there, and says why
            return OpenReplacement(path, failure);
        if (const std::optional<int> descriptor = OwnDescriptorNamed(folder, strName))
            return OpenDescriptor(*descriptor, failure);
        const fs::path file = folder / strName;
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) // missing, or what a dangling link names: made, as `>` does
                return OpenReplacement(file, failure);
            return Fail(failure, kExitIoError,
                        "cannot write " + Quoted(target) + ": " + ErrnoText(errno));
        }
        if (S_ISREG(st.st_mode))
            return OpenReplacement(file, failure);
        if (S_ISDIR(st.st_mode))
            return Fail(failure, kExitIoError,
                        "cannot write " + Quoted(target) + ": it is a folder");
        if (!S_ISLNK(st.st_mode))
            return OpenInPlace(file, failure);
        std::error_code ecLink;
        fs::path link = fs::read_symlink(file, ecLink);
        if (ecLink)
            return Fail(failure, kExitIoError,
                        "cannot write " + Quoted(target) + ": " + ecLink.message());
        path = link.is_absolute() ? link : folder / link;
    }
    return Fail(failure, kExitIoError, "cannot write " + Quoted(target) + ": " + ErrnoText(ELOOP));
}

bool OutputFile::OpenDescriptor(int nDescriptor, Failure& failure) {
    struct stat st;
    if (::fstat(nDescriptor, &st) != 0)
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": it is a folder");
    // A copy of the descriptor: the caller's stays open, with its offset and append mode shared.
    m_fd = Descriptor(::fcntl(nDescriptor, F_DUPFD_CLOEXEC, 3));
    if (!m_fd.IsOpen())
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
    m_bStandardOutput = nDescriptor == STDOUT_FILENO;
    return NoteIdentity(failure);
}

bool OutputFile::OpenInPlace(const fs::path& file, Failure& failure) {
    m_fd = Descriptor(::open(file.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_fd.IsOpen())
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
    struct stat st;
    if (::fstat(m_fd.Get(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // Replaced by a file or folder since it was looked at: never write into that in place.
        m_fd.Reset();
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": it changed while it was opened");
    }
    return NoteIdentity(failure);
}

bool OutputFile::OpenReplacement(const fs::path& file, Failure& failure) {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    struct stat st;
    if (::stat(file.c_str(), &st) == 0)
        m_identities.push_back(
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    // O_EXCL: never take over a file that is already there, such as another run's temporary.
    for (int nTry = 0; nTry < 16; ++nTry) {
        fs::path temporary = TemporaryNameFor(file, random);
        SetRemovalOnInterruption(temporary.c_str());
        m_fd = Descriptor(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (m_fd.IsOpen()) {
            m_temporary = temporary;
            m_replaced = file;
            return NoteIdentity(failure); // on failure the destructor removes the temporary
        }
        const int nErrno = errno;
        ClearRemovalOnInterruption();
        if (nErrno != EEXIST)
            return Fail(failure, kExitIoError,
                        "cannot write next to " + Quoted(m_target) + ": " + ErrnoText(nErrno));
    }
    return Fail(failure, kExitIoError,
                "cannot find a free temporary name next to " + Quoted(m_target));
}

bool OutputFile::Write(const unsigned char* p, std::size_t n, Failure& failure) {
    if (!m_fd.IsOpen())
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": not open");
    if (!WriteAll(m_fd.Get(), p, n))
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
    m_nWritten += n;
    return true;
}

bool OutputFile::Commit(std::optional<fs::perms> perms, Failure& failure) {
    if (!m_fd.IsOpen())
        return Fail(failure, kExitIoError, "cannot write " + Quoted(m_target) + ": not open");
    if (!m_temporary.empty() && perms &&
        ::fchmod(m_fd.Get(), static_cast<mode_t>(*perms) & 07777) != 0)
        return Fail(failure, kExitIoError,
                    "cannot set the mode of " + Quoted(m_target) + ": " + ErrnoText(errno));
    const int nClosed = m_fd.Close();
    const int nCloseErrno = errno;
    if (nClosed != 0 && nCloseErrno != EINTR)
        return Fail(failure, kExitIoError,
                    "cannot write " + Quoted(m_target) + ": " + ErrnoText(nCloseErrno));
    if (!m_temporary.empty()) {
        if (::rename(m_temporary.c_str(), m_replaced.c_str()) != 0)
            return Fail(failure, kExitIoError,
                        "cannot write " + Quoted(m_target) + ": " + ErrnoText(errno));
        ClearRemovalOnInterruption();
        m_temporary.clear();
    }
    m_bCommitted = true;
    return true;
}

} // namespace vpack
