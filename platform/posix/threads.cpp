/*
 * Wraps a POSIX thread in a heap handle that also carries the function and its context to the new
 * thread. Starting creates the handle; joining waits and then frees it, so the handle must not be
 * used afterwards.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <new>

struct XThread {
    pthread_t thread;
    void (*pfnRun)(void*);
    void* pContext;
};

namespace {

void* RunThread(void* p) {
    XThread* pThread = static_cast<XThread*>(p);
    pThread->pfnRun(pThread->pContext);
    return nullptr;
}

} // namespace

XThread* XStartThread(void (*pfnRun)(void*), void* pContext) {
    XThread* pThread = new (std::nothrow) XThread{pthread_t(), pfnRun, pContext};
    if (!pThread)
        return nullptr;
    // The new thread may run before this call returns, so pfnRun and pContext are already set.
    if (pthread_create(&pThread->thread, nullptr, RunThread, pThread) != 0) {
        delete pThread;
        return nullptr;
    }
    return pThread;
}

void XJoinThread(XThread* pThread) {
    if (!pThread)
        return;
    // A thread started by XStartThread and joined once, never by itself: the join cannot fail.
    pthread_join(pThread->thread, nullptr);
    delete pThread;
}

int XCountUsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}
