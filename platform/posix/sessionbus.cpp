#include "platform/posix/sessionbus.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
// The runtime folder of the bus and its services when the user has none: without it they put
// their sockets and files into the user's cache folder, and leave the folders there.
std::string g_strRuntimeDir;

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
        if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) <= 0)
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

// A process of the bus's group still runs (zombies have ended).
bool GroupRuns() {
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return false;
    bool bRuns = false;
    while (dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string strStat;
        std::getline(stat, strStat);
        const std::size_t nEnd = strStat.rfind(')');
        if (nEnd == std::string::npos)
            continue;
        char cState = 0;
        int nParent = 0, nGroup = 0;
        if (std::sscanf(strStat.c_str() + nEnd + 1, " %c %d %d", &cState, &nParent, &nGroup) == 3 &&
            nGroup == g_busPid && cState != 'Z' && cState != 'X') {
            bRuns = true;
            break;
        }
    }
    closedir(pDir);
    return bRuns;
}

int RemoveEntry(const char* pszPath, const struct stat*, int nType, FTW*) {
    return nType == FTW_DP ? rmdir(pszPath) : unlink(pszPath);
}

std::string MakeRuntimeDir() {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strTemplate = pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp";
    strTemplate += "/velmora-bus-XXXXXX";
    return mkdtemp(&strTemplate[0]) != nullptr ? strTemplate : std::string();
}

void RemoveRuntimeDir() {
    if (!g_strRuntimeDir.empty())
        nftw(g_strRuntimeDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    g_strRuntimeDir.clear();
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
    const std::string strRuntimeDir =
        pszRuntime != nullptr && *pszRuntime != '\0' ? std::string() : MakeRuntimeDir();
    // The bus's environment, made before the fork: the child only calls what is safe there.
    // Only the bus gets the runtime folder: the launcher's own drive table reads the variable.
    std::vector<std::string> env;
    for (char** pp = environ; *pp != nullptr; ++pp)
        if (strRuntimeDir.empty() || std::strncmp(*pp, "XDG_RUNTIME_DIR=", 16) != 0)
            env.push_back(*pp);
    if (!strRuntimeDir.empty())
        env.push_back("XDG_RUNTIME_DIR=" + strRuntimeDir);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // An address in the abstract namespace: nothing on disk to remove.
    char* const argv[] = {const_cast<char*>("dbus-daemon"),
                          const_cast<char*>("--session"),
                          const_cast<char*>("--nofork"),
                          const_cast<char*>("--nopidfile"),
                          const_cast<char*>("--address=unix:tmpdir=/tmp"),
                          const_cast<char*>("--print-address=3"),
                          nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (!strRuntimeDir.empty())
            rmdir(strRuntimeDir.c_str());
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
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
    close(fds[1]);
    g_strRuntimeDir = strRuntimeDir;
    if (pid < 0) {
        close(fds[0]);
        RemoveRuntimeDir();
        return false;
    }
    setpgid(pid, pid);
    std::string strAddress;
    const bool bRead = ReadAddress(fds[0], strAddress);
    close(fds[0]);
    if (!bRead) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        RemoveRuntimeDir();
        return false;
    }
    g_busPid = pid;
    g_strAddress = strAddress;
    setenv(kVariable, strAddress.c_str(), 1);
    return true;
}

const std::string& XOwnSessionBusAddress() {
    return g_strAddress;
}

bool XIsOwnSessionBusEntry(const char* pszEntry) {
    const std::size_t nName = sizeof kVariable - 1;
    return !g_strAddress.empty() && pszEntry != nullptr &&
           std::strncmp(pszEntry, kVariable, nName) == 0 && pszEntry[nName] == '=' &&
           g_strAddress == pszEntry + nName + 1;
}

void XEndOwnSessionBus() {
    if (g_busPid == 0)
        return;
    // The bus first: its services see it go and end by themselves, tidying up after them (the
    // accessibility bus takes its address off the display).
    kill(g_busPid, SIGTERM);
    WaitUntil(BusEnded, std::chrono::milliseconds(500));
    WaitUntil([] { return !GroupRuns(); }, std::chrono::milliseconds(1000));
    kill(-g_busPid, SIGKILL);
    while (waitpid(g_busPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_busPid = 0;
    RemoveRuntimeDir();
}
