// What only the Windows tests need beyond tests/support/testsupport.h: access lists, and the
// hooks that make hand-made bytes the own module's resources.
#pragma once

#include "hooks.h"
#include "testsupport.h"

#include <string>
#include <vector>

namespace testsupport {

// The sample installer that the test program carries as its resource "SAMPLE" 200
// (linkcommands_win32_test.rc), written out as DIR\setup.exe; false when the program has none.
bool PlaceSampleInstaller(const std::string& strDir);

// Replaces the access list of a file or folder by the one given in SDDL form
// ("D:P(A;OICI;FA;;;WD)": everyone may do everything), as another user might have set it.
bool SetAccessList(const std::string& strPath, const char* pszSddl);

// A top-level window of this thread, shown and made the active one, as the launcher's dialog is
// when the user clicks in it; destroyed with the object. Without a display there is none and
// hwnd() is null, as GetActiveWindow then is.
class ActiveWindow {
  public:
    ActiveWindow();
    ~ActiveWindow();
    ActiveWindow(const ActiveWindow&) = delete;
    ActiveWindow& operator=(const ActiveWindow&) = delete;
    HWND hwnd() const { return m_hWnd; }

  private:
    HWND m_hWnd;
};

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

// What the shell was asked to start.
struct ShellRequest {
    ULONG fMask;
    HWND hwnd;
    std::string strVerb, strFile, strParameters, strDirectory;
    int nShow;
};

// The way of a program that needs elevation, while the object lives: the runtime's spawn fails
// as CreateProcess does for such a program when the launcher has the user's own token
// (dwSpawnError, with the errno the runtime gives it), and the shell notes what it is asked, then
// fails with dwShellError, or with 0 starts the program as the shell does ("FILE" PARAMETERS in
// the folder given) and hands over its process handle.
class ElevatingShell {
  public:
    ElevatingShell();
    ~ElevatingShell();
    ElevatingShell(const ElevatingShell&) = delete;
    ElevatingShell& operator=(const ElevatingShell&) = delete;

    DWORD dwSpawnError = ERROR_ELEVATION_REQUIRED;
    DWORD dwShellError = 0;
    std::vector<ShellRequest> requests;
    // A copy of the handle of the program last started; the object closes it.
    HANDLE hStarted = nullptr;
};

} // namespace testsupport
