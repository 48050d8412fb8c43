#include "platform/threads.h"
#include "platform/win32/ownedhandle.h"

#include <windows.h>

#include <new>

struct XThread {
    XOwnedHandle hThread;
    void (*pfnRun)(void*);
    void* pContext;
};

namespace {

DWORD WINAPI RunThread(LPVOID p) {
    XThread* pThread = static_cast<XThread*>(p);
    pThread->pfnRun(pThread->pContext);
    return 0;
}

} // namespace

XThread* XStartThread(void (*pfnRun)(void*), void* pContext) {
    XThread* pThread = new (std::nothrow) XThread{XOwnedHandle(), pfnRun, pContext};
    if (!pThread)
        return nullptr;
    pThread->hThread.Reset(CreateThread(nullptr, 0, RunThread, pThread, 0, nullptr));
    if (!pThread->hThread.IsOpen()) {
        delete pThread;
        return nullptr;
    }
    return pThread;
}

void XJoinThread(XThread* pThread) {
    if (!pThread)
        return;
    // The handle is the thread's own, open until here: the wait fails only for a handle that is
    // not one, and then there is no thread left that could still use the object.
    WaitForSingleObject(pThread->hThread.Get(), INFINITE);
    delete pThread;
}

int XCountUsableProcessors() {
    DWORD_PTR nProcess = 0, nSystem = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &nProcess, &nSystem))
        return 1;
    int n = 0;
    for (; nProcess; nProcess &= nProcess - 1)
        ++n;
    return n > 0 ? n : 1;
}
