// The Linux launcher's own command line, an addition of this back end: with no arguments, or
// with any it does not know, the launcher runs as it always does. It knows --help, --version,
// --list, and --extract DIR [--force], which write the payload into DIR through the launcher's
// own unpacker and run nothing, with no window and no display.
#pragma once

// The exit status, or -1 when the arguments are not all the launcher's own.
int RunLauncherCommandLine(int argc, char** argv);
