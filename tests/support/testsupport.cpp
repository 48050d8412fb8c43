// The fixtures of testsupport.h on Linux: scratch folders, the test drive tables, folders by
// mode, and a file that a program started from here holds open.
#include "testsupport.h"

#include "platform/crt.h"
#include "platform/drives.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

namespace {
std::string Backslashed(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}
} // namespace

ScratchDrive::ScratchDrive() {
    const XDriveMapping table[] = {{"x:", m_dir.path().c_str()}};
    XSetDriveTable(table, 1);
}

ScratchDrive::~ScratchDrive() {
    XResetDriveTable();
}

std::string ScratchDrive::Dos(const std::string& rel) const {
    return "x:\\" + Backslashed(rel);
}

std::string ScratchDrive::Native(const std::string& rel) const {
    return rel.empty() ? m_dir.path() : m_dir / rel;
}

namespace {
const char* const kCandidatePrefixes[] = {"c:\\windows\\temp", "c:", "d:", "e:", "f:", "g:", "h:"};
const char* const kDriveFolders[] = {"temp", "c", "d", "e", "f", "g", "h"};
} // namespace

struct CandidatePlaces::Impl {
    std::unique_ptr<TempDir> pDir;
    bool abUnmapped[7] = {};

    std::string DriveFolder(int i) const { return *pDir / kDriveFolders[i]; }
    void MapDrives() const {
        std::vector<std::string> folders;
        for (int i = 0; i < 7; ++i)
            folders.push_back(DriveFolder(i));
        std::vector<XDriveMapping> table;
        for (int i = 0; i < 7; ++i)
            table.push_back({kCandidatePrefixes[i], abUnmapped[i] ? nullptr : folders[i].c_str()});
        XSetDriveTable(table.data(), static_cast<int>(table.size()));
    }
};

CandidatePlaces::CandidatePlaces() : m_pImpl(new Impl) {
    Renew();
}

CandidatePlaces::~CandidatePlaces() {
    XResetDriveTable();
}

void CandidatePlaces::Renew() {
    m_pImpl->pDir = std::make_unique<TempDir>();
    for (int i = 0; i < 7; ++i) {
        mkdir(m_pImpl->DriveFolder(i).c_str(), 0700);
        m_pImpl->abUnmapped[i] = false;
    }
    m_pImpl->MapDrives();
}

int CandidatePlaces::Count() const {
    return 7;
}

std::string CandidatePlaces::Folder(int i, const std::string& rel) const {
    const std::string strFolder = Parent(i) + "/_velmora_tmp_";
    return rel.empty() ? strFolder : strFolder + "/" + rel;
}

std::string CandidatePlaces::Parent(int i) const {
    return m_pImpl->DriveFolder(i);
}

bool CandidatePlaces::LeaveUnusable(int i) {
    m_pImpl->abUnmapped[i] = true;
    m_pImpl->MapDrives();
    return true;
}

std::vector<std::string> CandidatePlaces::Listing() const {
    return ListTree(m_pImpl->pDir->path());
}

bool MakePrivateFolder(const std::string& nativePath) {
    return mkdir(nativePath.c_str(), 0700) == 0;
}

bool MakeFolderOpenToEveryone(const std::string& nativePath) {
    // chmod, since the creation mask would narrow mkdir's mode.
    return mkdir(nativePath.c_str(), 0700) == 0 && chmod(nativePath.c_str(), 0777) == 0;
}

// A shell that opens the file on a descriptor of its own and then sleeps with it; it says when
// the file is open, so that the test never races its start.
HeldFile::HeldFile(const std::string& nativePath) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {
        "sh", "-c", "exec 3<\"$1\" && echo && exec sleep 60", "sh", nativePath.c_str(), nullptr};
    pid_t pid = 0;
    const int nError =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char c = 0;
    const bool bOpened = nError == 0 && read(fds[0], &c, 1) == 1;
    close(fds[0]);
    if (nError != 0)
        return;
    m_nHolder = pid;
    // The layer looks at what other programs hold only once it has started one.
    XNoteProgramStarted();
    m_bHeld = bOpened;
}

HeldFile::~HeldFile() {
    if (m_nHolder == 0)
        return;
    kill(static_cast<pid_t>(m_nHolder), SIGKILL);
    waitpid(static_cast<pid_t>(m_nHolder), nullptr, 0);
}

} // namespace testsupport
