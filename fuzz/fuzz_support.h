// What the fuzz targets share: a fenced scratch area on disk, the checks of what lies in it, a
// message box recorder, and the checks of the unpacker's registries against the disk.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

class CXResUnpacker;

namespace fuzzsupport {

// Reports a broken promise and aborts, so that the fuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string& strWhat);

// The folders of one fuzzing process:
//   BASE/velmora-fuzz-XXXXXX/      the fence: holds nothing but "p"
//   BASE/velmora-fuzz-XXXXXX/p/    the DOS drive "x:"; holds nothing but what a target names
//   BASE/velmora-fuzz-XXXXXX/p/u/  the unpack folder "x:\u\"
// An item that climbs out of the unpack folder lands in p or in the fence, where the checks
// see it. BASE is $VELMORA_FUZZ_TMPDIR, else /dev/shm, else $TMPDIR, else /tmp; the area is
// removed when the process exits normally.
class ScratchArea {
  public:
    static ScratchArea& Get();

    // The POSIX path of an item of the drive folder p.
    std::string Path(const std::string& strName) const;
    const std::string& DriveFolder() const { return m_strDrive; }

    // Fails unless the fence holds only p and p holds nothing but the allowed names.
    void CheckFence(std::initializer_list<const char*> allowed) const;
    // Fails unless p/name is missing or an empty folder; an empty folder is removed.
    void CheckGoneOrEmpty(const char* pszName) const;

  private:
    ScratchArea();
    std::string m_strFence;
    std::string m_strDrive;
};

// Writes the bytes to a new file (replacing an old one); fails the run when it cannot.
void WriteWholeFile(const std::string& strPath, const unsigned char* pData, std::size_t nSize);
void RemoveFile(const std::string& strPath);

// Message boxes are counted, never shown: the unpacker shows one for every file it cannot make.
void InstallMessageBoxRecorder();
void ResetMessageBoxes();
int CountMessageBoxes();
const std::string& LastMessageBoxText();

// After an unpack into "x:\u\" (scratch folder p/u): every registered path lies in the unpack
// folder and is joined from sound names only; the folder holds only registered items, no
// symbolic link, nothing but files and folders; nothing lies outside it.
void CheckUnpackedTree(CXResUnpacker& unpacker);
// After Cleanup: both registries empty, the unpack folder gone, the fence untouched.
void CheckCleanedUp(CXResUnpacker& unpacker);

// The drive table maps "x:" to the scratch area; the launcher's own drives are unmapped, so
// nothing can reach them.
void MapScratchDrive();

// N (u32 little-endian) and one zlib stream of the bytes, with a full flush every 61 bytes: an
// archive resource.
std::vector<unsigned char> MakeArchive(const unsigned char* pStream, std::size_t nSize);

// True when the archive's N is more than its zlib stream could ever deliver (deflate expands
// at most about 1032 times). Such an N only makes the buffer bigger: the walk is the same as
// for a slightly smaller one, and allocating and poisoning gigabytes would take all the
// fuzzer's time. The targets skip such inputs. An N past 2^31 - 1 is not skipped: the readers
// refuse it before they allocate.
bool ClaimsUnfillableLength(const unsigned char* pArchive, std::size_t nArchive);

// The path of the unpack folder in DOS form and its name in the drive folder.
constexpr const char* kUnpackFolder = "x:\\u\\";
constexpr const char* kUnpackName = "u";

} // namespace fuzzsupport
