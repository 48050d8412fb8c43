/*
 * Gives fuzz targets a scratch drive for CXResUnpacker and checks what the unpacker leaves there.
 * MapScratchDrive points x: at a folder inside a private temporary fence; after a run,
 * CheckUnpackedTree compares the unpacker's registries with the disk, CheckFence looks for stray
 * writes, and CheckCleanedUp verifies the state after Cleanup. A broken rule goes to Fail, which
 * aborts the process. Message boxes are counted instead of shown. MakeArchive turns a raw record
 * stream into the compressed form, and ClaimsUnfillableLength picks out archives whose stated
 * length their data cannot reach.
 */
#include "fuzz_support.h"

#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/msgbox.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

namespace fuzzsupport {
namespace {

// Names come in directory order, without "." and "..". A folder that cannot be opened gives an
// empty list, just as an empty folder does.
std::vector<std::string> ListFolder(const std::string& strFolder) {
    std::vector<std::string> names;
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir)
        return names;
    while (const dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    }
    closedir(pDir);
    return names;
}

// Two names come out as {"a", "b"} and none as {}, for use in failure messages.
std::string Describe(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& strName : names)
        s += (s.empty() ? "" : ", ") + ("\"" + strName + "\"");
    return "{" + s + "}";
}

// The unpacker refuses folders on file systems that cannot run programs.
bool IsUsableBase(const char* pszPath) {
    struct stat st;
    struct statvfs vfs;
    // Null is allowed, since callers pass getenv results directly. The path must be absolute, and
    // each later test runs only if the earlier ones held.
    return pszPath && pszPath[0] == '/' && stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode) &&
           access(pszPath, W_OK | X_OK) == 0 && statvfs(pszPath, &vfs) == 0 &&
           (vfs.f_flag & ST_NOEXEC) == 0;
}

std::string ChooseBase() {
    // A folder named by the environment is taken or the run fails; there is no quiet fallback to
    // another place. Without it the first usable candidate wins, starting with /dev/shm.
    if (const char* pszGiven = std::getenv("VELMORA_FUZZ_TMPDIR")) {
        if (!IsUsableBase(pszGiven))
            Fail(std::string(
                     "VELMORA_FUZZ_TMPDIR is not a writable folder on an exec file system: ") +
                 pszGiven);
        return pszGiven;
    }
    const char* apszCandidates[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* psz : apszCandidates)
        if (IsUsableBase(psz))
            return psz;
    Fail("no writable temporary folder on an exec file system");
}

// Set by the ScratchArea constructor for the exit handler. When the area is first used after
// static initialisation, the handler is registered later than this string was built, so it runs
// before the string is destroyed.
std::string g_strFenceToRemove;

void RemoveFenceAtExit() {
    // The error_code overload reports a failed removal without throwing, as an exception leaving
    // an exit handler would terminate the program.
    std::error_code ec;
    std::filesystem::remove_all(g_strFenceToRemove, ec);
}

int g_nMessageBoxes = 0;
std::string g_strLastMessageBox;

// Answers OK at once, so a run never waits for a user. Null text is stored as an empty string.
int RecordMessageBox(HWND, const char* pszText, const char*, UINT) {
    ++g_nMessageBoxes;
    g_strLastMessageBox = pszText ? pszText : "";
    return IDOK;
}

// A second test, beside IsSoundName, that a name is a single path component: not empty, no dot
// name, no separator, no NUL.
bool IsSoundComponent(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." &&
           strName.find_first_of("/\\") == std::string::npos &&
           strName.find('\0') == std::string::npos;
}

