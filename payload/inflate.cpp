#include "payload/inflate.h"

#include "platform/crt.h"
#include "platform/threads.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>

#if VELMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

bool UncompressWhole(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                     std::size_t nCapacity, std::size_t& nDelivered) {
    // uLong is 32 bits on Windows: larger sizes cannot be handed over whole.
    if (nIn > ULONG_MAX || nCapacity > ULONG_MAX)
        return false;
    uLongf n = static_cast<uLongf>(nCapacity);
    if (uncompress(pOut, &n, pIn, static_cast<uLong>(nIn)) != Z_OK)
        return false;
    nDelivered = n;
    return true;
}

} // namespace

bool InflateWhole(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                  std::size_t nCapacity, std::size_t& nDelivered) {
    nDelivered = 0;
#if VELMORA_HAVE_LIBDEFLATE
    if (libdeflate_decompressor* pDecompressor = libdeflate_alloc_decompressor()) {
        std::size_t nOut = 0;
        // With the delivered count asked for, a shorter stream succeeds; a longer one is
        // LIBDEFLATE_INSUFFICIENT_SPACE.
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(pDecompressor, pIn, nIn, pOut, nCapacity, nullptr, &nOut);
        libdeflate_free_decompressor(pDecompressor);
        if (result == LIBDEFLATE_SUCCESS) {
            nDelivered = nOut;
            return true;
        }
    }
    // Only a refused stream gets here, so speed does not matter: zlib gives the verdict.
#endif
    return UncompressWhole(pIn, nIn, pOut, nCapacity, nDelivered);
}

const char* InflateBackendName() {
#if VELMORA_HAVE_LIBDEFLATE
    return "libdeflate";
#else
    return "zlib";
#endif
}

// ---------------------------------------------------------------------------------------------
// Decoding by pieces.

