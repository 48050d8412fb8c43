// Writes the archive resource of a planned tree: N as u32 little-endian, then the record stream
// as one zlib stream at the best compression. The stream is built and compressed piece by
// piece, so memory stays small whatever the tree holds.
#pragma once

#include "archive/source_tree.h"
#include "byte_sink.h"
#include "output_file.h"
#include "progress.h"

#include <filesystem>
#include <vector>

namespace vpack {

// pMeter, when given, is told the files and bytes packed as they go.
bool StreamArchive(const TreePlan& plan, ByteSink& sink, Failure& failure,
                   ProgressMeter* pMeter = nullptr);

// The archive into an opened output, which is then committed.
bool WriteArchive(const TreePlan& plan, OutputFile& file, Failure& failure,
                  ProgressMeter* pMeter = nullptr);

// The archive as a file: written whole or not at all.
bool WriteArchiveFile(const TreePlan& plan, const std::filesystem::path& out, Failure& failure);

// The archive in memory, for a launcher.
bool BuildArchiveBytes(const TreePlan& plan, std::vector<unsigned char>& out, Failure& failure,
                       ProgressMeter* pMeter = nullptr);

} // namespace vpack
