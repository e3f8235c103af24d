#pragma once

#include <cstdint>

namespace fotokml {

// The field types of TIFF directory entries (TIFF 6.0 section 2; IFD from TIFF supplement 1).
inline constexpr std::uint16_t kTiffByte = 1;
inline constexpr std::uint16_t kTiffAscii = 2;
inline constexpr std::uint16_t kTiffShort = 3;
inline constexpr std::uint16_t kTiffLong = 4;
inline constexpr std::uint16_t kTiffRational = 5;
inline constexpr std::uint16_t kTiffSignedByte = 6;
inline constexpr std::uint16_t kTiffUndefined = 7;
inline constexpr std::uint16_t kTiffSignedShort = 8;
inline constexpr std::uint16_t kTiffSignedLong = 9;
inline constexpr std::uint16_t kTiffSignedRational = 10;
inline constexpr std::uint16_t kTiffFloat = 11;
inline constexpr std::uint16_t kTiffDouble = 12;
inline constexpr std::uint16_t kTiffIfd = 13;

}  // namespace fotokml