namespace {

constexpr int kMaxThreads = 8;
constexpr std::size_t kWindow = 32768;
// Output of the in-order decoding handed out at a time.
constexpr std::size_t kCatchUpRun = std::size_t(1) << 20;
// What velmora-pack puts between flush points, as input: a piece of ours never delivers more.
constexpr std::size_t kWriterPiece = std::size_t(1) << 20;

const unsigned char kFlushMark[4] = {0x00, 0x00, 0xFF, 0xFF};
// An empty final block with fixed codes: appended to a piece, it makes the piece a whole raw
// deflate stream that ends exactly at the piece's end, or not at all.
const unsigned char kFinalBlock[2] = {0x03, 0x00};

std::uint32_t AdlerOf(std::uint32_t nAdler, const unsigned char* p, std::size_t n) {
#if VELMORA_HAVE_LIBDEFLATE
    return libdeflate_adler32(nAdler, p, n);
#else
    while (n != 0) {
        const uInt nNow = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        nAdler = static_cast<std::uint32_t>(adler32(nAdler, p, nNow));
        p += nNow;
        n -= nNow;
    }
    return nAdler;
#endif
}

std::uint32_t ReadBigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A zlib header that uncompress takes: deflate, a window of at most 32 KB, no preset dictionary.
bool IsPlainZlibHeader(const unsigned char* p, std::size_t n) {
    return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 &&
           (unsigned(p[0]) << 8 | p[1]) % 31 == 0;
}

// Where raw inflate stands after its input ran out: at the start of a block, on a byte
// boundary, with no final block seen.
bool IsAtBlockStart(const z_stream& stream) {
    return (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0 &&
           (stream.data_type & 7) == 0;
}

// A buffer of at least n bytes in p (of nCapacity), its content not kept.
bool Reserve(unsigned char*& p, std::size_t& nCapacity, std::size_t n) {
    if (p && nCapacity >= n)
        return true;
    std::free(p);
    nCapacity = n ? n : 1;
    p = static_cast<unsigned char*>(std::malloc(nCapacity));
    if (!p)
        nCapacity = 0;
    return p != nullptr;
}

struct Buffers {
    unsigned char* pOut = nullptr;
    std::size_t nOutCapacity = 0;
    unsigned char* pCopy = nullptr;
    std::size_t nCopyCapacity = 0;
};

void FreeBuffers(Buffers& buffers) {
    std::free(buffers.pOut);
    std::free(buffers.pCopy);
    buffers = Buffers();
}

struct Piece {
    const unsigned char* pStream = nullptr; // the deflate data, from the zlib header on
    std::size_t nStart = 0;                 // offsets into pStream
    std::size_t nEnd = 0;                   // the next piece's start, or the input's end
    bool bLast = false;
    std::size_t nLimit = 0;    // the most it may deliver
    std::size_t nEstimate = 0; // what it is expected to deliver, at least
    // Buffers that a decoding grows as it needs; they go from run to run, so that their pages
    // are faulted in once, not for every piece.
    unsigned char* pOut = nullptr;
    std::size_t nOutCapacity = 0;
    unsigned char* pCopy = nullptr;
    std::size_t nCopyCapacity = 0;
    std::size_t nOut = 0;
    std::size_t nStreamEnd = 0; // the last piece: where its final block ends
    std::uint32_t nAdler = 1;
    bool bOk = false;
    bool bDecoded = false;
    XThread* pThread = nullptr;
};

#if !VELMORA_HAVE_LIBDEFLATE
// Raw inflate of [nStart, nEnd) with a fresh window, growing the output as needed up to nLimit.
// A piece that is not the last must end exactly at nEnd, at the start of a block.
bool DecodePieceWithZlib(Piece& piece) {
    z_stream stream = z_stream();
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    bool bOk = Reserve(piece.pOut, piece.nOutCapacity, piece.nEstimate);
    std::size_t nCapacity = piece.nOutCapacity;
    stream.next_in = const_cast<Bytef*>(piece.pStream + piece.nStart);
    std::size_t nInLeft = piece.nEnd - piece.nStart;
    int nResult = Z_OK;
    while (bOk) {
        if (stream.avail_in == 0 && nInLeft != 0) {
            stream.avail_in = nInLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(nInLeft);
            nInLeft -= stream.avail_in;
        }
        if (piece.nOut == nCapacity) {
            if (nCapacity >= piece.nLimit) {
                bOk = false; // more than the stream may deliver
                break;
            }
            nCapacity = nCapacity > piece.nLimit / 2 ? piece.nLimit : nCapacity * 2 + 1;
            unsigned char* pGrown =
                static_cast<unsigned char*>(std::realloc(piece.pOut, nCapacity));
            if (!pGrown) {
                bOk = false;
                break;
            }
            piece.pOut = pGrown;
            piece.nOutCapacity = nCapacity;
        }
        const std::size_t nRoom = nCapacity - piece.nOut;
        stream.next_out = piece.pOut + piece.nOut;
        stream.avail_out = nRoom > 0x40000000u ? 0x40000000u : static_cast<uInt>(nRoom);
        const uInt nAvailOut = stream.avail_out;
        nResult = inflate(&stream, Z_BLOCK);
        piece.nOut += nAvailOut - stream.avail_out;
        if (nResult == Z_STREAM_END)
            break;
        if (nResult != Z_OK && nResult != Z_BUF_ERROR) {
            bOk = false;
            break;
        }
        if (stream.avail_in == 0 && nInLeft == 0 && stream.avail_out != 0) {
            // All of it read: a piece that is not the last ends here, at a block's start.
            bOk = !piece.bLast && IsAtBlockStart(stream);
            break;
        }
    }
    if (bOk && nResult == Z_STREAM_END) {
        bOk = piece.bLast;
        piece.nStreamEnd = static_cast<std::size_t>(stream.next_in - piece.pStream);
    }
    inflateEnd(&stream);
    return bOk;
}
#endif

#if VELMORA_HAVE_LIBDEFLATE
// libdeflate decodes whole raw streams only: a piece that is not the last gets an empty final
// block behind it, and counts only when the decoding ends exactly after that block.
bool DecodePieceWithLibdeflate(Piece& piece) {
    libdeflate_decompressor* pDecompressor = libdeflate_alloc_decompressor();
    if (!pDecompressor)
        return false;
    const std::size_t nLength = piece.nEnd - piece.nStart;
    const unsigned char* pIn = piece.pStream + piece.nStart;
    std::size_t nIn = nLength;
    if (!piece.bLast) {
        if (!Reserve(piece.pCopy, piece.nCopyCapacity, nLength + sizeof kFinalBlock)) {
            libdeflate_free_decompressor(pDecompressor);
            return false;
        }
        std::memcpy(piece.pCopy, pIn, nLength);
        std::memcpy(piece.pCopy + nLength, kFinalBlock, sizeof kFinalBlock);
        pIn = piece.pCopy;
        nIn = nLength + sizeof kFinalBlock;
    }
    std::size_t nCapacity = piece.nEstimate;
    bool bOk = false;
    for (;;) {
        if (!Reserve(piece.pOut, piece.nOutCapacity, nCapacity))
            break;
        nCapacity = piece.nOutCapacity;
        std::size_t nUsed = 0;
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            pDecompressor, pIn, nIn, piece.pOut, nCapacity, &nUsed, &piece.nOut);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE && nCapacity < piece.nLimit) {
            nCapacity = nCapacity > piece.nLimit / 2 ? piece.nLimit : nCapacity * 2 + 1;
            continue;
        }
        bOk = result == LIBDEFLATE_SUCCESS && (piece.bLast || nUsed == nIn);
        piece.nStreamEnd = piece.nStart + nUsed;
        break;
    }
    libdeflate_free_decompressor(pDecompressor);
    return bOk;
}
#endif

