/*
 * Wraps free and realloc, through the linker's symbol wrapping, to log freed blocks and to make
 * realloc move or fail on demand. Scoped objects switch this shared state on when built and back
 * when destroyed, so two of a kind must not overlap, and nothing here locks. Without
 * VELMORA_ALLOC_SPY the wrappers are left out and Available() returns false.
 */
#include "allocspy.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

enum class ReallocMode { Normal, Move, Fail };

// Plain storage: the wrappers run inside free() and must not allocate themselves.
const int kMaxFreed = 1024;
const void* g_apFreed[kMaxFreed];
int g_nFreed = 0;
bool g_bRecording = false;
ReallocMode g_eReallocMode = ReallocMode::Normal;

} // namespace

#ifdef VELMORA_ALLOC_SPY

extern "C" {

void __real_free(void* p);
void* __real_realloc(void* p, size_t n);

void __wrap_free(void* p) {
    if (g_bRecording && p && g_nFreed < kMaxFreed)
        g_apFreed[g_nFreed++] = p;
    __real_free(p);
}

void* __wrap_realloc(void* p, size_t n) {
    if (g_eReallocMode == ReallocMode::Fail)
        return nullptr;
    if (g_eReallocMode == ReallocMode::Normal)
        return __real_realloc(p, n);
    // Taken while the old block is still live, so the two addresses must differ.
    void* pNew = std::malloc(n);
    if (!pNew)
        return nullptr;
    void* pOld = __real_realloc(p, n); // keeps the contents, whatever the old size was
    if (!pOld) {
        __real_free(pNew);
        return nullptr;
    }
    std::memcpy(pNew, pOld, n);
    // Overwrites the old copy before it is freed, so that a pointer kept across the call is
    // likelier to show wrong data.
    std::memset(pOld, 'X', n);
    __real_free(pOld);
    return pNew;
}

} // extern "C"

#endif

namespace allocspy {

bool Available() {
#ifdef VELMORA_ALLOC_SPY
    return true;
#else
    return false;
#endif
}

FreeLog::FreeLog() {
    g_nFreed = 0;
    g_bRecording = true;
}

FreeLog::~FreeLog() {
    g_bRecording = false;
}

std::vector<const void*> FreeLog::Blocks() const {
    return std::vector<const void*>(g_apFreed, g_apFreed + g_nFreed);
}

MovingRealloc::MovingRealloc() {
    g_eReallocMode = ReallocMode::Move;
}

MovingRealloc::~MovingRealloc() {
    g_eReallocMode = ReallocMode::Normal;
}

FailingRealloc::FailingRealloc() {
    g_eReallocMode = ReallocMode::Fail;
}

FailingRealloc::~FailingRealloc() {
    g_eReallocMode = ReallocMode::Normal;
}

} // namespace allocspy
