// Where velmora-pack finds the launcher stubs when the command line names none.
#pragma once

#include <filesystem>

namespace vpack {

// The stub's place relative to the folder of the velmora-pack executable, as installed.
extern const char* const kStubFromToolFolder;

// The stub that belongs to the tool at toolFile: kStubFromToolFolder from its folder, so that an
// installation under any prefix, or unpacked anywhere, finds its own stub.
std::filesystem::path StubBeside(const std::filesystem::path& toolFile);

// The Windows stub installed with the Linux stub at linuxStub: the same path with ".exe".
std::filesystem::path WindowsStubOf(const std::filesystem::path& linuxStub);

// StubBeside the running executable (/proc/self/exe, links resolved); empty when the system does
// not say which file that is.
std::filesystem::path InstalledStub();

} // namespace vpack
