// The menu page: written fragment by fragment into the browser view.
#pragma once

#include "browser/xwebbrowser.h"
#include "platform/cstring.h"

// res:// URL of a picture among the launcher's own resources; empty when the module path
// cannot be read.
CString BuildResUrl(int nId);
void WriteMenuPage(CXWebBrowser& browser);
