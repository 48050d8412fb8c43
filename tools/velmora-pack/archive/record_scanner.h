// Walks a record stream as the launcher's unpacker does, without writing anything: every entry
// with its path and offset, or the first fault with its offset in the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpack {

enum class EntryKind { File, Folder };

struct ArchiveEntry {
    EntryKind kind = EntryKind::File;
    std::uint64_t nOffset = 0; // of its record in the stream
    std::uint32_t nSize = 0;   // file size
    std::string strPath;       // below the unpack folder, joined with backslashes
};

struct ScanResult {
    std::vector<ArchiveEntry> entries;
    std::size_t nFiles = 0;
    std::size_t nFolders = 0;
    std::uint64_t nFileBytes = 0;
    bool bSound = false;
    std::uint64_t nEndOffset = 0;   // of the end record, when sound
    std::string strFault;           // the first fault, when not sound
    std::uint64_t nFaultOffset = 0; // of the record that holds it
    // Whether the launcher's walk refuses the stream at the fault too. It does not for bytes
    // after its end, which it never reads, nor for a file and a folder of one name, where it
    // fails to create one of them or, for an empty folder after the file, quietly makes none,
    // nor for what only Windows cannot make: names of one folder that differ only in case, a
    // path too long below the first candidate folder.
    bool bWalkRefuses = false;
};

// Every read stays inside the n bytes. Faults, as the launcher's walk refuses them: a record
// that runs past the n bytes, no end record, an end-of-folder at the top level, an unsound
// name, a file size past the launcher's signed 32-bit sizes. And what it would take but not
// unpack in full: bytes of the stream after the end record (any tag but 1, 2 and 4 ends the
// walk, so the end record must be the last byte), a file and a folder of the same name (the
// same bytes) in one folder; and what the Windows launcher could not: two names of one folder
// that differ only in case (CaseFolded), a path longer than Windows makes (ExplainLongPath).
void ScanRecords(const unsigned char* pData, std::uint64_t n, ScanResult& result);

} // namespace vpack
