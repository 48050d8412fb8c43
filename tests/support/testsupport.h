// Fixtures shared by the tests: scratch folders, hand-made archives, a message box recorder, and
// the few places where the unpacker's tests meet the back end's file system. The back ends'
// sources: testsupport.cpp (Linux), tests/win32/testsupport_win32.cpp (Windows).
#pragma once

#include <cstdint>
#include <memory>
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

// A scratch folder that the unpacker's code reaches by a DOS path: on Linux a drive of a test
// drive table (x:) maps to a fresh TempDir, on Windows the TempDir has a DOS path of its own.
// Paths below it are given with '/' between the parts.
class ScratchDrive {
  public:
    ScratchDrive();
    ~ScratchDrive();
    // As the unpacker's code names the place ("u/" gives x:\u\ on Linux).
    std::string Dos(const std::string& rel) const;
    // As the test's own file calls reach it and the user finds it: the POSIX path on Linux, the
    // DOS path itself on Windows; the scratch folder itself for "".
    std::string Native(const std::string& rel) const;

  private:
    TempDir m_dir;
};

// The seven candidate unpack folders where a test reaches them. On Linux each drive of the
// candidates maps to a scratch folder of its own; on Windows they are the machine's own, and
// the test reaches the first two (c:\windows\temp and c:\; Wine has no drives d: to h:).
class CandidatePlaces {
  public:
    CandidatePlaces();
    ~CandidatePlaces();
    // Back to the start: no candidate folder, every drive as it was (on Linux all mapped, to
    // folders made anew).
    void Renew();
    // How many candidates, from the first, the test reaches.
    int Count() const;
    // Candidate i's unpack folder, or a path below it, for the test's own file calls.
    std::string Folder(int i, const std::string& rel = "") const;
    // The folder that candidate i's unpack folder is made in.
    std::string Parent(int i) const;
    // Makes candidate i unusable the plainest way the machine allows: on Linux its drive is
    // unmapped; on Windows a folder of its name is left open to everyone, or the drive is
    // missing. False when the candidate cannot be made unusable here.
    bool LeaveUnusable(int i);
    // All that lies in the candidates' places, to compare before and after.
    std::vector<std::string> Listing() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// A folder of the user's that nobody else may write into, as a launcher leaves it.
bool MakePrivateFolder(const std::string& nativePath);
// A new folder that everyone may write into, as another user could have planted it.
bool MakeFolderOpenToEveryone(const std::string& nativePath);

// The file held open by a running program, as by an installer, while the object lives.
class HeldFile {
  public:
    explicit HeldFile(const std::string& nativePath);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool IsHeld() const { return m_bHeld; }

  private:
    bool m_bHeld = false;
    std::intptr_t m_nHolder = 0; // the holding process (Linux) or handle (Windows)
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
// Back to the program's own resources.
void UseOwnExecutable();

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
    void Clear();
};

// Every path below the folder, relative, sorted; folders end in '/'.
std::vector<std::string> ListTree(const std::string& folder);
bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

} // namespace testsupport
