/*
 * Turns a file's bytes into the N bytes its archive holds, or into a message saying what is wrong
 * and where. LoadArchiveFile runs the chain: the bytes are read, LocateArchive sets the archive's
 * offset and size, and DecompressArchive reads N and inflates what follows it into a buffer of
 * that size. When the decompression refuses, FailDecompression runs zlib over the same stream once
 * more to learn the place, and DescribeStop puts it into words. The archive's own offset is passed
 * along so that the places named count from the start of the file.
 */
#include "archive/locator.h"

#include "archive/source_tree.h"
#include "le_bytes.h"
#include "pe/image.h"
#include "pe/launcher.h"
#include "read_file.h"
#include "text.h"

#include "payload/inflate.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace fs = std::filesystem;

namespace vpack {
namespace {

std::string At(std::uint64_t nOffset) {
    return " at file offset " + std::to_string(nOffset);
}

// Where zlib's inflate stops in a stream that the decompression refused.
struct InflateStop {
    int nResult = Z_OK;
    std::string strReason; // zlib's message, if any
    std::uint64_t nConsumed = 0;
    std::uint64_t nDelivered = 0;
    bool bInputLeft = false;
    bool bOutputFull = false;
};

// The decompression gives only the verdict; one pass of inflate into the same buffer finds the
// place.
bool RetraceInflate(const unsigned char* pStream, std::uint64_t nAvailable, unsigned char* pBuffer,
                    std::uint32_t nCapacity, InflateStop& stop) {
    // Zeroed so that zlib uses its default allocators and sees no input yet when inflateInit looks
    // at the stream.
    z_stream stream = z_stream();
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(pStream);
    // avail_in is a 32-bit count here; without the clamp a longer input would wrap round to a
    // small one.
    stream.avail_in = static_cast<uInt>(nAvailable < 0xFFFFFFFFu ? nAvailable : 0xFFFFFFFFu);
    stream.next_out = pBuffer;
    stream.avail_out = nCapacity;
    // With Z_FINISH one call must reach the end of the stream: running out of input or of room
    // gives Z_BUF_ERROR instead of Z_OK, and the two flags below tell which of them ran out.
    stop.nResult = inflate(&stream, Z_FINISH);
    stop.strReason = stream.msg ? stream.msg : "";
    stop.nConsumed = stream.total_in;
    stop.nDelivered = stream.total_out;
    stop.bInputLeft = stream.avail_in != 0;
    stop.bOutputFull = stream.avail_out == 0;
    inflateEnd(&stream);
    return true;
}

// Expects N to lie in the 4 bytes before nStreamOffset. With the stream at 504 and 96 bytes
// consumed, N is named at offset 500 and the stop at 600.
std::string DescribeStop(const InflateStop& stop, std::uint32_t nDeclared,
                         std::uint64_t nStreamOffset) {
    const std::string strStream = "the zlib stream" + At(nStreamOffset);
    const std::string strN = "N = " + std::to_string(nDeclared) + At(nStreamOffset - 4);
    const std::string strWhere = At(nStreamOffset + stop.nConsumed);
    // Room gone while input remains puts the blame on N. With both used up, the next case, either
    // N or the stream's length may be wrong, so that message names both.
    if (stop.nResult == Z_BUF_ERROR && stop.bOutputFull && stop.bInputLeft)
        return strN + " is too small: the zlib stream holds more bytes";
    if (stop.nResult == Z_BUF_ERROR && stop.bOutputFull)
        return strStream + " stops" + strWhere + " before its end: it is cut short, or " + strN +
               " is too small";
    if (stop.nResult == Z_BUF_ERROR)
        return strStream + " is cut short" + strWhere + ", after " +
               std::to_string(stop.nDelivered) + " of the N = " + std::to_string(nDeclared) +
               " bytes";
    if (stop.nResult == Z_NEED_DICT)
        return strStream + " needs a preset dictionary";
    // zlib notices damage where the data stops making sense, at the latest at the check value.
    std::string strReason = stop.strReason.empty() ? std::string() : ": " + stop.strReason;
    return strStream + " is damaged" + strReason + ", noticed" + strWhere;
}

// Call it while pBuffer still holds nDeclared bytes of room, for the second pass writes there
// again. What the buffer held before is lost.
bool FailDecompression(const unsigned char* pStream, std::uint64_t nAvailable,
                       std::uint32_t nDeclared, unsigned char* pBuffer, std::uint64_t nStreamOffset,
                       Failure& failure) {
    InflateStop stop;
    if (!RetraceInflate(pStream, nAvailable, pBuffer, nDeclared, stop) ||
        stop.nResult == Z_MEM_ERROR)
        return Fail(failure, kExitIoError, "out of memory while decompressing the archive");
    // zlib's verdict is the decompression's when it refuses: a stream zlib takes whole was
    // refused for want of memory.
    if (stop.nResult == Z_STREAM_END)
        return Fail(failure, kExitIoError, "out of memory while decompressing the archive");
    return Fail(failure, kExitBadInput, DescribeStop(stop, nDeclared, nStreamOffset));
}

} // namespace

// The size test comes first, as the subtraction would otherwise point before the start of the
// bytes. Just the magic at the footer's start is compared; the rest of the table is left to
// restable::Parse.
bool HasResourceFooter(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < restable::kFooterSize)
        return false;
    const unsigned char* pFooter = bytes.data() + bytes.size() - restable::kFooterSize;
    return std::memcmp(pFooter, restable::kMagic, sizeof restable::kMagic) == 0;
}

