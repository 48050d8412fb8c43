/*
 * Predicts which links of a launcher's menu would fail with a given payload, and returns the
 * findings as text without changing anything. CheckPayloadForMenu picks the menu by language,
 * looks up each path the menu needs among the scanned entries, and reads the installer's own bytes
 * to see whether the target can start them. TargetOfProgram describes the installer in the same
 * terms as the target, so the two can be compared field by field. The entries hold only offsets,
 * so the stream passed in must be the one that was scanned.
 */
#include "menu_check.h"

#include "le_bytes.h"
#include "pe/image.h"

#include <cstring>

namespace vpack {
namespace {

const char kInstaller[] = "setup.exe";
const char kScript[] = "main.xnq";

// Guide i is opened by guide link i, while both install links depend on the same installer and
// script. Paths are written with backslashes because they are compared with the archive's paths as
// they stand.
struct Menu {
    const char* pszLanguage; // "English", "Romanian"
    const char* pszGuides[2];
    const char* pszGuideLinks[2];
    const char* pszInstallLinks[2];
};

const Menu kEnglish = {
    "English",
    {"doc_en\\Velmora - Product info.pdf", "doc_en\\Velmora - Install guide.pdf"},
    {"Velmora Product Info", "Install Guide"},
    {"Install Velmora Server", "Install Velmora Client"}};
const Menu kRomanian = {"Romanian",
                        {"doc\\Velmora - Prezentare.pdf", "doc\\Velmora - Ghid de Instalare.pdf"},
                        {"Prezentare Velmora", "Ghid de instalare"},
                        {"Instalare Server Velmora", "Instalare Client Velmora"}};

// Only A to Z are folded, so "Setup.EXE" equals "setup.exe", while the bytes of a letter outside
// ASCII must match exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        x = static_cast<char>(x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x);
        y = static_cast<char>(y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
        if (x != y)
            return false;
    }
    return true;
}

// The file of that path the launcher would find, the last record winning as it does when it
// writes a file twice; null when there is none.
const ArchiveEntry* FindFile(const ScanResult& scanned, const std::string& strPath,
                             bool bIgnoreCase) {
    // The whole path is compared, so a setup.exe inside a folder does not stand in for one at the
    // top.
    const ArchiveEntry* pFound = nullptr;
    for (const ArchiveEntry& entry : scanned.entries)
        if (entry.kind == EntryKind::File &&
            (bIgnoreCase ? EqualIgnoringAsciiCase(entry.strPath, strPath)
                         : entry.strPath == strPath))
            pFound = &entry;
    return pFound;
}

// A file record: its tag, its size, its name's length and name, then its bytes.
const unsigned char* ContentOf(const unsigned char* pStream, const ArchiveEntry& entry) {
    // The record holds only the last part of the path, so the folders must not count towards the
    // name's length. For "doc\a.pdf" at offset 100 the name takes 5 bytes and the content starts
    // at 100 + 1 + 4 + 4 + 5 = 114.
    const std::size_t nSlash = entry.strPath.rfind('\\');
    const std::size_t nName =
        nSlash == std::string::npos ? entry.strPath.size() : entry.strPath.size() - nSlash - 1;
    return pStream + entry.nOffset + 1 + 4 + 4 + nName;
}

const char* MachineName(std::uint16_t nMachine) {
    switch (nMachine) {
    case 3:
        return "i386";
    case 40:
        return "ARM";
    case 62:
        return "x86-64";
    case 183:
        return "AArch64";
    case 243:
        return "RISC-V";
    default:
        return nullptr;
    }
}

// A machine without a name here is still reported by number: class 2 with machine 21 gives
// "machine 21, 64-bit". A class other than 1 or 2 adds no width.
std::string DescribeMachine(unsigned char nClass, std::uint16_t nMachine) {
    const char* pszName = MachineName(nMachine);
    std::string strName = pszName ? pszName : "machine " + std::to_string(nMachine);
    return strName + (nClass == 1 ? ", 32-bit" : nClass == 2 ? ", 64-bit" : "");
}

// Why the target cannot start the installer's bytes; empty when it can.
std::string WhyNotStartable(const unsigned char* p, std::uint32_t n, const LauncherTarget& target) {
    const bool bWindowsProgram = pe::KindOfProgram(p, n) == pe::ProgramKind::WindowsProgram;
    if (target.bWindows)
        return bWindowsProgram ? std::string() : "is not a Windows program";
    // A script passes whatever the target's machine is, and its interpreter is not looked at. This
    // comes before the ELF test, which would reject it.
    if (n >= 2 && p[0] == '#' && p[1] == '!')
        return std::string();
    if (bWindowsProgram)
        return "is a Windows program, which a Linux launcher cannot start";
    const LauncherTarget installer = TargetOfProgram(p, n);
    if (installer.nElfClass == 0)
        return "is neither an ELF program nor a script that starts with #!";
    // A target of class 0 gives nothing to compare with, so any ELF installer passes then.
    // Otherwise both fields must agree: class 2, machine 183 on a launcher of class 2, machine 62
    // is reported as AArch64, 64-bit against x86-64, 64-bit.
    if (target.nElfClass != 0 &&
        (installer.nElfClass != target.nElfClass || installer.nElfMachine != target.nElfMachine))
        return "is an ELF program for " +
               DescribeMachine(installer.nElfClass, installer.nElfMachine) +
               ", not for the launcher's " + DescribeMachine(target.nElfClass, target.nElfMachine);
    return std::string();
}

std::string TwoLinks(const char* const pszLinks[2]) {
    return std::string("the links '") + pszLinks[0] + "' and '" + pszLinks[1] + "'";
}

} // namespace

