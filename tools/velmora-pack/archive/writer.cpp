#include "archive/writer.h"
#include "payload/format.h"

#include "text.h"

#include <zlib.h>
#if VELMORA_PACK_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace vpack {
namespace {

constexpr std::size_t kChunkSize = 1 << 20;

void AppendUInt32(std::vector<unsigned char>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Every this many bytes of the record stream the compressor ends a piece with a full flush: an
// empty stored block after which nothing refers back, so that the launcher can decode the pieces
// on several cores. The stream stays one zlib stream that any reader decodes to the same bytes.
constexpr std::uint64_t kPieceInput = std::uint64_t(1) << 20;

#if VELMORA_PACK_LIBDEFLATE
// libdeflate at its best level writes smaller deflate data than zlib does. It compresses a whole
// buffer at a time and ends it with a final block, so every piece but the last gets that block
// made an ordinary one and an empty stored block behind it: the full flush zlib would write. The
// pieces do not depend on each other, so they are compressed side by side, a batch at a time,
// and written in order: the same bytes whatever the number of threads.
constexpr int kBestLevel = 12;

// Where the raw deflate data of a piece starts its last block, in bits, and how many bits of its
// last byte are left over; false when it is not one whole deflate stream.
bool FindLastBlock(const std::vector<unsigned char>& data, std::size_t& nLastBlockBit,
                   int& nSpareBits) {
    z_stream stream = z_stream();
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::vector<unsigned char> scratch(1 << 16);
    nLastBlockBit = 0;
    nSpareBits = 0;
    int nResult = Z_OK;
    for (;;) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        nResult = inflate(&stream, Z_BLOCK);
        if (nResult != Z_OK)
            break;
        // At the end of a block: the next one starts here, or, after the final one, only the
        // spare bits of the last byte are left.
        if ((stream.data_type & 128) && !(stream.data_type & 64))
            nLastBlockBit = static_cast<std::size_t>(stream.next_in - data.data()) * 8 -
                            static_cast<std::size_t>(stream.data_type & 7);
        else if (stream.data_type & 128)
            nSpareBits = stream.data_type & 7;
    }
    const bool bWhole = nResult == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return bWhole;
}

struct Piece {
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    bool bLast = false;
    bool bOk = false;
};

void CompressPiece(libdeflate_compressor* pCompressor, Piece& piece) {
    piece.out.resize(libdeflate_deflate_compress_bound(pCompressor, piece.in.size()) + 8);
    const std::size_t n = libdeflate_deflate_compress(pCompressor, piece.in.data(), piece.in.size(),
                                                      piece.out.data(), piece.out.size());
    piece.out.resize(n);
    piece.bOk = n != 0;
    if (!piece.bOk || piece.bLast)
        return;
    std::size_t nLastBlockBit = 0;
    int nSpareBits = 0;
    piece.bOk = FindLastBlock(piece.out, nLastBlockBit, nSpareBits) &&
                (piece.out[nLastBlockBit / 8] >> (nLastBlockBit % 8) & 1) != 0;
    if (!piece.bOk)
        return;
    piece.out[nLastBlockBit / 8] &= static_cast<unsigned char>(~(1u << (nLastBlockBit % 8)));
    // The stored block's three header bits (0, 00) go into the spare bits, or a byte of their own.
    if (nSpareBits < 3)
        piece.out.push_back(0x00);
    piece.out.insert(piece.out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* pCompressor) const {
        libdeflate_free_compressor(pCompressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

class Deflater {
  public:
    explicit Deflater(ByteSink& sink) : m_sink(sink) {}

    bool Start(Failure& failure) {
        const unsigned nThreads = std::thread::hardware_concurrency();
        m_batch.resize(nThreads < 1 ? 1 : nThreads > 8 ? 8 : nThreads);
        for (std::size_t i = 0; i < m_batch.size(); ++i) {
            Compressor compressor(libdeflate_alloc_compressor(kBestLevel));
            if (!compressor)
                return Fail(failure, kExitIoError, "cannot start the compression: out of memory");
            m_compressors.push_back(std::move(compressor));
        }
        const unsigned char header[2] = {0x78, 0xDA};
        return m_sink.Write(header, sizeof header, failure);
    }
    bool Feed(const unsigned char* p, std::size_t n, Failure& failure) {
        m_nAdler = adler32_z(m_nAdler, p, n);
        while (n != 0) {
            std::vector<unsigned char>& in = m_batch[m_nFilled].in;
            if (in.capacity() < kPieceInput)
                in.reserve(kPieceInput);
            const std::size_t nRoom = kPieceInput - in.size();
            const std::size_t nNow = n < nRoom ? n : nRoom;
            in.insert(in.end(), p, p + nNow);
            m_nFed += nNow;
            p += nNow;
            n -= nNow;
            if (in.size() == kPieceInput && ++m_nFilled == m_batch.size() &&
                !CompressBatch(false, failure))
                return false;
        }
        return true;
    }
    bool Finish(Failure& failure) {
        if (!CompressBatch(true, failure))
            return false;
        unsigned char trailer[4];
        for (int i = 0; i < 4; ++i)
            trailer[i] = static_cast<unsigned char>(m_nAdler >> (24 - 8 * i));
        return m_sink.Write(trailer, sizeof trailer, failure);
    }
    std::uint64_t Fed() const { return m_nFed; }

  private:
    // The full pieces, and at the end the one being filled (perhaps empty) as the last.
    bool CompressBatch(bool bEnd, Failure& failure) {
        const std::size_t nPieces = bEnd ? m_nFilled + 1 : m_nFilled;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < nPieces; ++i) {
            m_batch[i].bLast = bEnd && i + 1 == nPieces;
            threads.emplace_back(CompressPiece, m_compressors[i].get(), std::ref(m_batch[i]));
        }
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t i = 0; i < nPieces; ++i) {
            if (!m_batch[i].bOk)
                return Fail(failure, kExitIoError, "the compression failed");
            if (!m_sink.Write(m_batch[i].out.data(), m_batch[i].out.size(), failure))
                return false;
            m_batch[i].in.clear();
        }
        m_nFilled = 0;
        return true;
    }

    ByteSink& m_sink;
    std::vector<Compressor> m_compressors;
    std::vector<Piece> m_batch;
    std::size_t m_nFilled = 0;
    uLong m_nAdler = adler32(0, nullptr, 0);
    std::uint64_t m_nFed = 0;
};
#else
// One zlib stream at level 9, the same bytes for the same input however it is fed, delivered to
// the sink through a fixed buffer.
class Deflater {
  public:
    explicit Deflater(ByteSink& sink) : m_sink(sink), m_buffer(new unsigned char[kChunkSize]) {}
    ~Deflater() {
        if (m_bStarted)
            deflateEnd(&m_stream);
    }

    bool Start(Failure& failure) {
        m_stream = z_stream();
        if (deflateInit(&m_stream, Z_BEST_COMPRESSION) != Z_OK)
            return Fail(failure, kExitIoError, "cannot start the compression: out of memory");
        m_bStarted = true;
        return true;
    }
    bool Feed(const unsigned char* p, std::size_t n, Failure& failure) {
        while (n != 0) {
            const std::uint64_t nToFlush = kPieceInput - m_nFed % kPieceInput;
            const std::size_t nNow = n < nToFlush ? n : static_cast<std::size_t>(nToFlush);
            m_nFed += nNow;
            const bool bPieceEnds = m_nFed % kPieceInput == 0;
            if (!Run(p, nNow, bPieceEnds ? Z_FULL_FLUSH : Z_NO_FLUSH, failure))
                return false;
            p += nNow;
            n -= nNow;
        }
        return true;
    }
    bool Finish(Failure& failure) { return Run(nullptr, 0, Z_FINISH, failure); }
    std::uint64_t Fed() const { return m_nFed; }

  private:
    bool Run(const unsigned char* p, std::size_t n, int nFlush, Failure& failure) {
        m_stream.next_in = const_cast<Bytef*>(p);
        m_stream.avail_in = static_cast<uInt>(n);
        for (;;) {
            m_stream.next_out = m_buffer.get();
            m_stream.avail_out = static_cast<uInt>(kChunkSize);
            int nResult = deflate(&m_stream, nFlush);
            if (nResult == Z_STREAM_ERROR)
                return Fail(failure, kExitIoError, "the compression failed");
            std::size_t nOut = kChunkSize - m_stream.avail_out;
            if (nOut != 0 && !m_sink.Write(m_buffer.get(), nOut, failure))
                return false;
            if (nFlush == Z_FINISH ? nResult == Z_STREAM_END
                                   : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return true;
        }
    }

    ByteSink& m_sink;
    std::unique_ptr<unsigned char[]> m_buffer;
    z_stream m_stream = z_stream();
    bool m_bStarted = false;
    std::uint64_t m_nFed = 0;
};
#endif

bool FeedHeader(Deflater& deflater, const TreeItem& item, Failure& failure) {
    std::vector<unsigned char> header;
    if (item.kind == ItemKind::EndFolder) {
        header.push_back(VELMORA_TAG_END_FOLDER);
    } else if (item.kind == ItemKind::Folder) {
        header.push_back(VELMORA_TAG_FOLDER);
        AppendUInt32(header, static_cast<std::uint32_t>(item.strName.size()));
    } else {
        header.push_back(VELMORA_TAG_FILE);
        AppendUInt32(header, static_cast<std::uint32_t>(item.nSize));
        AppendUInt32(header, static_cast<std::uint32_t>(item.strName.size()));
    }
    header.insert(header.end(), item.strName.begin(), item.strName.end());
    return deflater.Feed(header.data(), header.size(), failure);
}

// What the meter is told: files done and bytes of them fed so far.
struct Packed {
    ProgressMeter* pMeter = nullptr;
    std::size_t nFiles = 0;
    std::uint64_t nBytes = 0;

    void Add(std::size_t nMoreFiles, std::uint64_t nMoreBytes) {
        nFiles += nMoreFiles;
        nBytes += nMoreBytes;
        if (pMeter)
            pMeter->Advance(nFiles, nBytes);
    }
};

// The file's bytes, exactly as many as the plan counted: N is already written, so a file that
// changed size since the walk would make the archive lie.
bool FeedFileData(Deflater& deflater, const TreeItem& item, std::vector<unsigned char>& chunk,
                  Packed& packed, Failure& failure) {
    std::ifstream file(item.path, std::ios::binary);
    if (!file.is_open())
        return Fail(failure, kExitIoError, "cannot read " + Quoted(item.path));
    std::uint64_t nLeft = item.nSize;
    while (nLeft != 0) {
        std::size_t nWant = nLeft < chunk.size() ? static_cast<std::size_t>(nLeft) : chunk.size();
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(nWant));
        std::size_t nGot = static_cast<std::size_t>(file.gcount());
        if (nGot == 0)
            break;
        if (!deflater.Feed(chunk.data(), nGot, failure))
            return false;
        nLeft -= nGot;
        packed.Add(0, nGot);
    }
    if (file.bad())
        return Fail(failure, kExitIoError, "cannot read " + Quoted(item.path));
    if (nLeft != 0 || file.peek() != std::ifstream::traits_type::eof())
        return Fail(failure, kExitIoError,
                    Quoted(item.path) + " changed while it was packed; nothing written");
    return true;
}

} // namespace

bool StreamArchive(const TreePlan& plan, ByteSink& sink, Failure& failure, ProgressMeter* pMeter) {
    Packed packed;
    packed.pMeter = pMeter;
    if (pMeter)
        pMeter->Start(plan.nFiles, plan.nFileBytes);
    std::vector<unsigned char> header;
    AppendUInt32(header, static_cast<std::uint32_t>(plan.nStreamSize));
    if (!sink.Write(header.data(), header.size(), failure))
        return false;
    Deflater deflater(sink);
    if (!deflater.Start(failure))
        return false;
    std::vector<unsigned char> chunk(kChunkSize);
    for (const TreeItem& item : plan.items) {
        if (!FeedHeader(deflater, item, failure))
            return false;
        if (item.kind != ItemKind::File)
            continue;
        if (!FeedFileData(deflater, item, chunk, packed, failure))
            return false;
        packed.Add(1, 0);
    }
    const unsigned char kEnd = VELMORA_TAG_END;
    if (!deflater.Feed(&kEnd, 1, failure))
        return false;
    if (deflater.Fed() != plan.nStreamSize)
        return Fail(failure, kExitIoError,
                    "the record stream came out at " + std::to_string(deflater.Fed()) +
                        " bytes instead of " + std::to_string(plan.nStreamSize));
    if (!deflater.Finish(failure))
        return false;
    if (pMeter)
        pMeter->Finish();
    return true;
}

bool WriteArchive(const TreePlan& plan, OutputFile& file, Failure& failure, ProgressMeter* pMeter) {
    return StreamArchive(plan, file, failure, pMeter) && file.Commit(std::nullopt, failure);
}

bool WriteArchiveFile(const TreePlan& plan, const fs::path& out, Failure& failure) {
    OutputFile file;
    return file.Open(out, failure) && WriteArchive(plan, file, failure);
}

bool BuildArchiveBytes(const TreePlan& plan, std::vector<unsigned char>& out, Failure& failure,
                       ProgressMeter* pMeter) {
    out.clear();
    // Room for the most the stream can take, reserved and not touched: memory holds what is
    // written, and no growth copies the archive.
    out.reserve(static_cast<std::size_t>(4 + compressBound(static_cast<uLong>(plan.nStreamSize))));
    MemorySink sink(out);
    return StreamArchive(plan, sink, failure, pMeter);
}

} // namespace vpack
