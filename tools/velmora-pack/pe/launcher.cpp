/*
 * Makes a Windows launcher out of a stub by rewriting its resource section, and finds the archive
 * inside a finished launcher. Both ways go through ReadJudged, which accepts just the layout that
 * the rewriting can handle. BuildWindowsLauncher edits the resource set, lays the section out,
 * patches the head, checks the memory the launcher will need and computes the checksum last. Its
 * result is a list of pieces that point into the output's own members, the stub and the caller's
 * archive, so all of these must stay alive and unchanged until the pieces are written.
 */
#include "pe/launcher.h"

#include "le_bytes.h"
#include "payload_names.h"
#include "pe/icon_group.h"
#include "pe/image.h"
#include "pe/resource_reader.h"
#include "pe/resource_set.h"
#include "pe/resource_writer.h"

#include <algorithm>
#include <set>

namespace vpack {
namespace {

using pe::ResourceKey;

// Types and names are passed in pairs below: kPayloadKey and kImageKey stand in the place of the
// type, kArchiveName, kLanguageName and kImageName in that of the name.
const ResourceKey kPayloadKey = ResourceKey::Name(kPayloadType);
const ResourceKey kImageKey = ResourceKey::Name(kImageType);
const ResourceKey kGroupIconType = ResourceKey::Id(pe::kTypeGroupIcon);
const ResourceKey kIconType = ResourceKey::Id(pe::kTypeIcon);
const ResourceKey kVersionType = ResourceKey::Id(pe::kTypeVersion);
const ResourceKey kArchiveName = ResourceKey::Id(kArchiveId);
const ResourceKey kLanguageName = ResourceKey::Id(kLanguageId);
const ResourceKey kImageName = ResourceKey::Id(kImageId);
const ResourceKey kIconName = ResourceKey::Id(kIconId);
// Windows looks for a program's version information under id 1.
const ResourceKey kVersionName = ResourceKey::Id(1);

// What is judged: a stub that is to be packed, or a launcher that is verified. Both must be of the
// launcher's kind; only a launcher carries an archive, and only it may be signed.
struct Judged {
    std::string strSubject; // "the stub 'stub.exe'", "the Windows launcher"
    // Lets a certificate table pass in CheckKind and CheckResourceSection, and an archive in
    // CheckStubResources; the other checks treat both kinds alike.
    bool bLauncher = false;
};

Judged StubJudged(const WindowsLauncherInputs& inputs) {
    return {"the stub " + inputs.strStubName, false};
}

// The reason is joined to the subject, so each one is worded as the rest of a sentence, starting
// with a verb such as "is" or "has".
bool Refuse(Failure& failure, const Judged& judged, const std::string& strWhy) {
    return Fail(failure, kExitBadInput, judged.strSubject + " " + strWhy);
}

// A program of the launcher's kind: 32-bit, a GUI program, not a DLL; a stub is not signed.
bool CheckKind(const pe::Image& image, const Judged& judged, Failure& failure) {
    // Has to come first: for another magic ReadImage leaves the subsystem 0 and the directories
    // empty, and the checks below would then report the wrong reason.
    if (image.nMagic != pe::kMagicPe32 || image.nMachine != pe::kMachineI386)
        return Refuse(failure, judged,
                      "is not a 32-bit Windows program (PE32 for i386): it is " +
                          std::string(image.nMagic == pe::kMagicPe32Plus ? "PE32+" : "PE32") +
                          " for machine " + pe::Hex(image.nMachine));
    if (image.nCharacteristics & pe::kFileDll)
        return Refuse(failure, judged, "is a DLL, not a program");
    if (!(image.nCharacteristics & pe::kFileExecutable))
        return Refuse(failure, judged, "is not marked as an executable image");
    if (image.nSubsystem != pe::kSubsystemGui)
        return Refuse(failure, judged,
                      "is not a Windows GUI program: its subsystem is " +
                          std::to_string(image.nSubsystem) + ", not 2");
    // Directory() gives zeros for an entry the header does not have, so a short directory list
    // counts as unsigned.
    if (!judged.bLauncher && image.Directory(pe::kDirectoryCertificates).nSize != 0)
        return Refuse(failure, judged,
                      "is signed: packing would break its signature, and the launcher's own "
                      "signature must cover the payload; give the unsigned stub and sign "
                      "after packing");
    return true;
}

// A signed launcher's certificate table: right after its last section (on an 8-byte boundary),
// to the end of the file, and made of whole WIN_CERTIFICATE entries, each 8-byte aligned.
bool CheckCertificateTable(std::uint64_t nFileSize, std::uint64_t nSectionsEnd,
                           const pe::Image& image, const Judged& judged, Failure& failure) {
    // For this one directory the address is a file offset, not an RVA, so it is compared with file
    // positions directly.
    const pe::DataDirectory table = image.Directory(pe::kDirectoryCertificates);
    const std::uint64_t nStart = table.nAddress;
    const std::uint64_t nEnd = nStart + table.nSize;
    const std::string strTable = "its certificate table (" + std::to_string(table.nSize) +
                                 " bytes at file offset " + std::to_string(nStart) + ")";
    // The first comparison keeps the subtraction in the second from wrapping. Together they leave
    // one valid start: sections that end at 1003 need the table at 1008, as 1016 would leave a gap
    // of 13 bytes.
    if (nStart < nSectionsEnd || nStart - nSectionsEnd >= 8 || nStart % 8 != 0)
        return Refuse(failure, judged,
                      "is not soundly signed: " + strTable +
                          " does not follow its last section, which ends at file offset " +
                          std::to_string(nSectionsEnd));
    if (nEnd > nFileSize)
        return Refuse(failure, judged,
                      "is not soundly signed: " + strTable + " runs past the end of the file (" +
                          std::to_string(nFileSize) + " bytes)");
    // Reached only with nEnd below the file size, so the difference in the message is the number
    // of extra bytes.
    if (nEnd != nFileSize)
        return Refuse(failure, judged,
                      "has " + std::to_string(nFileSize - nEnd) +
                          " bytes after its certificate table: data appended after signing");
    return true;
}

// Adds to nEntries without resetting it; CheckResourceSection sets it to 0 first. It relies on
// CheckCertificateTable having shown that the table ends with the file, since the reads are
// checked against nEnd alone.
bool CheckCertificateEntries(const std::vector<unsigned char>& file, const pe::Image& image,
                             const Judged& judged, std::size_t& nEntries, Failure& failure) {
    const pe::DataDirectory table = image.Directory(pe::kDirectoryCertificates);
    const std::uint64_t nEnd = std::uint64_t(table.nAddress) + table.nSize;
    for (std::uint64_t nAt = table.nAddress; nAt < nEnd; ++nEntries) {
        // With fewer than 8 bytes left there is no full entry header. The length then becomes 0
        // and the entry is refused just below.
        const std::uint64_t nLength = nAt + 8 <= nEnd ? GetU32(file.data() + nAt) : 0;
        const unsigned nRevision = nAt + 8 <= nEnd ? GetU16(file.data() + nAt + 4) : 0;
        // The lower limit of 8 also guarantees that the loop moves forward, as an entry of length
        // 0 would be read forever.
        if (nLength < 8 || nAt + nLength > nEnd || (nRevision != 0x0100 && nRevision != 0x0200))
            return Refuse(failure, judged,
                          "is not soundly signed: its certificate table's entry at file offset " +
                              std::to_string(nAt) + " is not a WIN_CERTIFICATE that fits in it");
        // The next entry starts on a multiple of 8: one of 1001 bytes at offset 4096 ends at 5097,
        // and the next begins at 5104. The minimum lets the last entry go without its padding.
        nAt = std::min(nEnd, (nAt + nLength + 7) / 8 * 8);
    }
    if (nEntries == 0)
        return Refuse(failure, judged, "is not soundly signed: its certificate table is empty");
    return true;
}

// The resource section: where the directory starts, the last section, and the end of the file,
// so that rewriting it moves nothing else. After it a stub has nothing; a launcher has nothing
// or its certificate table.
bool CheckResourceSection(const std::vector<unsigned char>& file, const pe::Image& image,
                          const Judged& judged, std::size_t& nCertificates, Failure& failure) {
    const pe::DataDirectory directory = image.Directory(pe::kDirectoryResources);
    if (directory.nAddress == 0 || directory.nSize == 0)
        return Refuse(failure, judged,
                      "has no resource section; a launcher stub carries its dialog template " +
                          std::to_string(kDialogId) + " there");
    const pe::Section* pSection = pe::FindSection(image, directory.nAddress);
    if (!pSection || pSection->nRawSize == 0)
        return Refuse(failure, judged,
                      "has its resource directory at RVA " + pe::Hex(directory.nAddress) +
                          " outside its sections' data");
    // HeadBeforeLastSection points the directory at the start of the section and replaces the
    // section's content, so anything ahead of the directory would be lost.
    if (pSection->nVirtualAddress != directory.nAddress)
        return Refuse(failure, judged,
                      "has its resource directory inside the section " + pSection->strName +
                          " rather than at its start");
    // FindSection returns a pointer into image.sections, which makes the difference an index.
    const std::size_t nIndex = static_cast<std::size_t>(pSection - image.sections.data());
    const pe::Section* pAfter =
        nIndex + 1 < image.sections.size() ? &image.sections[nIndex + 1] : nullptr;
    // Being last in the table is not enough. A section listed earlier may still lie higher in
    // memory, where the grown section would run into it, or later in the file, where its raw data
    // would have to move. A section without raw data is compared by address alone. Passing this
    // also means that image.sections.back() is the resource section, which BuildWindowsLauncher
    // and HeadBeforeLastSection count on.
    for (const pe::Section& section : image.sections)
        if (!pAfter && (section.nVirtualAddress > pSection->nVirtualAddress ||
                        (section.nRawSize != 0 && section.nRawOffset > pSection->nRawOffset)))
            pAfter = &section;
    if (pAfter)
        return Refuse(failure, judged,
                      "has its resource section " + pSection->strName + " before the section " +
                          pAfter->strName +
                          ": only a resource section that is the last one is rewritten, so "
                          "that no other section moves; link the stub with it last");
    const std::uint64_t nEnd = std::uint64_t(pSection->nRawOffset) + pSection->nRawSize;
    // Set here so that an unsigned launcher reports 0 certificates.
    nCertificates = 0;
    if (judged.bLauncher && image.Directory(pe::kDirectoryCertificates).nSize != 0)
        return CheckCertificateTable(file.size(), nEnd, image, judged, failure) &&
               CheckCertificateEntries(file, image, judged, nCertificates, failure);
    // ReadSections has already refused raw data that runs past the file, so nEnd is at most the
    // file size and the difference cannot wrap.
    if (nEnd != file.size())
        return Refuse(failure, judged,
                      "has " + std::to_string(file.size() - nEnd) +
                          " bytes after its last section (appended data or a symbol table)" +
                          (judged.bLauncher ? std::string(" that are no certificate table")
                                            : "; give the stripped stub as it was linked"));
    return true;
}

// Each resource's data is its own: entries that point into one block would have the launcher
// made of the stub carry that block once per entry.
bool CheckDataApart(const pe::ResourceSet& set, const std::vector<unsigned char>& file,
                    const Judged& judged, Failure& failure) {
    std::vector<const pe::Resource*> sorted;
    // Empty resources have no bytes to share and are left out, so they may point anywhere, even
    // into the data of another.
    for (const pe::Resource& resource : set.items)
        if (resource.nSize != 0)
            sorted.push_back(&resource);
    std::sort(sorted.begin(), sorted.end(), [](const pe::Resource* a, const pe::Resource* b) {
        return a->pData != b->pData ? a->pData < b->pData : a->nSize > b->nSize;
    });
    // Comparing neighbors is enough once the data are sorted by start: if two blocks overlap, the
    // one right after the first of them starts no later than the second and overlaps it too. Data
    // of 50 bytes at offset 100 allow the next at 150, not at 140.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const pe::Resource& before = *sorted[i - 1];
        const pe::Resource& resource = *sorted[i];
        if (resource.pData >= before.pData + before.nSize)
            continue;
        return Refuse(failure, judged,
                      "has resources whose data overlap: " + before.type.Describe() + " " +
                          before.name.Describe() + " and " + resource.type.Describe() + " " +
                          resource.name.Describe() + " share the bytes at file offset " +
                          std::to_string(resource.pData - file.data()) +
                          "; each resource of a program has data of its own");
    }
    return true;
}

// What the 32-bit Windows launcher holds at once while it unpacks (CXResUnpacker::LoadArchive,
// UnpackLoaded): its mapped image, which holds the archive in place (LoadResource copies
// nothing), the N bytes of the record stream in one block, and its own needs beside them (the
// decompressor, the runtime's heap, the stacks, the system's DLLs the dialog loads), counted as
// 64 MiB. A large-address-aware 32-bit program has 4 GiB of address space on 64-bit Windows; a
// margin of 1 GiB is left for where Windows places its DLLs and the gaps between blocks. When
// the unpacker's memory changes, these follow it.
// The stream is one block, and the largest free range of such a program is the upper 2 GiB of
// its space (Windows' own DLLs lie below 2 GiB): less a margin of 256 MiB, that is the largest
// stream counted on. Under Wine 8.0 a stream of 1.97 GB is the largest that unpacks.
constexpr std::uint64_t kLauncherOwnBytes = std::uint64_t(64) << 20;
constexpr std::uint64_t kAddressSpaceBytes = std::uint64_t(4) << 30;
constexpr std::uint64_t kAddressMarginBytes = std::uint64_t(1) << 30;
// 2048 MiB less 256 MiB is 1792 MiB, or 1879048192 bytes.
constexpr std::uint64_t kMaxBlockBytes = (std::uint64_t(2) << 30) - (std::uint64_t(256) << 20);

// The sum is taken in 64 bits because the image and the stream, each from a 32-bit field, can
// together exceed 32 bits.
std::uint64_t LauncherNeed(std::uint64_t nSizeOfImage, std::uint64_t nStreamSize) {
    return nSizeOfImage + nStreamSize + kLauncherOwnBytes;
}

// Needs nothing but N, so CheckWindowsStream can ask it without a stub or an archive at hand. A
// stream of exactly kMaxBlockBytes still passes.
bool CheckStreamBlock(std::uint64_t nStreamSize, const std::string& strSubject, Failure& failure) {
    if (nStreamSize <= kMaxBlockBytes)
        return true;
    return Fail(failure, kExitBadInput,
                strSubject + " would need one block of N = " + std::to_string(nStreamSize) +
                    " bytes for the record stream of its payload; a 32-bit launcher counts on "
                    "one of at most " +
                    std::to_string(kMaxBlockBytes) +
                    " (the upper 2 GiB of a large-address-aware program on 64-bit Windows, less "
                    "256 MiB), so it could not unpack it; pack less");
}

bool CheckAddressSpace(std::uint64_t nSizeOfImage, std::uint64_t nStreamSize,
                       const std::string& strSubject, Failure& failure) {
    // Two separate limits. An image of 1536 MiB with a stream of 1600 MiB passes the block limit
    // of 1792 MiB, yet needs 1536 + 1600 + 64 = 3200 MiB in total, more than the 3072 MiB allowed.
    if (!CheckStreamBlock(nStreamSize, strSubject, failure))
        return false;
    const std::uint64_t nNeed = LauncherNeed(nSizeOfImage, nStreamSize);
    const std::uint64_t nMost = kAddressSpaceBytes - kAddressMarginBytes;
    if (nNeed <= nMost)
        return true;
    return Fail(failure, kExitBadInput,
                strSubject + " would need " + std::to_string(nNeed) +
                    " bytes of address space at once to unpack its payload: its image of " +
                    std::to_string(nSizeOfImage) +
                    " bytes, which holds the archive, N = " + std::to_string(nStreamSize) +
                    " bytes of the record stream and " + std::to_string(kLauncherOwnBytes) +
                    " of its own; a 32-bit launcher counts on at most " + std::to_string(nMost) +
                    " (the 4 GiB of a large-address-aware program on 64-bit Windows, less 1 GiB "
                    "for the system's DLLs and the gaps between them), so it could not unpack "
                    "it; pack less");
}

// N, the record stream's size, from the archive's first 4 bytes.
std::uint64_t StreamSizeOf(const unsigned char* pArchive, std::size_t nSize) {
    // An archive too short to hold N counts as a stream of 0 bytes, so the limits then weigh the
    // image alone; this is no check of the archive's format.
    return nSize < 4 ? 0 : GetU32(pArchive);
}

// What a launcher stub carries, and what only a launcher carries.
bool CheckStubResources(const pe::ResourceSet& set, const Judged& judged, Failure& failure) {
    // BuildWindowsLauncher depends on this: it removes an old language and image resource before
    // adding its own, but not an old archive.
    if (!judged.bLauncher && set.Find(kPayloadKey, kArchiveName))
        return Refuse(failure, judged,
                      "already carries the archive " + DescribeResource(kPayloadType, kArchiveId) +
                          ": it is a launcher; give the bare launcher stub");
    if (!set.Find(ResourceKey::Id(pe::kTypeDialog), ResourceKey::Id(kDialogId)))
        return Refuse(failure, judged,
                      "has no dialog template " + std::to_string(kDialogId) +
                          " (RT_DIALOG): it is not a launcher stub");
    return true;
}

// Every check of the launcher's kind, for a stub and a launcher alike.
bool ReadJudged(const std::vector<unsigned char>& file, const Judged& judged, pe::Image& image,
                pe::ResourceSet& set, std::size_t& nCertificates, Failure& failure) {
    // The order matters. CheckKind needs the headers read, CheckResourceSection needs the
    // directories that only a PE32 file has filled in, and the resources are read once their
    // section is known to be in place. The set's data pointers lead into file, so file must
    // outlive the set.
    std::string strError;
    if (!pe::ReadImage(file.data(), file.size(), image, strError))
        return Refuse(failure, judged, "is not a sound Windows program: " + strError);
    if (!CheckKind(image, judged, failure) ||
        !CheckResourceSection(file, image, judged, nCertificates, failure))
        return false;
    std::uint64_t nErrorOffset = 0;
    if (!pe::ReadResources(file.data(), file.size(), image, set, strError, nErrorOffset))
        return Refuse(failure, judged,
                      "has a damaged resource directory: " + strError + " at file offset " +
                          std::to_string(nErrorOffset));
    return CheckDataApart(set, file, judged, failure) && CheckStubResources(set, judged, failure);
}

bool ReadStub(const std::vector<unsigned char>& stub, const WindowsLauncherInputs& inputs,
              pe::Image& image, pe::ResourceSet& set, Failure& failure) {
    // Dropped after the call: CheckKind refuses a signed stub, so the count is 0 whenever this
    // succeeds.
    std::size_t nCertificates = 0;
    return ReadJudged(stub, StubJudged(inputs), image, set, nCertificates, failure);
}

// The RT_ICON ids of the group 128 that no other group names.
std::set<std::uint16_t> IconsOnlyOfGroup(const pe::ResourceSet& set) {
    // If group 128 names icons 1, 2 and 3 and another group names 3 and 4, the result is 1 and 2.
    // Versions of group 128 in several languages are pooled.
    std::set<std::uint16_t> ours;
    std::set<std::uint16_t> others;
    for (const pe::Resource& resource : set.items) {
        if (!(resource.type == kGroupIconType))
            continue;
        std::vector<std::uint16_t> ids;
        // The result is not needed: a group too short for its count leaves ids empty and so
        // contributes nothing.
        ReadIconGroupIds(resource.pData, resource.nSize, ids);
        (resource.name == kIconName ? ours : others).insert(ids.begin(), ids.end());
    }
    for (std::uint16_t nId : others)
        ours.erase(nId);
    return ours;
}

void ReplaceIcon(pe::ResourceSet& set, std::vector<IconImage>& images) {
    // The old group has to be read for its icon ids before it is removed. Icons that another group
    // shares stay, or that group would name images that are gone.
    for (std::uint16_t nId : IconsOnlyOfGroup(set))
        set.Remove(kIconType, ResourceKey::Id(nId));
    set.Remove(kGroupIconType, kIconName);
    std::set<std::uint16_t> used;
    // Collected after the removal, so the ids just freed can be given out again. Icons with a
    // string name are skipped, as they cannot clash with a number.
    for (const pe::Resource& resource : set.items)
        if (resource.type == kIconType && !resource.name.bNamed)
            used.insert(resource.name.nId);
    std::vector<std::uint16_t> ids;
    // Hands out the lowest free ids from 1 up: with 1 and 4 in use, three images get 2, 3 and 5.
    for (std::uint16_t nId = 1; ids.size() < images.size(); ++nId)
        if (!used.count(nId))
            ids.push_back(nId);
    // The group must be built before the loop below moves the image data away, because it records
    // the size of each image.
    set.Add(kGroupIconType, kIconName, pe::kLanguageNeutral, BuildIconGroup(images, ids));
    for (std::size_t i = 0; i < images.size(); ++i)
        set.Add(kIconType, ResourceKey::Id(ids[i]), pe::kLanguageNeutral,
                std::move(images[i].data));
}

// The options given, for a message: "--product-name and --company".
std::string GivenVersionOptions(const VersionFields& fields) {
    std::vector<std::string> given;
    if (fields.productName)
        given.push_back("--product-name");
    if (fields.productVersion)
        given.push_back("--product-version");
    if (fields.company)
        given.push_back("--company");
    std::string strList;
    // The last of several options is joined with "and", the others with commas: "--product-name,
    // --product-version and --company".
    for (std::size_t i = 0; i < given.size(); ++i)
        strList += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") + given[i];
    return strList;
}

// The resource's lengths are 16 bits: a longer one would be written wrapped, and Windows would
// find no strings in it.
bool AddVersion(pe::ResourceSet& set, std::uint32_t nLanguage, const VersionNode& root,
                const WindowsLauncherInputs& inputs, Failure& failure) {
    std::vector<unsigned char> bytes = WriteVersionInfo(root);
    // Checked for each version resource separately, after the fields have been applied, since what
    // the stub's own strings take up counts too.
    if (bytes.size() > kMaxVersionInfoSize)
        return Fail(failure, kExitUsage,
                    "with " + GivenVersionOptions(inputs.version) +
                        " the version information would be " + std::to_string(bytes.size()) +
                        " bytes long; it holds at most " + std::to_string(kMaxVersionInfoSize) +
                        ": give shorter values");
    set.Add(kVersionType, kVersionName, nLanguage, std::move(bytes));
    return true;
}

bool ReplaceVersion(pe::ResourceSet& set, const WindowsLauncherInputs& inputs, Failure& failure) {
    // Without any version option the stub's version resources are left untouched, and are not even
    // parsed.
    if (!inputs.version.Any())
        return true;
    // Copied by value, because the originals are removed from the set before the loop reads them.
    // The copies' data pointers still lead into the stub's bytes.
    std::vector<pe::Resource> versions;
    for (const pe::Resource* pResource : set.FindAll(kVersionType, kVersionName))
        versions.push_back(*pResource);
    // A stub without version information gets a new one in US English.
    if (versions.empty())
        return AddVersion(set, pe::kLanguageEnglishUs, MakeVersionInfo(inputs.version), inputs,
                          failure);
    set.Remove(kVersionType, kVersionName);
    // There can be one version resource per language. Each is parsed, changed and added back under
    // its own language, so translations in the stub keep their other strings.
    for (const pe::Resource& resource : versions) {
        VersionNode root;
        std::string strError;
        if (!ReadVersionInfo(resource.pData, resource.nSize, root, strError))
            return Refuse(failure, StubJudged(inputs),
                          "has version information that cannot be read: " + strError);
        ApplyVersionFields(inputs.version, root);
        if (!AddVersion(set, resource.nLanguage, root, inputs, failure))
            return false;
        // AddVersion has just put its resource at the end of the set; the code page is carried
        // over from the one it replaces.
        set.items.back().nCodePage = resource.nCodePage;
    }
    return true;
}

// The section's pieces: the directory, then each resource's data on its offset, zeros between
// them and up to the raw size.
void PlaceSection(const pe::SectionLayout& layout, std::uint64_t nRawSize,
                  WindowsLauncherImage& out) {
    // Uses out.directory, not layout.directory, which has been moved from by now. The pieces keep
    // the address of its bytes, so the vector must not change afterwards.
    out.pieces.push_back({out.directory.data(), out.directory.size()});
    std::uint64_t nAt = out.directory.size();
    for (const pe::SectionLayout::Placed& placed : layout.data) {
        // A directory of 100 bytes with the first data at offset 104 gets a piece of 4 zero bytes
        // between them. This counts on layout.data being in ascending order of offset.
        if (placed.nOffset > nAt)
            out.pieces.push_back({nullptr, placed.nOffset - nAt});
        out.pieces.push_back({placed.pResource->pData, placed.pResource->nSize});
        nAt = placed.nOffset + placed.pResource->nSize;
    }
    if (nRawSize > nAt)
        out.pieces.push_back({nullptr, nRawSize - nAt});
}

} // namespace

