// The help texts of the tool and of each command.
#pragma once

namespace vpack {

extern const char* const kToolHelp;
extern const char* const kArchiveHelp;
extern const char* const kLauncherHelp;
extern const char* const kExtractHelp;
extern const char* const kListHelp;
extern const char* const kVerifyHelp;

} // namespace vpack
