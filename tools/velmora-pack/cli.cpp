/*
 * Sorts the arguments of one command into operands, valued options, flags and a help request, in a
 * single pass from left to right. The caller supplies the option names, so the parser knows none
 * but --help, -h and the "--" that ends options. The first error stops the pass and leaves the
 * result partly filled.
 */
#include "cli.h"

#include <algorithm>

namespace vpack {
namespace {

bool IsKnown(const std::vector<std::string>& valueOptions, const std::string& strName) {
    return std::find(valueOptions.begin(), valueOptions.end(), strName) != valueOptions.end();
}

} // namespace

bool ParseCommandLine(const std::vector<std::string>& args, std::size_t nFirst,
                      const std::vector<std::string>& valueOptions, CommandLine& line,
                      std::string& strError, const std::vector<std::string>& flagOptions) {
    line = CommandLine();
    bool bOptionsEnded = false;
    for (std::size_t i = nFirst; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        // A lone "-" and an empty argument are operands too, being shorter than two characters.
        if (bOptionsEnded || strArg.size() < 2 || strArg[0] != '-') {
            line.operands.push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptionsEnded = true;
            continue;
        }
        if (strArg == "--help" || strArg == "-h") {
            // Parsing goes on, so a later bad option still fails the command.
            line.bHelp = true;
            continue;
        }
        std::string strName = strArg;
        std::string strValue;
        bool bHasValue = false;
        std::size_t nEquals = strArg.find('=');
        // Only long options split, at the first '=': "--stub=a=b" gives the value "a=b", while
        // "-o=x" is looked up whole.
        if (strArg.compare(0, 2, "--") == 0 && nEquals != std::string::npos) {
            strName = strArg.substr(0, nEquals);
            strValue = strArg.substr(nEquals + 1);
            bHasValue = true;
        }
        if (IsKnown(flagOptions, strName)) {
            if (bHasValue) {
                strError = "option '" + strName + "' takes no value";
                return false;
            }
            if (!line.flags.insert(strName).second) {
                strError = "option '" + strName + "' given twice";
                return false;
            }
            continue;
        }
        if (!IsKnown(valueOptions, strName)) {
            strError = "unknown option '" + strName + "'";
            return false;
        }
        if (!bHasValue) {
            if (i + 1 >= args.size()) {
                strError = "option '" + strName + "' needs a value";
                return false;
            }
            // The next argument is the value even if it starts with a dash.
            strValue = args[++i];
        }
        if (line.options.count(strName)) {
            strError = "option '" + strName + "' given twice";
            return false;
        }
        line.options[strName] = strValue;
    }
    return true;
}

} // namespace vpack