// Applies the same block limit as CheckAddressSpace, so a stream size refused here would also be
// refused by BuildWindowsLauncher.
bool CheckWindowsStream(std::uint64_t nStreamSize, Failure& failure) {
    return CheckStreamBlock(nStreamSize, "the Windows launcher", failure);
}

// Expects a fresh out, since the pieces are appended to whatever it holds. On failure out may be
// partly filled and is not to be used.
bool BuildWindowsLauncher(const std::vector<unsigned char>& stub,
                          const WindowsLauncherInputs& inputs, WindowsLauncherImage& out,
                          Failure& failure) {
    pe::Image image;
    // The set lives in out rather than in a local, because the pieces made at the end point at the
    // data of its resources.
    pe::ResourceSet& set = out.set;
    if (!ReadStub(stub, inputs, image, set, failure))
        return false;
    std::vector<IconImage> images;
    std::string strError;
    if (!SplitIcoFile(*inputs.pIcon, images, strError))
        return Fail(failure, kExitBadInput,
                    inputs.strIconName + " is not an .ico file: " + strError);
    if (!ReplaceVersion(set, inputs, failure))
        return false;
    // Comes before the cast to 32 bits further down, which would otherwise cut the size of a
    // larger archive.
    if (inputs.pArchive->size() > 0xFFFFFFFFu)
        return Fail(failure, kExitBadInput,
                    "the archive is " + std::to_string(inputs.pArchive->size()) +
                        " bytes long; a resource holds at most 4294967295");
    // Removed first so that a language or image resource the stub already has does not remain
    // beside the new one.
    set.Remove(kPayloadKey, kLanguageName);
    set.Remove(kImageKey, kImageName);
    // The archive goes in as a pointer and a size, while the smaller resources hand over a vector
    // of their own.
    set.AddInPlace(kPayloadKey, kArchiveName, pe::kLanguageNeutral, inputs.pArchive->data(),
                   static_cast<std::uint32_t>(inputs.pArchive->size()));
    set.Add(kPayloadKey, kLanguageName, pe::kLanguageNeutral,
            std::vector<unsigned char>(inputs.strLanguage.begin(), inputs.strLanguage.end()));
    set.Add(kImageKey, kImageName, pe::kLanguageNeutral, *inputs.pImage);
    ReplaceIcon(set, images);
    pe::SectionLayout layout;
    // The section's address is needed because the entries of a resource directory give the RVA of
    // their data, not an offset in the section. The layout refers to resources of the set, so the
    // set must not change from here on.
    if (!pe::LayOutResourceSection(set, image.sections.back().nVirtualAddress, layout, strError))
        return Fail(failure, kExitBadInput, "cannot build the resource section: " + strError);
    out.directory = std::move(layout.directory);
    pe::HeadBeforeLastSection(stub, image, pe::kDirectoryResources, layout.nSize, out.head);
    // Read back from the new head: image.nSizeOfImage is still the stub's and does not count the
    // archive.
    const std::uint32_t nSizeOfImage =
        GetU32(out.head.data() + image.nOptionalOffset + pe::kOptSizeOfImage);
    if (!CheckAddressSpace(nSizeOfImage,
                           StreamSizeOf(inputs.pArchive->data(), inputs.pArchive->size()),
                           "the Windows launcher", failure))
        return false;
    out.pieces.push_back({out.head.data(), out.head.size()});
    PlaceSection(layout, pe::RawSizeOf(image, layout.nSize), out);
    // Summed once every piece is in place and while the field in the head is still zero. The first
    // piece points at out.head, so the value stored there afterwards is part of the output without
    // touching the pieces.
    const std::uint32_t nCheckSum = pe::ComputeChecksum(out.pieces);
    SetU32(out.head.data() + image.nOptionalOffset + pe::kOptCheckSum, nCheckSum);
    return true;
}