void DecodePiece(void* p) {
    Piece& piece = *static_cast<Piece*>(p);
#if VELMORA_HAVE_LIBDEFLATE
    piece.bOk = DecodePieceWithLibdeflate(piece);
#else
    piece.bOk = DecodePieceWithZlib(piece);
#endif
    if (!piece.bOk) {
        piece.nOut = 0;
    } else {
        piece.nAdler = AdlerOf(1, piece.pOut, piece.nOut);
    }
    piece.bDecoded = true;
}

int CountDecodingThreads(int nAsked) {
    const int n = nAsked > 0 ? nAsked : XCountUsableProcessors();
    return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : n;
}

} // namespace

struct CXStreamInflater::Impl {
    const unsigned char* pIn = nullptr;
    std::size_t nIn = 0;
    std::size_t nCapacity = 0;
    int nThreads = 1;

    // Decoded whole: one run.
    bool bWhole = false;
    unsigned char* pWhole = nullptr;
    std::size_t nWhole = 0;
    // The pieces failed where the whole succeeded: what was handed out does not count.
    bool bRestart = false;
    bool bWholeReady = false;

    Piece* aPieces = nullptr;
    int nPieces = 0;
    int nNext = 0;    // the piece handed out next
    int nStarted = 0; // pieces below this are started (or decoded in place)

    std::size_t nDelivered = 0;
    std::uint32_t nAdler = 1;
    unsigned char aTail[kWindow]; // the last bytes handed out: the window of an in-order decoding
    std::size_t nTail = 0;
    // The buffers of the run handed out last, taken back at the next call, and those free.
    Buffers run;
    std::vector<Buffers> spares;

    // The in-order decoding, after a piece that could not stand alone.
    bool bCatchingUp = false;
    z_stream catchUp = z_stream();
    std::size_t nCatchUpInLeft = 0;

    bool bEnded = false;
    bool bSucceeded = false;

