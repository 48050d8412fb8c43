// The tool's commands, with their output and errors on the given streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vpack {

// args without the program name: {"archive", "tree", "-o", "a.bin"}. Returns the exit status.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vpack
