/*
 * Holds the usage texts as constant strings, one for the tool and one for each command. Nothing
 * runs here: adjacent literals are joined at compile time into one block, broken only where a \n
 * is written. The texts state facts that other code decides, such as the exit statuses, the
 * output's mode and the place of the stubs, so a change there needs one here too. The include is
 * needed for linking as well: a const at namespace scope is internal to its file unless an earlier
 * extern declaration, as in help.h, says otherwise.
 */
#include "help.h"

namespace vpack {

// The statuses 0 to 3 are the values of ExitCode in failure.h, and the two lists must change
// together. Most literals end in \n and are one printed line each; "more than a " has none, so
// "second);" continues its line. A new line of help therefore needs its own \n, or it runs into
// the next.
const char* const kToolHelp =
    "Usage: velmora-pack COMMAND [ARGUMENTS]\n"
    "Builds, inspects and unpacks the payload of the velmora setup launcher.\n"
    "\n"
    "Commands:\n"
    "  archive [-q] SRC_DIR -o FILE pack a folder tree into an archive resource\n"
    "  launcher [-q] [--stub STUB] (--payload SRC_DIR | --archive FILE) --lang CODE\n"
    "           --image JPEG --icon ICO [--product-name NAME] [--product-version VERSION]\n"
    "           [--company NAME] -o OUT\n"
    "                               write a ready launcher, Linux or Windows: the stub and\n"
    "                               its resources\n"
    "  extract FILE -C DIR          unpack an archive or a launcher's archive into DIR\n"
    "  list FILE                    print the tree of an archive or a launcher's archive\n"
    "  verify FILE                  check an archive or a launcher the way the launcher reads it\n"
    "\n"
    "A FILE that ends in a resource table is a Linux launcher, a Windows program (MZ, PE) a\n"
    "Windows launcher; any other file is a bare archive.\n"
    "'velmora-pack COMMAND --help' tells more about each command; 'velmora-pack --version'\n"
    "prints the tool's version.\n"
    "\n"
    "-o FILE: a missing or regular FILE (also through symbolic links) is written under a\n"
    "temporary name beside it and renamed into place when whole; a device, a FIFO or a\n"
    "descriptor (/dev/stdout, /dev/fd/N) is written through in place; '-' is standard output,\n"
    "refused when it is a terminal. An output inside the source folder is left out of the\n"
    "archive, with a warning. SIGINT, SIGTERM and SIGHUP remove the temporary file.\n"
    "-q, --quiet: no warnings and no progress (shown on a terminal for packs of more than a "
    "second);\n"
    "errors are always shown.\n"
    "\n"
    "Exit status:\n"
    "  0  success; for verify: the file is sound\n"
    "  1  bad input: a refused tree, an unsound archive or launcher, a bad input file\n"
    "  2  usage: a wrong command line\n"
    "  3  I/O error: a file or folder could not be read or written\n"
    "Errors go to stderr. A command that fails leaves an output file as it was.\n";

// N counts the stream before compression: for 300 bytes of records it is 0x0000012C, stored as 2C
// 01 00 00 ahead of the zlib data. Order by bytes is not alphabetical order: "Zeta.txt" comes
// before "alpha.txt", since Z is 0x5A and a is 0x61, and a file "z.txt" still comes before a
// folder "a". "Readme.txt" beside "README.TXT" is an example of two names refused for differing
// only in case.
const char* const kArchiveHelp =
    "Usage: velmora-pack archive [-q] SRC_DIR -o FILE\n"
    "Packs the tree below SRC_DIR into FILE, the launcher's archive resource (\"FILES\" 131):\n"
    "N, the length of the record stream (u32 little-endian), then the stream as one zlib\n"
    "stream at the best compression. Within each folder its files come first, then its\n"
    "subfolders, each in the order of the names' bytes, so a tree always gives the same bytes.\n"
    "\n"
    "Refused, naming the path, with nothing written: a name the launcher cannot write (empty,\n"
    "a backslash, a control byte, one of < > : \" | ? *, a dot or a space at the end, a Windows\n"
    "device name such as CON or lpt1.txt, not valid UTF-8), two names of a folder that differ\n"
    "only in case, a path below c:\\windows\\temp\\_velmora_tmp_\\ longer than 259 characters\n"
    "for a file or 247 for a folder, a symbolic link, a special file (pipe, socket, device),\n"
    "an unreadable file or folder, a file larger than 2147483647 bytes, a tree whose record\n"
    "stream would pass 2147483647 bytes.\n"
    "FILE may be '-' (standard output, never a terminal), a device or a FIFO: written through.\n"
    "-q leaves out warnings and progress, never errors.\n";

// VELMORA_STUB_FROM_TOOL_FOLDER has to expand to a string literal, because it is joined with its
// neighbours here. installed_stub.cpp initialises kStubFromToolFolder from the same macro, so the
// help names the path that StubBeside builds, and the ".exe" added here matches WindowsStubOf. The
// resource numbers, the mode 0755 and the handling of the version options describe what
// WriteLauncher does and have to follow it.
const char* const kLauncherHelp =
    "Usage: velmora-pack launcher [-q] [--stub STUB] (--payload SRC_DIR | --archive FILE)\n"
    "                             --lang CODE --image JPEG --icon ICO -o OUT\n"
    "                             [--product-name NAME] [--product-version VERSION]\n"
    "                             [--company NAME]\n"
    "Writes OUT, a ready launcher: a copy of STUB with the resources \"FILES\" 131 (the\n"
    "archive, packed from SRC_DIR as 'archive' does, or taken from FILE, a checked archive or\n"
    "launcher), \"FILES\" 132 (CODE as raw bytes: \"ro\" for Romanian, anything else for "
    "English),\n"
    "\"IMG\" 129 (the 640 x 480 JPEG background) and the icon 128 (the .ico window icon).\n"
    "A Linux stub gets them appended in a resource table (\"ICON\" 128: the .ico as it is).\n"
    "A Windows stub (a 32-bit GUI program, unsigned, its resource section the last section)\n"
    "gets them in its own resource section, the icon as the icon group 128 with its images;\n"
    "its other resources are kept. --product-name, --product-version (also the file version,\n"
    "and the numbers 1.2.3.4 at its start) and --company set its version information; what\n"
    "they do not set stays the stub's. Sign a Windows launcher after packing: a signed stub is\n"
    "refused. OUT is executable (mode 0755) and appears only when whole.\n"
    "Without --stub, the stub installed with the tool is taken, from the folder of the\n"
    "velmora-pack executable: for an OUT whose name ends in .exe the Windows stub\n"
    "  " VELMORA_STUB_FROM_TOOL_FOLDER ".exe\n"
    "and otherwise the Linux stub (package velmora-setup-stub)\n"
    "  " VELMORA_STUB_FROM_TOOL_FOLDER "\n"
    "When there is none, the command fails with exit status 1.\n";

// Since DIR has to start out new or empty, removing everything written after a failure does not
// concern files the user already had there.
const char* const kExtractHelp =
    "Usage: velmora-pack extract FILE -C DIR\n"
    "Unpacks the archive FILE, or the archive of the launcher FILE, into DIR with the\n"
    "launcher's own unpacker, and keeps the files. DIR must be new or empty, and private to\n"
    "you (the unpacker writes only into such a folder); a new one is created owner-only.\n"
    "Files are created owner-only and executable, as the launcher creates them. An unsound\n"
    "archive writes nothing; a failure while writing removes everything written.\n";

// The entries go to one stream and the fault to another, so a listing cut short by a fault can
// look complete on standard output alone; the text says where the fault appears for that reason.
const char* const kListHelp =
    "Usage: velmora-pack list FILE\n"
    "Prints the tree of the archive FILE, or of the launcher FILE's archive: one line per\n"
    "entry in archive order (kind, size in bytes or '-' for a folder, path with backslashes),\n"
    "then the counts. An unsound archive is listed up to its fault, which goes to stderr.\n";

// These are largely the rules of kArchiveHelp seen from the reading side: sound names, no two that
// differ only in case, the path limit and the size limit of 2147483647, which is 2^31 - 1. A rule
// changed in one text usually has to change in the other.
const char* const kVerifyHelp =
    "Usage: velmora-pack verify FILE\n"
    "Checks FILE the way the launcher reads it: the resource table, or the resource section\n"
    "of a Windows launcher, and its archive resource (when FILE is a launcher), the\n"
    "archive's 4 bytes of N, N at most 2147483647, the zlib\n"
    "stream decompressing into exactly N bytes, every record inside them, an end record\n"
    "(any tag but 1, 2 and 4) as their last byte, every name sound, no end-of-folder at the\n"
    "top level, no file and folder of one name in a folder, no two names of a folder that\n"
    "differ only in case, no path too long for Windows, file sizes at most 2147483647.\n"
    "Exit status 0 when sound; otherwise the fault and its offset (in the file, or in the\n"
    "record stream) on stderr and exit status 1.\n";

} // namespace vpack
