// The record the sample installer leaves of how it was started, for tests of the launcher.
//
// One record is a block of lines:
//     velmora-setup-record
//     pid=PID
//     cwd=WORKING DIRECTORY
//     argc=N
//     argv[0]=...            one line per argument, argv[0] included
//     end
// Values are escaped so that each stays on its line: a backslash is written "\\", a line feed
// "\n", a carriage return "\r". Records are appended; several installers may share one file.
#pragma once

#include <string>
#include <vector>

namespace vsetup {

std::string EscapeRecordValue(const std::string& strValue);

std::string FormatSetupRecord(const std::vector<std::string>& argv, const std::string& strCwd,
                              long nPid);

// Appends the record with a single write to the file at pszPath, creating it (owner-only) when
// it does not exist, so that records of installers running side by side do not mix.
bool AppendSetupRecord(const char* pszPath, const std::string& strRecord, std::string& strError);

} // namespace vsetup
