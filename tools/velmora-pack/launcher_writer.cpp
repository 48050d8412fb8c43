/*
 * Turns a stub, a packed archive, a picture, an icon and a language code into a finished launcher.
 * WriteLauncher reads the three input files whole, checks them, and lets the stub's own bytes
 * choose the way: an MZ program gets its resources through BuildWindowsLauncher, any other stub
 * gets a resource table appended. Both ways build everything in memory before the first write to
 * the OutputFile and end in its Commit, so a bad input is refused before any output is written.
 * Each step that can fail fills the Failure and returns false, which stops the steps after it.
 */
#include "launcher_writer.h"

#include "archive/locator.h"
#include "output_file.h"
#include "payload_names.h"
#include "pe/image.h"
#include "pe/launcher.h"
#include "read_file.h"
#include "text.h"

#include "platform/restable.h"

#include <algorithm>
#include <initializer_list>

namespace fs = std::filesystem;

namespace vpack {
namespace {

// Mode 0755: owner_all is 7, and read plus execute is 4 + 1 = 5 for the group and for others.
constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

// The size is compared first because std::equal takes its length from head alone: a two-byte file
// tested against three bytes would otherwise be read past its end.
bool StartsWith(const std::vector<unsigned char>& bytes,
                std::initializer_list<unsigned char> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// Catches swapped or mistaken arguments: the launcher cannot tell a wrong picture from a
// missing one.
bool CheckInputs(const LauncherParts& parts, const std::vector<unsigned char>& stub,
                 const std::vector<unsigned char>& image, const std::vector<unsigned char>& icon,
                 Failure& failure) {
    if (stub.empty())
        return Fail(failure, kExitBadInput, "the stub " + Quoted(parts.stub) + " is empty");
    // A finished Linux launcher given as the stub ends in a resource table already, and a second
    // one would be appended behind it.
    if (HasResourceFooter(stub))
        return Fail(failure, kExitBadInput,
                    "the stub " + Quoted(parts.stub) +
                        " already carries resources: give the bare launcher stub");
    // A JPEG opens with the marker FF D8, and the next FF begins the marker that follows.
    if (!StartsWith(image, {0xFF, 0xD8, 0xFF}))
        return Fail(failure, kExitBadInput, Quoted(parts.image) + " is not a JPEG picture");
    // The .ico header is a zero word, then the type 1 as a little-endian word; a cursor file has
    // type 2 there and is refused.
    if (!StartsWith(icon, {0x00, 0x00, 0x01, 0x00}))
        return Fail(failure, kExitBadInput, Quoted(parts.icon) + " is not an .ico file");
    // A usage error, unlike the checks above, because the code comes from the command line and not
    // from a file.
    if (parts.strLanguage.empty())
        return Fail(failure, kExitUsage, "the language code is empty");
    return true;
}

// Takes the contents of image and icon by move, so the caller must be done with both vectors and
// can call this only once for them.
std::vector<restable::Item> ListResources(const LauncherParts& parts,
                                          std::vector<unsigned char>& image,
                                          std::vector<unsigned char>& icon) {
    std::vector<restable::Item> items(4);
    items[0] = {kPayloadType, kArchiveId, parts.archive};
    items[1] = {kPayloadType, kLanguageId,
                std::vector<unsigned char>(parts.strLanguage.begin(), parts.strLanguage.end())};
    items[2] = {kImageType, kImageId, std::move(image)};
    items[3] = {kIconType, kIconId, std::move(icon)};
    // The vendor's version, which the launcher's --version prints.
    if (parts.version.productVersion) {
        // The bytes go in without a terminating zero: "1.2" becomes 31 2E 32. A version that is
        // set but empty still adds an item, with no bytes; one that is not set adds none.
        const std::string& strVersion = *parts.version.productVersion;
        items.push_back({VELMORA_VERSION_TYPE, VELMORA_PRODUCT_VERSION_ID,
                         std::vector<unsigned char>(strVersion.begin(), strVersion.end())});
    }
    return items;
}

// The bytes to append to the stub: the resource table.
bool BuildLinuxResources(const LauncherParts& parts, const std::vector<unsigned char>& stub,
                         std::vector<unsigned char>& image, std::vector<unsigned char>& icon,
                         std::vector<unsigned char>& appended, Failure& failure) {
    std::vector<restable::Item> items = ListResources(parts, image, icon);
    std::string strError;
    // The stub's size tells Build how many bytes will stand before its output, so the result
    // belongs directly behind this stub, unchanged.
    if (!restable::Build(stub.size(), items, appended, strError))
        return Fail(failure, kExitBadInput, "cannot build the resource table: " + strError);
    return true;
}

// Commit is reached only after both writes succeed, so an output cut short is never committed.
bool WriteExecutable(OutputFile& file, const std::vector<unsigned char>& head,
                     const std::vector<unsigned char>& tail, Failure& failure) {
    if (!file.Write(head.data(), head.size(), failure) ||
        !file.Write(tail.data(), tail.size(), failure))
        return false;
    return file.Commit(kExecutable, failure);
}

// The launcher hands names to Windows' ANSI calls. Its manifest makes them UTF-8 from Windows 10
// 1903 on; older Windows reads them in the machine's ANSI code page, which makes another name of
// them or none at all.
void WarnOfNonAsciiNames(const LauncherParts& parts, std::vector<std::string>& warnings) {
    // With 13 such names there are ten warnings and one more for the remaining 3; with exactly 10
    // there is no closing line.
    constexpr std::size_t kNamed = 10;
    for (std::size_t i = 0; i < parts.nonAsciiNames.size() && i < kNamed; ++i)
        warnings.push_back(Quoted(parts.nonAsciiNames[i]) +
                           ": the name is not ASCII; Windows 10 1903 and later unpack it as it "
                           "is, older Windows creates it under another name or not at all, "
                           "depending on its code page");
    if (parts.nonAsciiNames.size() > kNamed)
        warnings.push_back(std::to_string(parts.nonAsciiNames.size() - kNamed) +
                           " more names that are not ASCII");
}

// The file from its pieces, each written from where it lies: nothing of the size of the payload
// is copied on the way.
bool WritePieces(OutputFile& file, const std::vector<pe::FilePiece>& pieces, Failure& failure) {
    // A piece without data stands for a run of nSize zero bytes, written from this one block.
    static const unsigned char kZeros[4096] = {};
    for (const pe::FilePiece& piece : pieces) {
        if (piece.pData) {
            if (!file.Write(piece.pData, static_cast<std::size_t>(piece.nSize), failure))
                return false;
            continue;
        }
        // For 10000 zeros this writes 4096, 4096 and 1808 bytes; for a size of 0 it writes
        // nothing.
        for (std::uint64_t nLeft = piece.nSize; nLeft > 0;) {
            // The minimum is taken in 64 bits and narrowed afterwards, so a large remainder is not
            // truncated before the comparison.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, sizeof kZeros));
            if (!file.Write(kZeros, n, failure))
                return false;
            nLeft -= n;
        }
    }
    return file.Commit(kExecutable, failure);
}

} // namespace

bool WriteLauncher(const LauncherParts& parts, OutputFile& out, Failure& failure,
                   std::vector<std::string>& warnings) {
    std::vector<unsigned char> stub;
    std::vector<unsigned char> image;
    std::vector<unsigned char> icon;
    if (!ReadWholeFile(parts.stub, stub, failure) || !ReadWholeFile(parts.image, image, failure) ||
        !ReadWholeFile(parts.icon, icon, failure))
        return false;
    if (!CheckInputs(parts, stub, image, icon, failure))
        return false;
    // A DOS program too takes this way, so that the Windows reading names what it lacks.
    if (pe::KindOfProgram(stub.data(), stub.size()) != pe::ProgramKind::NotMz) {
        // The inputs point at the archive, image and icon rather than holding them. These vectors,
        // the stub and the launcher must stay alive and unchanged until WritePieces returns, since
        // pieces are written from where their bytes lie.
        WindowsLauncherInputs inputs;
        inputs.strStubName = Quoted(parts.stub);
        inputs.strIconName = Quoted(parts.icon);
        inputs.pArchive = &parts.archive;
        inputs.strLanguage = parts.strLanguage;
        inputs.pImage = &image;
        inputs.pIcon = &icon;
        inputs.version = parts.version;
        WindowsLauncherImage launcher;
        if (!BuildWindowsLauncher(stub, inputs, launcher, failure) ||
            !WritePieces(out, launcher.pieces, failure))
            return false;
        // Reached only once the launcher is committed, so a failed run adds no warnings about
        // names; the Linux way below adds none either.
        WarnOfNonAsciiNames(parts, warnings);
        return true;
    }
    // Of the version options, only the product version has an item in ListResources. The other two
    // are refused here rather than dropped silently, before anything is written.
    if (parts.version.productName || parts.version.company)
        return Fail(failure, kExitUsage,
                    "--product-name and --company are for a Windows launcher; the stub " +
                        Quoted(parts.stub) + " is not a Windows program");
    std::vector<unsigned char> appended;
    // The && keeps the order: appended is filled before it is written, and nothing is written when
    // the table cannot be built.
    return BuildLinuxResources(parts, stub, image, icon, appended, failure) &&
           WriteExecutable(out, stub, appended, failure);
}

} // namespace vpack
