// Termination signals through a pipe, on POSIX.
#include "platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace {

// Held for the whole life of the process and never closed: a signal may arrive at any moment
// until the very end, and its handler must not write to a number that has been given to
// something else since.
int g_anPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_nFirstSignal = 0;

void OnSignal(int nSignal) {
    const int nSaved = errno;
    if (g_nFirstSignal == 0)
        g_nFirstSignal = nSignal;
    const char c = static_cast<char>(nSignal);
    if (write(g_anPipe[1], &c, 1) < 0) {
        // The pipe is full: signals are already waiting, one more changes nothing.
    }
    errno = nSaved;
}

} // namespace

bool XWatchTerminationSignals() {
    if (g_anPipe[0] >= 0)
        return true;
    if (pipe2(g_anPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Neither call can fail for these signals and a handler of the process's own.
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(nSignal, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    return true;
}

int XTerminationSignalFd() {
    return g_anPipe[0];
}

bool XTerminationSignalArrived() {
    if (g_anPipe[0] < 0)
        return false;
    struct pollfd p = {g_anPipe[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool XTakeTerminationSignals() {
    if (g_anPipe[0] < 0)
        return false;
    char buffer[64];
    bool bTaken = false;
    while (read(g_anPipe[0], buffer, sizeof buffer) > 0)
        bTaken = true;
    return bTaken;
}

namespace {

void RaiseFirstSignal() {
    const int nSignal = g_nFirstSignal;
    if (nSignal == 0)
        return;
    // exit() would flush the streams after its handlers; the signal ends it before that.
    // The process ends here: a failure of any of these could only let exit() finish instead.
    std::fflush(nullptr);
    std::signal(nSignal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(nSignal);
}

} // namespace

void XRaiseTerminationSignalAtExit() {
    static bool bRegistered = false;
    if (!bRegistered)
        bRegistered = std::atexit(RaiseFirstSignal) == 0;
}
