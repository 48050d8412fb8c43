// Hand-made record streams and archives: the same bytes on every platform the tests run on.
#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <zlib.h>

namespace testsupport {

namespace {

// A fixture that cannot make its input leaves no test meaningful: the program stops.
[[noreturn]] void Fail(const char* pszWhat) {
    std::fprintf(stderr, "test fixture: %s failed\n", pszWhat);
    std::abort();
}

} // namespace

// Returns the stream itself, as the other writers do, so that records can be chained in one
// expression.
RecordStream& RecordStream::Byte(unsigned char b) {
    m_bytes.push_back(b);
    return *this;
}

RecordStream& RecordStream::UInt32(std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    return *this;
}

// Writes no length of its own; File and Folder put it in front.
RecordStream& RecordStream::Text(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
}

// Both lengths precede both texts, data size first: File("a", "xyz") gives 1, 3 and 1 as four
// bytes each, then "axyz", 13 bytes in all.
RecordStream& RecordStream::File(const std::string& name, const std::string& data) {
    return Byte(1)
        .UInt32(static_cast<std::uint32_t>(data.size()))
        .UInt32(static_cast<std::uint32_t>(name.size()))
        .Text(name)
        .Text(data);
}

RecordStream& RecordStream::Folder(const std::string& name) {
    return Byte(2).UInt32(static_cast<std::uint32_t>(name.size())).Text(name);
}

RecordStream& RecordStream::EndFolder() {
    return Byte(4);
}

RecordStream& RecordStream::End(unsigned char tag) {
    return Byte(tag);
}

// The claimed length is written as given and never compared with the stream, so tests can make
// archives that lie about their size.
Bytes MakeArchive(const Bytes& stream, std::uint32_t nClaimedLength) {
    uLongf nBound = compressBound(static_cast<uLong>(stream.size()));
    Bytes out(4 + nBound);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(nClaimedLength >> (8 * i));
    // nBound goes in as the room available and comes back as the compressed size, which the resize
    // below relies on.
    if (compress2(out.data() + 4, &nBound, stream.data(), static_cast<uLong>(stream.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        Fail("compress2");
    out.resize(4 + nBound);
    return out;
}

Bytes MakeArchive(const Bytes& stream) {
    return MakeArchive(stream, static_cast<std::uint32_t>(stream.size()));
}

} // namespace testsupport
