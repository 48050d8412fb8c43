#include "platform/gtk/glcache.h"
#include "platform/posix/processstart.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kGlCacheOff[] = "MESA_SHADER_CACHE_DISABLE";
bool g_bAddedGlCacheOff = false;

// The variable as the launcher added it, which the programs it starts do not get.
bool IsAddedGlCacheEntry(const char* pszEntry) {
    const std::size_t cchName = sizeof kGlCacheOff - 1;
    return g_bAddedGlCacheOff && std::strncmp(pszEntry, kGlCacheOff, cchName) == 0 &&
           pszEntry[cchName] == '=';
}

} // namespace

void XKeepGlCacheOut() {
    g_bAddedGlCacheOff = std::getenv(kGlCacheOff) == nullptr && setenv(kGlCacheOff, "true", 0) == 0;
    XKeepFromStartedPrograms(IsAddedGlCacheEntry);
}

const char* XLauncherOnlyVariable() {
    return g_bAddedGlCacheOff ? kGlCacheOff : nullptr;
}
