/*
 * Turns a planned tree into the archive bytes: four raw length bytes, then every record pushed
 * through one zlib compressor into a ByteSink. StreamArchive drives the work and the other entry
 * points only choose the sink, an output file or a vector. For each plan item a header goes in
 * first and, for a file, its contents follow, all through the same Deflater, which counts what it
 * was fed. The length comes from the plan and is written before any data, so each file has to
 * match its planned size and the total is compared at the end.
 */
#include "archive_writer.h"
#include "payload/format.h"

#include "names.h"

#include <zlib.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace vpack {
namespace {

constexpr std::size_t kChunkSize = 1 << 20;

// Shifting makes the byte order independent of the host: 300 is appended as 2C 01 00 00.
void AppendUInt32(std::vector<unsigned char>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Every this many bytes of the record stream the compressor ends a piece with a full flush: an
// empty stored block after which nothing refers back, so that the launcher can decode the pieces
// on several cores. The stream stays one zlib stream that any reader decodes to the same bytes.
constexpr std::uint64_t kPieceInput = std::uint64_t(1) << 20;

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
        // The destructor calls deflateEnd only when this is set, so a failed deflateInit leaves
        // nothing to release.
        m_bStarted = true;
        return true;
    }
    // Pieces are cut by the count of bytes fed, not by records, so a header or a file may straddle
    // two pieces. With 1048570 bytes already fed and 10 more coming, 6 go in with a full flush and
    // the other 4 open the next piece. Cutting by count is also what keeps the output independent
    // of how callers slice their input.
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
        // The narrowing cannot lose bits: Feed hands over at most one piece, 1 MiB, at a time.
        m_stream.avail_in = static_cast<uInt>(n);
        for (;;) {
            m_stream.next_out = m_buffer.get();
            m_stream.avail_out = static_cast<uInt>(kChunkSize);
            int nResult = deflate(&m_stream, nFlush);
            // Z_BUF_ERROR is let through on purpose: it means only that there was nothing left to
            // do, which happens when the previous round exactly filled the buffer.
            if (nResult == Z_STREAM_ERROR)
                return Fail(failure, kExitIoError, "the compression failed");
            std::size_t nOut = kChunkSize - m_stream.avail_out;
            if (nOut != 0 && !m_sink.Write(m_buffer.get(), nOut, failure))
                return false;
            // A full output buffer means zlib may still hold bytes, so the same flush is repeated
            // until a round leaves room. Finishing has its own test, because the stream is
            // complete only at Z_STREAM_END.
            if (nFlush == Z_FINISH ? nResult == Z_STREAM_END
                                   : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return true;
        }
    }

    ByteSink& m_sink;
    std::unique_ptr<unsigned char[]> m_buffer;
    // zlib's internal state points back at this struct, so it must stay at one address from Start
    // to the destructor; the unique_ptr member already rules out copies.
    z_stream m_stream = z_stream();
    bool m_bStarted = false;
    std::uint64_t m_nFed = 0;
};

// Lengths come before the name, which has no terminator. A file "a.txt" of 300 bytes gives the
// file tag, 2C 01 00 00, 05 00 00 00 and the five name bytes, 14 in all, with the contents right
// behind. An end record has no length field, so its strName must be empty.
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

// The file's bytes, exactly as many as the plan counted: N is already written, so a file that
// changed size since the walk would make the archive lie.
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
        // A read that yields nothing is the end of the file or an error; the checks after the loop
        // tell which.
        if (nGot == 0)
            break;
        if (!deflater.Feed(chunk.data(), nGot, failure))
            return false;
        nLeft -= nGot;
        packed.Add(0, nGot);
    }
    if (file.bad())
        return Fail(failure, kExitIoError, "cannot read " + Quoted(item.path));
    // Bytes still owed mean the file shrank, a byte beyond the planned size means it grew. An
    // empty file skips the loop and is tested here alone.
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
    // N goes straight to the sink, outside the zlib stream, so a reader knows the decompressed
    // size before it inflates anything.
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
        // Counted only once its data is through, so an empty file also moves the meter.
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

// Commit is reached only after the whole stream succeeded.
bool WriteArchive(const TreePlan& plan, OutputFile& file, Failure& failure, ProgressMeter* pMeter) {
    return StreamArchive(plan, file, failure, pMeter) && file.Commit(std::nullopt, failure);
}

bool WriteArchiveFile(const TreePlan& plan, const fs::path& out, Failure& failure) {
    OutputFile file;
    return file.Open(out, failure) && WriteArchive(plan, file, failure);
}

bool BuildArchiveBytes(const TreePlan& plan, std::vector<unsigned char>& out, Failure& failure,
                       ProgressMeter* pMeter) {
    // MemorySink appends, so old contents would end up in front of the archive. After a failure
    // the vector holds a partial one.
    out.clear();
    MemorySink sink(out);
    return StreamArchive(plan, sink, failure, pMeter);
}

} // namespace vpack
