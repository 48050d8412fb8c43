// Unpacking while the pieces decode: for every archive, sound or damaged, the verdict, the files
// and folders on disk when Unpack returns, the registries and the boxes are those of decoding
// the whole stream first and walking it after.
#include "payload/resunpacker.h"

#include "testsupport.h"
#include "unpacking_fixture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace unpacking {
namespace {

using testsupport::Bytes;
using testsupport::RecordStream;

// N, then the record stream as one zlib stream with a full flush after every nEvery bytes.
Bytes MakeFlushedArchive(const Bytes& stream, std::size_t nEvery, std::uint32_t nClaimed) {
    // A zeroed z_stream leaves zalloc, zfree and opaque null, which deflateInit needs in order to
    // use zlib's own allocator.
    z_stream deflater = z_stream();
    EXPECT_EQ(deflateInit(&deflater, 9), Z_OK);
    // Sized once, since the loop below never grows it: 4 bytes for N, zlib's bound for the data,
    // 16 for each full flush and 64 to spare. With 1000 bytes and nEvery 97 the flushes get 1000 /
    // 97 * 16 = 160. nEvery must not be zero.
    Bytes out(4 + compressBound(static_cast<uLong>(stream.size())) + stream.size() / nEvery * 16 +
              64);
    // N is stored low byte first: 0x1234 becomes 34 12 00 00. It comes from nClaimed, not from the
    // stream, so a test can claim a wrong length.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(nClaimed >> (8 * i));
    deflater.next_out = out.data() + 4;
    deflater.avail_out = static_cast<uInt>(out.size() - 4);
    // Each full flush ends on a byte boundary and drops the history, so decoding can start afresh
    // there. The last step may be shorter: 250 bytes at 97 go in as 97, 97 and 56.
    for (std::size_t nDone = 0; nDone < stream.size(); nDone += nEvery) {
        deflater.next_in = const_cast<Bytef*>(stream.data() + nDone);
        deflater.avail_in = static_cast<uInt>(std::min(nEvery, stream.size() - nDone));
        EXPECT_EQ(deflate(&deflater, Z_FULL_FLUSH), Z_OK);
    }
    // Adds the final block and the four checksum bytes; Z_STREAM_END also shows that the buffer
    // was large enough.
    EXPECT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
    out.resize(4 + deflater.total_out);
    deflateEnd(&deflater);
    return out;
}

// The same seed gives the same bytes on every run. They hardly compress, so a file of noise stays
// spread over many pieces. The high bits are taken because the low ones of such a generator repeat
// after a short cycle.
std::string Noise(std::size_t n, std::uint32_t x) {
    std::string s(n, '\0');
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// What the user and the caller see once Unpack has returned.
struct Seen {
    bool bOk = false;
    Strings tree;
    Strings files;
    Strings folders;
    Strings boxes;
    // The lists compare element by element, so the order of registration and of the boxes counts
    // too.
    bool operator==(const Seen& o) const {
        return bOk == o.bOk && tree == o.tree && files == o.files && folders == o.folders &&
               boxes == o.boxes;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << (seen.bOk ? "true" : "false") << ", tree:";
    for (const std::string& s : seen.tree)
        out << " " << s;
    out << ", " << seen.files.size() << " files, " << seen.folders.size() << " folders, boxes:";
    for (const std::string& s : seen.boxes)
        out << " [" << s << "]";
    return out;
}

class UnpackingByPieces : public Unpacking {
  protected:
    Seen UnpackWith(const Bytes& archive, std::size_t nPieceBytes, int nThreads) {
        m_unpacker.m_inflateOptions.nPieceBytes = nPieceBytes;
        m_unpacker.m_inflateOptions.nThreads = nThreads;
        m_unpacker.NoteRefusedStream(nullptr, 0);
        testsupport::UseArchive(archive);
        // The recorder is shared by all runs of a test and not cleared between them, so only the
        // boxes past this count belong to this run.
        const std::size_t nBoxesBefore = m_boxes.records().size();
        Seen seen;
        seen.bOk = m_unpacker.Unpack(Dos("").c_str());
        // A failed attempt may leave no folder, and the tree then stays empty. Folders are listed
        // as they are, files with their first 40 bytes: "doc_en/deep/tiny=t".
        if (testsupport::Exists(Native("")))
            for (const std::string& strEntry : testsupport::ListTree(Native("")))
                seen.tree.push_back(
                    strEntry.back() == '/'
                        ? strEntry
                        : strEntry + "=" + testsupport::ReadFile(Native(strEntry)).substr(0, 40));
        // The registries must be read before Cleanup, which empties them and clears the disk for
        // the next run.
        seen.files = Registry(m_unpacker.m_arrFiles);
        seen.folders = Registry(m_unpacker.m_arrFolders);
        for (std::size_t i = nBoxesBefore; i < m_boxes.records().size(); ++i)
            seen.boxes.push_back(m_boxes.records()[i].strCaption + ": " +
                                 m_boxes.records()[i].strText);
        EXPECT_EQ(m_unpacker.m_pData, nullptr);
        m_unpacker.Cleanup();
        return seen;
    }

    // Whole first, then by pieces on one thread and on three: the same outcome.
    void ExpectSameOutcome(const Bytes& archive, const std::string& strWhat) {
        // SIZE_MAX keeps the stream in one piece, which gives the expected outcome; a piece size
        // of 1 below splits it as finely as it can be.
        const Seen whole = UnpackWith(archive, SIZE_MAX, 1);
        for (int nThreads : {1, 3}) {
            const Seen pieces = UnpackWith(archive, 1, nThreads);
            EXPECT_EQ(pieces, whole) << strWhat << ", " << nThreads << " threads";
        }
    }
};

Bytes SampleTree() {
    return RecordStream()
        .File("setup.exe", Noise(3000, 1))
        .File("main.xnq", std::string(2000, 'x'))
        .Folder("doc_en")
        .File("Velmora - Install guide.pdf", Noise(5000, 2))
        .File("empty", "")
        .Folder("deep")
        .File("tiny", "t")
        .EndFolder()
        .EndFolder()
        .File("after.txt", Noise(4000, 3))
        .End()
        .bytes();
}

// Skips N, so the archive must hold at least its 4 bytes, or the size would wrap around.
int CountPieces(const Bytes& archive, std::size_t nPieceBytes) {
    InflateOptions options;
    options.nPieceBytes = nPieceBytes;
    CXStreamInflater probe(archive.data() + 4, archive.size() - 4, 1 << 20, options);
    return probe.CountPieces();
}

TEST_F(UnpackingByPieces, SoundArchivesGiveTheSameTreeRegistriesAndBoxes) {
    const Bytes tree = SampleTree();
    const Bytes archive = MakeFlushedArchive(tree, 97, static_cast<std::uint32_t>(tree.size()));
    // Without these two checks the comparison could pass with both sides decoded the same way.
    ASSERT_GT(CountPieces(archive, 1), 100);
    ASSERT_EQ(CountPieces(archive, SIZE_MAX), 1);
    // Only agreement between the ways of decoding is checked; the verdict itself is not stated.
    ExpectSameOutcome(archive, "sound");
    ExpectSameOutcome(MakeFlushedArchive(tree, 4096, static_cast<std::uint32_t>(tree.size())),
                      "sound, larger pieces");
    ExpectSameOutcome(MakeFlushedArchive(tree, 97, static_cast<std::uint32_t>(tree.size() + 50)),
                      "N larger than the stream");
    // A file that cannot be created (a folder of its name): the box, once the rest is sound.
    const Bytes clash = RecordStream()
                            .File("a", Noise(3000, 4))
                            .Folder("b")
                            .EndFolder()
                            .File("b", Noise(3000, 5))
                            .File("c", Noise(3000, 6))
                            .End()
                            .bytes();
    ExpectSameOutcome(MakeFlushedArchive(clash, 97, static_cast<std::uint32_t>(clash.size())),
                      "a file that cannot be created");
    // The end record early, bytes after it: a success only once they decode too.
    Bytes early = RecordStream().File("a", Noise(2000, 7)).End().bytes();
    // At 97 bytes a step this is about 62 more flushes, so the end record comes long before the
    // last piece.
    const std::string strAfter = Noise(6000, 8);
    early.insert(early.end(), strAfter.begin(), strAfter.end());
    ExpectSameOutcome(MakeFlushedArchive(early, 97, static_cast<std::uint32_t>(early.size())),
                      "end record early");
    // Damaged records in a sound stream: silent, what was written stays for Cleanup.
    Bytes runsPast = RecordStream().File("a", Noise(3000, 9)).bytes();
    // Tag 1, size 65535, name length 1, name "z", then a single byte of content.
    runsPast.insert(runsPast.end(), {1, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 'z', 'q'});
    ExpectSameOutcome(MakeFlushedArchive(runsPast, 97, static_cast<std::uint32_t>(runsPast.size())),
                      "a record past the stream");
}

TEST_F(UnpackingByPieces, DamagedStreamsLeaveNothingAndShowNoBox) {
    const Bytes tree = SampleTree();
    const Bytes archive = MakeFlushedArchive(tree, 97, static_cast<std::uint32_t>(tree.size()));
    ExpectSameOutcome(MakeFlushedArchive(tree, 97, static_cast<std::uint32_t>(tree.size() - 1)),
                      "N one byte short");
    // The first two cuts fall in the checksum, with all the data still there; the third loses
    // data.
    for (std::size_t nCut : {archive.size() - 1, archive.size() - 4, archive.size() / 2})
        ExpectSameOutcome(Bytes(archive.begin(), archive.begin() + nCut),
                          "cut at " + std::to_string(nCut));
    // Index 4 is the first byte of the zlib header, just after N, and the last index lies in the
    // checksum.
    for (std::size_t i : {std::size_t(4), std::size_t(7), archive.size() / 3, archive.size() / 2,
                          archive.size() * 9 / 10, archive.size() - 2}) {
        Bytes damaged = archive;
        // XOR with a nonzero value is sure to change the byte: the header's 0x78 becomes 0x22, no
        // longer the deflate method.
        damaged[i] ^= 0x5A;
        ExpectSameOutcome(damaged, "byte " + std::to_string(i) + " damaged");
    }
    // A damaged file record after a file that cannot be created: still silent.
    const Bytes clash =
        RecordStream().Folder("b").EndFolder().File("b", Noise(3000, 5)).End().bytes();
    Bytes clashArchive = MakeFlushedArchive(clash, 97, static_cast<std::uint32_t>(clash.size()));
    // Just ahead of the checksum, so nearly the whole stream decodes before the damage shows.
    clashArchive[clashArchive.size() - 10] ^= 0x5A;
    ExpectSameOutcome(clashArchive, "a file that cannot be created, then damage");
}

} // namespace
} // namespace unpacking
