/*
 * Turns the launcher's arguments into one action and an exit status. Parsing fills an Options
 * record, from which RunLauncherCommandLine picks a single action by fixed precedence, or returns
 * -1 so that the normal launch goes on. Listing and extracting each load the archive into a local
 * unpacker. Listing then walks the records itself, while extracting lends the unpacker a drive
 * table and a message box handler and takes both back afterwards.
 */
#include "app/commandline.h"

#include "payload/format.h"
#include "payload/resunpacker.h"
#include "platform/app.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "res/resource_ids.h"
#include "res/vendor.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two steps are needed because # does not expand its operand: the outer macro expands the version
// macro first, so a major version defined as 3 gives "3" and not the macro's name.
#define VELMORA_TEXT_OF_(x) #x
#define VELMORA_TEXT_OF(x) VELMORA_TEXT_OF_(x)
// The stub's own product version, as its Windows version information gives it.
const char* const kStubVersion =
    VELMORA_TEXT_OF(VELMORA_VERSION_MAJOR) "." VELMORA_TEXT_OF(VELMORA_VERSION_MINOR) "." VELMORA_TEXT_OF(
        VELMORA_VERSION_PATCH) "." VELMORA_TEXT_OF(VELMORA_VERSION_BUILD);

const char* const kHelp =
    "Usage: %s [--help | --version | --list | --extract DIR [--force]]\n"
    "Without options: unpacks the payload, shows the setup menu and removes the files again\n"
    "when it closes.\n"
    "\n"
    "  --help           print these options\n"
    "  --version        print the product version\n"
    "  --list           print the payload's files and folders, as 'velmora-pack list' does\n"
    "  --extract DIR    write the payload into DIR and run nothing; DIR is made owner-only\n"
    "                   when missing, and must be empty and writable by nobody else\n"
    "  --force          with --extract: write into a DIR that holds files already\n"
    "\n"
    "--list and --extract need no display. On a failure --extract removes what it wrote and\n"
    "exits with status 1.\n";

struct Options {
    bool bHelp = false;
    bool bVersion = false;
    bool bList = false;
    bool bForce = false;
    const char* pszExtract = nullptr;
};

// False when an argument is not the launcher's own: it then runs as it always does.
bool ParseOptions(int argc, char** argv, Options& options, bool& bMissingValue) {
    bMissingValue = false;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--help" || strArg == "-h")
            options.bHelp = true;
        else if (strArg == "--version")
            options.bVersion = true;
        else if (strArg == "--list")
            options.bList = true;
        else if (strArg == "--force")
            options.bForce = true;
        else if (strArg.rfind("--extract=", 0) == 0)
            options.pszExtract = argv[i] + std::strlen("--extract=");
        else if (strArg == "--extract") {
            // Returning true with bMissingValue set keeps this apart from an unknown argument: the
            // caller prints a message and gives status 2 instead of -1.
            if (i + 1 >= argc) {
                bMissingValue = true;
                return true;
            }
            // The next argument is taken whatever it looks like, so "--extract --list" names a
            // folder called --list.
            options.pszExtract = argv[++i];
        } else
            return false;
    }
    return true;
}

const char* ProgramName(char** argv) {
    const char* pszSlash = std::strrchr(argv[0], '/');
    return pszSlash ? pszSlash + 1 : argv[0];
}

void Configure(CXResUnpacker& unpacker) {
    unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    unpacker.m_nArchiveId = VELMORA_ARCHIVE_ID;
    unpacker.m_nLanguageId = VELMORA_LANGUAGE_ID;
}

int PrintVersion() {
    std::string strVersion = kStubVersion;
    HRSRC hRes =
        FindResourceA(nullptr, MAKEINTRESOURCEA(VELMORA_PRODUCT_VERSION_ID), VELMORA_VERSION_TYPE);
    const void* pData = hRes ? LockResource(LoadResource(nullptr, hRes)) : nullptr;
    if (pData)
        strVersion.assign(static_cast<const char*>(pData), SizeofResource(nullptr, hRes));
    std::printf("%s %s\n", VELMORA_FILE_DESCRIPTION, strVersion.c_str());
    return 0;
}

