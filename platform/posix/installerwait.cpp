#include "platform/posix/installerwait.h"
#include "platform/crt.h"
#include "platform/posix/guard.h"
#include "platform/posix/procstat.h"
#include "platform/posix/signals.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The installers started without waiting, each the leader of a process group of its own, until
// nothing of that group is left: the cleanup waits for them.
class StartedPrograms {
  public:
    void Add(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pids.insert(pid);
    }
    void Remove(pid_t pid) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pids.erase(pid);
        }
        m_ended.notify_all();
    }
    bool AnyRunning() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_pids.empty();
    }
    bool Contains(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pids.count(pid) != 0;
    }
    // Until none runs, or a termination signal arrives: the files of the installers that still
    // run are then left to the guard, which removes them once they have ended.
    void WaitForAll() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_pids.empty()) {
            if (XTerminationSignalArrived()) {
                XLeaveFoldersToGuard();
                return;
            }
            m_ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::set<pid_t> m_pids;
};

StartedPrograms g_started;

// The programs an installer leaves behind become the launcher's children instead of init's. A
// refusal (a kernel without the call) leaves them to init: the launcher then waits for the
// installer's group alone, as it can, and runs on.
void BecomeSubreaper() {
    static bool bDone = false;
    if (!bDone)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    bDone = true;
}

// Until no process of the group is left among the launcher's children: while a parent in it
// runs, its children are its own; when it ends, they become the launcher's. Looked at again and
// again rather than waited on: a child that leaves the group (a service calling setsid) changes
// no state that would end a blocking wait.
void WaitForGroup(pid_t nGroup) {
    for (;;) {
        int nStatus = 0;
        const pid_t pid = waitpid(-nGroup, &nStatus, WNOHANG);
        if (pid < 0 && errno != EINTR)
            return; // ECHILD: none left
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A child that the launcher did not start and that ended outside the launcher's own process
// group and outside every installer's group still waited for: a service an installer left
// behind, adopted and ended since. The launcher's own children (the web engine's, which the
// toolkit's main loop reaps) stay in its group.
bool IsAdoptedZombie(pid_t pid) {
    XProcessStat stat;
    return XReadProcessStat(std::to_string(pid).c_str(), stat) && stat.cState == 'Z' &&
           stat.nParent == getpid() && stat.nGroup != getpgrp() && !g_started.Contains(stat.nGroup);
}

// Every few seconds, the adopted children that have ended, so that no zombie stays.
void ReapAdoptedChildren() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        DIR* pTasks = opendir("/proc/self/task");
        if (!pTasks)
            continue;
        std::vector<pid_t> children;
        while (struct dirent* pTask = readdir(pTasks)) {
            if (pTask->d_name[0] == '.')
                continue;
            const std::string strPath =
                std::string("/proc/self/task/") + pTask->d_name + "/children";
            if (std::FILE* pFile = std::fopen(strPath.c_str(), "re")) {
                int n = 0;
                while (std::fscanf(pFile, "%d", &n) == 1)
                    children.push_back(static_cast<pid_t>(n));
                std::fclose(pFile);
            }
        }
        closedir(pTasks);
        // A zombie that another wait took meanwhile is simply not there any more.
        for (pid_t pid : children)
            if (IsAdoptedZombie(pid))
                waitpid(pid, nullptr, WNOHANG);
    }
}

void StartReapingAdoptedChildren() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(ReapAdoptedChildren).detach(); });
}

} // namespace

bool XAnyInstallerRunning() {
    return g_started.AnyRunning();
}

void XAdoptWhatInstallersLeave() {
    BecomeSubreaper();
    StartReapingAdoptedChildren();
}

void XWaitForInstallerInBackground(pid_t pid) {
    g_started.Add(pid);
    std::thread([pid] {
        WaitForGroup(pid);
        g_started.Remove(pid);
    }).detach();
}

void XWaitForStartedPrograms() {
    g_started.WaitForAll();
}
