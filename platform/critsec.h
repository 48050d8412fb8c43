// Critical sections: a lock that the thread holding it may enter again (recursive).
#pragma once

#include "platform/types.h"

#ifndef _WIN32
struct CRITICAL_SECTION {
    // Room for the native lock, placed here by InitializeCriticalSection.
    alignas(16) unsigned char storage[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
#endif
