#include "interruption.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace vpack {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so a fixed buffer and a flag that is set only once the path is whole.
char g_szRemoval[PATH_MAX];
volatile std::sig_atomic_t g_bRemovalSet = 0;

void RemoveAndDie(int nSignal) {
    // A signal handler can report nothing: a temporary that cannot be removed stays.
    if (g_bRemovalSet)
        (void)::unlink(g_szRemoval);
    // SA_RESETHAND restored the default: the raised signal ends the process once this returns
    // (raise fails only for an unknown signal, and this is the one delivered).
    (void)::raise(nSignal);
}

// Keeps the handler from seeing the path half written.
class SignalsBlocked {
  public:
    // sigemptyset, sigaddset and sigprocmask fail only for an unknown signal or "how", and these
    // are fixed.
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int nSignal : kSignals)
            sigaddset(&set, nSignal);
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }

  private:
    sigset_t m_previous;
};

} // namespace

void InstallInterruptionHandlers() {
    for (int nSignal : kSignals) {
        struct sigaction previous;
        if (sigaction(nSignal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveAndDie;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int nOther : kSignals)
            sigaddset(&action.sa_mask, nOther);
        // Where the handler cannot be set the signal keeps its default: the run still ends, only
        // without removing its temporary first.
        (void)sigaction(nSignal, &action, nullptr);
    }
}

void SetRemovalOnInterruption(const char* pszPath) {
    SignalsBlocked blocked;
    g_bRemovalSet = 0;
    if (std::strlen(pszPath) >= sizeof g_szRemoval)
        return;
    std::strcpy(g_szRemoval, pszPath);
    g_bRemovalSet = 1;
}

void ClearRemovalOnInterruption() {
    SignalsBlocked blocked;
    g_bRemovalSet = 0;
}

} // namespace vpack
