// The two decompressors agree: every input, an archive resource (N, then a zlib stream), goes
// to zlib's uncompress, to libdeflate_zlib_decompress_ex, and to InflateWhole, the payload
// function that LoadArchive calls, each into its own buffer of N bytes.
//
// Checked on every input, besides what the sanitizers catch:
// - InflateWhole gives uncompress's verdict, and on success the same delivered length and the
//   same bytes, but for the second difference below, where it gives libdeflate's;
// - libdeflate and uncompress give the same verdict, and on success the same length and bytes,
//   except where they differ by design, and then only in those ways:
//   * uncompress accepts, for a capacity of 0, a stream of exactly one byte (it lends its own
//     one-byte buffer and reports 0 delivered); libdeflate has no room for it;
//   * libdeflate accepts streams whose Huffman codes or symbols zlib refuses: incomplete codes
//     (an empty one, or one codeword of length 1, both of its codewords decoding to the symbol),
//     the reserved length and distance symbols, more length or distance codes than deflate
//     has, and a repeat of code lengths that runs past their end. zlib names each of them in
//     its message, which the target checks. The check value must still match what libdeflate
//     delivered.
//
// - InflateByPieces, the decoding by pieces that the launcher runs, gives InflateWhole's verdict,
//   length and bytes exactly, for every stream: with flush points or without, another writer's
//   sync points, damage anywhere. Its piece size and thread count come from the input's length,
//   so that small inputs are cut at every candidate and run on one to three threads.
//
// N is capped for memory at what the stream could deliver (deflate expands about 1032 times at
// most), and at 16 MB.
#include "fuzz_support.h"

#include "payload/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using fuzzsupport::Fail;

constexpr std::size_t kMaxCapacity = std::size_t(16) << 20;

struct Verdict {
    bool bOk = false;
    std::size_t nDelivered = 0;
};

Verdict RunUncompress(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                      std::size_t nCapacity) {
    uLongf n = nCapacity;
    Verdict v;
    v.bOk = uncompress(pOut, &n, pIn, static_cast<uLong>(nIn)) == Z_OK;
    v.nDelivered = v.bOk ? n : 0;
    return v;
}

Verdict RunLibdeflate(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                      std::size_t nCapacity) {
    static libdeflate_decompressor* s_pDecompressor = libdeflate_alloc_decompressor();
    if (!s_pDecompressor)
        Fail("libdeflate_alloc_decompressor failed");
    std::size_t n = 0;
    Verdict v;
    v.bOk = libdeflate_zlib_decompress_ex(s_pDecompressor, pIn, nIn, pOut, nCapacity, nullptr,
                                          &n) == LIBDEFLATE_SUCCESS;
    v.nDelivered = v.bOk ? n : 0;
    return v;
}

// zlib's reason for refusing a stream, from inflate on a buffer as large as needed.
std::string ZlibReason(const unsigned char* pIn, std::size_t nIn, std::size_t nCapacity) {
    z_stream stream = z_stream();
    if (inflateInit(&stream) != Z_OK)
        Fail("inflateInit failed");
    std::unique_ptr<unsigned char[]> pOut(new unsigned char[nCapacity + 1]);
    stream.next_in = const_cast<Bytef*>(pIn);
    stream.avail_in = static_cast<uInt>(nIn);
    stream.next_out = pOut.get();
    stream.avail_out = static_cast<uInt>(nCapacity + 1);
    inflate(&stream, Z_FINISH);
    std::string strReason = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    return strReason;
}

bool IsLenientCodeReason(const std::string& strReason) {
    static const char* const s_apszReasons[] = {
        "invalid code lengths set",  "too many length or distance symbols",
        "invalid bit length repeat", "invalid literal/lengths set",
        "invalid distances set",     "invalid literal/length code",
        "invalid distance code",
    };
    for (const char* pszReason : s_apszReasons)
        if (strReason == pszReason)
            return true;
    return false;
}

