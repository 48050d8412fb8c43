// Names the launcher can write, and text that is safe to print.
#pragma once

#include <filesystem>
#include <string>

namespace vpack {

bool IsValidUtf8(const std::string& strBytes);

// Why the launcher's walk would refuse the name, or null when it takes it.
const char* ExplainUnsoundName(const char* pName, std::size_t nLength);

// Why the packer refuses a name from a source tree, or null: the launcher's rule, and UTF-8,
// since the name goes to the file system unchanged and must mean the same on every machine.
const char* ExplainUnpackableName(const std::string& strName);

// The bytes with control characters and bytes that are not UTF-8 shown as \xNN, so that a
// name from an archive cannot drive the terminal.
std::string Printable(const std::string& strBytes);
// A path for a message: printable and in single quotes.
std::string Quoted(const std::filesystem::path& path);
std::string Quoted(const std::string& strBytes);

} // namespace vpack
