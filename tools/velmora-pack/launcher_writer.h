// Writes a ready launcher. A Linux stub gets its resources appended as a resource table; a
// Windows stub (a PE program) gets them written into its own resource section.
#pragma once

#include "failure.h"
#include "output_file.h"
#include "pe/version_info.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vpack {

struct LauncherParts {
    std::filesystem::path stub;
    std::vector<unsigned char> archive;     // the archive resource, already checked
    std::string strLanguage;                // raw bytes, stored without a terminator
    std::filesystem::path image;            // the JPEG background
    std::filesystem::path icon;             // the .ico window icon
    VersionFields version;                  // a Windows launcher's version information
    std::vector<std::string> nonAsciiNames; // the archive's paths whose names are not ASCII
};

// Gives a copy of the stub "FILES" 131 (archive), "FILES" 132 (language), "IMG" 129 and the icon
// 128 ("ICON" in a Linux launcher's table; a Windows launcher's icon group and its images) and
// writes it executable (0755) into the opened output, whole or not at all, and commits it.
// warnings gets what the launcher will make of the payload that the vendor should know: for a
// Windows launcher, its names that are not ASCII.
bool WriteLauncher(const LauncherParts& parts, OutputFile& file, Failure& failure,
                   std::vector<std::string>& warnings);

} // namespace vpack