// A name as the terminal can show it: bytes that are not UTF-8 as \xNN.
std::string Printable(const CXString& strName) {
    const auto* p = reinterpret_cast<const unsigned char*>(static_cast<const char*>(strName));
    const std::size_t n = static_cast<std::size_t>(strName.GetLength());
    std::string strOut;
    for (std::size_t i = 0; i < n;) {
        // The lead byte gives the length of the sequence: 0x41 gives 1, 0xC3 gives 2, and a stray
        // continuation byte such as 0x85 gives 0.
        std::size_t nLength = p[i] < 0x80             ? 1
                              : (p[i] & 0xE0) == 0xC0 ? 2
                              : (p[i] & 0xF0) == 0xE0 ? 3
                              : (p[i] & 0xF8) == 0xF0 ? 4
                                                      : 0;
        // The bound on i + nLength keeps the loop below from reading past the name. Lead bytes
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, hence the 0xC2 limit.
        bool bValid = nLength != 0 && i + nLength <= n && !(nLength == 2 && p[i] < 0xC2);
        for (std::size_t k = 1; bValid && k < nLength; ++k)
            bValid = (p[i + k] & 0xC0) == 0x80;
        // Control characters are escaped too, so a newline in a name prints as \x0A and cannot
        // split its line of the list.
        if (bValid && p[i] >= 0x20) {
            strOut.append(reinterpret_cast<const char*>(p + i), nLength);
            i += nLength;
        } else {
            char szByte[8];
            std::snprintf(szByte, sizeof szByte, "\\x%02X", p[i]);
            strOut += szByte;
            // Only one byte is consumed, so reading resumes at the very next one: the bytes C3 28
            // print as \xC3 followed by an opening parenthesis.
            i += 1;
        }
    }
    return strOut;
}

// The walk of the unpacker, printing instead of writing; stops where the unpacker would.
int ListPayload() {
    CXResUnpacker unpacker;
    Configure(unpacker);
    if (!unpacker.LoadArchive()) {
        std::fprintf(stderr, "the launcher's archive cannot be read\n");
        return 1;
    }
    unpacker.m_nPos = 0;
    unpacker.m_bOverrun = false;
    std::vector<std::string> folders;
    std::size_t nFiles = 0, nFolders = 0;
    unsigned long long nBytes = 0;
    const char* pszFault = nullptr;
    CXString strName;
    for (;;) {
        const unsigned char nTag = unpacker.ReadByte();
        if (unpacker.m_bOverrun) {
            pszFault = "the archive ends before its end record";
            break;
        }
        if (nTag != VELMORA_TAG_FILE && nTag != VELMORA_TAG_FOLDER &&
            nTag != VELMORA_TAG_END_FOLDER)
            break;
        if (nTag == VELMORA_TAG_END_FOLDER) {
            if (folders.empty()) {
                pszFault = "an end of folder at the top level";
                break;
            }
            folders.pop_back();
            continue;
        }
        // A file record holds tag, size, name and then the contents; a folder record has no size.
        // The fields must be read in this order.
        const unsigned int nSize = nTag == VELMORA_TAG_FILE ? unpacker.ReadUInt32() : 0;
        unpacker.ReadString(strName);
        // The tests run left to right: overrun comes first, so that a cut-off name is not judged,
        // and Advance, which moves past the contents, runs only for a file whose name is sound.
        if (unpacker.m_bOverrun || !IsSoundName(strName, strName.GetLength()) ||
            (nTag == VELMORA_TAG_FILE && !unpacker.Advance(static_cast<int>(nSize)))) {
            pszFault = "a damaged record";
            break;
        }
        // Each stack entry is a full printable path, not just the last name: inside doc, a file
        // a.pdf prints as doc\a.pdf, and popping one entry returns to the parent.
        std::string strPath = folders.empty() ? "" : folders.back() + "\\";
        strPath += Printable(strName);
        if (nTag == VELMORA_TAG_FILE) {
            std::printf("file   %12u  %s\n", nSize, strPath.c_str());
            nFiles += 1;
            nBytes += nSize;
        } else {
            std::printf("folder %12s  %s\n", "-", strPath.c_str());
            nFolders += 1;
            folders.push_back(strPath);
        }
    }
    std::printf("%zu %s, %zu %s, %llu %s in files\n", nFiles, nFiles == 1 ? "file" : "files",
                nFolders, nFolders == 1 ? "folder" : "folders", nBytes,
                nBytes == 1 ? "byte" : "bytes");
    if (pszFault) {
        std::fprintf(stderr, "the launcher's archive is damaged: %s\n", pszFault);
        return 1;
    }
    return 0;
}

// The unpacker names a file it cannot create in a box; here the text goes to stderr instead.
std::string g_strBoxText;

// Answers at once as if OK had been pressed, so nothing waits for a user. A later text replaces an
// earlier one.
int RecordMessageBox(HWND, const char* pszText, const char*, UINT) {
    g_strBoxText = pszText ? pszText : "";
    return IDOK;
}

