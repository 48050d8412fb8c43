// The payload's one decompression: which streams it takes, how many bytes it reports, and that
// its verdict is zlib's uncompress where libdeflate and zlib differ.
#include "payload/inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Compressed(const std::string& strData, int nLevel = 9) {
    uLongf n = compressBound(strData.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(strData.data()),
                        strData.size(), nLevel),
              Z_OK);
    out.resize(n);
    return out;
}

// A stream that needs a preset dictionary: zlib's deflate with one set.
Bytes WithDictionary(const std::string& strData) {
    z_stream stream = z_stream();
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    const Bytef dictionary[] = "dictionary";
    deflateSetDictionary(&stream, dictionary, sizeof dictionary - 1);
    Bytes out(256 + strData.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strData.data()));
    stream.avail_in = static_cast<uInt>(strData.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Fixed-Huffman block, 'a' then the reserved length symbol 286 (libdeflate: 258 times the
// byte at distance 1), then the end of the block; zlib calls 286 an invalid code.
Bytes ReservedLengthSymbol() {
    const std::string strData(259, 'a');
    const uLong nAdler = adler32(1, reinterpret_cast<const Bytef*>(strData.data()), 259);
    Bytes out = {0x78, 0x9c, 0x4b, 0x1c, 0x03, 0x00};
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(nAdler >> shift));
    return out;
}

TEST(InflateWhole, TakesWhatUncompressTakesAndReportsWhatWasDelivered) {
    const std::string strText = "the record stream, the record stream, the record stream";
    const Bytes sound = Compressed(strText);
    Bytes trailing = sound;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    Bytes cut = sound;
    cut.resize(cut.size() - 3);
    Bytes flippedData = sound;
    flippedData[4] ^= 0x10;
    Bytes flippedAdler = sound;
    flippedAdler.back() ^= 1;
    Bytes flippedHeader = sound;
    flippedHeader[1] ^= 1;
    struct Case {
        const char* pszName;
        Bytes stream;
        std::size_t nCapacity;
        bool bOk;
        std::size_t nDelivered;
    };
    const std::size_t n = strText.size();
    const Case cases[] = {
        {"exactly N", sound, n, true, n},
        {"fewer than N", sound, n + 100, true, n},
        {"stored blocks", Compressed(strText, 0), n, true, n},
        {"bytes after the stream", trailing, n, true, n},
        {"one byte more than N", sound, n - 1, false, 0},
        {"an empty stream into none", Compressed(""), 0, true, 0},
        // uncompress lends its own byte to an empty buffer: the launcher took this before.
        {"one byte into none", Compressed("\x03"), 0, true, 0},
        {"two bytes into none", Compressed("ab"), 0, false, 0},
        {"cut short", cut, n, false, 0},
        {"damaged data", flippedData, n, false, 0},
        {"damaged check value", flippedAdler, n, false, 0},
        {"damaged header", flippedHeader, n, false, 0},
        {"a preset dictionary", WithDictionary(strText), n, false, 0},
        {"nothing at all", {}, n, false, 0},
    };
    for (const Case& c : cases) {
        Bytes out(c.nCapacity + 1, 0xEE);
        std::size_t nDelivered = 12345;
        EXPECT_EQ(
            InflateWhole(c.stream.data(), c.stream.size(), out.data(), c.nCapacity, nDelivered),
            c.bOk)
            << c.pszName;
        EXPECT_EQ(nDelivered, c.nDelivered) << c.pszName;
        if (c.bOk) {
            EXPECT_EQ(std::memcmp(out.data(), strText.data(), c.nDelivered), 0) << c.pszName;
        }
    }
}

// The one class where the verdict is libdeflate's, not uncompress's (payload/inflate.h).
TEST(InflateWhole, AReservedSymbolIsAcceptedOnlyWithLibdeflate) {
    const Bytes stream = ReservedLengthSymbol();
    uLongf nZlib = 300;
    Bytes zlibOut(300);
    ASSERT_EQ(uncompress(zlibOut.data(), &nZlib, stream.data(), stream.size()), Z_DATA_ERROR);
    Bytes out(300);
    std::size_t nDelivered = 0;
    const bool bOk = InflateWhole(stream.data(), stream.size(), out.data(), out.size(), nDelivered);
    if (std::string(InflateBackendName()) == "libdeflate") {
        ASSERT_TRUE(bOk);
        EXPECT_EQ(nDelivered, 259u);
        EXPECT_EQ(out[258], 'a');
    } else {
        EXPECT_FALSE(bOk);
    }
}

} // namespace
