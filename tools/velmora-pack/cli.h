// The command line of one command: its operands, its options with their values, and --help.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vpack {

struct CommandLine {
    std::vector<std::string> operands;
    std::map<std::string, std::string> options; // "-o" -> "FILE"
    std::set<std::string> flags;                // options without a value: "-q", "--strict"
    bool bHelp = false;
};

// The options of valueOptions take a value ("-o FILE", "--stub=STUB"), those of flagOptions
// none ("-q", "--strict"). "--" ends the options. False with a reason for an unknown or repeated
// option, a missing value, or a value given to a flag.
bool ParseCommandLine(const std::vector<std::string>& args, std::size_t nFirst,
                      const std::vector<std::string>& valueOptions, CommandLine& line,
                      std::string& strError, const std::vector<std::string>& flagOptions = {});

} // namespace vpack
