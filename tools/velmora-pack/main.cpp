// velmora-pack: builds, inspects and unpacks the launcher's payload.
#include "commands.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vpack::RunTool(args, std::cout, std::cerr);
}
