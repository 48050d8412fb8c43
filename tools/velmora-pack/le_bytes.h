// Little-endian integers in byte buffers, as the Windows file formats store them. The callers
// check the bounds first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpack {

inline std::uint16_t GetU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void SetU16(unsigned char* p, std::uint32_t n) {
    p[0] = static_cast<unsigned char>(n);
    p[1] = static_cast<unsigned char>(n >> 8);
}

inline void SetU32(unsigned char* p, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline void PutU16(std::vector<unsigned char>& out, std::uint32_t n) {
    out.push_back(static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(n >> 8));
}

inline void PutU32(std::vector<unsigned char>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Zero bytes up to the next multiple of nAlignment (a power of two).
inline void PadTo(std::vector<unsigned char>& out, std::size_t nAlignment) {
    while (out.size() % nAlignment != 0)
        out.push_back(0);
}

inline std::uint64_t AlignUp(std::uint64_t n, std::uint64_t nAlignment) {
    return (n + nAlignment - 1) / nAlignment * nAlignment;
}

} // namespace vpack
