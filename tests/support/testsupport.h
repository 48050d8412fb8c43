// Fixtures shared by the tests: scratch folders, hand-made archives, a message box recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// A fresh private folder under the system temporary folder, removed with all its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_strPath; }
    std::string operator/(const std::string& rel) const { return m_strPath + "/" + rel; }

  private:
    std::string m_strPath;
};

// Builds a record stream byte by byte, so that tests can also make damaged ones.
class RecordStream {
  public:
    RecordStream& File(const std::string& name, const std::string& data);
    RecordStream& Folder(const std::string& name);
    RecordStream& EndFolder();
    RecordStream& End(unsigned char tag = 3);
    RecordStream& Byte(unsigned char b);
    RecordStream& UInt32(std::uint32_t n);
    RecordStream& Text(const std::string& s);
    const Bytes& bytes() const { return m_bytes; }

  private:
    Bytes m_bytes;
};

// N (little-endian) and one zlib stream of the bytes, as the archive resource holds them.
Bytes MakeArchive(const Bytes& stream);
Bytes MakeArchive(const Bytes& stream, std::uint32_t nClaimedLength);

// Makes the bytes the own module's "FILES" 131 (and "FILES" 132 when a language is given).
// The bytes are kept alive by the caller.
void UseArchive(const Bytes& archive);
void UseArchiveAndLanguage(const Bytes& archive, const Bytes& language);
void UseNoResources();

// Records message boxes instead of showing them.
struct MessageBoxRecord {
    std::string strText;
    std::string strCaption;
    UINT uType;
};
class MessageBoxRecorder {
  public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    const std::vector<MessageBoxRecord>& records() const;
};

// Every path below the folder, relative, sorted; folders end in '/'.
std::vector<std::string> ListTree(const std::string& folder);
bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

} // namespace testsupport
