#include "archive/extract.h"

#include "archive/locator.h"
#include "le_bytes.h"
#include "payload_names.h"
#include "pe/image.h"
#include "read_file.h"
#include "text.h"

#include "payload/resunpacker.h"
#include "platform/crt.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "platform/restable.h"

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace vpack {
namespace {

// The unpacker names a file it cannot create in a message box; the tool reports it instead.
std::string g_strBoxText;

int RecordMessageBox(HWND, const char* pszText, const char*, UINT) {
    g_strBoxText = pszText ? pszText : "";
    return IDOK;
}

// The unpacker reads "its own module": the launcher file, or the bare archive as resource 131.
// Back to the program's own executable at the end.
class ModuleScope {
  public:
    ModuleScope() = default;
    ~ModuleScope() { XUseOwnExecutable(); }
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;
    // The caller keeps the archive's bytes alive.
    void UseBytes(const fs::path& file, const ArchiveFile& archive) {
        m_spec = {kPayloadType, static_cast<int>(kArchiveId), archive.Archive(),
                  static_cast<std::size_t>(archive.nArchiveSize)};
        XUseModuleResources(&m_spec, 1, file.c_str());
    }

  private:
    XResourceEntry m_spec = {};
};

// A file that neither ends in the resource table's magic, by its last 24 bytes, nor starts as
// a Windows program; false also when they cannot be read (the whole read then names the fault).
bool EndsAsBareArchive(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
    const std::uintmax_t nSize = fs::file_size(file, ec);
    if (ec)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return false;
    // A Windows launcher is read whole.
    const pe::ReadAt readAt = [&in](std::uint64_t nOffset, unsigned char* p, std::size_t n) {
        return ReadStreamAt(in, nOffset, p, n);
    };
    if (pe::KindOfProgram(readAt) == pe::ProgramKind::WindowsProgram)
        return false;
    if (nSize < restable::kFooterSize)
        return true;
    in.clear();
    char magic[sizeof restable::kMagic] = {};
    in.seekg(static_cast<std::streamoff>(nSize - restable::kFooterSize));
    if (!in.read(magic, sizeof magic))
        return false;
    return std::memcmp(magic, restable::kMagic, sizeof magic) != 0;
}

// N, from the archive resource the unpacker will read.
std::uint64_t DeclaredLength() {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(kArchiveId), kPayloadType);
    HGLOBAL hData = hRes ? LoadResource(nullptr, hRes) : nullptr;
    const auto* p = static_cast<const unsigned char*>(hData ? LockResource(hData) : nullptr);
    if (!p || SizeofResource(nullptr, hRes) < 4)
        return 0;
    return GetU32(p);
}

// Drive x: is the target folder for the time of the unpacking.
class DriveScope {
  public:
    explicit DriveScope(const fs::path& dir) : m_strDir(dir.native()) {
        XDriveMapping mapping = {"x:", m_strDir.c_str()};
        XSetDriveTable(&mapping, 1);
        XTreatHeldFoldersAsTemporary(false); // the user's folder, not a temporary one
        m_pfnOldBox = XSetMessageBoxHandler(RecordMessageBox);
        g_strBoxText.clear();
    }
    ~DriveScope() {
        XSetMessageBoxHandler(m_pfnOldBox);
        XResetDriveTable();
    }

  private:
    std::string m_strDir;
    XMessageBoxHandler m_pfnOldBox = nullptr;
};

fs::path AbsoluteFolder(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec).lexically_normal();
    if (absolute.has_relative_path() && absolute.filename().empty())
        absolute = absolute.parent_path(); // "a/b/" names the folder "a/b"
    return absolute;
}

// A new folder, or an empty one of the user's that nobody else can write to: the unpacker
// overwrites files of the same names and its cleanup deletes them, so nothing may be there.
bool CheckTarget(const fs::path& dir, bool& bExisted, Failure& failure) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(dir, ec);
    bExisted = fs::exists(status);
    if (!bExisted) {
        if (!fs::is_directory(dir.parent_path(), ec))
            return Fail(failure, kExitIoError,
                        "cannot create " + Quoted(dir) + ": its parent folder does not exist");
        return true;
    }
    if (!fs::is_directory(status))
        return Fail(failure, kExitBadInput, Quoted(dir) + " is not a folder");
    if (!fs::is_empty(dir, ec) || ec)
        return Fail(failure, kExitBadInput,
                    Quoted(dir) + " is not empty: extract into a new or empty folder");
    fs::perms perms = status.permissions();
    if ((perms & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none)
        return Fail(failure, kExitBadInput,
                    Quoted(dir) + " is writable by others; the unpacker accepts only a private "
                                  "folder (for example a new one)");
    return true;
}

