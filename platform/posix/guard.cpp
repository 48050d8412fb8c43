// The guard process, and the launcher's side of the socket to it.
#include "platform/posix/guard.h"
#include "platform/posix/foldertree.h"
#include "platform/posix/ownedfd.h"
#include "platform/posix/procstat.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum Kind { kFolder = 1, kForget, kProcessGroup, kDismiss };

// One message on the socket; a folder comes with two descriptors, its parent's and its own.
struct Message {
    int nKind = 0;
    int bWaitForLock = 0;
    pid_t nGroup = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    char szLeaf[NAME_MAX + 1] = {};
};

XOwnedFd g_socket; // the launcher's end
pid_t g_guardPid = 0;
bool g_bLeftToGuard = false;

// False when the guard could not be told (it is gone): the launcher then cleans up after itself
// as it would without a guard, and a message the guard misses costs only its work after a
// crash.
bool Send(const Message& message, const int* pFds, int nFds) {
    if (!g_socket.IsOpen())
        return false;
    iovec iov = {const_cast<Message*>(&message), sizeof message};
    msghdr header = {};
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (nFds > 0) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(nFds * sizeof(int));
        cmsghdr* pHeader = CMSG_FIRSTHDR(&header);
        pHeader->cmsg_level = SOL_SOCKET;
        pHeader->cmsg_type = SCM_RIGHTS;
        pHeader->cmsg_len = CMSG_LEN(nFds * sizeof(int));
        std::memcpy(CMSG_DATA(pHeader), pFds, nFds * sizeof(int));
    }
    ssize_t n;
    do
        n = sendmsg(g_socket.Get(), &header, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof message);
}

// ---- The guard's side ----

