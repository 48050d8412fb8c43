#include "payload/inflate.h"

#include <climits>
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
