// Reads the resource directory tree of a Windows program into a flat resource set, every
// table, name and data entry checked against its section and the file.
#pragma once

#include "pe/image.h"
#include "pe/resource_set.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpack::pe {

// Reads the resource directory of the image from the file's bytes. False with a reason and the
// file offset of the fault when a table, string or data entry lies outside its section, a
// level holds data where a table belongs (or the other way round), or a resource's data lies
// outside the file.
bool ReadResources(const unsigned char* pFile, std::size_t nSize, const Image& image,
                   ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset);

} // namespace vpack::pe
