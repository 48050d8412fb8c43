/*
 * Makes a launcher from a stub program by rewriting its resource section, and finds the archive in
 * a finished launcher again. BuildWindowsLauncher first has ReadStub check the stub and load its
 * resources into a set. It then changes the version, payload, image and icon in that set, lays the
 * set out as a new section and puts this in place of the last one. The output is written only in
 * that final step, so a refusal before it leaves the output untouched. LocateWindowsArchive looks
 * resources up by the same keys that the builder stores them under.
 */
#include "pe_launcher.h"

#include "icon_group.h"
#include "pe_image.h"
#include "pe_resources.h"

#include "payload/format.h"
#include "res/resource_ids.h"

#include <algorithm>
#include <set>

namespace vpack {
namespace {

using pe::ResourceKey;

// Shared by the builder and LocateWindowsArchive; a key changed here also changes which existing
// launchers can be read.
const ResourceKey kPayloadType = ResourceKey::Name(VELMORA_PAYLOAD_TYPE);
const ResourceKey kImageType = ResourceKey::Name(VELMORA_IMAGE_TYPE);
const ResourceKey kGroupIconType = ResourceKey::Id(pe::kTypeGroupIcon);
const ResourceKey kIconType = ResourceKey::Id(pe::kTypeIcon);
const ResourceKey kVersionType = ResourceKey::Id(pe::kTypeVersion);
const ResourceKey kArchiveName = ResourceKey::Id(VELMORA_ARCHIVE_ID);
const ResourceKey kLanguageName = ResourceKey::Id(VELMORA_LANGUAGE_ID);
const ResourceKey kImageName = ResourceKey::Id(VELMORA_IMAGE_ID);
const ResourceKey kIconName = ResourceKey::Id(IDR_MAINFRAME);
const ResourceKey kVersionName = ResourceKey::Id(1);

// strWhy continues a sentence that starts with the stub's name, so it begins with a verb: "is a
// DLL, not a program".
bool Refuse(Failure& failure, const WindowsLauncherInputs& inputs, const std::string& strWhy) {
    return Fail(failure, kExitBadInput, "the stub " + inputs.strStubName + " " + strWhy);
}

// A program of the launcher's kind: 32-bit, a GUI program, not a DLL, not signed.
bool CheckKind(const pe::Image& image, const WindowsLauncherInputs& inputs, Failure& failure) {
    // Both values are tested, as the PE32 format is also used for machines other than i386; the
    // message therefore gives the format and the machine.
    if (image.nMagic != pe::kMagicPe32 || image.nMachine != pe::kMachineI386)
        return Refuse(failure, inputs,
                      "is not a 32-bit Windows program (PE32 for i386): it is " +
                          std::string(image.nMagic == pe::kMagicPe32Plus ? "PE32+" : "PE32") +
                          " for machine " + pe::Hex(image.nMachine));
    if (image.nCharacteristics & pe::kFileDll)
        return Refuse(failure, inputs, "is a DLL, not a program");
    if (!(image.nCharacteristics & pe::kFileExecutable))
        return Refuse(failure, inputs, "is not marked as an executable image");
    if (image.nSubsystem != pe::kSubsystemGui)
        return Refuse(failure, inputs,
                      "is not a Windows GUI program: its subsystem is " +
                          std::to_string(image.nSubsystem) + ", not 2");
    // A non-empty certificate directory means that the file carries a signature.
    if (image.Directory(pe::kDirectoryCertificates).nSize != 0)
        return Refuse(failure, inputs,
                      "is signed: packing would break its signature, and the launcher's own "
                      "signature must cover the payload; give the unsigned stub and sign "
                      "after packing");
    return true;
}

// The resource section: where the directory starts, the last section, and the end of the file,
// so that rewriting it moves nothing else.
bool CheckResourceSection(const std::vector<unsigned char>& stub, const pe::Image& image,
                          const WindowsLauncherInputs& inputs, Failure& failure) {
    const pe::DataDirectory directory = image.Directory(pe::kDirectoryResources);
    if (directory.nAddress == 0 || directory.nSize == 0)
        return Refuse(failure, inputs,
                      "has no resource section; a launcher stub carries its dialog template " +
                          std::to_string(IDD_SETUP_DIALOG) + " there");
    // The directory's address is an RVA, so the section that covers it has to be found first. A
    // section without raw data has no bytes in the file to read a directory from.
    const pe::Section* pSection = pe::FindSection(image, directory.nAddress);
    if (!pSection || pSection->nRawSize == 0)
        return Refuse(failure, inputs,
                      "has its resource directory at RVA " + pe::Hex(directory.nAddress) +
                          " outside its sections' data");
    // The new section starts with its directory and replaces the old one whole, so anything lying
    // before the directory in the old section would be lost.
    if (pSection->nVirtualAddress != directory.nAddress)
        return Refuse(failure, inputs,
                      "has its resource directory inside the section " + pSection->strName +
                          " rather than at its start");
    // Last has to hold in three ways: in the section table, in memory and in the file. The table
    // matters because BuildWindowsLauncher takes sections.back() as the resource section; the
    // other two because a section that changes size must have nothing behind it. The table's next
    // entry is tried first, then the loop looks for a higher address or file offset in any order.
    const std::size_t nIndex = static_cast<std::size_t>(pSection - image.sections.data());
    const pe::Section* pAfter =
        nIndex + 1 < image.sections.size() ? &image.sections[nIndex + 1] : nullptr;
    for (const pe::Section& section : image.sections)
        if (!pAfter && (section.nVirtualAddress > pSection->nVirtualAddress ||
                        (section.nRawSize != 0 && section.nRawOffset > pSection->nRawOffset)))
            pAfter = &section;
    if (pAfter)
        return Refuse(failure, inputs,
                      "has its resource section " + pSection->strName + " before the section " +
                          pAfter->strName +
                          ": only a resource section that is the last one is rewritten, so "
                          "that no other section moves; link the stub with it last");
    // Added in 64 bits, as the sum of two 32-bit fields could wrap. Raw data at 0x4C00 of size
    // 0x1200 ends at 0x5E00, so the stub must be 24064 bytes long; one of 24576 is refused with
    // 512 bytes after its last section.
    const std::uint64_t nEnd = std::uint64_t(pSection->nRawOffset) + pSection->nRawSize;
    if (nEnd != stub.size())
        return Refuse(failure, inputs,
                      "has " + std::to_string(stub.size() - nEnd) +
                          " bytes after its last section (appended data or a symbol table); "
                          "give the stripped stub as it was linked");
    return true;
}

// What a launcher stub carries, and what only a launcher carries.
bool CheckStubResources(const pe::ResourceSet& set, const WindowsLauncherInputs& inputs,
                        Failure& failure) {
    // This refusal is also why BuildWindowsLauncher can add the archive without removing an
    // earlier one.
    if (set.Find(kPayloadType, kArchiveName))
        return Refuse(failure, inputs,
                      "already carries the archive \"FILES\" " +
                          std::to_string(VELMORA_ARCHIVE_ID) +
                          ": it is a launcher; give the bare launcher stub");
    if (!set.Find(ResourceKey::Id(pe::kTypeDialog), ResourceKey::Id(IDD_SETUP_DIALOG)))
        return Refuse(failure, inputs,
                      "has no dialog template " + std::to_string(IDD_SETUP_DIALOG) +
                          " (RT_DIALOG): it is not a launcher stub");
    return true;
}

// The order matters: the headers are read before the checks that use them, and the resource
// directory is known to exist and to start its section before it is parsed. image and set are
// meaningful only when this returns true.
bool ReadStub(const std::vector<unsigned char>& stub, const WindowsLauncherInputs& inputs,
              pe::Image& image, pe::ResourceSet& set, Failure& failure) {
    std::string strError;
    if (!pe::ReadImage(stub.data(), stub.size(), image, strError))
        return Refuse(failure, inputs, "is not a sound Windows program: " + strError);
    if (!CheckKind(image, inputs, failure) || !CheckResourceSection(stub, image, inputs, failure))
        return false;
    std::uint64_t nErrorOffset = 0;
    if (!pe::ReadResources(stub.data(), stub.size(), image, set, strError, nErrorOffset))
        return Refuse(failure, inputs,
                      "has a damaged resource directory: " + strError + " at file offset " +
                          std::to_string(nErrorOffset));
    return CheckStubResources(set, inputs, failure);
}

// The RT_ICON ids of the group 128 that no other group names.
std::set<std::uint16_t> IconsOnlyOfGroup(const pe::ResourceSet& set) {
    // If group 128 names 1, 2 and 3 and another group names 3 and 4, the result is 1 and 2; icon 3
    // stays because the other group still shows it. Groups are gathered in every language they
    // occur in.
    std::set<std::uint16_t> ours;
    std::set<std::uint16_t> others;
    for (const pe::Resource& resource : set.items) {
        if (!(resource.type == kGroupIconType))
            continue;
        std::vector<std::uint16_t> ids;
        ReadIconGroupIds(resource.pData, resource.nSize, ids);
        (resource.name == kIconName ? ours : others).insert(ids.begin(), ids.end());
    }
    for (std::uint16_t nId : others)
        ours.erase(nId);
    return ours;
}

// Takes the old icon out and puts the new images in under free ids. The images are left without
// their data, which is moved into the set.
void ReplaceIcon(pe::ResourceSet& set, std::vector<IconImage>& images) {
    // Has to come before the group itself is removed, since the ids to delete are read from that
    // group.
    for (std::uint16_t nId : IconsOnlyOfGroup(set))
        set.Remove(kIconType, ResourceKey::Id(nId));
    set.Remove(kGroupIconType, kIconName);
    // Gathered after the removal, so the ids just freed can be used again. Icons with a text name
    // are passed over, as they cannot clash with a number.
    std::set<std::uint16_t> used;
    for (const pe::Resource& resource : set.items)
        if (resource.type == kIconType && !resource.name.bNamed)
            used.insert(resource.name.nId);
    std::vector<std::uint16_t> ids;
    // Takes the lowest free ids from 1 up. With 3 and 4 still in use, three images get 1, 2 and 5.
    for (std::uint16_t nId = 1; ids.size() < images.size(); ++nId)
        if (!used.count(nId))
            ids.push_back(nId);
    // The group must be built before the loop below moves the image data away. ids[i] belongs to
    // images[i] in the group and in the loop alike, which is what ties each group entry to its
    // picture.
    set.Add(kGroupIconType, kIconName, pe::kLanguageNeutral, BuildIconGroup(images, ids));
    for (std::size_t i = 0; i < images.size(); ++i)
        set.Add(kIconType, ResourceKey::Id(ids[i]), pe::kLanguageNeutral,
                std::move(images[i].data));
}

// Leaves the stub's version resources alone when no field is given, makes one when there is none,
// and otherwise edits each language's resource. When it fails, the set may already lack its
// version resources, so the caller must give the set up.
bool ReplaceVersion(pe::ResourceSet& set, const WindowsLauncherInputs& inputs, Failure& failure) {
    if (!inputs.version.Any())
        return true;
    // Copies, not pointers, because the removal below takes these very items out of the set. The
    // copies' pData still points into the stub's bytes, which outlive this call.
    std::vector<pe::Resource> versions;
    for (const pe::Resource* pResource : set.FindAll(kVersionType, kVersionName))
        versions.push_back(*pResource);
    if (versions.empty()) {
        // The language matches the 0409 of the string table that MakeVersionInfo creates.
        set.Add(kVersionType, kVersionName, pe::kLanguageEnglishUs,
                WriteVersionInfo(MakeVersionInfo(inputs.version)));
        return true;
    }
    set.Remove(kVersionType, kVersionName);
    for (const pe::Resource& resource : versions) {
        VersionNode root;
        std::string strError;
        if (!ReadVersionInfo(resource.pData, resource.nSize, root, strError))
            return Refuse(failure, inputs,
                          "has version information that cannot be read: " + strError);
        ApplyVersionFields(inputs.version, root);
        // Language and code page are carried over from the old resource. The code page is set on
        // items.back(), the resource just added, so nothing may be added between the two lines.
        set.Add(kVersionType, kVersionName, resource.nLanguage, WriteVersionInfo(root));
        set.items.back().nCodePage = resource.nCodePage;
    }
    return true;
}

} // namespace

bool BuildWindowsLauncher(const std::vector<unsigned char>& stub,
                          const WindowsLauncherInputs& inputs, std::vector<unsigned char>& out,
                          Failure& failure) {
    pe::Image image;
    pe::ResourceSet set;
    if (!ReadStub(stub, inputs, image, set, failure))
        return false;
    std::vector<IconImage> images;
    std::string strError;
    // The icon is split before the set is changed; ReplaceIcon, which uses the images, has no way
    // to report a failure.
    if (!SplitIcoFile(*inputs.pIcon, images, strError))
        return Fail(failure, kExitBadInput,
                    inputs.strIconName + " is not an .ico file: " + strError);
    if (!ReplaceVersion(set, inputs, failure))
        return false;
    // A stub may carry a language and an image of its own. They are removed first so that no older
    // entry stays beside the new one under the same type and name.
    set.Remove(kPayloadType, kLanguageName);
    set.Remove(kImageType, kImageName);
    set.Add(kPayloadType, kArchiveName, pe::kLanguageNeutral, *inputs.pArchive);
    // Stored as plain bytes without a closing NUL; LocateWindowsArchive takes the length from the
    // resource's size.
    set.Add(kPayloadType, kLanguageName, pe::kLanguageNeutral,
            std::vector<unsigned char>(inputs.strLanguage.begin(), inputs.strLanguage.end()));
    set.Add(kImageType, kImageName, pe::kLanguageNeutral, *inputs.pImage);
    ReplaceIcon(set, images);
    std::vector<unsigned char> section;
    // Data entries hold RVAs, not offsets in the section, so the section's address is needed to
    // build it: with the section at 0x9000, data at offset 0x400 is entered as 0x9400.
    // CheckResourceSection has made sure that the last section is the resource section.
    if (!pe::BuildResourceSection(set, image.sections.back().nVirtualAddress, section, strError))
        return Fail(failure, kExitBadInput, "cannot build the resource section: " + strError);
    pe::ReplaceLastSection(stub, image, pe::kDirectoryResources, section, out);
    return true;
}

// Asks less than ReadStub does: neither the program's kind nor the place of the section is
// checked, so a launcher signed after packing can still be read.
bool LocateWindowsArchive(const std::vector<unsigned char>& file, WindowsArchive& archive,
                          Failure& failure) {
    pe::Image image;
    std::string strError;
    if (!pe::ReadImage(file.data(), file.size(), image, strError))
        return Fail(failure, kExitBadInput,
                    "the Windows program's headers are not sound: " + strError);
    const pe::DataDirectory directory = image.Directory(pe::kDirectoryResources);
    if (directory.nAddress == 0 || directory.nSize == 0)
        return Fail(failure, kExitBadInput,
                    "the Windows program has no resource section, so no archive resource "
                    "\"FILES\" 131");
    pe::ResourceSet set;
    std::uint64_t nErrorOffset = 0;
    if (!pe::ReadResources(file.data(), file.size(), image, set, strError, nErrorOffset))
        return Fail(failure, kExitBadInput,
                    "the resource directory is not sound: " + strError + " at file offset " +
                        std::to_string(nErrorOffset));
    const pe::Resource* pArchive = set.Find(kPayloadType, kArchiveName);
    if (!pArchive)
        return Fail(failure, kExitBadInput,
                    "the Windows program has no archive resource \"FILES\" 131 (a launcher "
                    "stub, not a launcher?)");
    // pData points into the file's own bytes, so the difference of the pointers is the archive's
    // offset in the file.
    archive.nOffset = static_cast<std::uint64_t>(pArchive->pData - file.data());
    archive.nSize = pArchive->nSize;
    archive.nResources = set.items.size();
    // The language is optional here: without that resource strLanguage keeps the value it came
    // with, and the call still succeeds.
    if (const pe::Resource* pLanguage = set.Find(kPayloadType, kLanguageName))
        archive.strLanguage.assign(reinterpret_cast<const char*>(pLanguage->pData),
                                   pLanguage->nSize);
    return true;
}

} // namespace vpack
