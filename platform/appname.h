// What the back ends' starts of the application share.
#pragma once

#include "platform/app.h"

// Gives the application its name before InitInstance runs: the one it was made with, else its
// program file's name without the folder and the extension ("setup" when that cannot be read).
void XNameApplication(CWinApp& app);