bool SameBytes(const unsigned char* pA, const unsigned char* pB, std::size_t n) {
    return n == 0 || std::memcmp(pA, pB, n) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize < 4)
        return 0;
    const std::uint64_t nClaimed = std::uint64_t(pData[0]) | std::uint64_t(pData[1]) << 8 |
                                   std::uint64_t(pData[2]) << 16 | std::uint64_t(pData[3]) << 24;
    const std::size_t nCapacity = static_cast<std::size_t>(
        std::min<std::uint64_t>({nClaimed, 1100 * std::uint64_t(nSize) + 65536, kMaxCapacity}));
    const unsigned char* pIn = pData + 4;
    const std::size_t nIn = nSize - 4;

    // One byte more than the capacity each, as LoadArchive allocates for N = 0.
    std::unique_ptr<unsigned char[]> pZlib(new unsigned char[nCapacity + 1]);
    std::unique_ptr<unsigned char[]> pDeflate(new unsigned char[nCapacity + 1]);
    std::unique_ptr<unsigned char[]> pPayload(new unsigned char[nCapacity + 1]);
    const Verdict zlib = RunUncompress(pIn, nIn, pZlib.get(), nCapacity);
    const Verdict deflate = RunLibdeflate(pIn, nIn, pDeflate.get(), nCapacity);
    Verdict payload;
    payload.bOk = InflateWhole(pIn, nIn, pPayload.get(), nCapacity, payload.nDelivered);
    if (!payload.bOk && payload.nDelivered != 0)
        Fail("InflateWhole refused a stream but reports bytes delivered");

    if (zlib.bOk && deflate.bOk) {
        if (zlib.nDelivered != deflate.nDelivered)
            Fail("uncompress and libdeflate delivered different lengths");
        if (!SameBytes(pZlib.get(), pDeflate.get(), zlib.nDelivered))
            Fail("uncompress and libdeflate delivered different bytes");
    } else if (zlib.bOk) {
        // uncompress lends its own byte for a 0-byte buffer: the stream holds exactly one.
        const Verdict one = RunUncompress(pIn, nIn, pDeflate.get(), 1);
        if (nCapacity != 0 || zlib.nDelivered != 0 || !one.bOk || one.nDelivered != 1)
            Fail("uncompress accepts a stream that libdeflate refuses");
    } else if (deflate.bOk) {
        const std::string strReason = ZlibReason(pIn, nIn, nCapacity);
        if (!IsLenientCodeReason(strReason))
            Fail("libdeflate accepts a stream that uncompress refuses (zlib: \"" + strReason +
                 "\")");
    }

    // The payload function: uncompress's verdict and bytes, but for libdeflate's leniency.
    const bool bLibdeflateFirst = std::strcmp(InflateBackendName(), "libdeflate") == 0;
    const Verdict& expected = bLibdeflateFirst && !zlib.bOk && deflate.bOk ? deflate : zlib;
    const unsigned char* pExpected = &expected == &deflate ? pDeflate.get() : pZlib.get();
    if (payload.bOk != expected.bOk)
        Fail(payload.bOk ? "InflateWhole accepts a stream that uncompress refuses"
                         : "InflateWhole refuses a stream that uncompress accepts");
    if (payload.bOk && (payload.nDelivered != expected.nDelivered ||
                        !SameBytes(pPayload.get(), pExpected, expected.nDelivered)))
        Fail("InflateWhole delivered other bytes than uncompress");

    InflateOptions options;
    options.nPieceBytes = 1 + nSize % 61;
    options.nThreads = 1 + static_cast<int>(nSize % 3);
    Verdict pieces;
    pieces.bOk = InflateByPieces(pIn, nIn, pDeflate.get(), nCapacity, pieces.nDelivered, options);
    if (pieces.bOk != payload.bOk)
        Fail(pieces.bOk ? "InflateByPieces accepts a stream that InflateWhole refuses"
                        : "InflateByPieces refuses a stream that InflateWhole accepts");
    if (pieces.bOk && (pieces.nDelivered != payload.nDelivered ||
                       !SameBytes(pDeflate.get(), pPayload.get(), payload.nDelivered)))
        Fail("InflateByPieces delivered other bytes than InflateWhole");
    return 0;
}
