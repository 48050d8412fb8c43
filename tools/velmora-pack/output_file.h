// A file written under a temporary name next to its target and renamed into place only when it
// is complete, so that a failure never leaves a half-written file under the target's name.
#pragma once

#include "byte_sink.h"

#include <cstdio>
#include <filesystem>
#include <optional>

namespace vpack {

class OutputFile : public ByteSink {
  public:
    OutputFile() = default;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile() override;

    bool Open(const std::filesystem::path& target, Failure& failure);
    bool Write(const unsigned char* p, std::size_t n, Failure& failure) override;
    // Closes the file, gives it the permissions when asked, and renames it to the target.
    bool Commit(std::optional<std::filesystem::perms> perms, Failure& failure);

    const std::filesystem::path& TemporaryPath() const { return m_temporary; }

  private:
    void Discard();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* m_pFile = nullptr;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    bool m_bCommitted = false;
};

} // namespace vpack
