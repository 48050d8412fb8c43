// The walk of a source folder: what the archive will hold, in the order of its records, and the
// length N of the record stream, all known before a byte is written.
#pragma once

#include "failure.h"
#include "file_identity.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vpack {

// The launcher reads positions and sizes as signed 32-bit values.
constexpr std::uint64_t kMaxStreamSize = 0x7FFFFFFF;

enum class ItemKind { File, Folder, EndFolder };

struct TreeItem {
    ItemKind kind = ItemKind::File;
    std::string strName;        // the record's name (empty for EndFolder)
    std::filesystem::path path; // where it lies on disk
    std::uint64_t nSize = 0;    // file size
};

struct TreePlan {
    std::vector<TreeItem> items;   // in record order, the end byte not included
    std::uint64_t nStreamSize = 0; // N: every record and the end byte
    std::size_t nFiles = 0;
    std::size_t nFolders = 0;
    std::uint64_t nFileBytes = 0;
    std::vector<std::filesystem::path> leftOut; // the files of leftOut that the walk met
};

// Bytes of each record in the stream.
std::uint64_t FileRecordSize(std::size_t nNameLength, std::uint64_t nDataSize);
std::uint64_t FolderRecordSize(std::size_t nNameLength);

// Walks the tree below root: within each folder its files, then its subfolders, each group in
// the order of the names' bytes. Refuses (with the path) a name the launcher could not write,
// two names of a folder that differ only in case, a path too long for Windows below the first
// candidate folder, a symbolic link or special file, an unreadable file or folder, and a tree
// past the launcher's limits. The files of leftOut (the output being written, and its temporary
// file) are left out and listed in plan.leftOut, so that an output inside its source is never
// packed into itself.
bool PlanTree(const std::filesystem::path& root, TreePlan& plan, Failure& failure,
              const std::vector<FileIdentity>& leftOut = {});

} // namespace vpack
