// The files that a launcher's menu opens and starts, checked against its payload before it
// ships: the installer and its script for the two install links, the two guides of the
// language. A link whose file is missing, or an installer that the target system cannot start,
// does nothing when clicked (or shows "Cannot start"), so each is named with the links it breaks.
#pragma once

#include "archive/record_scanner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vpack {

// The system a launcher runs on, read from its stub (or from a launcher itself).
struct LauncherTarget {
    bool bWindows = false;
    // A Linux stub's ELF class and machine (EI_CLASS, e_machine); 0 when it is no ELF.
    unsigned char nElfClass = 0;
    std::uint16_t nElfMachine = 0;
};

LauncherTarget TargetOfProgram(const unsigned char* pProgram, std::size_t nSize);
LauncherTarget TargetOfProgram(const std::vector<unsigned char>& program);

// The language's menu is the Romanian one exactly when the launcher's own test says so: the
// bytes up to the first NUL are "ro".
bool IsRomanianLanguage(const std::string& strLanguage);

// One finding per missing or unfit file of the menu, each naming the file and the links it
// breaks; none when the payload serves every link. Names compare byte for byte for a Linux
// launcher and without ASCII case for a Windows one, as their file systems do.
std::vector<std::string> CheckPayloadForMenu(const unsigned char* pStream,
                                             const ScanResult& scanned,
                                             const std::string& strLanguage,
                                             const LauncherTarget& target);

} // namespace vpack
