/*
 * Decodes and encodes 16-, 32- and 64-bit integers byte by byte, so results do not depend on the
 * host's byte order or on alignment. 64-bit values are built from two 32-bit halves, low half
 * first.
 */
#pragma once
// Fixed-width integer coding for the archive's on-disk records. Everything on disk is
// little-endian except the block number inside the XTS tweak, which is big-endian.
#include <cstdint>

namespace sorvel {

// p[1] is promoted to int before the shift, so its bits survive until the cast.
inline std::uint16_t loadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t loadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t loadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(loadU32(p)) | (static_cast<std::uint64_t>(loadU32(p + 4)) << 32);
}

// The signed forms reinterpret the same 64 bits: eight bytes of ff load as -1.
inline std::int64_t loadI64(const std::uint8_t* p) { return static_cast<std::int64_t>(loadU64(p)); }

inline void storeU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void storeU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void storeI64(std::uint8_t* p, std::int64_t v) { storeU64(p, static_cast<std::uint64_t>(v)); }

inline void storeU32BigEndian(std::uint8_t* p, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so p[0] gets the most significant byte: 0x01020304 is stored as
  // 01 02 03 04.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace sorvel
