#include "platform/threads.h"

#include <windows.h>

#include <new>

struct XThread {
    HANDLE hThread;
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
    XThread* pThread = new (std::nothrow) XThread{nullptr, pfnRun, pContext};
    if (!pThread)
        return nullptr;
    pThread->hThread = CreateThread(nullptr, 0, RunThread, pThread, 0, nullptr);
    if (!pThread->hThread) {
        delete pThread;
        return nullptr;
    }
    return pThread;
}

void XJoinThread(XThread* pThread) {
    if (!pThread)
        return;
    WaitForSingleObject(pThread->hThread, INFINITE);
    CloseHandle(pThread->hThread);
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
