// The lower limit of any unpacker of the archive: its one decompression, in memory, into one
// fresh buffer of N bytes, with nothing written to disk.
//
//   velmora-bench-inflate [--libdeflate] ARCHIVE
//   velmora-bench-inflate --pieces ARCHIVE     the launcher's decoding by pieces, on the
//                                              threads the process may run on; the runs are
//                                              only looked at, not copied
//   velmora-bench-inflate --engines            lists what it was built with
//
// ARCHIVE is a bare archive, as velmora-pack archive writes it. Prints "inflate_ns T" for the
// allocation and the uncompress call alone; the file is read into memory before the clock
// starts. --libdeflate makes the same single call into the same buffer with libdeflate's zlib
// decompressor instead (when built with it), to show what a faster inflate would give.
#include "payload/inflate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>
#ifdef VELMORA_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One decompression of the whole stream into the buffer; Z_OK when it filled it exactly.
int Decompress(bool bLibdeflate, unsigned char* pData, uLongf& nDelivered,
               const unsigned char* pSource, std::size_t nSource) {
#ifdef VELMORA_BENCH_HAVE_LIBDEFLATE
    if (bLibdeflate) {
        libdeflate_decompressor* pDecompressor = libdeflate_alloc_decompressor();
        std::size_t nOut = 0;
        const libdeflate_result r =
            pDecompressor ? libdeflate_zlib_decompress(pDecompressor, pSource, nSource, pData,
                                                       nDelivered, &nOut)
                          : LIBDEFLATE_INSUFFICIENT_SPACE;
        libdeflate_free_decompressor(pDecompressor);
        nDelivered = static_cast<uLongf>(nOut);
        return r == LIBDEFLATE_SUCCESS ? Z_OK : Z_DATA_ERROR;
    }
#else
    (void)bLibdeflate;
#endif
    return uncompress(pData, &nDelivered, pSource, static_cast<uLong>(nSource));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--engines") {
#ifdef VELMORA_BENCH_HAVE_LIBDEFLATE
        std::printf("zlib libdeflate\n");
#else
        std::printf("zlib\n");
#endif
        return 0;
    }
    const bool bLibdeflate = argc == 3 && std::string(argv[1]) == "--libdeflate";
    const bool bPieces = argc == 3 && std::string(argv[1]) == "--pieces";
    if (argc != 2 && !bLibdeflate && !bPieces) {
        std::fprintf(stderr, "usage: velmora-bench-inflate [--libdeflate | --pieces] ARCHIVE\n");
        return 2;
    }
#ifndef VELMORA_BENCH_HAVE_LIBDEFLATE
    if (bLibdeflate) {
        std::fprintf(stderr, "built without libdeflate\n");
        return 2;
    }
#endif
    const char* pszArchive = argv[argc - 1];
    std::ifstream in(pszArchive, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> archive(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(archive.data()),
                 static_cast<std::streamsize>(archive.size())) ||
        archive.size() < 4) {
        std::fprintf(stderr, "cannot read an archive from %s\n", pszArchive);
        return 1;
    }
    const uLongf nLength =
        archive[0] | uLongf(archive[1]) << 8 | uLongf(archive[2]) << 16 | uLongf(archive[3]) << 24;
    if (bPieces) {
        const long long t0 = NowNs();
        CXStreamInflater inflater(archive.data() + 4, archive.size() - 4, nLength);
        const unsigned char* p = nullptr;
        std::size_t n = 0, nTotal = 0;
        unsigned nSum = 0;
        while (inflater.Next(p, n)) {
            nTotal += n;
            nSum += n ? p[n - 1] : 0;
        }
        const long long t1 = NowNs();
        if (!inflater.Succeeded() || nTotal != nLength) {
            std::fprintf(stderr, "%s does not decompress into its %lu bytes\n", pszArchive,
                         static_cast<unsigned long>(nLength));
            return 1;
        }
        std::printf("inflate_ns %lld\nn %lu\npieces %d\nsum %u\n", t1 - t0,
                    static_cast<unsigned long>(nLength), inflater.CountPieces(), nSum);
        return 0;
    }
    const long long t0 = NowNs();
    auto* pData = static_cast<unsigned char*>(std::malloc(nLength ? nLength : 1));
    uLongf nDelivered = nLength;
    const int nResult =
        pData ? Decompress(bLibdeflate, pData, nDelivered, archive.data() + 4, archive.size() - 4)
              : Z_MEM_ERROR;
    const long long t1 = NowNs();
    std::free(pData);
    if (nResult != Z_OK || nDelivered != nLength) {
        std::fprintf(stderr, "%s does not decompress into its %lu bytes\n", pszArchive,
                     static_cast<unsigned long>(nLength));
        return 1;
    }
    std::printf("inflate_ns %lld\nn %lu\n", t1 - t0, static_cast<unsigned long>(nLength));
    return 0;
}
