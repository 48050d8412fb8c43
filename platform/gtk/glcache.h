// The GL library's shader cache. The web engine opens a GL display when its context is made,
// and the GL library then writes a cache index below the user's home, which the launcher must
// leave as it found it. The launcher turns the cache off for itself alone: the programs it
// starts get the environment it was started with.
#pragma once

// The first call of the program, while it has one thread: the environment is changed here.
void XKeepGlCacheOut();
// The name of the variable that XKeepGlCacheOut added, which started programs must not see;
// null when it added none (the user's own setting stays).
const char* XLauncherOnlyVariable();