    void Split(std::size_t nPieceBytes);
    void GiveBuffers(Piece& piece);
    void TakeBuffers(Piece& piece);
    void Recycle(Buffers& buffers);
    void StartPieces();
    void WaitFor(Piece& piece);
    void Discard(Piece& piece);
    bool Accept(const unsigned char* p, std::size_t n, const std::uint32_t* pAdler);
    bool Finish(std::size_t nStreamEnd);
    bool Fail();
    bool NextWhole(const unsigned char*& p, std::size_t& n);
    bool NextPiece(const unsigned char*& p, std::size_t& n);
    bool StartCatchUp();
    bool NextFromCatchUp(const unsigned char*& p, std::size_t& n);
    void EndCatchUp();
};

// The pieces start after the zlib header and at the first candidate at least nPieceBytes after
// the previous start.
void CXStreamInflater::Impl::Split(std::size_t nPieceBytes) {
    std::size_t nCount = 1;
    std::size_t nLast = 2;
    // Count first, then fill: the candidates are few (one a megabyte as we write them).
    for (int nPass = 0; nPass < 2; ++nPass) {
        nCount = 1;
        nLast = 2;
        for (std::size_t i = 2; i + sizeof kFlushMark <= nIn;) {
            const void* pFound = std::memchr(pIn + i, 0x00, nIn - i - (sizeof kFlushMark - 1));
            if (!pFound)
                break;
            const std::size_t nAt = static_cast<const unsigned char*>(pFound) - pIn;
            i = nAt + 1;
            if (std::memcmp(pIn + nAt, kFlushMark, sizeof kFlushMark) != 0)
                continue;
            const std::size_t nCandidate = nAt + sizeof kFlushMark;
            if (nCandidate - nLast < nPieceBytes || nCandidate >= nIn)
                continue;
            if (nPass == 1) {
                aPieces[nCount - 1].nEnd = nCandidate;
                aPieces[nCount].nStart = nCandidate;
            }
            nLast = nCandidate;
            ++nCount;
        }
        if (nPass == 0) {
            if (nCount == 1)
                return;
            aPieces = new (std::nothrow) Piece[nCount];
            if (!aPieces)
                return;
            aPieces[0].nStart = 2;
        }
    }
    nPieces = static_cast<int>(nCount);
    aPieces[nPieces - 1].nEnd = nIn;
    aPieces[nPieces - 1].bLast = true;
    for (int k = 0; k < nPieces; ++k) {
        Piece& piece = aPieces[k];
        piece.pStream = pIn;
        piece.nLimit = nCapacity;
        // A piece of ours delivers at most a megabyte for each flush point in it.
        std::size_t nMarks = 1;
        for (const unsigned char* p = pIn + piece.nStart;
             (p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, pIn + piece.nEnd - p))) !=
             nullptr;
             ++p)
            if (p + 1 < pIn + piece.nEnd && p[1] == 0xFF && p - 2 >= pIn + piece.nStart &&
                p[-1] == 0 && p[-2] == 0)
                ++nMarks;
        const std::size_t nGuess = nMarks * kWriterPiece + kWindow;
        piece.nEstimate = nGuess < nCapacity ? nGuess : nCapacity;
    }
}

void CXStreamInflater::Impl::GiveBuffers(Piece& piece) {
    if (spares.empty())
        return;
    Buffers& buffers = spares.back();
    piece.pOut = buffers.pOut;
    piece.nOutCapacity = buffers.nOutCapacity;
    piece.pCopy = buffers.pCopy;
    piece.nCopyCapacity = buffers.nCopyCapacity;
    spares.pop_back();
}

void CXStreamInflater::Impl::TakeBuffers(Piece& piece) {
    Recycle(run);
    run.pOut = piece.pOut;
    run.nOutCapacity = piece.nOutCapacity;
    run.pCopy = piece.pCopy;
    run.nCopyCapacity = piece.nCopyCapacity;
    piece.pOut = piece.pCopy = nullptr;
    piece.nOutCapacity = piece.nCopyCapacity = 0;
}