// A registered path: the unpack folder, a backslash and sound names joined by backslashes.
void CheckRegisteredPath(const CXString& strPath, const char* pszRegistry) {
    const std::string s(static_cast<const char*>(strPath));
    // The conversion to const char* ends at the first NUL while GetLength counts the whole string,
    // so a difference means a NUL inside.
    if (static_cast<std::size_t>(strPath.GetLength()) != s.size())
        Fail(std::string(pszRegistry) + " registry holds a path with a NUL byte: " + s);
    const std::string strRoot = kUnpackFolder;
    if (s.compare(0, strRoot.size(), strRoot) != 0 || s.size() == strRoot.size())
        Fail(std::string(pszRegistry) + " registry holds a path outside the unpack folder: " + s);
    // Names are read from right behind the prefix, so kUnpackFolder itself has to end with the
    // backslash. A rest of "a\b" yields "a" and "b"; "a\" yields "a" and an empty name, which
    // fails.
    std::size_t nAt = strRoot.size();
    for (;;) {
        const std::size_t nEnd = s.find('\\', nAt);
        const std::string strName = s.substr(nAt, nEnd == std::string::npos ? nEnd : nEnd - nAt);
        if (!IsSoundName(strName.data(), static_cast<int>(strName.size())) ||
            !IsSoundComponent(strName))
            Fail(std::string(pszRegistry) + " registry holds a path with the unsound name \"" +
                 strName + "\": " + s);
        if (nEnd == std::string::npos)
            break;
        nAt = nEnd + 1;
    }
}

std::string PosixOf(const CXString& strDos) {
    std::string strPosix;
    if (!XMapDosPath(strDos, strPosix))
        Fail(std::string("registered path on an unmapped drive: ") +
             static_cast<const char*>(strDos));
    // CheckOnDiskItems builds its paths without a trailing slash and looks them up as exact
    // strings, so the registered form must lose its slash too.
    while (strPosix.size() > 1 && strPosix.back() == '/')
        strPosix.pop_back();
    return strPosix;
}

// Every item below the folder is a plain file or folder that the registries name.
void CheckOnDiskItems(const std::string& strFolder, const std::set<std::string>& registered) {
    for (const std::string& strName : ListFolder(strFolder)) {
        const std::string strPath = strFolder + "/" + strName;
        struct stat st;
        // lstat looks at a link itself. Links are refused before the folder test, so the recursion
        // does not follow one out of the tree.
        if (lstat(strPath.c_str(), &st) != 0)
            Fail("cannot stat " + strPath + ": " + std::strerror(errno));
        if (S_ISLNK(st.st_mode))
            Fail("a symbolic link in the unpack folder: " + strPath);
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            Fail("neither file nor folder in the unpack folder: " + strPath);
        // The comparison runs one way: an item on disk must be registered, but a registered path
        // that is absent from the disk is not reported here.
        if (!registered.count(strPath))
            Fail("written but not registered, so Cleanup cannot remove it: " + strPath);
        if (S_ISDIR(st.st_mode))
            CheckOnDiskItems(strPath, registered);
    }
}

} // namespace

// abort makes the failure visible to the fuzzing engine as a crash. It also skips exit handlers,
// so the scratch folder stays on disk for inspection.
void Fail(const std::string& strWhat) {
    std::fprintf(stderr, "\n==velmora-fuzz== FAILED CHECK: %s\n", strWhat.c_str());
    std::fflush(stderr);
    std::abort();
}

// Built on the first call and shared by the whole process, so all runs use the same folders.
ScratchArea& ScratchArea::Get() {
    static ScratchArea area;
    return area;
}

ScratchArea::ScratchArea() {
    std::string strTemplate = ChooseBase() + "/velmora-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so strTemplate holds the real folder name
    // afterwards.
    if (!mkdtemp(&strTemplate[0]))
        Fail("mkdtemp " + strTemplate + ": " + std::strerror(errno));
    m_strFence = strTemplate;
    // The drive sits one level below the fence, so that a write climbing just above the drive's
    // root lands where CheckFence can see it.
    m_strDrive = m_strFence + "/p";
    if (mkdir(m_strDrive.c_str(), 0700) != 0)
        Fail("mkdir " + m_strDrive + ": " + std::strerror(errno));
    g_strFenceToRemove = m_strFence;
    std::atexit(RemoveFenceAtExit);
}

