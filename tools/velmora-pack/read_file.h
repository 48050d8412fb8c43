// A whole input file read into memory, with the failure that names the file.
#pragma once

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

namespace vpack {

// False with kExitIoError when it cannot be read or changed while it was read, kExitBadInput
// when it is no regular file.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& bytes,
                   Failure& failure);

// Reads n bytes at nOffset of the stream into p; false when it does not hold them all. A failed
// read before does not stop it, so one stream serves several reads.
bool ReadStreamAt(std::istream& in, std::uint64_t nOffset, unsigned char* p, std::size_t n);

} // namespace vpack
