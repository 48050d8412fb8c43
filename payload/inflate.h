// The launcher's one decompression: a whole zlib stream into a buffer of known size.
#pragma once

#include <cstddef>

// Decompresses the zlib stream that starts at pIn (nIn bytes available; bytes after the stream
// are not looked at) into pOut, which holds nCapacity bytes (at least one, even for a capacity
// of 0). True only for a complete stream whose Adler-32 matches and whose data fit into
// nCapacity bytes; nDelivered is then the number delivered, which may be fewer than nCapacity.
// False for a damaged stream, one cut short, one that would deliver more than nCapacity bytes,
// one that needs a preset dictionary, and when memory runs out; pOut's bytes are then undefined.
//
// The verdict is that of zlib's uncompress, with one class of exceptions. Where libdeflate
// refuses a stream, uncompress decides (it accepts, for a capacity
// of 0, a stream of one byte and reports 0 delivered). libdeflate accepts some streams that
// uncompress refuses for their Huffman codes alone: an incomplete code (empty, or one codeword
// of length 1, whose other codeword libdeflate decodes too), the reserved length symbols 286 and
// 287 and distance symbols 30 and 31, more than 286 length or 30 distance codes, a code-length
// repeat past the end. No compressor writes them and their Adler-32 must still match what
// libdeflate delivered; telling them apart would take a second full decoding, so they are
// accepted. fuzz/inflate_fuzz.cpp holds both decompressors to exactly this.
bool InflateWhole(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                  std::size_t nCapacity, std::size_t& nDelivered);

// Which decompressor runs first: "libdeflate" or "zlib".
const char* InflateBackendName();

// How the decoding of a stream with flush points is split.
struct InflateOptions {
    // Compressed bytes that a piece spans at least; 0: chosen from the stream and the threads.
    std::size_t nPieceBytes = 0;
    // Threads that decode beside the caller; 0: as many as the process may run on, capped.
    int nThreads = 0;
};

// A zlib stream decoded in order, as runs of bytes, with InflateWhole's verdict. Where the
// writer ended pieces with full flushes (an empty stored block after which nothing refers back),
// the pieces between such points are decoded on several threads, each with a fresh window, and
// handed out in order while the later ones are still being decoded. The points are found without
// an index: a candidate (the bytes 00 00 FF FF) counts only once the piece before it ends
// exactly there, and a piece that refers back before its own start, as after another writer's
// sync flush, is decoded again in order with the window that precedes it. A stream without such
// points is decoded whole by InflateWhole, as one run.
class CXStreamInflater {
  public:
    CXStreamInflater(const unsigned char* pIn, std::size_t nIn, std::size_t nCapacity,
                     const InflateOptions& options = InflateOptions());
    ~CXStreamInflater();

    // The next decoded bytes of the stream, once they are there; they stay valid until the next
    // call. False when no more come: after the end of the stream, or at a fault (the bytes
    // handed out before are then not the stream's).
    bool Next(const unsigned char*& p, std::size_t& n);
    // Once Next has returned false, in the rare case that the pieces failed where the stream
    // decoded whole succeeds: true, and from now on Next hands out the whole stream again, from
    // its start, as one run; what it handed out before does not count.
    bool Restart();
    // Once Next has returned false (and Restart too): true when the whole stream was decoded, its
    // Adler-32 matched and it delivered at most nCapacity bytes.
    bool Succeeded() const;
    // How many pieces the stream was split into: 1 when it was decoded whole.
    int CountPieces() const;

    struct Impl;

  private:
    Impl* m_pImpl;
    CXStreamInflater(const CXStreamInflater&) = delete;
    CXStreamInflater& operator=(const CXStreamInflater&) = delete;
};

// InflateWhole's contract, decoded by a CXStreamInflater into pOut.
bool InflateByPieces(const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                     std::size_t nCapacity, std::size_t& nDelivered,
                     const InflateOptions& options = InflateOptions());
