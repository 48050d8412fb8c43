#include "platform/posix/heldfiles.h"
#include "platform/crt.h"
#include "platform/posix/ownedfd.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace {

// The files held, by device and inode. Read again when older than a second, so that one
// Cleanup reads /proc a few times at most, not once per file.
class HeldFiles {
  public:
    bool Contains(const struct stat& st) {
        // Until this process has started a program, none of its files can be held by one.
        if (!m_bProgramStarted)
            return false;
        const auto now = std::chrono::steady_clock::now();
        const bool bFresh = m_bRead && now - m_readAt <= std::chrono::seconds(1);
        if (bFresh && m_ids.count(FileId(st.st_dev, st.st_ino)) == 0)
            return false;
        // Read anew before saying yes: an inode that was held a moment ago may since have been
        // freed and given to this very file.
        Read();
        m_readAt = now;
        m_bRead = true;
        return m_ids.count(FileId(st.st_dev, st.st_ino)) != 0;
    }

    bool AnyProgramStarted() const { return m_bProgramStarted; }

    // A program started from here may hold files from now on.
    void NoteProgramStarted() {
        m_bProgramStarted = true;
        m_bRead = false;
    }

  private:
    typedef std::pair<dev_t, ino_t> FileId;

    void Add(int dirfd, const char* pszName) {
        struct stat st;
        if (fstatat(dirfd, pszName, &st, 0) == 0 && S_ISREG(st.st_mode))
            m_ids.insert(FileId(st.st_dev, st.st_ino));
    }

    // Libraries and other files the program has mapped: deleting one would break a program
    // that loads it again (a restart, a second process of the installer).
    void AddMapped(int pidfd) {
        XOwnedFd fd(openat(pidfd, "maps", O_RDONLY | O_CLOEXEC));
        std::FILE* pMaps = fd.IsOpen() ? fdopen(fd.Get(), "r") : nullptr;
        if (!pMaps)
            return;
        fd.Release(); // the stream's now
        char szLine[4096];
        while (std::fgets(szLine, sizeof szLine, pMaps)) {
            unsigned int nMajor = 0, nMinor = 0;
            unsigned long long nInode = 0;
            if (std::sscanf(szLine, "%*s %*s %*s %x:%x %llu", &nMajor, &nMinor, &nInode) == 3 &&
                nInode != 0)
                m_ids.insert(FileId(makedev(nMajor, nMinor), static_cast<ino_t>(nInode)));
        }
        std::fclose(pMaps);
    }

    void ReadProcess(int procfd, const char* pszPid) {
        const XOwnedFd pidfd(openat(procfd, pszPid, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!pidfd.IsOpen())
            return;
        Add(pidfd.Get(), "exe");
        AddMapped(pidfd.Get());
        XOwnedFd fdfd(openat(pidfd.Get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* pFds = fdfd.IsOpen() ? fdopendir(fdfd.Get()) : nullptr;
        if (!pFds)
            return;
        fdfd.Release(); // the listing's now
        while (struct dirent* pEntry = readdir(pFds))
            if (pEntry->d_name[0] != '.')
                Add(dirfd(pFds), pEntry->d_name);
        closedir(pFds);
    }

    void Read() {
        m_ids.clear();
        DIR* pProc = opendir("/proc");
        if (!pProc)
            return;
        const std::string strSelf = std::to_string(getpid());
        while (struct dirent* pEntry = readdir(pProc)) {
            const char* pszName = pEntry->d_name;
            if (pszName[0] < '1' || pszName[0] > '9' || strSelf == pszName)
                continue;
            ReadProcess(dirfd(pProc), pszName);
        }
        closedir(pProc);
    }

    std::set<FileId> m_ids;
    std::chrono::steady_clock::time_point m_readAt;
    bool m_bRead = false;
    bool m_bProgramStarted = false;
};

HeldFiles g_heldFiles;

} // namespace

void XNoteProgramStarted() {
    g_heldFiles.NoteProgramStarted();
}

bool XAnyProgramStarted() {
    return g_heldFiles.AnyProgramStarted();
}

bool XIsHeldByProgram(const struct stat& st) {
    return g_heldFiles.Contains(st);
}
