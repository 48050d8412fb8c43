// Writes a ready launcher: the stub, then its resources appended as a resource table.
#pragma once

#include "failure.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vpack {

struct LauncherParts {
    std::filesystem::path stub;
    std::vector<unsigned char> archive; // the archive resource, already checked
    std::string strLanguage;            // raw bytes, stored without a terminator
    std::filesystem::path image;        // the JPEG background
    std::filesystem::path icon;         // the .ico window icon
};

// Appends "FILES" 131 (archive), "FILES" 132 (language), "IMG" 129 and "ICON" 128 to a copy of
// the stub and writes it executable (0755) to out, whole or not at all.
bool WriteLauncher(const LauncherParts& parts, const std::filesystem::path& out, Failure& failure);

} // namespace vpack
