// The tool's commands, with their output and errors on the given streams.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vpack {

// args without the program name: {"archive", "tree", "-o", "a.bin"}. Returns the exit status.
// launcher without --stub takes the stub installed beside the tool (InstalledStub()).
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same with the installed stub named: empty when unknown, a path that need not exist.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::filesystem::path& installedStub);

// What the tool's main knows of where it runs.
struct ToolSetting {
    std::filesystem::path installedStub; // as above
    bool bErrIsTerminal = false;         // progress is drawn only where someone watches
};

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const ToolSetting& setting);

} // namespace vpack