// Expects a fresh ArchiveFile: a branch leaves the fields it has no value for as they were, for
// instance bWindows and strLanguage for a bare archive. The footer is looked for first, so a file
// that has it is read through its resource table even if it starts as a Windows program.
bool LocateArchive(ArchiveFile& file, Failure& failure) {
    file.bLauncher = HasResourceFooter(file.bytes);
    if (!file.bLauncher && pe::KindOfProgram(file.bytes.data(), file.bytes.size()) ==
                               pe::ProgramKind::WindowsProgram) {
        WindowsArchive archive;
        if (!LocateWindowsArchive(file.bytes, archive, failure))
            return false;
        file.bLauncher = true;
        file.bWindows = true;
        file.nArchiveOffset = archive.nOffset;
        file.nArchiveSize = archive.nSize;
        file.nResources = archive.nResources;
        file.strLanguage = archive.strLanguage;
        file.nCertificates = archive.nCertificates;
        return true;
    }
    // Whatever is neither kind of launcher counts as a bare archive without a look at its content;
    // a file of some other sort is first refused by DecompressArchive.
    if (!file.bLauncher) {
        // A resource's size is a 32-bit value: a larger file cannot be one.
        if (file.bytes.size() > 0xFFFFFFFFu)
            return Fail(failure, kExitBadInput,
                        "the archive is " + std::to_string(file.bytes.size()) +
                            " bytes long; a resource holds at most 4294967295");
        file.nArchiveOffset = 0;
        file.nArchiveSize = file.bytes.size();
        return true;
    }
    std::string strError;
    std::uint64_t nErrorOffset = 0;
    if (!restable::Parse(file.bytes.data(), file.bytes.size(), file.table, strError, nErrorOffset))
        return Fail(failure, kExitBadInput,
                    "the resource table is not sound: " + strError + At(nErrorOffset));
    // Find and the offsets it yields are used after Parse has accepted the table; they index
    // file.bytes directly, with no further range check here.
    const restable::Entry* pEntry = restable::Find(file.table, kPayloadType, kArchiveId);
    if (!pEntry)
        return Fail(failure, kExitBadInput,
                    "the launcher has no archive resource " +
                        DescribeResource(kPayloadType, kArchiveId));
    file.nArchiveOffset = pEntry->nOffset;
    file.nArchiveSize = pEntry->nSize;
    file.nResources = file.table.entries.size();
    // The language resource is optional: without it strLanguage stays as it was and the call still
    // succeeds.
    if (const restable::Entry* pLanguage = restable::Find(file.table, kPayloadType, kLanguageId))
        file.strLanguage.assign(
            reinterpret_cast<const char*>(file.bytes.data() + pLanguage->nOffset),
            static_cast<std::size_t>(pLanguage->nSize));
    return true;
}

// On success stream owns exactly N bytes; on failure its pData is null. The result does not point
// into pArchive, so the file's bytes may be released afterwards.
bool DecompressArchive(const unsigned char* pArchive, std::uint64_t nArchiveSize,
                       std::uint64_t nFileOffset, RecordStream& stream, Failure& failure) {
    stream = RecordStream();
    if (nArchiveSize < 4)
        return Fail(failure, kExitBadInput,
                    "the archive" + At(nFileOffset) + " is " + std::to_string(nArchiveSize) +
                        " bytes long; it needs at least the 4 bytes of N");
    std::uint32_t nDeclared = GetU32(pArchive);
    // Checked before the allocation, so that four bytes of input cannot ask for more memory than
    // the launcher itself would accept.
    if (nDeclared > kMaxStreamSize)
        return Fail(failure, kExitBadInput,
                    "N = " + std::to_string(nDeclared) + At(nFileOffset) +
                        " passes the launcher's limit of " + std::to_string(kMaxStreamSize));
    // One byte more than N at the least: zlib takes a zero capacity as "no buffer".
    stream.pData.reset(new (std::nothrow) unsigned char[nDeclared == 0 ? 1 : nDeclared]);
    if (!stream.pData)
        return Fail(failure, kExitIoError,
                    "out of memory for the " + std::to_string(nDeclared) + " bytes of N");
    std::size_t nDelivered = 0;
    const std::uint64_t nStreamOffset = nFileOffset + 4;
    // The launcher's own decompression (payload/inflate.h), with its verdict.
    if (!InflateWhole(pArchive + 4, static_cast<std::size_t>(nArchiveSize - 4), stream.pData.get(),
                      nDeclared, nDelivered)) {
        bool bResult = FailDecompression(pArchive + 4, nArchiveSize - 4, nDeclared,
                                         stream.pData.get(), nStreamOffset, failure);
        // Released after FailDecompression, which needs the buffer for its second pass.
        stream.pData.reset();
        return bResult;
    }
    // A stream that ends early still inflates without error, but the tail of the buffer was never
    // written. With N = 100 and 80 bytes delivered, the last 20 would be uninitialised memory.
    if (nDelivered != nDeclared) {
        stream.pData.reset();
        return Fail(failure, kExitBadInput,
                    "N = " + std::to_string(nDeclared) + At(nFileOffset) +
                        " is too large: the zlib stream holds " + std::to_string(nDelivered) +
                        " bytes");
    }
    stream.nSize = nDeclared;
    return true;
}

bool LoadArchiveFile(const fs::path& path, ArchiveFile& file, RecordStream& stream,
                     Failure& failure) {
    if (!ReadWholeFile(path, file.bytes, failure) || !LocateArchive(file, failure))
        return false;
    return DecompressArchive(file.Archive(), file.nArchiveSize, file.nArchiveOffset, stream,
                             failure);
}

} // namespace vpack