LauncherTarget TargetOfProgram(const unsigned char* p, std::size_t nSize) {
    LauncherTarget target;
    if (pe::KindOfProgram(p, nSize) == pe::ProgramKind::WindowsProgram) {
        target.bWindows = true;
        return target;
    }
    // The machine field ends at byte 19, so 20 bytes are the least that can be read, and the size
    // is tested before the bytes are touched. The literal is split because the E would otherwise
    // be taken as another digit of the hex escape. On failure the class stays 0, which callers
    // take as "no ELF".
    if (nSize < 20 ||
        std::memcmp(p,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        (p[4] != 1 && p[4] != 2) || (p[5] != 1 && p[5] != 2))
        return target;
    target.nElfClass = p[4];
    // Byte 5 gives the byte order of the file, not of this machine: 3E 00 with order 1 and 00 3E
    // with order 2 both give 62.
    target.nElfMachine = p[5] == 1 ? static_cast<std::uint16_t>(p[18] | (p[19] << 8))
                                   : static_cast<std::uint16_t>((p[18] << 8) | p[19]);
    return target;
}

LauncherTarget TargetOfProgram(const std::vector<unsigned char>& program) {
    return TargetOfProgram(program.data(), program.size());
}

bool IsRomanianLanguage(const std::string& strLanguage) {
    // c_str() makes the comparison stop at the first NUL, so "ro" followed by a NUL and more bytes
    // still matches, but "RO" or "ro" with a line break does not.
    return std::strcmp(strLanguage.c_str(), "ro") == 0;
}

std::vector<std::string> CheckPayloadForMenu(const unsigned char* pStream,
                                             const ScanResult& scanned,
                                             const std::string& strLanguage,
                                             const LauncherTarget& target) {
    const Menu& menu = IsRomanianLanguage(strLanguage) ? kRomanian : kEnglish;
    const bool bIgnoreCase = target.bWindows;
    std::vector<std::string> findings;

    const ArchiveEntry* pInstaller = FindFile(scanned, kInstaller, bIgnoreCase);
    const std::string strInstallLinks = TwoLinks(menu.pszInstallLinks);
    if (!pInstaller) {
        findings.push_back(std::string(kInstaller) + " is not in the payload: " + strInstallLinks +
                           " will show \"Cannot start\"");
    } else {
        // The content is located only once the entry is known to exist.
        const std::string strWhy =
            WhyNotStartable(ContentOf(pStream, *pInstaller), pInstaller->nSize, target);
        if (!strWhy.empty())
            findings.push_back(std::string(kInstaller) + " " + strWhy + ": " + strInstallLinks +
                               " will show \"Cannot start\"");
    }
    if (!FindFile(scanned, kScript, bIgnoreCase))
        findings.push_back(std::string(kScript) + " is not in the payload: " + strInstallLinks +
                           " start the installer with a script that is not there");

    const bool bHas[2] = {FindFile(scanned, menu.pszGuides[0], bIgnoreCase) != nullptr,
                          FindFile(scanned, menu.pszGuides[1], bIgnoreCase) != nullptr};
    // When both guides are missing, one finding covers the pair; when one is missing, the loop
    // below names that file and its link alone.
    if (!bHas[0] && !bHas[1]) {
        findings.push_back(std::string("the ") + menu.pszLanguage +
                           " guides are not in the payload: " + TwoLinks(menu.pszGuideLinks) +
                           " will do nothing");
    } else {
        for (int i = 0; i < 2; ++i)
            if (!bHas[i])
                findings.push_back(std::string(menu.pszGuides[i]) +
                                   " is not in the payload: the link '" + menu.pszGuideLinks[i] +
                                   "' will do nothing");
    }
    return findings;
}

} // namespace vpack
