// A whole input file read into memory, with the failure that names the file.
#pragma once

#include "failure.h"

#include <filesystem>
#include <vector>

namespace vpack {

// False with kExitIoError when it cannot be read or changed while it was read, kExitBadInput
// when it is no regular file.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<unsigned char>& bytes,
                   Failure& failure);

} // namespace vpack
