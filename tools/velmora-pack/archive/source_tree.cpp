/*
 * Turns a source folder into the list of records the archive writer will feed to the compressor.
 * PlanTree checks the root, then PlanFolder recurses: ListFolder reads and sorts one folder,
 * AddFiles plans its files, and each subfolder becomes a Folder item, its own contents and an
 * EndFolder item. One TreePlan is filled through the whole recursion, and its nStreamSize must
 * grow with every item pushed. The first refusal ends the walk at all levels and leaves the plan
 * partly filled.
 */
#include "archive/source_tree.h"

#include "archive/names.h"
#include "text.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vpack {
namespace {

struct Entry {
    std::string strName;
    fs::path path;
    // Set for regular files; a folder's entry keeps 0.
    std::uint64_t nSize = 0;
};

bool ByName(const Entry& a, const Entry& b) {
    // std::string compares as unsigned bytes: the same order on every machine.
    return a.strName < b.strName;
}

// Asked once links, folders and regular files are ruled out, so the default covers the remaining
// or unknown types.
const char* DescribeSpecial(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a named pipe";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    default:
        return "not a regular file or folder";
    }
}

// Opens the file without using its data, so that a missing permission shows during planning and
// not halfway through the archive.
bool CheckReadable(const fs::path& path, Failure& failure) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return Fail(failure, kExitIoError, "cannot read " + Quoted(path));
    return true;
}

// Windows takes two names that differ only in case for one: the later would overwrite the
// earlier, or a file and a folder could not both be made.
bool CheckCaseCollisions(const std::vector<Entry>& files, const std::vector<Entry>& folders,
                         Failure& failure) {
    // Files and folders share one list so that a file and a folder can collide too. The pointers
    // hold as long as neither vector changes.
    std::vector<std::pair<std::string, const Entry*>> folded;
    for (const std::vector<Entry>* pGroup : {&files, &folders})
        for (const Entry& entry : *pGroup)
            folded.emplace_back(CaseFolded(entry.strName), &entry);
    // The exact name breaks ties, so the same one of a pair is refused on each run: README sorts
    // before Readme, and Readme is refused.
    std::sort(folded.begin(), folded.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->strName < b.second->strName;
    });
    // Sorting puts equal foldings side by side, so comparing neighbours finds any collision.
    for (std::size_t i = 1; i < folded.size(); ++i)
        if (folded[i].first == folded[i - 1].first)
            return Fail(failure, kExitBadInput,
                        "refused " + Quoted(folded[i].second->path) +
                            ": its name differs only in case from " +
                            Quoted(folded[i - 1].second->path) +
                            ", and Windows takes the two for one name");
    return true;
}

bool CheckPathLength(const Entry& entry, bool bFolder, std::size_t nRelativeLength,
                     Failure& failure) {
    const std::string strWhy = ExplainLongPath(bFolder, nRelativeLength);
    if (strWhy.empty())
        return true;
    return Fail(failure, kExitBadInput, "refused " + Quoted(entry.path) + ": " + strWhy);
}

// The length of the path below the unpack folder of a name in a folder of nFolderLength.
std::size_t Below(std::size_t nFolderLength, const std::string& strName) {
    // The 1 is the backslash: a.txt is 5 long at the top, and 3 + 1 + 5 = 9 in a folder whose path
    // is 3 long.
    return nFolderLength == 0 ? strName.size() : nFolderLength + 1 + strName.size();
}

// Sorts the folder's entries into its files and subfolders, refusing what cannot be packed.
// Compared by device and inode: the output may be named through links, or by another name.
bool IsLeftOut(const fs::path& path, const std::vector<FileIdentity>& leftOut) {
    if (leftOut.empty())
        return false;
    // lstat does not follow a link, so a symbolic link to the output does not match here and is
    // refused by ListFolder, while a hard link to it is left out.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                                static_cast<std::uint64_t>(st.st_ino)};
    return std::find(leftOut.begin(), leftOut.end(), identity) != leftOut.end();
}

bool ListFolder(const fs::path& folder, const std::vector<FileIdentity>& leftOut,
                std::vector<Entry>& files, std::vector<Entry>& folders,
                std::vector<fs::path>& leftOutSeen, Failure& failure) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A failure to open or advance ends the loop with ec set, as the breaks below do; the check
    // after the loop reports them all.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        Entry entry;
        entry.path = it->path();
        entry.strName = entry.path.filename().native();
        // Comes before the name and type checks, so that the output or its temporary file cannot
        // get the tree refused.
        if (IsLeftOut(entry.path, leftOut)) {
            leftOutSeen.push_back(entry.path);
            continue;
        }
        if (const char* pszReason = ExplainUnpackableName(entry.strName))
            return Fail(failure, kExitBadInput,
                        "refused " + Quoted(entry.path) + ": " + pszReason +
                            "; the launcher cannot write it");
        // Looks at the entry itself, not at a link's target; otherwise a link to a parent folder
        // could send the walk round in circles.
        fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(status))
            return Fail(failure, kExitBadInput,
                        "refused " + Quoted(entry.path) +
                            ": a symbolic link; the archive holds only files and folders");
        if (fs::is_directory(status)) {
            folders.push_back(entry);
            continue;
        }
        if (!fs::is_regular_file(status))
            return Fail(failure, kExitBadInput,
                        "refused " + Quoted(entry.path) + ": " + DescribeSpecial(status.type()) +
                            "; the archive holds only files and folders");
        // This size goes into the file's record, and the writer fails if the file no longer has
        // exactly as many bytes.
        entry.nSize = it->file_size(ec);
        if (ec)
            break;
        files.push_back(entry);
    }
    if (ec)
        return Fail(failure, kExitIoError, "cannot read " + Quoted(folder) + ": " + ec.message());
    std::sort(files.begin(), files.end(), ByName);
    std::sort(folders.begin(), folders.end(), ByName);
    return CheckCaseCollisions(files, folders, failure);
}

