#include "installed_stub.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vpack {

// The build gives the path from its install folders, so that the tool and the install rules
// cannot disagree.
const char* const kStubFromToolFolder = VELMORA_STUB_FROM_TOOL_FOLDER;

fs::path StubBeside(const fs::path& toolFile) {
    return (toolFile.parent_path() / kStubFromToolFolder).lexically_normal();
}

fs::path WindowsStubOf(const fs::path& linuxStub) {
    fs::path windows = linuxStub;
    windows += ".exe";
    return windows;
}

fs::path InstalledStub() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute())
        return {};
    return StubBeside(self);
}

} // namespace vpack
