// What only the Windows tests need beyond tests/support/testsupport.h: access lists, and the
// hooks that make hand-made bytes the own module's resources.
#pragma once

#include "hooks.h"
#include "testsupport.h"

#include <string>

namespace testsupport {

// Replaces the access list of a file or folder by the one given in SDDL form
// ("D:P(A;OICI;FA;;;WD)": everyone may do everything), as another user might have set it.
bool SetAccessList(const std::string& strPath, const char* pszSddl);

// The activation context that Windows makes of a program file's manifest (RT_MANIFEST 1), for
// asking the system what it read there; handle() is null when the file has none Windows accepts.
class ManifestContext {
  public:
    explicit ManifestContext(const std::string& strProgram);
    ~ManifestContext();
    ManifestContext(const ManifestContext&) = delete;
    ManifestContext& operator=(const ManifestContext&) = delete;
    HANDLE handle() const { return m_hContext; }

  private:
    HANDLE m_hContext;
};

} // namespace testsupport