void CXStreamInflater::Impl::Recycle(Buffers& buffers) {
    if (buffers.pOut || buffers.pCopy) {
        // Only as many as can be in flight; memory short: let them go.
        if (spares.size() <= std::size_t(nThreads) + 1) {
            spares.push_back(buffers);
            buffers = Buffers();
            return;
        }
        FreeBuffers(buffers);
    }
}

void CXStreamInflater::Impl::StartPieces() {
    // Pieces ahead of the one handed out: one a thread.
    while (nStarted < nPieces && nStarted < nNext + nThreads) {
        Piece& piece = aPieces[nStarted++];
        GiveBuffers(piece);
        piece.pThread = XStartThread(DecodePiece, &piece);
    }
}

void CXStreamInflater::Impl::WaitFor(Piece& piece) {
    if (piece.pThread) {
        XJoinThread(piece.pThread);
        piece.pThread = nullptr;
    }
    if (!piece.bDecoded)
        DecodePiece(&piece); // no thread could be started for it
}

void CXStreamInflater::Impl::Discard(Piece& piece) {
    WaitFor(piece);
    Buffers buffers;
    buffers.pOut = piece.pOut;
    buffers.nOutCapacity = piece.nOutCapacity;
    buffers.pCopy = piece.pCopy;
    buffers.nCopyCapacity = piece.nCopyCapacity;
    piece.pOut = piece.pCopy = nullptr;
    piece.nOutCapacity = piece.nCopyCapacity = 0;
    piece.nOut = 0;
    Recycle(buffers);
}

bool CXStreamInflater::Impl::Accept(const unsigned char* p, std::size_t n,
                                    const std::uint32_t* pAdler) {
    if (n > nCapacity - nDelivered)
        return false; // uncompress has no room for more
    nDelivered += n;
    const std::uint32_t nRunAdler = pAdler ? *pAdler : AdlerOf(1, p, n);
    nAdler =
        static_cast<std::uint32_t>(adler32_combine(nAdler, nRunAdler, static_cast<z_off_t>(n)));
    if (n >= kWindow) {
        std::memcpy(aTail, p + n - kWindow, kWindow);
        nTail = kWindow;
    } else {
        const std::size_t nKeep = nTail + n > kWindow ? kWindow - n : nTail;
        std::memmove(aTail, aTail + nTail - nKeep, nKeep);
        std::memcpy(aTail + nKeep, p, n);
        nTail = nKeep + n;
    }
    return true;
}

// The final block ends at nStreamEnd: the Adler-32 of all that was handed out follows it.
bool CXStreamInflater::Impl::Finish(std::size_t nStreamEnd) {
    if (nStreamEnd > nIn || nIn - nStreamEnd < 4 || ReadBigEndian32(pIn + nStreamEnd) != nAdler)
        return Fail();
    bEnded = true;
    bSucceeded = true;
    return true;
}

// A piece's end is taken from the decoder that decoded it alone, which a rare stream can fool
// (stored bytes 00 00 FF FF close to the end, codes that zlib refuses and libdeflate takes): a
// failure is therefore decided again by decoding the stream whole, and where that succeeds the
// stream is handed out again from its start, whole.
bool CXStreamInflater::Impl::Fail() {
    EndCatchUp();
    for (int k = nNext; k < nPieces; ++k)
        Discard(aPieces[k]);
    bEnded = true;
    bSucceeded = false;
    if (!bWhole) {
        pWhole = static_cast<unsigned char*>(XAllocateLargeBuffer(nCapacity));
        if (pWhole && InflateWhole(pIn, nIn, pWhole, nCapacity, nWhole)) {
            bRestart = true;
            return false;
        }
        std::free(pWhole);
        pWhole = nullptr;
    }
    return false;
}

bool CXStreamInflater::Impl::NextWhole(const unsigned char*& p, std::size_t& n) {
    bEnded = true;
    pWhole = static_cast<unsigned char*>(XAllocateLargeBuffer(nCapacity));
    if (!pWhole || !InflateWhole(pIn, nIn, pWhole, nCapacity, nWhole))
        return Fail();
    bSucceeded = true;
    p = pWhole;
    n = nWhole;
    return true;
}