std::string ScratchArea::Path(const std::string& strName) const {
    return m_strDrive + "/" + strName;
}

// Looks at two levels: the fence may hold nothing but "p", and the drive folder nothing but the
// allowed names. Allowed items need not exist.
void ScratchArea::CheckFence(std::initializer_list<const char*> allowed) const {
    const std::vector<std::string> fence = ListFolder(m_strFence);
    if (fence.size() != 1 || fence[0] != "p")
        Fail("written outside the drive folder, into " + m_strFence + ": " + Describe(fence));
    for (const std::string& strName : ListFolder(m_strDrive)) {
        bool bAllowed = false;
        for (const char* psz : allowed)
            bAllowed = bAllowed || strName == psz;
        if (!bAllowed)
            Fail("written outside the unpack folder, into " + m_strDrive + ": \"" + strName + "\"");
    }
}

// Passes if the folder is absent, or present and empty. An empty one is then removed, so the next
// run starts without it.
void ScratchArea::CheckGoneOrEmpty(const char* pszName) const {
    const std::string strPath = Path(pszName);
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        Fail("cannot stat " + strPath + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        Fail("left in place of the unpack folder: " + strPath);
    const std::vector<std::string> left = ListFolder(strPath);
    if (!left.empty())
        Fail("Cleanup left items in the unpack folder " + strPath + ": " + Describe(left));
    rmdir(strPath.c_str());
}

void WriteWholeFile(const std::string& strPath, const unsigned char* pData, std::size_t nSize) {
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot create " + strPath + ": " + std::strerror(errno));
    std::size_t nDone = 0;
    while (nDone < nSize) {
        // write may take fewer bytes than asked, so the loop continues from nDone. With nSize 0 it
        // is skipped and an empty file remains.
        const ssize_t n = write(fd, pData + nDone, nSize - nDone);
        if (n <= 0)
            Fail("cannot write " + strPath + ": " + std::strerror(errno));
        nDone += static_cast<std::size_t>(n);
    }
    close(fd);
}

void RemoveFile(const std::string& strPath) {
    // A file that is already gone counts as removed.
    if (unlink(strPath.c_str()) != 0 && errno != ENOENT)
        Fail("cannot remove " + strPath + ": " + std::strerror(errno));
}

void InstallMessageBoxRecorder() {
    XSetMessageBoxHandler(RecordMessageBox);
}

void ResetMessageBoxes() {
    g_nMessageBoxes = 0;
    g_strLastMessageBox.clear();
}

int CountMessageBoxes() {
    return g_nMessageBoxes;
}

// The reference is to the live record: the next box or ResetMessageBoxes changes the text behind
// it.
const std::string& LastMessageBoxText() {
    return g_strLastMessageBox;
}

void MapScratchDrive() {
    const XDriveMapping table[] = {
        {"x:", ScratchArea::Get().DriveFolder().c_str()},
        {"c:", nullptr},
        {"c:\\windows\\temp", nullptr},
    };
    XSetDriveTable(table, sizeof table / sizeof table[0]);
}

// Meant for the time between unpacking and Cleanup. It collects the registered paths in POSIX form
// while checking them, then walks the disk against that set.
void CheckUnpackedTree(CXResUnpacker& unpacker) {
    const ScratchArea& area = ScratchArea::Get();
    std::set<std::string> registered;
    for (int i = 0; i < unpacker.m_arrFolders.GetSize(); ++i) {
        const CXString& strPath = unpacker.m_arrFolders[i];
        // The first folder must be the unpack folder itself. CheckRegisteredPath would refuse it,
        // because it wants at least one name after the prefix.
        if (i == 0) {
            if (std::strcmp(strPath, kUnpackFolder) != 0)
                Fail(std::string("first registered folder is not the unpack folder: ") +
                     static_cast<const char*>(strPath));
        } else {
            CheckRegisteredPath(strPath, "folder");
        }
        registered.insert(PosixOf(strPath));
    }
    for (int i = 0; i < unpacker.m_arrFiles.GetSize(); ++i) {
        if (unpacker.m_arrFolders.GetSize() == 0)
            Fail("files registered without the unpack folder");
        CheckRegisteredPath(unpacker.m_arrFiles[i], "file");
        registered.insert(PosixOf(unpacker.m_arrFiles[i]));
    }
    const std::string strRoot = area.Path(kUnpackName);
    struct stat st;
    // If the folder does not exist there is nothing on disk to compare, and the registry checks
    // above are all that applies.
    if (lstat(strRoot.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            Fail("the unpack folder is not a folder: " + strRoot);
        if (unpacker.m_arrFolders.GetSize() == 0)
            Fail("the unpack folder exists but is not registered: " + strRoot);
        CheckOnDiskItems(strRoot, registered);
    }
}

// Call after Cleanup. Besides checking, it removes an empty unpack folder by way of
// CheckGoneOrEmpty.
void CheckCleanedUp(CXResUnpacker& unpacker) {
    if (unpacker.m_arrFiles.GetSize() != 0 || unpacker.m_arrFolders.GetSize() != 0)
        Fail("Cleanup left entries in the registries");
    ScratchArea::Get().CheckGoneOrEmpty(kUnpackName);
}

std::vector<unsigned char> MakeArchive(const unsigned char* pStream, std::size_t nSize) {
    // A full flush every 61 bytes: the unpacker then reads the records across many pieces.
    constexpr std::size_t kPiece = 61;
    // Leaves room for the prefix, the worst case for the data and 16 bytes per flush, because
    // deflate gets this one buffer and no more. For 610 bytes that adds 10 * 16 + 64 to the bound.
    std::vector<unsigned char> archive(4 + compressBound(static_cast<uLong>(nSize)) +
                                       nSize / kPiece * 16 + 64);
    // The uncompressed length goes first, lowest byte first: 610 is 0x262 and is stored as 62 02
    // 00 00.
    for (int i = 0; i < 4; ++i)
        archive[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(nSize) >> (8 * i));
    z_stream stream = z_stream();
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        Fail("deflateInit failed");
    stream.next_out = archive.data() + 4;
    stream.avail_out = static_cast<uInt>(archive.size() - 4);
    for (std::size_t nDone = 0; nDone < nSize; nDone += kPiece) {
        stream.next_in = const_cast<Bytef*>(pStream + nDone);
        // The last piece may be shorter: 130 bytes go in as 61, 61 and 8.
        stream.avail_in = static_cast<uInt>(nSize - nDone < kPiece ? nSize - nDone : kPiece);
        if (deflate(&stream, Z_FULL_FLUSH) != Z_OK)
            Fail("deflate failed");
    }
    // All input is consumed by now; this writes the end of the stream. It also makes an empty
    // input a complete stream, as the loop never ran.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        Fail("deflate did not finish");
    // total_out counts the compressed bytes alone, so the 4 bytes of the prefix are added.
    archive.resize(4 + stream.total_out);
    deflateEnd(&stream);
    return archive;
}

// Deflate expands at most about 1032 to 1, so a claim above 1100 times the archive's size plus
// 65536 cannot be met. For 100 bytes the limit is 175536, and a claim of 175537 gives true. An
// archive too short for the prefix makes no claim.
bool ClaimsUnfillableLength(const unsigned char* pArchive, std::size_t nArchive) {
    if (nArchive < 4)
        return false;
    // The bytes are widened before shifting, since a high byte shifted by 24 could overflow an
    // int.
    const std::uint64_t nClaimed = std::uint64_t(pArchive[0]) | std::uint64_t(pArchive[1]) << 8 |
                                   std::uint64_t(pArchive[2]) << 16 |
                                   std::uint64_t(pArchive[3]) << 24;
    // Beyond 2^31 - 1 both readers refuse N before they allocate anything.
    return nClaimed > 1100 * std::uint64_t(nArchive) + 65536 && nClaimed <= 0x7FFFFFFFu;
}

} // namespace fuzzsupport
