/*
 * Loads input files and byte ranges. The whole-file path checks the file type before opening,
 * sizes the buffer from the file system, then compares what the stream delivered with that size.
 * Failures go out through the caller's Failure; the ranged read reports only a bool.
 */
#include "read_file.h"

#include "text.h"

#include <fstream>

namespace fs = std::filesystem;

namespace vpack {

bool ReadWholeFile(const fs::path& path, std::vector<unsigned char>& bytes, Failure& failure) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return Fail(failure, kExitIoError,
                    "cannot read " + Quoted(path) + ": " +
                        (ec ? ec.message() : std::string("no such file")));
    if (!fs::is_regular_file(status))
        return Fail(failure, kExitBadInput, Quoted(path) + " is not a regular file");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return Fail(failure, kExitIoError, "cannot read " + Quoted(path));
    std::uintmax_t nSize = fs::file_size(path, ec);
    if (ec)
        return Fail(failure, kExitIoError, "cannot read " + Quoted(path) + ": " + ec.message());
    bytes.assign(static_cast<std::size_t>(nSize), 0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(nSize));
    // A short count means the file shrank after it was measured; a byte left to peek means it
    // grew. An empty file passes with 0 bytes read.
    if (static_cast<std::uintmax_t>(file.gcount()) != nSize ||
        file.peek() != std::ifstream::traits_type::eof())
        return Fail(failure, kExitIoError,
                    "cannot read " + Quoted(path) + ": it changed while it was read");
    return true;
}

bool ReadStreamAt(std::istream& in, std::uint64_t nOffset, unsigned char* p, std::size_t n) {
    // A failbit left by an earlier short read would make both the seek and the read fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(nOffset));
    return in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n)) &&
           static_cast<std::size_t>(in.gcount()) == n;
}

} // namespace vpack
