// The sample installer's window: the only file of it that speaks GTK.
#pragma once

#include "setup_view.h"

namespace vsetup {

// Opens the display; false when there is none.
bool InitWindowing(int& argc, char**& argv);

// Shows the view in a small window of its own and returns when the user has closed it.
void RunSetupWindow(const SetupView& view);

} // namespace vsetup