bool LocateWindowsArchive(const std::vector<unsigned char>& file, WindowsArchive& archive,
                          Failure& failure) {
    const Judged judged{"the Windows launcher", true};
    pe::Image image;
    pe::ResourceSet set;
    if (!ReadJudged(file, judged, image, set, archive.nCertificates, failure))
        return false;
    // A stub passes ReadJudged as well, so a missing archive is noticed only here.
    const pe::Resource* pArchive = set.Find(kPayloadKey, kArchiveName);
    if (!pArchive)
        return Fail(failure, kExitBadInput,
                    "the Windows program has no archive resource " +
                        DescribeResource(kPayloadType, kArchiveId) +
                        " (a launcher stub, not a launcher?)");
    // The same limits as when packing, this time with the SizeOfImage that the launcher's own
    // header states.
    if (!CheckAddressSpace(image.nSizeOfImage, StreamSizeOf(pArchive->pData, pArchive->nSize),
                           judged.strSubject, failure))
        return false;
    // The resource's data pointer leads into file, so the difference is the archive's offset in
    // the file.
    archive.nOffset = static_cast<std::uint64_t>(pArchive->pData - file.data());
    archive.nSize = pArchive->nSize;
    archive.nResources = set.items.size();
    // A missing language resource is no error; archive.strLanguage then keeps the value it had.
    if (const pe::Resource* pLanguage = set.Find(kPayloadKey, kLanguageName))
        archive.strLanguage.assign(reinterpret_cast<const char*>(pLanguage->pData),
                                   pLanguage->nSize);
    return true;
}

} // namespace vpack
