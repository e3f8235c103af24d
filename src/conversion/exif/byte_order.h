#pragma once

#include <cstdint>

namespace fotokml {

// Unsigned integers of 2 and 4 bytes at `p`, most significant byte first (big-endian: JPEG, PNG,
// ISO base media boxes, TIFF "MM") or last (little-endian: RIFF, TIFF "II").

inline std::uint16_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint16_t littleEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

inline std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The same in the byte order that `bigEndian` names.
inline std::uint16_t read16(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? bigEndian16(p) : littleEndian16(p);
}

inline std::uint32_t read32(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? bigEndian32(p) : littleEndian32(p);
}

}  // namespace fotokml
