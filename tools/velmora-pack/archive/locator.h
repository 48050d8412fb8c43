// Finds the archive in a file, the way the launcher finds and loads it: a Linux launcher's
// resource "FILES" 131 through its resource table, a Windows launcher's in its resource section,
// or the file itself when it is a bare archive; then N and the launcher's one decompression into
// N bytes (payload/inflate.h).
#pragma once

#include "failure.h"
#include "payload_names.h"

#include "platform/restable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vpack {

struct ArchiveFile {
    std::vector<unsigned char> bytes; // the whole file
    bool bLauncher = false;
    bool bWindows = false;            // a Windows launcher: the resources are in its PE image
    restable::Table table;            // when it is a Linux launcher
    std::size_t nResources = 0;       // when it is a launcher
    std::size_t nCertificates = 0;    // a signed Windows launcher's
    std::uint64_t nArchiveOffset = 0; // where the archive starts in the file
    std::uint64_t nArchiveSize = 0;
    std::string strLanguage; // a launcher's "FILES" 132, empty when there is none
    const unsigned char* Archive() const { return bytes.data() + nArchiveOffset; }
};

struct RecordStream {
    std::unique_ptr<unsigned char[]> pData;
    std::uint32_t nSize = 0; // N, equal to what the decompression delivered
};

// A file that ends in the resource table's magic is a launcher; its table must then be sound.
bool HasResourceFooter(const std::vector<unsigned char>& bytes);

// Finds the archive in file.bytes; faults name their offset in the file. A Windows program
// (pe::KindOfProgram) is a Windows launcher, whose resource section must hold "FILES" 131.
bool LocateArchive(ArchiveFile& file, Failure& failure);

// N, then the launcher's decompression into N bytes: sound only when it succeeds with exactly N
// bytes. nFileOffset is where the archive lies in its file, for the messages.
bool DecompressArchive(const unsigned char* pArchive, std::uint64_t nArchiveSize,
                       std::uint64_t nFileOffset, RecordStream& stream, Failure& failure);

// Reads, locates and decompresses.
bool LoadArchiveFile(const std::filesystem::path& path, ArchiveFile& file, RecordStream& stream,
                     Failure& failure);

} // namespace vpack