bool CXStreamInflater::Impl::NextPiece(const unsigned char*& p, std::size_t& n) {
    if (nNext == nPieces)
        return Fail(); // never: the last piece ends the stream or fails it
    Piece& piece = aPieces[nNext];
    WaitFor(piece);
    if (!piece.bOk)
        return StartCatchUp() && NextFromCatchUp(p, n);
    ++nNext;
    StartPieces();
    if (!Accept(piece.pOut, piece.nOut, &piece.nAdler))
        return Fail();
    p = piece.pOut;
    n = piece.nOut;
    TakeBuffers(piece);
    if (piece.bLast && !Finish(piece.nStreamEnd))
        return false;
    return true;
}

// The piece nNext starts where the stream has a block (the one before ended there), but could
// not be decoded alone: from here on the stream is decoded in order, with its window, until a
// later piece's start turns out to be a block's start and that piece stood alone.
bool CXStreamInflater::Impl::StartCatchUp() {
    catchUp = z_stream();
    if (inflateInit2(&catchUp, -15) != Z_OK)
        return Fail();
    bCatchingUp = true;
    if (nTail != 0 && inflateSetDictionary(&catchUp, aTail, static_cast<uInt>(nTail)) != Z_OK)
        return Fail();
    const Piece& piece = aPieces[nNext];
    catchUp.next_in = const_cast<Bytef*>(pIn + piece.nStart);
    catchUp.avail_in = 0;
    nCatchUpInLeft = piece.nEnd - piece.nStart;
    return true;
}

void CXStreamInflater::Impl::EndCatchUp() {
    if (bCatchingUp)
        inflateEnd(&catchUp);
    bCatchingUp = false;
}

bool CXStreamInflater::Impl::NextFromCatchUp(const unsigned char*& p, std::size_t& n) {
    if (!spares.empty() && !run.pOut) {
        run = spares.back();
        spares.pop_back();
    }
    if (!Reserve(run.pOut, run.nOutCapacity, kCatchUpRun))
        return Fail();
    unsigned char* pRun = run.pOut;
    std::size_t nOut = 0;
    for (;;) {
        if (catchUp.avail_in == 0 && nCatchUpInLeft != 0) {
            catchUp.avail_in =
                nCatchUpInLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(nCatchUpInLeft);
            nCatchUpInLeft -= catchUp.avail_in;
        }
        catchUp.next_out = pRun + nOut;
        catchUp.avail_out = static_cast<uInt>(kCatchUpRun - nOut);
        const uInt nAvailOut = catchUp.avail_out;
        const int nResult = inflate(&catchUp, Z_BLOCK);
        nOut += nAvailOut - catchUp.avail_out;
        if (nResult == Z_STREAM_END) {
            const std::size_t nStreamEnd = static_cast<std::size_t>(catchUp.next_in - pIn);
            EndCatchUp();
            for (int k = nNext; k < nPieces; ++k)
                Discard(aPieces[k]);
            nNext = nPieces;
            if (!Accept(pRun, nOut, nullptr) || !Finish(nStreamEnd))
                return false;
            p = pRun;
            n = nOut;
            return true;
        }
        if (nResult != Z_OK && nResult != Z_BUF_ERROR)
            return Fail();
        if (catchUp.avail_in == 0 && nCatchUpInLeft == 0) {
            // At the end of piece nNext's bytes.
            Piece& piece = aPieces[nNext];
            if (piece.bLast)
                return Fail(); // cut short
            Discard(piece);
            ++nNext;
            StartPieces();
            Piece& following = aPieces[nNext];
            const bool bBlockStart = IsAtBlockStart(catchUp);
            if (bBlockStart)
                WaitFor(following);
            if (bBlockStart && following.bOk) {
                EndCatchUp();
                break;
            }
            nCatchUpInLeft = following.nEnd - following.nStart;
            continue;
        }
        if (nOut == kCatchUpRun)
            break;
    }
    if (!Accept(pRun, nOut, nullptr))
        return Fail();
    p = pRun;
    n = nOut;
    return true;
}

