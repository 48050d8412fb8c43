// Unpacks an archive, or a launcher's archive, into a folder with the launcher's own unpacker,
// and keeps the files.
#pragma once

#include "archive/record_scanner.h"
#include "failure.h"

#include <filesystem>

namespace vpack {

// The archive is checked first, so an unsound one writes nothing; then CXResUnpacker writes it
// into dir (new or empty: nothing already there is overwritten). On failure the unpacker's
// Cleanup removes what it wrote. scanned tells what was unpacked.
bool ExtractArchive(const std::filesystem::path& file, const std::filesystem::path& dir,
                    ScanResult& scanned, Failure& failure);

} // namespace vpack
