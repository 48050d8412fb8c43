#include "platform/critsec.h"

#include <new>
#include <pthread.h>

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::storage),
              "the native lock must fit into CRITICAL_SECTION");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "the native lock must be aligned inside CRITICAL_SECTION");

pthread_mutex_t* NativeLock(LPCRITICAL_SECTION lpCriticalSection) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(lpCriticalSection->storage));
}

} // namespace

// The calls return nothing, as the Windows ones do. A recursive mutex of the process's own is
// made without resources the C library could run out of, and locked, unlocked and destroyed
// only by the code that holds it as the section's rules say: none of these calls fails here.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The thread that holds the section may enter it again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto* pLock = new (lpCriticalSection->storage) pthread_mutex_t;
    pthread_mutex_init(pLock, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_lock(NativeLock(lpCriticalSection));
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_unlock(NativeLock(lpCriticalSection));
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(NativeLock(lpCriticalSection));
}
