/* Preloaded into a launcher or a test (LD_PRELOAD) to stand for a machine without WebKitGTK:
 * every load of a library whose file name starts with VELMORA_NOENGINE_PREFIX (default
 * "libwebkit2gtk") fails as a missing library does; every other load goes ahead. With
 * VELMORA_NOENGINE_HIDE, a comma-separated list of names, it stands for an older engine instead:
 * the look-up of each of those calls finds nothing. Tests only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* What the launcher starts (its bus, the accessibility services, the engine's own processes, the
 * installers) runs as on the machine the tests stand for, with nothing preloaded: a sanitizer
 * runtime that came first in the list would otherwise reach programs that were never built for
 * it. */
__attribute__((constructor)) static void LeaveStartedProgramsAlone(void) {
    unsetenv("LD_PRELOAD");
}

static int IsBlocked(const char* pszFile) {
    const char* pszPrefix = getenv("VELMORA_NOENGINE_PREFIX");
    const char* pszName;
    if (pszFile == NULL)
        return 0;
    if (pszPrefix == NULL || pszPrefix[0] == '\0')
        pszPrefix = "libwebkit2gtk";
    pszName = strrchr(pszFile, '/');
    pszName = pszName != NULL ? pszName + 1 : pszFile;
    return strncmp(pszName, pszPrefix, strlen(pszPrefix)) == 0;
}

static int IsHidden(const char* pszName) {
    const char* pszList = getenv("VELMORA_NOENGINE_HIDE");
    const size_t nName = pszName != NULL ? strlen(pszName) : 0;
    while (pszList != NULL && *pszList != '\0' && nName > 0) {
        const char* pszEnd = strchr(pszList, ',');
        const size_t n = pszEnd != NULL ? (size_t)(pszEnd - pszList) : strlen(pszList);
        if (n == nName && strncmp(pszList, pszName, n) == 0)
            return 1;
        pszList = pszEnd != NULL ? pszEnd + 1 : NULL;
    }
    return 0;
}

void* dlsym(void* pHandle, const char* pszName) {
    static void* (*pfnReal)(void*, const char*);
    if (IsHidden(pszName))
        return NULL;
    if (pfnReal == NULL)
        pfnReal = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (pfnReal == NULL)
        pfnReal = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    /* A handle of RTLD_NEXT would mean the next after this library: the caller's is unknown
     * here, and nothing the tests run asks for it. */
    return pfnReal(pHandle, pszName);
}

void* dlopen(const char* pszFile, int nMode) {
    static void* (*pfnReal)(const char*, int);
    if (IsBlocked(pszFile))
        return NULL;
    if (pfnReal == NULL)
        pfnReal = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return pfnReal(pszFile, nMode);
}
