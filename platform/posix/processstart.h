// Starting programs (_spawnvpe, platform/crt.h): what the started program gets of the launcher.
#pragma once

// True for an environment entry ("NAME=value") that the launcher set for itself alone and that
// the programs it starts must not see (a setting of its own view, the address of a bus that
// ends with it while the installer goes on).
typedef bool (*XLauncherOnlyEntryTest)(const char* pszEntry);
// Adds a test that the environment of every program started without an environment of its own
// passes through; the same test twice counts once. Call it while the process has one thread or
// before any program is started.
void XKeepFromStartedPrograms(XLauncherOnlyEntryTest pfnTest);
