/* Preloaded into a launcher or a test (LD_PRELOAD) to stand for a machine without WebKitGTK:
 * every load of a library whose file name starts with VELMORA_NOENGINE_PREFIX (default
 * "libwebkit2gtk") fails as a missing library does; every other load goes ahead. Tests only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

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

void* dlopen(const char* pszFile, int nMode) {
    static void* (*pfnReal)(const char*, int);
    if (IsBlocked(pszFile))
        return NULL;
    if (pfnReal == NULL)
        pfnReal = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return pfnReal(pszFile, nMode);
}
