// Text as the tool's messages show it: UTF-8 checked, and bytes from outside made safe to print.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vpack {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when there is none.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n);

bool IsValidUtf8(const std::string& strBytes);

// The bytes with control characters and bytes that are not UTF-8 shown as \xNN, so that a
// name from an archive cannot drive the terminal.
std::string Printable(const std::string& strBytes);
// A path for a message: printable and in single quotes.
std::string Quoted(const std::filesystem::path& path);
std::string Quoted(const std::string& strBytes);

} // namespace vpack