CXStreamInflater::CXStreamInflater(const unsigned char* pIn, std::size_t nIn, std::size_t nCapacity,
                                   const InflateOptions& options)
    : m_pImpl(new Impl) {
    Impl& impl = *m_pImpl;
    impl.pIn = pIn;
    impl.nIn = nIn;
    impl.nCapacity = nCapacity;
    impl.nThreads = CountDecodingThreads(options.nThreads);
    std::size_t nPieceBytes = options.nPieceBytes;
    if (nPieceBytes == 0) {
        // Enough pieces to keep every thread busy, few enough that each is worth its thread,
        // and small enough that what is in flight stays a few megabytes a thread.
        nPieceBytes = nIn / (4 * std::size_t(impl.nThreads));
        nPieceBytes = nPieceBytes < (64u << 10) ? (64u << 10) : nPieceBytes;
        nPieceBytes = nPieceBytes > (1u << 20) ? (1u << 20) : nPieceBytes;
    }
    // uncompress's own quirks (a 0-byte buffer, an odd header) stay with it.
    if (nCapacity != 0 && IsPlainZlibHeader(pIn, nIn))
        impl.Split(nPieceBytes);
    impl.bWhole = impl.nPieces < 2;
    if (!impl.bWhole)
        impl.StartPieces();
}

CXStreamInflater::~CXStreamInflater() {
    Impl& impl = *m_pImpl;
    impl.EndCatchUp();
    for (int k = 0; k < impl.nPieces; ++k) {
        Piece& piece = impl.aPieces[k];
        if (piece.pThread)
            XJoinThread(piece.pThread);
        std::free(piece.pOut);
        std::free(piece.pCopy);
    }
    delete[] impl.aPieces;
    FreeBuffers(impl.run);
    for (Buffers& buffers : impl.spares)
        FreeBuffers(buffers);
    std::free(impl.pWhole);
    delete m_pImpl;
}

bool CXStreamInflater::Next(const unsigned char*& p, std::size_t& n) {
    Impl& impl = *m_pImpl;
    impl.Recycle(impl.run);
    p = nullptr;
    n = 0;
    if (impl.bEnded)
        return false;
    if (impl.bWholeReady) {
        // Decoded whole already, when the pieces failed.
        impl.bWholeReady = false;
        impl.bEnded = impl.bSucceeded = true;
        p = impl.pWhole;
        n = impl.nWhole;
        return true;
    }
    if (impl.bWhole)
        return impl.NextWhole(p, n);
    if (impl.bCatchingUp)
        return impl.NextFromCatchUp(p, n);
    return impl.NextPiece(p, n);
}

bool CXStreamInflater::Restart() {
    Impl& impl = *m_pImpl;
    if (!impl.bRestart)
        return false;
    impl.bRestart = false;
    impl.bEnded = false;
    impl.bWhole = true;
    impl.bWholeReady = true;
    return true;
}

bool CXStreamInflater::Succeeded() const {
    return m_pImpl->bEnded && m_pImpl->bSucceeded;
}

int CXStreamInflater::CountPieces() const {
    return m_pImpl->nPieces < 2 ? 1 : m_pImpl->nPieces;
}

bool InflateByPieces(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                     std::size_t nCapacity, std::size_t& nDelivered,
                     const InflateOptions& options) {
    nDelivered = 0;
    CXStreamInflater inflater(pIn, nIn, nCapacity, options);
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    std::size_t nOut = 0;
    for (;;) {
        while (inflater.Next(p, n)) {
            // Accept keeps the total within nCapacity.
            if (n != 0)
                std::memcpy(pOut + nOut, p, n);
            nOut += n;
        }
        if (!inflater.Restart())
            break;
        nOut = 0;
    }
    if (!inflater.Succeeded())
        return false;
    nDelivered = nOut;
    return true;
}
