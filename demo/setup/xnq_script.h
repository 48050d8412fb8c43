// The installer script (main.xnq): what the product is and which files each mode installs.
// The format is described at the top of demo/tree/main.xnq and in demo/README.md.
#pragma once

#include <string>
#include <vector>

namespace vsetup {

struct XnqComponent {
    bool bPresent = false;
    std::string strTitle;
    std::string strTarget;
    std::vector<std::string> files; // relative paths with '/', in script order
};

struct XnqScript {
    std::string strProduct;
    std::string strVersion;
    std::string strVendor;
    XnqComponent server;
    XnqComponent client;
};

// Scripts are small; anything larger is not one.
extern const std::size_t kMaxScriptBytes;

// Reads the text of a script. False with "line N: reason" for anything it does not know; the
// script is then left as it was.
bool ParseXnqScript(const std::string& strText, XnqScript& script, std::string& strError);

// Reads the script file at strPath and parses it.
bool LoadXnqScript(const std::string& strPath, XnqScript& script, std::string& strError);

// A relative path that stays inside the script's folder: no leading '/', no empty, "." or
// ".." part, no backslash, no control character.
bool IsSafeRelativePath(const std::string& strPath);

} // namespace vsetup
