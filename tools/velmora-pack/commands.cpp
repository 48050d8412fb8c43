/*
 * Runs the tool's commands: RunTool picks one by the first argument, and its handler parses the
 * rest, does the work through the archive and launcher modules and returns the exit status.
 * Handlers share a Streams value that carries the output streams, the installed stub and the quiet
 * setting, which is known only after parsing. Failures travel up in a Failure and are printed
 * once, by the handler. Results go to the output stream, errors and warnings to the error stream.
 * Commands that write open the output before reading their sources, and list and verify share one
 * loading step.
 */
#include "commands.h"

#include "archive/extract.h"
#include "archive/locator.h"
#include "archive/record_scanner.h"
#include "archive/source_tree.h"
#include "archive/writer.h"
#include "cli.h"
#include "help.h"
#include "installed_stub.h"
#include "launcher_writer.h"
#include "menu_check.h"
#include "output_file.h"
#include "pe/image.h"
#include "pe/launcher.h"
#include "pe/version_info.h"
#include "progress.h"
#include "read_file.h"
#include "text.h"

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace vpack {
namespace {

// Filled by position in RunTool, so the order of the first four members matters. It holds
// references only to the streams and the stub path, which must outlive the command.
struct Streams {
    std::ostream& out;
    std::ostream& err;
    const fs::path& installedStub; // empty when unknown
    bool bErrIsTerminal = false;
    bool bQuiet = false; // -q: no warnings, no progress; errors all the same
};

// Only archive and launcher accept these; the other commands refuse -q as an unknown option.
const std::vector<std::string> kQuietFlags = {"-q", "--quiet"};

bool IsQuiet(const CommandLine& line) {
    return line.flags.count("-q") || line.flags.count("--quiet");
}

void Warn(Streams& io, const std::string& strWarning) {
    if (!io.bQuiet)
        io.err << "velmora-pack: warning: " << strWarning << "\n";
}

// The output and its temporary file are never packed into themselves; one warning says so.
void WarnOfLeftOut(Streams& io, const TreePlan& plan, const fs::path& source, const fs::path& out) {
    if (!plan.leftOut.empty())
        Warn(io, "the output " + Quoted(out) + " lies inside the source folder " + Quoted(source) +
                     ": it is left out of the archive");
}

// Hands back the status of the failure, so a handler can print and leave in one return statement.
ExitCode Report(Streams& io, const Failure& failure) {
    io.err << "velmora-pack: " << failure.strMessage << "\n";
    return failure.nCode;
}

ExitCode UsageError(Streams& io, const std::string& strCommand, const std::string& strWhat) {
    io.err << "velmora-pack " << strCommand << ": " << strWhat << "\n"
           << "Try 'velmora-pack " << strCommand << " --help'.\n";
    return kExitUsage;
}

// Only exactly 1 takes the singular: "0 files", "1 file", "2 files".
std::string Counted(std::uint64_t n, const char* pszOne, const char* pszMany) {
    return std::to_string(n) + " " + (n == 1 ? pszOne : pszMany);
}

std::string DescribeCounts(std::size_t nFiles, std::size_t nFolders, std::uint64_t nBytes) {
    return Counted(nFiles, "file", "files") + ", " + Counted(nFolders, "folder", "folders") + ", " +
           Counted(nBytes, "byte", "bytes") + " in files";
}

// Parses the command line; false with the exit status in nExit when the command should not run
// (help shown, or a usage error).
bool ParseFor(Streams& io, const std::vector<std::string>& args, const char* pszCommand,
              const char* pszHelp, const std::vector<std::string>& valueOptions,
              std::size_t nOperands, CommandLine& line, ExitCode& nExit,
              const std::vector<std::string>& flagOptions = {}) {
    std::string strError;
    // Parsing starts at index 1 because args[0] is the command itself.
    if (!ParseCommandLine(args, 1, valueOptions, line, strError, flagOptions)) {
        nExit = UsageError(io, pszCommand, strError);
        return false;
    }
    io.bQuiet = IsQuiet(line);
    // Help is honoured before the operands are counted and before RequireOptions runs, so "archive
    // --help" needs nothing else on the line.
    if (line.bHelp) {
        io.out << pszHelp;
        nExit = kExitOk;
        return false;
    }
    if (line.operands.size() != nOperands) {
        nExit = UsageError(io, pszCommand,
                           nOperands == 0
                               ? "takes no operands"
                               : "needs exactly " + Counted(nOperands, "operand", "operands"));
        return false;
    }
    return true;
}

bool RequireOptions(Streams& io, const char* pszCommand, const CommandLine& line,
                    const std::vector<std::string>& required, ExitCode& nExit) {
    // Only the first missing option is named, in the order the caller lists them.
    for (const std::string& strName : required) {
        if (!line.options.count(strName)) {
            nExit = UsageError(io, pszCommand, "missing " + strName);
            return false;
        }
    }
    return true;
}

// The output is opened before the source is walked, so that the walk knows its files (the
// target and the temporary) and leaves them out.
ExitCode RunArchive(Streams& io, const std::vector<std::string>& args) {
    CommandLine line;
    ExitCode nExit = kExitOk;
    if (!ParseFor(io, args, "archive", kArchiveHelp, {"-o"}, 1, line, nExit, kQuietFlags) ||
        !RequireOptions(io, "archive", line, {"-o"}, nExit))
        return nExit;
    TreePlan plan;
    Failure failure;
    fs::path out = line.options["-o"];
    OutputFile file;
    // The short circuit fixes the order: Identities() is asked only of an output that opened.
    // operands[0] exists because ParseFor insisted on exactly one operand.
    if (!file.Open(out, failure) || !PlanTree(line.operands[0], plan, failure, file.Identities()))
        return Report(io, failure);
    WarnOfLeftOut(io, plan, line.operands[0], out);
    // Progress needs a terminal on the error stream and no -q, so redirected output is not filled
    // with it.
    ProgressMeter meter(io.err, io.bErrIsTerminal && !io.bQuiet);
    if (!WriteArchive(plan, file, failure, &meter))
        return Report(io, failure);
    // Data on standard output leaves no room there for anything else.
    if (!file.WritesStandardOutput())
        io.out << "wrote " << Quoted(out) << ": " << file.BytesWritten() << " bytes; "
               << DescribeCounts(plan.nFiles, plan.nFolders, plan.nFileBytes)
               << "; N = " << plan.nStreamSize << "\n";
    return kExitOk;
}

bool IsAscii(const std::string& strName) {
    // char may be signed: the byte 0xC3 would then read as -61 and pass for ASCII without the
    // cast. An empty name counts as ASCII.
    for (char c : strName)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The archive of a launcher: packed from a tree, or taken from a checked archive file; and the
// paths of its names that are not ASCII.
bool GetLauncherArchive(Streams& io, const CommandLine& line, const OutputFile& out, bool bWindows,
                        std::vector<unsigned char>& archive, std::vector<std::string>& nonAscii,
                        Failure& failure) {
    // RunLauncher has made sure that exactly one of --payload and --archive is present, so
    // at("--archive") further down cannot throw.
    auto payload = line.options.find("--payload");
    if (payload != line.options.end()) {
        TreePlan plan;
        // A stream too large for the Windows launcher is refused before it is compressed.
        if (!PlanTree(payload->second, plan, failure, out.Identities()) ||
            (bWindows && !CheckWindowsStream(plan.nStreamSize, failure)))
            return false;
        WarnOfLeftOut(io, plan, payload->second, line.options.at("-o"));
        ProgressMeter meter(io.err, io.bErrIsTerminal && !io.bQuiet);
        if (!BuildArchiveBytes(plan, archive, failure, &meter))
            return false;
        // Each item is judged by its own name alone, while its source path is what gets listed.
        for (const TreeItem& item : plan.items)
            if (!IsAscii(item.strName))
                nonAscii.push_back(item.path.native());
        return true;
    }
    fs::path path = line.options.at("--archive");
    ArchiveFile file;
    RecordStream stream;
    ScanResult scanned;
    // A load failure is copied into strFault, so that loading and scanning share one error exit
    // below. This relies on a fresh ScanResult not being sound.
    if (LoadArchiveFile(path, file, stream, failure))
        ScanRecords(stream.pData.get(), stream.nSize, scanned);
    else
        scanned.strFault = failure.strMessage;
    // An I/O failure keeps its own status; whatever else went wrong with the archive is reported
    // as bad input.
    if (!scanned.bSound)
        return Fail(failure, failure.nCode == kExitIoError ? kExitIoError : kExitBadInput,
                    Quoted(path) + ": " + scanned.strFault);
    // The stream was for the check; the archive is taken as it lies, a bare one without a copy.
    stream.pData.reset();
    // The archive fills the whole file, so its buffer can be moved. Otherwise, as with one inside
    // a launcher, just its slice is copied out. The moved buffer must not be used through file
    // afterwards.
    if (file.nArchiveOffset == 0 && file.nArchiveSize == file.bytes.size()) {
        archive = std::move(file.bytes);
    } else {
        const unsigned char* p = file.Archive();
        archive.assign(p, p + file.nArchiveSize);
    }
    // Only the last component is tested, so a folder with a non-ASCII name does not drag in the
    // files below it. For a path without a backslash rfind returns npos, and npos + 1 wraps to 0,
    // which takes the whole path.
    for (const ArchiveEntry& entry : scanned.entries)
        if (!IsAscii(entry.strPath.substr(entry.strPath.rfind('\\') + 1)))
            nonAscii.push_back(entry.strPath);
    return true;
}

// A name ending in .exe asks for a Windows launcher.
bool NamesWindowsProgram(const fs::path& out) {
    // Case is folded for A to Z only, whatever the locale: "Setup.EXE" counts, "setup.exe.bak"
    // does not. A file called just ".exe" has no extension for std::filesystem and does not count
    // either.
    std::string strExtension = out.extension().string();
    for (char& c : strExtension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return strExtension == ".exe";
}

// The --stub given, else the installed one of the kind the output's name asks for; checked
// before anything is packed, so that a missing stub costs no work and writes nothing.
bool GetLauncherStub(const Streams& io, const CommandLine& line, fs::path& stub, Failure& failure) {
    auto given = line.options.find("--stub");
    // An explicit --stub wins whatever the output is called; the output's name matters only in
    // choosing between the installed stubs.
    if (given != line.options.end()) {
        stub = given->second;
        return true;
    }
    if (io.installedStub.empty())
        return Fail(failure, kExitBadInput,
                    "no --stub given, and the tool cannot tell where it is installed "
                    "(/proc/self/exe): give --stub STUB");
    const bool bWindows = NamesWindowsProgram(line.options.at("-o"));
    const fs::path installed = bWindows ? WindowsStubOf(io.installedStub) : io.installedStub;
    // With the error_code overload a missing or unreachable path gives false instead of an
    // exception, and ends in the message below.
    std::error_code ec;
    if (!fs::is_regular_file(installed, ec))
        return Fail(failure, kExitBadInput,
                    bWindows ? "no --stub given, and no Windows launcher stub (for an output "
                               "named .exe) is installed at " +
                                   Quoted(installed) +
                                   ": install velmora-pack built with its Windows stub or give "
                                   "--stub STUB"
                             : "no --stub given, and no launcher stub is installed at " +
                                   Quoted(installed) +
                                   ": install the package velmora-setup-stub or give --stub STUB");
    stub = installed;
    return true;
}

// A stub that starts as a Windows program does ("MZ"), also a DOS program: WriteLauncher judges
// it in full, and names what it lacks.
bool IsWindowsStub(const fs::path& stub) {
    // The contents decide here, not the name: a --stub may be a Windows program though the output
    // does not end in .exe. The answer tells GetLauncherArchive whether the Windows size limit
    // applies.
    std::ifstream file(stub, std::ios::binary);
    const pe::ReadAt readAt = [&file](std::uint64_t nOffset, unsigned char* p, std::size_t n) {
        return ReadStreamAt(file, nOffset, p, n);
    };
    return pe::KindOfProgram(readAt) != pe::ProgramKind::NotMz;
}

// The version information asked for; checked before anything is packed.
bool GetVersionFields(const CommandLine& line, VersionFields& fields, Failure& failure) {
    // Pairs each option with the field it fills. A field stays unset when its option is absent,
    // which keeps "not given" apart from an empty value such as "--company=".
    const std::pair<const char*, std::optional<std::string>*> kOptions[] = {
        {"--product-name", &fields.productName},
        {"--product-version", &fields.productVersion},
        {"--company", &fields.company}};
    for (const auto& [pszOption, pField] : kOptions) {
        auto given = line.options.find(pszOption);
        if (given != line.options.end())
            *pField = given->second;
    }
    std::string strError;
    // Bad text in a field is a mistake on the command line, hence the usage status.
    if (!CheckVersionFields(fields, strError))
        return Fail(failure, kExitUsage, strError);
    return true;
}

// Each finding on stderr: a warning, or with --strict an error. True when the command may go on.
bool ReportFindings(Streams& io, const std::vector<std::string>& findings, bool bStrict) {
    // All findings are printed before the verdict, so a strict run shows the full list at once. -q
    // silences them as warnings but not as strict errors.
    for (const std::string& strFinding : findings) {
        if (bStrict)
            io.err << "velmora-pack: error: " << strFinding << "\n";
        else
            Warn(io, strFinding);
    }
    return !bStrict || findings.empty();
}

// What the menu of a launcher of that stub and language would miss in the archive.
bool CheckLauncherArchive(const LauncherParts& parts, std::vector<std::string>& findings,
                          Failure& failure) {
    // Works on the finished archive bytes, decompressed again, so a packed tree and a ready
    // archive file pass through the same check. The stub is read whole because the check depends
    // on the program it targets.
    std::vector<unsigned char> stub;
    RecordStream stream;
    if (!ReadWholeFile(parts.stub, stub, failure) ||
        !DecompressArchive(parts.archive.data(), parts.archive.size(), 0, stream, failure))
        return false;
    ScanResult scanned;
    ScanRecords(stream.pData.get(), stream.nSize, scanned);
    findings =
        CheckPayloadForMenu(stream.pData.get(), scanned, parts.strLanguage, TargetOfProgram(stub));
    return true;
}

ExitCode RunLauncher(Streams& io, const std::vector<std::string>& args) {
    CommandLine line;
    ExitCode nExit = kExitOk;
    const std::vector<std::string> kOptions = {
        "--stub", "--payload",      "--archive",         "--lang",    "--image",
        "--icon", "--product-name", "--product-version", "--company", "-o"};
    std::vector<std::string> flags = kQuietFlags;
    flags.push_back("--strict");
    if (!ParseFor(io, args, "launcher", kLauncherHelp, kOptions, 0, line, nExit, flags) ||
        !RequireOptions(io, "launcher", line, {"--lang", "--image", "--icon", "-o"}, nExit))
        return nExit;
    // Each count is 0 or 1, so equality catches both mistakes at once: neither option given (0 and
    // 0) or both (1 and 1).
    if (line.options.count("--payload") == line.options.count("--archive"))
        return UsageError(io, "launcher", "give either --payload SRC_DIR or --archive FILE");
    LauncherParts parts;
    Failure failure;
    // Cheap checks come first: bad version fields or no installed stub end the command before the
    // output is opened or a tree is walked.
    if (!GetVersionFields(line, parts.version, failure) ||
        !GetLauncherStub(io, line, parts.stub, failure))
        return Report(io, failure);
    parts.strLanguage = line.options["--lang"];
    parts.image = line.options["--image"];
    parts.icon = line.options["--icon"];
    fs::path out = line.options["-o"];
    OutputFile file;
    std::vector<std::string> findings;
    // Each step needs the one before it: the open output supplies the identities to leave out of
    // the tree, and the check reads the parts.archive that GetLauncherArchive has just filled.
    if (!file.Open(out, failure) ||
        !GetLauncherArchive(io, line, file, IsWindowsStub(parts.stub), parts.archive,
                            parts.nonAsciiNames, failure) ||
        !CheckLauncherArchive(parts, findings, failure))
        return Report(io, failure);
    // With --strict a single finding ends the command here, before WriteLauncher is called. The
    // findings are already printed, so no Failure is reported.
    if (!ReportFindings(io, findings, line.flags.count("--strict") != 0))
        return kExitBadInput;
    std::vector<std::string> warnings;
    if (!WriteLauncher(parts, file, failure, warnings))
        return Report(io, failure);
    // Shown only after a successful write; if WriteLauncher fails, its error stands alone.
    for (const std::string& strWarning : warnings)
        Warn(io, strWarning);
    // Skipped when the launcher itself goes to standard output, where this line would be mixed
    // into its bytes.
    if (!file.WritesStandardOutput())
        io.out << "wrote " << Quoted(out) << ": " << file.BytesWritten() << " bytes, archive "
               << parts.archive.size() << " bytes, language " << Quoted(parts.strLanguage) << "\n";
    return kExitOk;
}

ExitCode RunExtract(Streams& io, const std::vector<std::string>& args) {
    CommandLine line;
    ExitCode nExit = kExitOk;
    if (!ParseFor(io, args, "extract", kExtractHelp, {"-C"}, 1, line, nExit) ||
        !RequireOptions(io, "extract", line, {"-C"}, nExit))
        return nExit;
    ScanResult scanned;
    Failure failure;
    // The counts printed below come from the scan that ExtractArchive fills in.
    if (!ExtractArchive(line.operands[0], line.options["-C"], scanned, failure))
        return Report(io, failure);
    io.out << "extracted into " << Quoted(fs::path(line.options["-C"])) << ": "
           << DescribeCounts(scanned.nFiles, scanned.nFolders, scanned.nFileBytes) << "\n";
    return kExitOk;
}

void PrintEntry(std::ostream& out, const ArchiveEntry& entry) {
    // Holds only the fixed columns: 7 characters of kind, 12 of size and 2 spaces make 21 plus the
    // terminator, and a 32-bit size has at most 10 digits. The path has no such bound and goes to
    // the stream directly.
    char szLine[32];
    if (entry.kind == EntryKind::File)
        std::snprintf(szLine, sizeof szLine, "file   %12u  ", static_cast<unsigned>(entry.nSize));
    else
        std::snprintf(szLine, sizeof szLine, "folder %12s  ", "-");
    out << szLine << Printable(entry.strPath) << "\n";
}

// The one operand of list and verify, loaded and walked.
struct LoadedArchive {
    // Kept beside the decompressed stream because verify still needs the program bytes, offsets
    // and certificate count.
    ArchiveFile file;
    RecordStream stream;
    ScanResult scanned;
};

// Parses the command line, then loads and walks the archive of the one operand; false with the
// exit status when the command should not go on (help shown, a usage error, or an archive that
// cannot be read or decompressed).
bool ParseAndLoad(Streams& io, const std::vector<std::string>& args, const char* pszCommand,
                  const char* pszHelp, const std::vector<std::string>& flags, CommandLine& line,
                  LoadedArchive& loaded, ExitCode& nExit) {
    // The empty list means that no option takes a value here; flags come from the caller.
    if (!ParseFor(io, args, pszCommand, pszHelp, {}, 1, line, nExit, flags))
        return false;
    Failure failure;
    if (!LoadArchiveFile(line.operands[0], loaded.file, loaded.stream, failure)) {
        failure.strMessage = Quoted(line.operands[0]) + ": " + failure.strMessage;
        nExit = Report(io, failure);
        return false;
    }
    // Faulty records are not a failure at this point. The caller looks at bSound, which lets list
    // print what was found before it complains.
    ScanRecords(loaded.stream.pData.get(), loaded.stream.nSize, loaded.scanned);
    return true;
}

ExitCode RunList(Streams& io, const std::vector<std::string>& args) {
    CommandLine line;
    ExitCode nExit = kExitOk;
    LoadedArchive loaded;
    if (!ParseAndLoad(io, args, "list", kListHelp, {}, line, loaded, nExit))
        return nExit;
    const ScanResult& scanned = loaded.scanned;
    // Entries and totals are printed even if the scan met a fault; the error and the bad-input
    // status follow, so a damaged archive still shows what could be read.
    for (const ArchiveEntry& entry : scanned.entries)
        PrintEntry(io.out, entry);
    io.out << DescribeCounts(scanned.nFiles, scanned.nFolders, scanned.nFileBytes) << "\n";
    if (!scanned.bSound)
        return Report(io, {kExitBadInput, Quoted(line.operands[0]) + ": " + scanned.strFault});
    return kExitOk;
}

ExitCode RunVerify(Streams& io, const std::vector<std::string>& args) {
    CommandLine line;
    ExitCode nExit = kExitOk;
    LoadedArchive loaded;
    if (!ParseAndLoad(io, args, "verify", kVerifyHelp, {"--strict"}, line, loaded, nExit))
        return nExit;
    const ArchiveFile& file = loaded.file;
    const ScanResult& scanned = loaded.scanned;
    const std::string strFile = Quoted(line.operands[0]);
    // Unlike list, verify prints nothing about the contents of an unsound archive.
    if (!scanned.bSound)
        return Report(io, {kExitBadInput, strFile + ": " + scanned.strFault});
    // Used only in the launcher form of the line, for example "sound Windows launcher (3
    // resources, signed: 1 certificate)". Without certificates the part vanishes.
    const std::string strSigned =
        file.nCertificates == 0
            ? std::string()
            : ", signed: " + Counted(file.nCertificates, "certificate", "certificates");
    io.out << strFile << ": sound "
           << (file.bLauncher
                   ? std::string(file.bWindows ? "Windows launcher (" : "launcher (") +
                         Counted(file.nResources, "resource", "resources") + strSigned + ")"
                   : std::string("archive"))
           << "; archive at file offset " << file.nArchiveOffset << ", " << file.nArchiveSize
           << " bytes; " << DescribeCounts(scanned.nFiles, scanned.nFolders, scanned.nFileBytes)
           << "\n";
    // A bare archive has no stub and no language to check a menu against, so this applies to
    // launchers only. The "sound" line is already out by then: findings are warnings after it, and
    // with --strict they also turn the status into bad input.
    if (file.bLauncher &&
        !ReportFindings(io,
                        CheckPayloadForMenu(loaded.stream.pData.get(), scanned, file.strLanguage,
                                            TargetOfProgram(file.bytes)),
                        line.flags.count("--strict") != 0))
        return kExitBadInput;
    return kExitOk;
}

} // namespace

// The shorter overloads fill in what the caller left out and pass it on; the one taking a
// ToolSetting does the work. This one looks up the installed stub itself.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunTool(args, out, err, InstalledStub());
}

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const fs::path& installedStub) {
    // Only the stub is set, so the terminal flag keeps the default of ToolSetting.
    ToolSetting setting;
    setting.installedStub = installedStub;
    return RunTool(args, out, err, setting);
}

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const ToolSetting& setting) {
    // io refers to the path inside setting, which the caller keeps alive for the whole call.
    // bQuiet starts false and is set by ParseFor.
    Streams io{out, err, setting.installedStub, setting.bErrIsTerminal};
    // The same help text has two outcomes: with no arguments it goes to the error stream with a
    // usage status, while asking for it prints to the output stream and succeeds.
    if (args.empty()) {
        err << kToolHelp;
        return kExitUsage;
    }
    // args starts at the command, not at the program name. Handlers receive the whole vector and
    // skip this element themselves.
    const std::string& strCommand = args[0];
    if (strCommand == "--help" || strCommand == "-h" || strCommand == "help") {
        out << kToolHelp;
        return kExitOk;
    }
    if (strCommand == "--version") {
        // The version is joined to the text by the compiler, so the macro must expand to a string
        // literal.
        out << "velmora-pack " VELMORA_PACK_VERSION "\n";
        return kExitOk;
    }
    if (strCommand == "archive")
        return RunArchive(io, args);
    if (strCommand == "launcher")
        return RunLauncher(io, args);
    if (strCommand == "extract")
        return RunExtract(io, args);
    if (strCommand == "list")
        return RunList(io, args);
    if (strCommand == "verify")
        return RunVerify(io, args);
    err << "velmora-pack: unknown command '" << Printable(strCommand) << "'\n"
        << "Try 'velmora-pack --help'.\n";
    return kExitUsage;
}

} // namespace vpack