struct GuardedFolder {
    XOwnedFd parentFd;
    XOwnedFd fd;
    std::string strLeaf;
    bool bWaitForLock = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Reads one message and the descriptors that came with it; 0 at the end of the socket (the
// launcher is gone), -1 on a failure.
ssize_t Receive(int nSocket, Message& message, std::vector<XOwnedFd>& fds) {
    iovec iov = {&message, sizeof message};
    msghdr header = {};
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(nSocket, &header, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    fds.clear();
    for (cmsghdr* p = CMSG_FIRSTHDR(&header); p; p = CMSG_NXTHDR(&header, p))
        if (p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_RIGHTS) {
            const std::size_t nCount = (p->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < nCount; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(p) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
    return n;
}

void WaitWhileGroupRuns(pid_t nGroup, std::chrono::milliseconds limit) {
    const auto tEnd = std::chrono::steady_clock::now() + limit;
    while (XGroupRuns(nGroup) && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The group's leader (the launcher's bus) got a termination signal when the launcher went; what
// it started sees it go and ends too. Whatever is still there after a while is ended, so that
// nothing writes into its folder while the folder is removed.
void EndProcessGroup(pid_t nGroup) {
    if (nGroup <= 0)
        return;
    WaitWhileGroupRuns(nGroup, std::chrono::milliseconds(2000));
    if (XGroupRuns(nGroup))
        kill(-nGroup, SIGKILL); // fails only for a group that has ended meanwhile
    WaitWhileGroupRuns(nGroup, std::chrono::milliseconds(1000));
}

// What cannot be removed stays: the guard is the last to look after the folder and has nobody
// to tell.
void RemoveFolder(GuardedFolder& folder) {
    if (folder.bWaitForLock) {
        // Every program holding the folder's lock (the installers, their children) has ended.
        // A lock refused otherwise than by a signal (no memory for it) waits no longer.
        while (flock(folder.fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    XRemoveFolderTree(folder.parentFd.Get(), folder.strLeaf, folder.fd.Get());
    folder.fd.Reset();
    folder.parentFd.Reset();
}

// Closing a number that is not open (one the listing named, closed since) does no harm; the
// standard three go to /dev/null so that nothing the guard writes reaches the launcher's
// terminal, and stay closed if even that cannot be opened.
void CloseAllBut(int nKeep) {
    std::vector<int> fds;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (const dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9')
                continue;
            const int fd = std::atoi(pEntry->d_name);
            if (fd != nKeep && fd != dirfd(pDir))
                fds.push_back(fd);
        }
        closedir(pDir);
    } else {
        for (int fd = 0; fd < 1024; ++fd)
            if (fd != nKeep)
                fds.push_back(fd);
    }
    for (int fd : fds)
        close(fd);
    const int nNull = open("/dev/null", O_RDWR);
    if (nNull >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (fd != nNull)
                dup2(nNull, fd);
        if (nNull > 2)
            close(nNull);
    }
}

// Keeps nothing of the launcher's: no descriptor but the socket, no working folder, no
// terminal or session, and no termination signal meant for the launcher's group.
void Detach(int nSocket) {
    // Fails only for a group leader, which a child just forked is not.
    setsid();
    if (chdir("/") != 0) {
        // The root is always there; nothing is opened by a relative path anyway.
    }
    // None of these calls can fail for these signals and an empty set.
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2})
        signal(nSignal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseAllBut(nSocket);
}

[[noreturn]] void RunGuard(int nSocket) {
    Detach(nSocket);
    std::vector<GuardedFolder> folders;
    pid_t nProcessGroup = 0;
    Message message;
    std::vector<XOwnedFd> fds; // what a message brought and no folder took is closed
    for (;;) {
        const ssize_t n = Receive(nSocket, message, fds);
        if (n <= 0)
            break;
        if (n != static_cast<ssize_t>(sizeof message)) {
            fds.clear();
            continue;
        }
        switch (message.nKind) {
        case kFolder:
            if (fds.size() == 2) {
                GuardedFolder folder;
                folder.parentFd = std::move(fds[0]);
                folder.fd = std::move(fds[1]);
                folder.strLeaf.assign(message.szLeaf, strnlen(message.szLeaf, NAME_MAX));
                folder.bWaitForLock = message.bWaitForLock != 0;
                folder.dev = message.dev;
                folder.ino = message.ino;
                folders.push_back(std::move(folder));
            }
            break;
        case kForget:
            for (auto it = folders.begin(); it != folders.end();)
                if (it->dev == message.dev && it->ino == message.ino)
                    it = folders.erase(it);
                else
                    ++it;
            break;
        case kProcessGroup:
            nProcessGroup = message.nGroup;
            break;
        case kDismiss:
            _exit(0);
        }
        fds.clear();
    }
    // The launcher is gone without having cleaned up: the bus's folder first, since nothing
    // holds it once the bus has ended, then the folders whose programs may still run.
    EndProcessGroup(nProcessGroup);
    for (GuardedFolder& folder : folders)
        if (!folder.bWaitForLock)
            RemoveFolder(folder);
    for (GuardedFolder& folder : folders)
        if (folder.bWaitForLock)
            RemoveFolder(folder);
    _exit(0);
}

} // namespace

bool XStartGuard() {
    if (g_socket.IsOpen())
        return true;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    XOwnedFd launcherEnd(fds[0]);
    XOwnedFd guardEnd(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        launcherEnd.Reset();
        RunGuard(guardEnd.Release()); // it never returns: the guard ends with _exit
    }
    guardEnd.Reset();
    if (pid < 0)
        return false;
    g_socket = std::move(launcherEnd);
    g_guardPid = pid;
    return true;
}

void XGuardFolder(int nParentFd, int nFolderFd, const std::string& strLeaf, bool bWaitForLock) {
    if (!g_socket.IsOpen() || strLeaf.empty() || strLeaf.size() > NAME_MAX)
        return;
    // A handle of the guard's own, not the launcher's: a lock the launcher holds is on its
    // handle, which the guard must not keep alive, and the guard's waits for it.
    const XOwnedFd ownFd(openat(nFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!ownFd.IsOpen() || fstat(ownFd.Get(), &st) != 0)
        return;
    Message message;
    message.nKind = kFolder;
    message.bWaitForLock = bWaitForLock ? 1 : 0;
    message.dev = st.st_dev;
    message.ino = st.st_ino;
    std::memcpy(message.szLeaf, strLeaf.c_str(), strLeaf.size());
    const int anFds[2] = {nParentFd, ownFd.Get()};
    Send(message, anFds, 2);
}

void XUnguardFolder(int nFolderFd) {
    struct stat st;
    if (!g_socket.IsOpen() || fstat(nFolderFd, &st) != 0)
        return;
    Message message;
    message.nKind = kForget;
    message.dev = st.st_dev;
    message.ino = st.st_ino;
    Send(message, nullptr, 0);
}

void XGuardProcessGroup(pid_t nGroup) {
    Message message;
    message.nKind = kProcessGroup;
    message.nGroup = nGroup;
    Send(message, nullptr, 0);
}

void XDismissGuard() {
    if (!g_socket.IsOpen())
        return;
    if (g_bLeftToGuard) {
        // Its work begins once the launcher has gone; closing the socket here changes nothing.
        g_socket.Reset();
        return;
    }
    Message message;
    message.nKind = kDismiss;
    Send(message, nullptr, 0); // a guard already gone needs no word
    g_socket.Reset();
    // It ends at once: reaped here, so that no zombie of it stays while the launcher ends.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < tEnd) {
        const pid_t n = waitpid(g_guardPid, nullptr, WNOHANG);
        if (n != 0 && !(n < 0 && errno == EINTR))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_guardPid = 0;
}

void XLeaveFoldersToGuard() {
    if (g_socket.IsOpen())
        g_bLeftToGuard = true;
}

bool XFoldersLeftToGuard() {
    return g_bLeftToGuard;
}
