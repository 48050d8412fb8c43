// `velmora-pack verify FILE` on the input written as a file: a bare archive, or a launcher whose
// resource table names the archive.
//
// Checked on every input, besides what the sanitizers catch:
// - the exit status is 0 (sound), 1 (bad input) or 3 (I/O), with a message for every refusal;
// - what verify calls sound, the launcher unpacks: the same bytes as the own module's resources
//   (through XUseModuleFile for a launcher) unpack into the scratch folder, unless a file could
//   not be created, which the "Error" box reports; and Cleanup removes it all again;
// - verify writes nothing, and the unpacker nothing outside its folder.
#include "fuzz_support.h"

#include "commands.h"
#include "payload/format.h"
#include "payload/resunpacker.h"
#include "platform/resources.h"
#include "platform/restable.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fuzzsupport::Fail;

constexpr const char* kInputName = "input";

// The launcher's view of a file that verify called sound.
void UnpackAsTheLauncherWould(const std::string& strPath, const std::uint8_t* pData,
                              std::size_t nSize, bool bLauncher) {
    if (bLauncher) {
        if (!XUseModuleFile(strPath.c_str()))
            Fail("XUseModuleFile cannot read the file");
    } else {
        const XResourceEntry resource = {VELMORA_PAYLOAD_TYPE, VELMORA_ARCHIVE_ID, pData, nSize};
        XUseModuleResources(&resource, 1, strPath.c_str());
    }
    CXResUnpacker unpacker;
    unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    unpacker.m_nArchiveId = VELMORA_ARCHIVE_ID;
    unpacker.m_nLanguageId = VELMORA_LANGUAGE_ID;
    fuzzsupport::ResetMessageBoxes();
    const bool bUnpacked = unpacker.Unpack(fuzzsupport::kUnpackFolder);
    fuzzsupport::ScratchArea::Get().CheckFence({kInputName, fuzzsupport::kUnpackName});
    fuzzsupport::CheckUnpackedTree(unpacker);
    if (!bUnpacked && fuzzsupport::CountMessageBoxes() == 0)
        Fail(std::string("verify calls the ") + (bLauncher ? "launcher" : "archive") +
             " sound, but the unpacker refuses it");
    unpacker.Cleanup();
    fuzzsupport::CheckCleanedUp(unpacker);
    XUseOwnExecutable();
}

// Where verify finds the archive: resource "FILES" 131 of a sound table, else the whole file.
bool ClaimsUnfillableLength(const std::uint8_t* pData, std::size_t nSize) {
    restable::Table table;
    std::string strError;
    std::uint64_t nOffset = 0;
    if (restable::Parse(pData, nSize, table, strError, nOffset)) {
        const restable::Entry* pEntry =
            restable::Find(table, VELMORA_PAYLOAD_TYPE, VELMORA_ARCHIVE_ID);
        return pEntry &&
               fuzzsupport::ClaimsUnfillableLength(pData + pEntry->nOffset, pEntry->nSize);
    }
    return fuzzsupport::ClaimsUnfillableLength(pData, nSize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchArea::Get();
    fuzzsupport::MapScratchDrive();
    fuzzsupport::InstallMessageBoxRecorder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (ClaimsUnfillableLength(pData, nSize))
        return 0;
    fuzzsupport::ScratchArea& area = fuzzsupport::ScratchArea::Get();
    const std::string strPath = area.Path(kInputName);
    fuzzsupport::WriteWholeFile(strPath, pData, nSize);

    std::ostringstream out, err;
    const int nExit = vpack::RunTool({"verify", strPath}, out, err);
    area.CheckFence({kInputName});
    if (nExit != 0 && nExit != 1 && nExit != 3)
        Fail("verify exits with " + std::to_string(nExit));
    if (nExit != 0 && err.str().empty())
        Fail("verify refuses without a message");
    if (nExit == 0) {
        const std::string strOut = out.str();
        const bool bLauncher = strOut.find(": sound launcher") != std::string::npos;
        if (!bLauncher && strOut.find(": sound archive") == std::string::npos)
            Fail("verify succeeds without saying what is sound: " + strOut);
        UnpackAsTheLauncherWould(strPath, pData, nSize, bLauncher);
    }
    fuzzsupport::RemoveFile(strPath);
    area.CheckFence({});
    return 0;
}