// symlink_status does not follow links, so a link to a folder is refused as not a folder. bExisted
// is set before any return; the caller uses it to decide whether a removed folder must be made
// again.
bool CheckExtractFolder(const fs::path& dir, bool bForce, bool& bExisted) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dir, ec);
    bExisted = fs::exists(status);
    if (!bExisted) {
        // Only the last component may be missing: for /a/b/c, /a/b must be a folder already.
        if (fs::is_directory(dir.parent_path(), ec))
            return true;
        std::fprintf(stderr, "cannot create '%s': its parent folder does not exist\n", dir.c_str());
        return false;
    }
    if (!fs::is_directory(status)) {
        std::fprintf(stderr, "'%s' is not a folder\n", dir.c_str());
        return false;
    }
    if (!bForce && (!fs::is_empty(dir, ec) || ec)) {
        std::fprintf(stderr, "'%s' is not empty: give --force to write into it\n", dir.c_str());
        return false;
    }
    return true;
}

fs::path AbsoluteFolder(const char* pszDir) {
    std::error_code ec;
    // Normalizing works on the text alone: /u/a/../b/ becomes /u/b/, and the step below drops the
    // last slash. The root has no relative part and stays as it is.
    fs::path absolute = fs::absolute(pszDir, ec).lexically_normal();
    if (absolute.has_relative_path() && absolute.filename().empty())
        absolute = absolute.parent_path(); // "a/b/" names the folder "a/b"
    return absolute;
}

// Drive x: is the folder, as velmora-pack extract maps it; the unpacker's own rules for its
// unpack folder then hold for DIR (private, the user's, links refused at every level).
int ExtractPayload(const char* pszDir, bool bForce) {
    const fs::path dir = AbsoluteFolder(pszDir);
    bool bExisted = false;
    if (!CheckExtractFolder(dir, bForce, bExisted))
        return 1;
    std::error_code ec;
    // Read before unpacking, because a failed run may remove the folder and its mode with it.
    const fs::perms perms = fs::symlink_status(dir, ec).permissions();
    CXResUnpacker unpacker;
    Configure(unpacker);
    if (!unpacker.LoadArchive()) {
        std::fprintf(stderr, "the launcher's archive cannot be read\n");
        return 1;
    }
    const std::string strDir = dir.native();
    // The mapping points into strDir, which therefore has to live until the table is reset below.
    const XDriveMapping mapping = {"x:", strDir.c_str()};
    XSetDriveTable(&mapping, 1);
    XTreatHeldFoldersAsTemporary(false); // what DIR held stays, given --force
    XMessageBoxHandler pfnOld = XSetMessageBoxHandler(RecordMessageBox);
    const bool bUnpacked = unpacker.UnpackLoaded("x:\\");
    if (!bUnpacked) {
        // Removes what was written, overwritten files included; a folder given stays.
        unpacker.Cleanup();
        // Cleanup may have taken the user's own folder along. It is made again, and its old mode
        // is set explicitly because a new folder gets default permissions.
        if (bExisted && !fs::exists(fs::symlink_status(dir, ec))) {
            fs::create_directory(dir, ec);
            fs::permissions(dir, perms, fs::perm_options::replace, ec);
        }
        if (!g_strBoxText.empty())
            std::fprintf(stderr, "%s\n", g_strBoxText.c_str());
        else
            std::fprintf(stderr,
                         "cannot unpack into '%s': it must be a folder of yours that nobody else "
                         "can write to, inside folders that only root or you can change, on a "
                         "file system that lets programs run\n",
                         dir.c_str());
    }
    // Reached on success and failure alike, so neither the handler nor the drive mapping outlives
    // this call.
    XSetMessageBoxHandler(pfnOld);
    XResetDriveTable();
    return bUnpacked ? 0 : 1;
}

} // namespace

// The order of the tests is the precedence. Once no value is missing, --help beats the other
// options, so "--list --help" prints the help, and --list beats --extract. --force without
// --extract is an error even beside --list. With no arguments nothing matches, and the final -1
// lets the launcher run.
int RunLauncherCommandLine(int argc, char** argv) {
    Options options;
    bool bMissingValue = false;
    if (!ParseOptions(argc, argv, options, bMissingValue))
        return -1;
    if (bMissingValue) {
        std::fprintf(stderr, "%s: --extract needs a folder\n", ProgramName(argv));
        return 2;
    }
    if (options.bHelp) {
        std::printf(kHelp, ProgramName(argv));
        return 0;
    }
    if (options.bVersion)
        return PrintVersion();
    if (options.bForce && !options.pszExtract) {
        std::fprintf(stderr, "%s: --force goes with --extract DIR\n", ProgramName(argv));
        return 2;
    }
    if (options.bList)
        return ListPayload();
    if (options.pszExtract)
        return ExtractPayload(options.pszExtract, options.bForce);
    return -1;
}

namespace {

// Set before main runs, as the application object is made.
struct CommandLineRegistration {
    CommandLineRegistration() { XSetCommandLineHandler(RunLauncherCommandLine); }
} g_commandLineRegistration;

} // namespace
