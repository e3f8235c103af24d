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

// The tags of entries that give a TIFF structure its shape: pointers whose values are the offsets
// of other directories (Exif 2.3, 4.6.3; SubIFDs from TIFF supplement 1), and the Exif maker note.
inline constexpr std::uint16_t kExifPointer = 0x8769;
inline constexpr std::uint16_t kGpsPointer = 0x8825;
inline constexpr std::uint16_t kInteroperabilityPointer = 0xA005;
inline constexpr std::uint16_t kSubIfds = 0x014A;
inline constexpr std::uint16_t kMakerNote = 0x927C;

}  // namespace fotokml