// Why the unpacker failed. Its box names the file by its POSIX path already.
std::string DescribeUnpackFailure(const CXResUnpacker& unpacker, const fs::path& dir) {
    if (!g_strBoxText.empty()) {
        const std::string& strText = g_strBoxText;
        const std::string strPrefix = "Cannot create ";
        if (strText.compare(0, strPrefix.size(), strPrefix) == 0)
            return "cannot create " + Quoted(strText.substr(strPrefix.size()));
        return Printable(strText);
    }
    if (unpacker.m_arrFolders.GetSize() == 0)
        return "cannot unpack into " + Quoted(dir) +
               ": the unpacker takes only a folder of yours that nobody else can write to, "
               "inside folders that only root or you can change (or sticky ones such as /tmp), "
               "on a file system that lets programs run";
    return "the unpacker refused the archive";
}

// Cleanup removes the unpack folder too; one that was there before is put back. On the failing
// path only, which reports its own failure: a folder that cannot be made again stays away.
void RestoreFolder(const fs::path& dir, bool bExisted, fs::perms perms) {
    std::error_code ec;
    if (bExisted && !fs::exists(fs::symlink_status(dir, ec))) {
        fs::create_directory(dir, ec);
        fs::permissions(dir, perms, fs::perm_options::replace, ec);
    }
}

// The load failed: verify's decompression names the fault. Only on this failing path is the
// archive decompressed a second time.
bool FailLoad(const fs::path& file, Failure& failure) {
    ArchiveFile archive;
    RecordStream stream;
    if (LoadArchiveFile(file, archive, stream, failure))
        Fail(failure, kExitIoError, "the unpacker could not load the archive");
    failure.strMessage = Quoted(file) + ": " + failure.strMessage;
    return false;
}

} // namespace

bool ExtractArchive(const fs::path& file, const fs::path& dirGiven, ScanResult& scanned,
                    Failure& failure) {
    // A bare archive is mapped and read in place, as the launcher reads its own file. A
    // launcher, or a file that cannot be mapped, is read whole first: its faults are named
    // from those bytes. A Linux launcher is then mapped as the Linux launcher maps itself; a
    // Windows launcher's archive is handed to the unpacker from the bytes read.
    ModuleScope module;
    ArchiveFile archive;
    if (!EndsAsBareArchive(file) ||
        !XUseFileAsResource(file.c_str(), kPayloadType, static_cast<int>(kArchiveId))) {
        if (!ReadWholeFile(file, archive.bytes, failure) || !LocateArchive(archive, failure)) {
            failure.strMessage = Quoted(file) + ": " + failure.strMessage;
            return false;
        }
        if (!archive.bLauncher || archive.bWindows) {
            module.UseBytes(file, archive);
        } else {
            archive.bytes = std::vector<unsigned char>(); // the unpacker maps the file itself
            if (!XUseModuleFile(file.c_str()))
                return Fail(failure, kExitIoError, "cannot read " + Quoted(file));
        }
    }
    const std::uint64_t nDeclared = DeclaredLength();
    CXResUnpacker unpacker;
    unpacker.m_pszResType = kPayloadType;
    unpacker.m_nArchiveId = static_cast<int>(kArchiveId);
    unpacker.m_nLanguageId = static_cast<int>(kLanguageId);
    // One decompression: the records are checked on the very bytes the walk then takes. N must
    // be exact, as verify wants it; the walk alone would take a shorter stream.
    if (!unpacker.LoadArchive() || static_cast<std::uint64_t>(unpacker.m_nDataSize) != nDeclared)
        return FailLoad(file, failure);
    ScanRecords(unpacker.m_pData, static_cast<std::uint64_t>(unpacker.m_nDataSize), scanned);
    if (!scanned.bSound)
        return Fail(failure, kExitBadInput,
                    Quoted(file) + ": " + scanned.strFault + "; nothing written");
    fs::path dir = AbsoluteFolder(dirGiven);
    bool bExisted = false;
    if (!CheckTarget(dir, bExisted, failure))
        return false;
    // Only for RestoreFolder; a folder not there (yet) has no mode to keep.
    std::error_code ec;
    fs::perms perms = fs::symlink_status(dir, ec).permissions();
    DriveScope drive(dir);
    if (unpacker.UnpackLoaded("x:\\"))
        return true;
    std::string strWhy = DescribeUnpackFailure(unpacker, dir);
    unpacker.Cleanup();
    RestoreFolder(dir, bExisted, perms);
    return Fail(failure, kExitIoError, strWhy + "; nothing left in " + Quoted(dir));
}

} // namespace vpack
