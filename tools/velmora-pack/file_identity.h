// A file as the file system knows it, whatever its names: its device and inode.
#pragma once

#include <cstdint>

namespace vpack {

struct FileIdentity {
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    bool operator==(const FileIdentity& other) const {
        return nDevice == other.nDevice && nInode == other.nInode;
    }
};

} // namespace vpack
