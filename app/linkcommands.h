// The menu's links are commands: the handler in the view's before-navigate slot reads the
// command name from the URL and acts on it.
#pragma once

#include "browser/xbrowsercallback.h"

int HandleLinkCommand(XBrowserCallback* pSlot);
bool ShellOpen(const char* pszPath);
int SpawnProgram(const char* pszProgram, const char* pszArgs, int nMode);
