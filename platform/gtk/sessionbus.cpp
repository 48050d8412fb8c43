#include "platform/gtk/sessionbus.h"
#include "platform/gtk/busfolder.h"
#include "platform/posix/guard.h"
#include "platform/posix/ownedfd.h"
#include "platform/posix/processstart.h"
#include "platform/posix/procstat.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The bus daemon; also the process group of everything it starts, since its services do not
// leave the group it gives them.
pid_t g_busPid = 0;
std::string g_strAddress;
// Set when the bus runs without a runtime folder: the accessibility bridge is not asked for,
// since its bus would put its socket into the user's cache folder, which may be anyone's.
bool g_bAddedNoAtBridge = false;
const char kNoAtBridge[] = "NO_AT_BRIDGE";

const char kVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// Where GLib looks for the session bus before it starts one: the variable, then the user's bus
// socket in the runtime folder.
bool HasSessionBus() {
    const char* pszAddress = std::getenv(kVariable);
    if (pszAddress != nullptr && *pszAddress != '\0')
        return true;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntime == nullptr || *pszRuntime == '\0')
        return false;
    struct stat st;
    const std::string strSocket = std::string(pszRuntime) + "/bus";
    return stat(strSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Reads the address line the daemon prints, for up to five seconds.
bool ReadAddress(int fd, std::string& strAddress) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char c = 0;
    while (strAddress.size() < 4096) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                               tEnd - std::chrono::steady_clock::now())
                               .count();
        pollfd pfd = {fd, POLLIN, 0};
        const int nReady = nLeft > 0 ? poll(&pfd, 1, static_cast<int>(nLeft)) : 0;
        if (nReady < 0 && errno == EINTR)
            continue; // a termination signal: the launcher ends through its cleanup, bus and all
        if (nReady <= 0)
            return false;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return !strAddress.empty();
        strAddress += c;
    }
    return false;
}

