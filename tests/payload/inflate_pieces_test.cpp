// Decoding by pieces: the stream's bytes and verdict are InflateWhole's for every stream, with
// and without flush points, sound, damaged, cut short or longer than the buffer, on any number
// of threads and with any piece size.
#include "payload/inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Text that compresses, with references far back and stretches of noise that do not.
Bytes SampleData(std::size_t n, std::uint32_t nSeed = 7) {
    Bytes data(n);
    std::uint32_t x = nSeed;
    for (std::size_t i = 0; i < n; ++i) {
        // The generator wraps at 32 bits and depends on the seed alone, so each run gets the same
        // data. Only its top bits are used below, as the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245u + 12345u;
        // Every fifth block of 4096 bytes is noise, the first from byte 16384 to 20479.
        const bool bNoise = (i / 4096) % 5 == 4;
        // The text has 19 characters, so the remainder never reaches the closing null. The random
        // shift of 0 to 15 keeps the text from being one plain repetition.
        data[i] = bNoise ? static_cast<unsigned char>(x >> 24)
                         : static_cast<unsigned char>("the record stream, "[(i + (x >> 28)) % 19]);
    }
    return data;
}

// A zlib stream with a flush of the given kind after every nEvery input bytes (0: none).
Bytes Deflated(const Bytes& data, std::size_t nEvery, int nFlush = Z_FULL_FLUSH, int nLevel = 9) {
    z_stream stream = z_stream();
    EXPECT_EQ(deflateInit(&stream, nLevel), Z_OK);
    // deflate is called just once per chunk, with no loop to drain it, so the buffer must hold
    // everything from the start. Each flush gets 8 bytes more: 300000 bytes flushed every 16384
    // add 18 * 8 = 144.
    Bytes out(compressBound(data.size()) + 64 + (nEvery ? data.size() / nEvery * 8 : 0));
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    std::size_t nDone = 0;
    // The body runs once even for empty data, so that the stream is still finished.
    do {
        // A remainder of exactly nEvery counts as the last chunk and gets Z_FINISH, not a flush.
        // 300000 bytes by 16384 make 18 flushed chunks and a last one of 5088.
        const std::size_t nNow =
            nEvery && data.size() - nDone > nEvery ? nEvery : data.size() - nDone;
        stream.next_in = const_cast<Bytef*>(data.data() + nDone);
        stream.avail_in = static_cast<uInt>(nNow);
        nDone += nNow;
        const bool bLast = nDone == data.size();
        EXPECT_NE(deflate(&stream, bLast ? Z_FINISH : nFlush), Z_STREAM_ERROR);
    } while (nDone < data.size());
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What one decoding gave. The bytes are emptied on failure, so two failed decodings compare equal
// whatever each had written by then.
struct Outcome {
    bool bOk = false;
    Bytes bytes;
};

Outcome Whole(const Bytes& in, std::size_t nCapacity) {
    Outcome outcome;
    // The extra byte keeps data() a real pointer when the capacity is 0. The decoder is told
    // nCapacity, without it.
    outcome.bytes.resize(nCapacity + 1);
    std::size_t n = 0;
    outcome.bOk = InflateWhole(in.data(), in.size(), outcome.bytes.data(), nCapacity, n);
    outcome.bytes.resize(outcome.bOk ? n : 0);
    return outcome;
}

// Set up exactly as Whole is, so that a difference between the two outcomes can only come from the
// decoder.
Outcome ByPieces(const Bytes& in, std::size_t nCapacity, int nThreads, std::size_t nPiece) {
    InflateOptions options;
    options.nThreads = nThreads;
    options.nPieceBytes = nPiece;
    Outcome outcome;
    outcome.bytes.resize(nCapacity + 1);
    std::size_t n = 0;
    outcome.bOk =
        InflateByPieces(in.data(), in.size(), outcome.bytes.data(), nCapacity, n, options);
    outcome.bytes.resize(outcome.bOk ? n : 0);
    return outcome;
}

// The pieces are counted on a fresh inflater, before any run has been asked for.
int CountPieces(const Bytes& in, std::size_t nCapacity, std::size_t nPiece) {
    InflateOptions options;
    options.nPieceBytes = nPiece;
    CXStreamInflater inflater(in.data(), in.size(), nCapacity, options);
    return inflater.CountPieces();
}

// InflateWhole's outcome is the reference, so a damaged stream passes when both fail. A failed
// ASSERT leaves only this helper: the calling test goes on with its next stream.
void ExpectSameAsWhole(const Bytes& in, std::size_t nCapacity, const std::string& strWhat) {
    const Outcome whole = Whole(in, nCapacity);
    for (int nThreads : {1, 3}) {
        for (std::size_t nPiece : {std::size_t(1), std::size_t(5000)}) {
            const Outcome pieces = ByPieces(in, nCapacity, nThreads, nPiece);
            ASSERT_EQ(pieces.bOk, whole.bOk)
                << strWhat << ", " << nThreads << " threads, pieces of " << nPiece;
            ASSERT_TRUE(pieces.bytes == whole.bytes)
                << strWhat << ", " << nThreads << " threads, pieces of " << nPiece;
        }
    }
}

TEST(InflateByPieces, FlushPointsSplitTheStreamAndTheBytesStayTheStream) {
    const Bytes data = SampleData(300000);
    const Bytes stream = Deflated(data, 16384);
    // 18 flush points allow up to 19 pieces, and the test asks only for more than 10. Without a
    // flush point the stream must stay in one piece.
    EXPECT_GT(CountPieces(stream, data.size(), 1), 10);
    EXPECT_EQ(CountPieces(Deflated(data, 0), data.size(), 1), 1);
    for (int nThreads : {1, 2, 8}) {
        const Outcome pieces = ByPieces(stream, data.size(), nThreads, 1);
        ASSERT_TRUE(pieces.bOk) << nThreads << " threads";
        EXPECT_TRUE(pieces.bytes == data) << nThreads << " threads";
    }
}

TEST(InflateByPieces, StreamsOfOtherWritersGiveTheWholeStreamsVerdictAndBytes) {
    const Bytes data = SampleData(200000);
    // Sync flushes keep the window: the piece after one refers back before its own start.
    ExpectSameAsWhole(Deflated(data, 10000, Z_SYNC_FLUSH), data.size(), "sync flushes");
    ExpectSameAsWhole(Deflated(data, 7000, Z_FULL_FLUSH, 1), data.size(), "fastest level");
    ExpectSameAsWhole(Deflated(data, 0), data.size(), "no flush points");
    // Mixed: full flushes, and sync flushes between them.
    Bytes mixed;
    {
        // Deflated knows only one kind of flush per stream, so this one is written by hand.
        z_stream stream = z_stream();
        ASSERT_EQ(deflateInit(&stream, 6), Z_OK);
        mixed.resize(compressBound(data.size()) + 4096);
        stream.next_out = mixed.data();
        stream.avail_out = static_cast<uInt>(mixed.size());
        // The chunk size must divide the data size, as avail_in is always 5000: 200000 bytes make
        // exactly 40 chunks, and any remainder would be read past the end.
        for (std::size_t i = 0; i < data.size(); i += 5000) {
            stream.next_in = const_cast<Bytef*>(data.data() + i);
            stream.avail_in = 5000;
            const bool bLast = i + 5000 >= data.size();
            // Chunks 0, 3, 6 and so on end with a full flush and the two after each with a sync
            // flush. The last, chunk 39, finishes the stream instead.
            deflate(&stream, bLast ? Z_FINISH : (i / 5000) % 3 ? Z_SYNC_FLUSH : Z_FULL_FLUSH);
        }
        mixed.resize(stream.total_out);
        deflateEnd(&stream);
    }
    ExpectSameAsWhole(mixed, data.size(), "mixed flushes");
}

TEST(InflateByPieces, StoredFlushMarksInTheDataAreFalseCandidates) {
    // Noise that stays stored, full of 00 00 FF FF, also two and five bytes before the end of
    // the final stored block, where an empty final block appended to a piece would be taken for
    // stored data.
    for (std::size_t nTail : {0, 1, 2, 3, 5}) {
        Bytes data = SampleData(40000, 11);
        // A mark is written over the noise every 997 bytes. At level 0 it reaches the stream as it
        // stands, where it looks just like the end of a flush.
        for (std::size_t i = 0; i + 4 < data.size(); i += 997)
            data[i] = data[i + 1] = 0, data[i + 2] = data[i + 3] = 0xFF;
        data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
        // 0x03 is also how an empty final block with fixed codes begins, so the tail after the
        // last mark can pass for the end of a stream.
        data.insert(data.end(), nTail, 0x03);
        ExpectSameAsWhole(Deflated(data, 4096, Z_FULL_FLUSH, 0), data.size(),
                          "stored, " + std::to_string(nTail) + " bytes after the last mark");
        // No flush is asked for here, so the marks in the data are not flush points.
        ExpectSameAsWhole(Deflated(data, 0, Z_FULL_FLUSH, 0), data.size(),
                          "stored, one block, " + std::to_string(nTail));
    }
}

TEST(InflateByPieces, DamageCutsAndTooSmallBuffersFailAsTheWholeStreamDoes) {
    const Bytes data = SampleData(60000);
    const Bytes stream = Deflated(data, 4096);
    ExpectSameAsWhole(stream, data.size(), "sound");
    ExpectSameAsWhole(stream, data.size() + 100, "a larger buffer");
    ExpectSameAsWhole(stream, data.size() - 1, "one byte short");
    ExpectSameAsWhole(stream, 1000, "far too small");
    Bytes trailing = stream;
    // A mark, then 03 00, which reads as an empty final block, then another mark: bytes after the
    // check value must not be taken for further pieces.
    trailing.insert(trailing.end(), {0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF});
    ExpectSameAsWhole(trailing, data.size(), "flush marks after the stream");
    // The cuts fall before, inside and just after the two-byte header, in the middle, and at the
    // end: size - 4 drops the whole check value, size - 5 also the last byte of the compressed
    // data, size - 1 a single check byte.
    for (std::size_t nCut : {std::size_t(0), std::size_t(1), std::size_t(2), stream.size() / 2,
                             stream.size() - 5, stream.size() - 4, stream.size() - 1})
        ExpectSameAsWhole(Bytes(stream.begin(), stream.begin() + nCut), data.size(),
                          "cut at " + std::to_string(nCut));
    // Damage anywhere: in the header, in a piece, in a flush mark, in the check value.
    std::vector<std::size_t> positions = {0, 1, 2, stream.size() - 4, stream.size() - 1};
    // About 61 positions spread evenly over the stream, whatever its length.
    for (std::size_t i = 3; i < stream.size(); i += stream.size() / 61)
        positions.push_back(i);
    // For each mark found, the byte before it, its first and last bytes and the byte after it are
    // damaged. i - 5 cannot wrap below zero: that would need a stream starting with 0, and a zlib
    // header does not.
    for (std::size_t i = 4; i + 4 <= stream.size(); ++i)
        if (stream[i - 4] == 0 && stream[i - 3] == 0 && stream[i - 2] == 0xFF)
            positions.insert(positions.end(), {i - 5, i - 4, i - 1, i});
    for (std::size_t i : positions) {
        // One mask flips a single bit, the other all eight, so the byte is changed in either case.
        for (unsigned char nMask : {0x01, 0xFF}) {
            Bytes damaged = stream;
            damaged[i] ^= nMask;
            ExpectSameAsWhole(damaged, data.size(),
                              "byte " + std::to_string(i) + " xor " + std::to_string(nMask));
        }
    }
}

TEST(CXStreamInflater, HandsOutRunsInOrderBeforeTheLastPieceIsDecoded) {
    const Bytes data = SampleData(1 << 20);
    // 1048576 bytes by 65536 are 16 chunks, the last of them finished and not flushed: 15 flush
    // points, hence the 16 pieces expected below.
    const Bytes stream = Deflated(data, 65536);
    // As many threads as the process may run on.
    InflateOptions options;
    options.nPieceBytes = 1;
    CXStreamInflater inflater(stream.data(), stream.size(), data.size(), options);
    Bytes joined;
    int nRuns = 0;
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    while (inflater.Next(p, n)) {
        // Copied before the next call, so the test does not rely on a run staying valid after it.
        joined.insert(joined.end(), p, p + n);
        ++nRuns;
    }
    EXPECT_TRUE(inflater.Succeeded());
    // Once the stream has succeeded there is nothing to start over, and Restart must say so.
    EXPECT_FALSE(inflater.Restart());
    // Each piece is handed out as one run, neither joined with its neighbour nor split.
    EXPECT_EQ(nRuns, inflater.CountPieces());
    EXPECT_GE(nRuns, 16);
    EXPECT_TRUE(joined == data);
}

} // namespace
