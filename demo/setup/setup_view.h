// What the sample installer's window shows, in the language it was started in. Built apart
// from the window itself, so that it can be checked without a display.
#pragma once

#include "setup_args.h"
#include "xnq_script.h"

#include <string>
#include <vector>

namespace vsetup {

// One file of the chosen component, as found in the working directory.
struct FileEntry {
    std::string strPath;
    bool bExists = false;
    unsigned long long nSize = 0;
};

struct ViewRow {
    std::string strLabel;
    std::string strValue;
};

struct ViewFile {
    std::string strPath;
    std::string strSize; // the size, or the word for "missing"
    bool bMissing = false;
};

struct SetupView {
    std::string strWindowTitle;
    std::string strHeading;    // product and version
    std::string strSubheading; // server or client installation, or the error's title
    std::vector<ViewRow> rows;
    std::string strFilesHeading;
    std::string strFileColumn;
    std::string strSizeColumn;
    std::vector<ViewFile> files;
    std::string strError; // non-empty: shown instead of the file list
    std::string strNote;
    std::string strClose;
};

// "96.0 KB", "512 bytes": sizes as the list shows them; pszBytes is the word for bytes.
std::string FormatSize(unsigned long long nBytes, const char* pszBytes);

// The component that the request installs.
const XnqComponent& ChosenComponent(const SetupRequest& request, const XnqScript& script);

// The window of a well-formed command line. pScript is null when the script could not be read;
// strScriptError then says why.
SetupView BuildRequestView(const SetupRequest& request, const std::string& strCwd,
                           const XnqScript* pScript, const std::string& strScriptError,
                           const std::vector<FileEntry>& files);

// The window of a command line that cannot be used: the reason and the usage.
SetupView BuildArgumentErrorView(const std::string& strError);

} // namespace vsetup
