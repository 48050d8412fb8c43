// LoadArchive, the whole walk of Unpack into a fenced scratch folder, and Cleanup, on every input.
//
// fuzz_unpack_archive: the input is the archive resource "FILES" 131 as it lies in a launcher
// (N, then a zlib stream). fuzz_unpack_records (VELMORA_FUZZ_RECORDS): the input is the record
// stream itself, packed here into a sound archive with a full flush every 61 bytes, so that
// mutations reach the walk instead of failing in zlib, and the walk reads across pieces. The
// unpacker decodes with pieces as small as the flush points allow.
//
// Checked on every input, besides what the sanitizers catch:
// - nothing is written outside the unpack folder, everything written is registered, no
//   symbolic link is made, and Cleanup removes the unpack folder with all it holds;
// - no decompressed buffer is held once the attempt is over;
// - the walk agrees with the packing tool's verify check (vpack::ScanRecords) on the same
//   bytes: a stream the check calls damaged in a way the walk refuses never unpacks, and a
//   sound one unpacks unless a file could not be created, which the "Error" box reports;
// - after a successful unpack of a sound stream every file holds the bytes of its last record.
#include "fuzz_support.h"

#include "archive/record_scanner.h"
#include "payload/format.h"
#include "payload/resunpacker.h"
#include "platform/resources.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VELMORA_FUZZ_RECORDS
#define VELMORA_FUZZ_RECORDS 0
#endif

namespace {

using fuzzsupport::Fail;

constexpr int kArchiveId = VELMORA_ARCHIVE_ID;
constexpr int kLanguageId = VELMORA_LANGUAGE_ID;

void Prepare(CXResUnpacker& unpacker) {
    unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    unpacker.m_nArchiveId = kArchiveId;
    unpacker.m_nLanguageId = kLanguageId;
}

// The language resource is read as raw bytes of its exact size.
void CheckLanguage(const unsigned char* pData, std::size_t nSize) {
    CXResUnpacker unpacker;
    Prepare(unpacker);
    CXString strLanguage;
    if (!unpacker.ReadLanguage(strLanguage))
        Fail("ReadLanguage did not find the language resource");
    if (static_cast<std::size_t>(strLanguage.GetLength()) != nSize ||
        std::memcmp(static_cast<const char*>(strLanguage), pData, nSize) != 0)
        Fail("ReadLanguage did not copy the resource exactly");
}

std::string ReadBack(const std::string& strPath) {
    std::string strBytes;
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("an unpacked file cannot be read back: " + strPath);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        strBytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return strBytes;
}

// Every file holds the data of the last record that names it.
void CheckFileContents(const unsigned char* pStream, const vpack::ScanResult& scanned) {
    std::map<std::string, const vpack::ArchiveEntry*> last;
    for (const vpack::ArchiveEntry& entry : scanned.entries)
        if (entry.kind == vpack::EntryKind::File)
            last[entry.strPath] = &entry;
    const std::string strRoot = fuzzsupport::ScratchArea::Get().Path(fuzzsupport::kUnpackName);
    for (const auto& item : last) {
        const vpack::ArchiveEntry& entry = *item.second;
        const std::size_t nSlash = entry.strPath.rfind('\\');
        const std::size_t nName =
            entry.strPath.size() - (nSlash == std::string::npos ? 0 : nSlash + 1);
        const std::uint64_t nData = entry.nOffset + 1 + 4 + 4 + nName;
        std::string strPosix = entry.strPath;
        for (char& c : strPosix)
            if (c == '\\')
                c = '/';
        const std::string strOnDisk = ReadBack(strRoot + "/" + strPosix);
        if (strOnDisk.size() != entry.nSize ||
            std::memcmp(strOnDisk.data(), pStream + nData, entry.nSize) != 0)
            Fail("unpacked file does not hold the bytes of its record: " + entry.strPath);
    }
}

void UnpackOnce(const unsigned char* pArchive, std::size_t nArchive, const unsigned char* pRecords,
                std::size_t nRecords) {
    fuzzsupport::ScratchArea& area = fuzzsupport::ScratchArea::Get();
    const std::size_t nLanguage = nArchive < 4 ? nArchive : 4;
    const XResourceEntry specs[] = {
        {"FILES", kArchiveId, pArchive, nArchive},
        {"FILES", kLanguageId, pArchive, nLanguage},
    };
    XUseModuleResources(specs, 2, "/velmora-fuzz/launcher");
    CheckLanguage(pArchive, nLanguage);

    // What the walk will see: the decompressed bytes, read by a separate unpacker.
    CXResUnpacker probe;
    Prepare(probe);
    const unsigned char* pStream = probe.LoadArchive();
    const std::size_t nStream = pStream ? static_cast<std::size_t>(probe.m_nDataSize) : 0;
    if (pRecords && (!pStream || nStream != nRecords ||
                     (nStream && std::memcmp(pStream, pRecords, nStream) != 0)))
        Fail("LoadArchive did not deliver the packed record stream");
    vpack::ScanResult scanned;
    if (pStream)
        vpack::ScanRecords(pStream, nStream, scanned);

    CXResUnpacker unpacker;
    Prepare(unpacker);
    // Pieces as small as the flush points allow, decoded on two threads.
    unpacker.m_inflateOptions.nPieceBytes = 1;
    unpacker.m_inflateOptions.nThreads = 2;
    fuzzsupport::ResetMessageBoxes();
    const bool bUnpacked = unpacker.Unpack(fuzzsupport::kUnpackFolder);
    if (unpacker.m_pData)
        Fail("the decompressed buffer is still held after the attempt");
    area.CheckFence({fuzzsupport::kUnpackName});
    fuzzsupport::CheckUnpackedTree(unpacker);

    if (!pStream) {
        if (bUnpacked || unpacker.m_arrFolders.GetSize() != 0)
            Fail("an archive that does not load was unpacked");
    } else if (bUnpacked && !scanned.bSound && scanned.bWalkRefuses) {
        Fail("unpacked a stream that verify refuses: " + scanned.strFault);
    } else if (!bUnpacked && scanned.bSound && fuzzsupport::CountMessageBoxes() == 0) {
        Fail("refused, without a message, a stream that verify calls sound");
    } else if (bUnpacked && scanned.bSound) {
        // The entries of an unsound stream end at its fault, the unpacked tree need not.
        CheckFileContents(pStream, scanned);
    }

    unpacker.Cleanup();
    fuzzsupport::CheckCleanedUp(unpacker);
    unpacker.Cleanup(); // a second one does nothing
    area.CheckFence({});
    XUseModuleResources(nullptr, 0, "/velmora-fuzz/launcher");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchArea::Get();
    fuzzsupport::MapScratchDrive();
    fuzzsupport::InstallMessageBoxRecorder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
#if VELMORA_FUZZ_RECORDS
    if (nSize > static_cast<std::size_t>(INT_MAX))
        return 0;
    const std::vector<unsigned char> archive = fuzzsupport::MakeArchive(pData, nSize);
    UnpackOnce(archive.data(), archive.size(), pData, nSize);
#else
    if (fuzzsupport::ClaimsUnfillableLength(pData, nSize))
        return 0;
    UnpackOnce(pData, nSize, nullptr, 0);
#endif
    return 0;
}