bool AddFiles(const std::vector<Entry>& files, std::size_t nFolderLength, TreePlan& plan,
              Failure& failure) {
    for (const Entry& file : files) {
        if (!CheckPathLength(file, false, Below(nFolderLength, file.strName), failure))
            return false;
        // A file of exactly 2147483647 bytes passes here, but its header pushes the total past the
        // same limit in PlanTree. Checking each file first lets the message name the one at fault.
        if (file.nSize > kMaxStreamSize)
            return Fail(failure, kExitBadInput,
                        "refused " + Quoted(file.path) + ": " + std::to_string(file.nSize) +
                            " bytes; the launcher takes files of at most " +
                            std::to_string(kMaxStreamSize) + " bytes");
        if (!CheckReadable(file.path, failure))
            return false;
        plan.items.push_back({ItemKind::File, file.strName, file.path, file.nSize});
        // Must match what the writer feeds for this item, since StreamArchive fails when its count
        // differs from nStreamSize.
        plan.nStreamSize += FileRecordSize(file.strName.size(), file.nSize);
        plan.nFiles += 1;
        plan.nFileBytes += file.nSize;
    }
    return true;
}

// nFolderLength: the bytes of the folder's path below the unpack folder, 0 at the top.
bool PlanFolder(const fs::path& folder, std::size_t nFolderLength,
                const std::vector<FileIdentity>& leftOut, TreePlan& plan, Failure& failure) {
    std::vector<Entry> files;
    std::vector<Entry> folders;
    if (!ListFolder(folder, leftOut, files, folders, plan.leftOut, failure) ||
        !AddFiles(files, nFolderLength, plan, failure))
        return false;
    for (const Entry& sub : folders) {
        const std::size_t nSubLength = Below(nFolderLength, sub.strName);
        // Checked before descending, which also bounds the recursion, as each level lengthens the
        // path.
        if (!CheckPathLength(sub, true, nSubLength, failure))
            return false;
        // The Folder and EndFolder items must bracket the recursion: the reader places every
        // record between them in this folder. An empty folder still gets both.
        plan.items.push_back({ItemKind::Folder, sub.strName, sub.path, 0});
        plan.nStreamSize += FolderRecordSize(sub.strName.size());
        plan.nFolders += 1;
        if (!PlanFolder(sub.path, nSubLength, leftOut, plan, failure))
            return false;
        plan.items.push_back({ItemKind::EndFolder, std::string(), sub.path, 0});
        plan.nStreamSize += 1;
    }
    return true;
}

} // namespace

std::uint64_t FileRecordSize(std::size_t nNameLength, std::uint64_t nDataSize) {
    // Tag, file size, name length, name, data: a.txt with 10 bytes takes 1 + 4 + 4 + 5 + 10 = 24.
    return 1 + 4 + 4 + static_cast<std::uint64_t>(nNameLength) + nDataSize;
}

std::uint64_t FolderRecordSize(std::size_t nNameLength) {
    // Tag, name length, name, and no size field: docs takes 1 + 4 + 4 = 9.
    return 1 + 4 + static_cast<std::uint64_t>(nNameLength);
}

bool PlanTree(const fs::path& root, TreePlan& plan, Failure& failure,
              const std::vector<FileIdentity>& leftOut) {
    plan = TreePlan();
    std::error_code ec;
    // Follows links, so the root may be a link to a folder, unlike the entries below it.
    fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status))
        return Fail(failure, kExitIoError,
                    "cannot read " + Quoted(root) + ": " +
                        (ec ? ec.message() : std::string("no such folder")));
    if (!fs::is_directory(status))
        return Fail(failure, kExitBadInput, Quoted(root) + " is not a folder");
    if (!PlanFolder(root, 0, leftOut, plan, failure))
        return false;
    plan.nStreamSize += 1; // the end byte
    // A root holding only docs with that 10-byte a.txt gives 9 + 24 + 1 + 1 = 35; an empty root
    // gives 1 and is accepted. The limit also keeps the total within the 32-bit length the writer
    // puts first.
    if (plan.nStreamSize > kMaxStreamSize)
        return Fail(failure, kExitBadInput,
                    "refused " + Quoted(root) + ": its record stream would be " +
                        std::to_string(plan.nStreamSize) + " bytes; the launcher reads at most " +
                        std::to_string(kMaxStreamSize));
    return true;
}

} // namespace vpack
