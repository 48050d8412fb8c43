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
