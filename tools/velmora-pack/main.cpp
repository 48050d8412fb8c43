// velmora-pack: builds, inspects and unpacks the launcher's payload.
#include "commands.h"
#include "installed_stub.h"
#include "interruption.h"

#include <iostream>
#include <unistd.h>

// Sets up the interruption handlers before any other work, then passes the arguments without the
// program name to RunTool, whose result becomes the exit status.
int main(int argc, char** argv) {
    vpack::InstallInterruptionHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    vpack::ToolSetting setting;
    setting.installedStub = vpack::InstalledStub();
    setting.bErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return vpack::RunTool(args, std::cout, std::cerr, setting);
}
