// Threads for work that runs beside the user-interface thread: the archive's decoding.
#pragma once

struct XThread;

// Runs pfnRun(pContext) on a thread of its own; null when no thread can be started (the caller
// then does the work itself).
XThread* XStartThread(void (*pfnRun)(void*), void* pContext);

// Waits until the thread has ended, then frees it.
void XJoinThread(XThread* pThread);

// The processors this process may run on (its affinity mask), at least 1.
int XCountUsableProcessors();
