// Names the launcher can write: its own rule, and what Windows makes of them.
#pragma once

#include <cstddef>
#include <string>

namespace vpack {

// Why the launcher's walk would refuse the name, or null when it takes it.
const char* ExplainUnsoundName(const char* pName, std::size_t nLength);

// Why the packer refuses a name from a source tree, or null: the launcher's rule, and UTF-8,
// since the name goes to the file system unchanged and must mean the same on every machine.
const char* ExplainUnpackableName(const std::string& strName);

// The name as Windows compares it with the other names of its folder: lower-case letters of
// ASCII, Latin-1, Latin Extended-A, the Latin Extended-B pairs U+0218 to U+0233 (the Romanian
// comma letters among them), basic Greek and Cyrillic mapped to upper case, read as UTF-8;
// every other byte as it is. Two names with the same folding overwrite each other there.
std::string CaseFolded(const std::string& strBytes);

// The longest paths the Windows launcher can make without long-path support: MAX_PATH (260)
// with its terminator for a file, and 12 characters less for a folder, which CreateDirectory
// keeps for an 8.3 name inside it.
constexpr std::size_t kMaxFilePathLength = 259;
constexpr std::size_t kMaxFolderPathLength = 247;

// The length of the DOS path the launcher builds below its first candidate folder
// "c:\windows\temp\_velmora_tmp_\", the longest of them, for a path below the unpack folder
// of nRelativeLength bytes (names joined with backslashes). Bytes, not characters: every byte of
// a name is at most one UTF-16 unit after Windows decodes it in any ANSI code page.
std::size_t UnpackedPathLength(std::size_t nRelativeLength);
// Why Windows could not make the file or folder of that path, or empty when it can.
std::string ExplainLongPath(bool bFolder, std::size_t nRelativeLength);

} // namespace vpack
