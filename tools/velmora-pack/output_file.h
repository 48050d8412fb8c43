// Where a command's output goes. A missing target or a regular file (also through symbolic
// links) is written under a temporary name next to the file and renamed into place only when
// complete, so that a failure never leaves a half-written file under its name. Anything else is
// written through in place and never replaced: "-" (standard output), a descriptor named through
// /dev/stdout or /dev/fd/N (so `>> log` keeps its log), a device, a FIFO.
#pragma once

#include "byte_sink.h"
#include "descriptor.h"
#include "file_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vpack {

class OutputFile : public ByteSink {
  public:
    OutputFile() = default;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile() override;

    // "-" is standard output, refused when it is a terminal. A folder is refused.
    bool Open(const std::filesystem::path& target, Failure& failure);
    bool Write(const unsigned char* p, std::size_t n, Failure& failure) override;
    // Finishes the output: a replaced file gets the permissions when asked and is renamed to its
    // place; an output written in place keeps its mode.
    bool Commit(std::optional<std::filesystem::perms> perms, Failure& failure);

    // Empty when the output is written in place.
    const std::filesystem::path& TemporaryPath() const { return m_temporary; }
    // The files the output writes or replaces, so that a walk can leave them out.
    const std::vector<FileIdentity>& Identities() const { return m_identities; }
    // True when the data goes to the tool's standard output, which then carries nothing else.
    bool WritesStandardOutput() const { return m_bStandardOutput; }
    std::uint64_t BytesWritten() const { return m_nWritten; }

  private:
    bool OpenReplacement(const std::filesystem::path& file, Failure& failure);
    bool OpenInPlace(const std::filesystem::path& file, Failure& failure);
    bool OpenDescriptor(int nDescriptor, Failure& failure);
    // The opened descriptor's file, for Identities(); false when the system cannot say which it
    // is, as the output could then be packed into itself.
    bool NoteIdentity(Failure& failure);
    void Discard();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Descriptor m_fd;
    std::filesystem::path m_target;    // as given, for messages
    std::filesystem::path m_replaced;  // the regular file the temporary is renamed to
    std::filesystem::path m_temporary; // empty when written in place
    std::vector<FileIdentity> m_identities;
    bool m_bStandardOutput = false;
    std::uint64_t m_nWritten = 0;
    bool m_bCommitted = false;
};

} // namespace vpack