// The bus has ended (it is not reaped: its number stays the group's while it is a zombie).
bool BusEnded() {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(g_busPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == g_busPid;
}

// A D-Bus address value: bytes outside the few that may stand as they are go as %XX.
std::string EscapeAddressValue(const std::string& strValue) {
    static const char kHex[] = "0123456789abcdef";
    std::string strOut;
    for (unsigned char c : strValue) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            std::strchr("-_/.\\*", c) != nullptr) {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

// Where the bus listens: a socket in its runtime folder, which goes with the folder; without a
// folder (or with one whose path is too long for a socket), a name in the abstract namespace,
// which leaves nothing on disk. Either way the bus admits this user alone.
std::string ChooseListenAddress(const std::string& strRuntimeDir) {
    const std::string strSocket = strRuntimeDir + "/bus";
    if (!strRuntimeDir.empty() && strSocket.size() < sizeof(sockaddr_un::sun_path))
        return "unix:path=" + EscapeAddressValue(strSocket);
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        std::memset(bytes, 0, sizeof bytes); // the process number alone then keeps it apart
    std::string strName = "/velmora-bus/" + std::to_string(getpid()) + "/";
    for (unsigned char b : bytes) {
        strName += "0123456789abcdef"[b >> 4];
        strName += "0123456789abcdef"[b & 15];
    }
    return "unix:abstract=" + strName;
}

template <typename Done> void WaitUntil(Done done, std::chrono::milliseconds limit) {
    const auto tEnd = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

bool XStartOwnSessionBus() {
    if (g_busPid != 0 || HasSessionBus())
        return false;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    const bool bNeedsFolder = pszRuntime == nullptr || *pszRuntime == '\0';
    const std::string strRuntimeDir = bNeedsFolder ? XMakeBusFolder() : std::string();
    // The bus's environment, made before the fork: the child only calls what is safe there.
    // Only the bus gets the runtime folder: the launcher's own drive table reads the variable.
    // Without a place for its folder, the bus's services get a runtime folder that cannot be
    // made (nothing can be below /dev/null, not even for root), so that they make nothing at all
    // instead of falling back to the cache folder, which here is not safe either.
    const std::string strServicesDir = !bNeedsFolder ? std::string()
                                       : strRuntimeDir.empty()
                                           ? std::string("/dev/null/velmora-bus")
                                           : strRuntimeDir;
    std::vector<std::string> env;
    for (char** pp = environ; *pp != nullptr; ++pp)
        if (strServicesDir.empty() || std::strncmp(*pp, "XDG_RUNTIME_DIR=", 16) != 0)
            env.push_back(*pp);
    if (!strServicesDir.empty())
        env.push_back("XDG_RUNTIME_DIR=" + strServicesDir);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string strListen = "--address=" + ChooseListenAddress(strRuntimeDir);
    char* const argv[] = {const_cast<char*>("dbus-daemon"),
                          const_cast<char*>("--session"),
                          const_cast<char*>("--nofork"),
                          const_cast<char*>("--nopidfile"),
                          &strListen[0],
                          const_cast<char*>("--print-address=3"),
                          nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        XRemoveBusFolder();
        return false;
    }
    const XOwnedFd readEnd(fds[0]);
    XOwnedFd writeEnd(fds[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's set-up before the exec has nobody to report to: a call that fails leaves
        // a bus that runs all the same (in the launcher's group, with its signals, its output),
        // and one that cannot run at all prints no address, which the launcher sees.
        setpgid(0, 0);
        // Ends with the launcher however it ends, even killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int nSignal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
            signal(nSignal, SIG_DFL);
        // The bus and its services are the launcher's own: their sockets and folders are this
        // user's alone and usable by them, whatever umask the launcher was started with.
        umask(077);
        const int fdNull = open("/dev/null", O_RDWR);
        if (fdNull >= 0) {
            dup2(fdNull, 0);
            dup2(fdNull, 1);
            dup2(fdNull, 2);
        }
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fds[1], 3);
        execvpe(argv[0], argv, envp.data());
        _exit(127);
    }
    writeEnd.Reset(); // the daemon's alone: its end shows when it has gone
    if (pid < 0) {
        XRemoveBusFolder();
        return false;
    }
    // As the child does, so that the group is there whichever of the two runs first; the one
    // that comes second may find it made (or the child already run off with exec), which is
    // no failure.
    setpgid(pid, pid);
    XGuardProcessGroup(pid);
    std::string strAddress;
    const bool bRead = ReadAddress(readEnd.Get(), strAddress);
    if (!bRead) {
        // Ends a daemon that printed nothing, whatever it is doing; one already gone is no error.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        XRemoveBusFolder();
        return false;
    }
    g_busPid = pid;
    g_strAddress = strAddress;
    // Fails only without memory for the environment, where GLib then finds no bus and starts
    // none (the launcher runs without accessibility); the bus is still ended with the launcher.
    setenv(kVariable, strAddress.c_str(), 1);
    if (bNeedsFolder && strRuntimeDir.empty() && std::getenv(kNoAtBridge) == nullptr)
        g_bAddedNoAtBridge = setenv(kNoAtBridge, "1", 0) == 0;
    XKeepFromStartedPrograms(XIsOwnSessionBusEntry);
    return true;
}

const std::string& XOwnSessionBusAddress() {
    return g_strAddress;
}

bool XIsOwnSessionBusEntry(const char* pszEntry) {
    if (pszEntry == nullptr)
        return false;
    const std::size_t nName = sizeof kVariable - 1;
    const std::size_t nNoAtBridge = sizeof kNoAtBridge - 1;
    return (!g_strAddress.empty() && std::strncmp(pszEntry, kVariable, nName) == 0 &&
            pszEntry[nName] == '=' && g_strAddress == pszEntry + nName + 1) ||
           (g_bAddedNoAtBridge && std::strncmp(pszEntry, kNoAtBridge, nNoAtBridge) == 0 &&
            pszEntry[nNoAtBridge] == '=');
}

void XEndOwnSessionBus() {
    if (g_busPid == 0)
        return;
    // The bus first: its services see it go and end by themselves, tidying up after them (the
    // accessibility bus takes its address off the display). A kill of what has ended already
    // fails, and needs nothing.
    kill(g_busPid, SIGTERM);
    WaitUntil(BusEnded, std::chrono::milliseconds(500));
    WaitUntil([] { return !XGroupRuns(g_busPid); }, std::chrono::milliseconds(1000));
    kill(-g_busPid, SIGKILL);
    while (waitpid(g_busPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_busPid = 0;
    XRemoveBusFolder();
}
