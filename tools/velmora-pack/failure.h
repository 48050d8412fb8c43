// How the tool's pieces report a failure: the exit status it leads to and the message.
#pragma once

#include <string>

namespace vpack {

// The tool's exit status; `velmora-pack --help` and docs/velmora-pack.md list the same values.
enum ExitCode {
    kExitOk = 0,
    kExitBadInput = 1, // a refused tree, an unsound archive or launcher, a bad input file
    kExitUsage = 2,    // wrong command line
    kExitIoError = 3,  // a file or folder could not be read or written
};

struct Failure {
    ExitCode nCode = kExitOk;
    std::string strMessage;
};

// Fills the failure and returns false, so callers can write `return Fail(...)`.
inline bool Fail(Failure& failure, ExitCode nCode, std::string strMessage) {
    failure.nCode = nCode;
    failure.strMessage = std::move(strMessage);
    return false;
}

} // namespace vpack
