// The tests' fixtures on Windows: the API of tests/support/testsupport.h, implemented in
// testsupport_win32.cpp, and the hooks that make hand-made bytes the own module's resources.
#pragma once

#include "../support/testsupport.h"
#include "hooks.h"

#include <string>

namespace testsupport {

// Windows only: replaces the access list of a file or folder by the one given in SDDL form
// ("D:P(A;OICI;FA;;;WD)": everyone may do everything), as another user might have set it.
bool SetAccessList(const std::string& strPath, const char* pszSddl);

} // namespace testsupport
