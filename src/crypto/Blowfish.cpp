/*
 * Keys Blowfish and runs it over buffers. setKey loads the pi tables, mixes the key into P,
 * replaces P and then every S-box by chaining encryptions of a zero block, and builds the planes
 * the wide rounds read. All buffer work goes through transformBlocks: the wide code takes the
 * leading bytes it can, and the scalar rounds finish the rest, eight blocks and then one at a
 * time. encryptBuffer and decryptBuffer transform a zero-padded copy; decryptInto works in place
 * and pads only a partial tail.
 */
#include "crypto/Blowfish.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/ByteOrder.h"

namespace sorvel {

namespace {

std::size_t roundUpToBlock(std::size_t length) {
  // With length 13: (13 + 7) / 8 * 8 = 16; a length of 16 stays 16.
  return (length + BlowfishState::kBlockSize - 1) / BlowfishState::kBlockSize * BlowfishState::kBlockSize;
}

// A key byte as the schedule sees it: signed, extended to 32 bits, so 0x80 and above set every
// higher bit of the word built so far. The stored archives were keyed this way.
std::uint32_t signExtended(std::uint8_t byte) {
  // 0x80 becomes 0xFFFFFF80, while 0x7F stays 0x0000007F.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

}  // namespace

BlowfishState::~BlowfishState() { wipe(); }

void BlowfishState::wipe() {
  secureWipe(p_.data(), sizeof p_);
  secureWipe(s_.data(), sizeof s_);
  // The planes are built from the keyed P and S, so they are wiped with them.
  secureWipe(&planes_, sizeof planes_);
}

std::uint32_t BlowfishState::round(std::uint32_t x) const {
  // The Blowfish F function: the top byte of x indexes S[0]; both additions wrap modulo 2^32.
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void BlowfishState::encryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  transformBlock<Direction::Encrypt>(left, right);
}

void BlowfishState::decryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  transformBlock<Direction::Decrypt>(left, right);
}

// Decryption is encryption with the subkeys in reverse order.
template <BlowfishState::Direction kDirection>
void BlowfishState::transformBlock(std::uint32_t& left, std::uint32_t& right) const {
  // For decryption, subkey(0) is P[17] and subkey(17) is P[0].
  auto subkey = [this](std::size_t i) { return kDirection == Direction::Encrypt ? p_[i] : p_[kRounds + 1 - i]; };
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (std::size_t i = 0; i < kRounds; ++i) {
    l ^= subkey(i);
    r ^= round(l);
    std::swap(l, r);
  }
  // This swap undoes the one made in the last round before the final two subkeys are applied.
  std::swap(l, r);
  r ^= subkey(kRounds);
  l ^= subkey(kRounds + 1);
  left = l;
  right = r;
}

void BlowfishState::keyMixing(const std::array<std::uint8_t, kKeyLength>& key) {
  std::size_t j = 0;
  for (auto& subkey : p_) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      // Each P word takes the next 4 key bytes, cycling through the 8, so the key is used 9 times
      // over. A byte of 0x80 or above, sign-extended before the OR, overwrites the bytes already
      // shifted in with 0xFF.
      word = (word << 8) | signExtended(key[j]);
      j = (j + 1) % kKeyLength;
    }
    subkey ^= word;
  }
}

bool BlowfishState::setKey(const Bytes& key) {
  std::array<std::uint8_t, kKeyLength> keyBytes{};
  // Keys longer than 8 bytes are cut; shorter ones, including an empty key, are zero-padded.
  std::copy_n(key.begin(), std::min(key.size(), kKeyLength), keyBytes.begin());

  // Restarting from the pi tables lets the same object be keyed again.
  p_ = kBlowfishInitialP;
  s_ = kBlowfishInitialS;
  keyMixing(keyBytes);
  secureWipe(keyBytes.data(), keyBytes.size());

  // The zero block is encrypted with the tables being replaced, each output feeding the next: 9
  // encryptions fill P, then 512 fill the four S-boxes.
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  for (std::size_t i = 0; i < p_.size(); i += 2) {
    encryptBlock(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (std::size_t i = 0; i < box.size(); i += 2) {
      encryptBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  // Built last, so the planes see the final P and S.
  makeBlowfishPlanes(p_, s_, planes_);
  return true;
}

// The rounds of `kLanes` independent blocks side by side: one block's round waits on its table
// loads, which the other blocks' rounds overlap. Round pairs need no swap of the halves; the
// subkeys come in encryption order (P[0] first) or in decryption order (P[17] first).
template <BlowfishState::Direction kDirection, std::size_t kLanes>
void BlowfishState::transformLanes(std::uint8_t* blocks) const {
  constexpr bool kDecrypt = kDirection == Direction::Decrypt;
  auto subkey = [this](std::size_t step) { return kDecrypt ? p_[kRounds + 1 - step] : p_[step]; };
  std::uint32_t l[kLanes];
  std::uint32_t r[kLanes];
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kLanes; ++k) {
    l[k] = loadU32(blocks + 8 * k);
    r[k] = loadU32(blocks + 8 * k + 4);
  }
#pragma GCC unroll 8
  // Each pass runs two rounds, the halves exchanging roles instead of being swapped. After the 16
  // rounds, l and r stand where transformBlock's halves stand before its final swap.
  for (std::size_t step = 0; step < kRounds; step += 2) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kLanes; ++k) {
      l[k] ^= subkey(step);
      r[k] ^= round(l[k]);
    }
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kLanes; ++k) {
      r[k] ^= subkey(step + 1);
      l[k] ^= round(r[k]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kLanes; ++k) {
    // The left output is r ^ P[17] and the right is l ^ P[16] (when encrypting), the same as
    // transformBlock after its final swap.
    storeU32(blocks + 8 * k, r[k] ^ subkey(kRounds + 1));
    storeU32(blocks + 8 * k + 4, l[k] ^ subkey(kRounds));
  }
}

template <BlowfishState::Direction kDirection>
void BlowfishState::transformBlocks(std::uint8_t* buffer, std::size_t length) const {
  constexpr std::size_t kLanes = 8;
  std::size_t at = 0;
  if (haveWideBlowfish()) {
    // The wide code returns how many leading bytes it transformed, and the scalar loops start from
    // there.
    at = kDirection == Direction::Decrypt ? wideBlowfishDecrypt(planes_, buffer, length)
                                          : wideBlowfishEncrypt(planes_, buffer, length);
  }
  for (; at + kLanes * kBlockSize <= length; at += kLanes * kBlockSize) transformLanes<kDirection, kLanes>(buffer + at);
  // Fewer than eight blocks remain here; because length is a multiple of 8, every step is a whole
  // block.
  for (; at < length; at += kBlockSize) transformLanes<kDirection, 1>(buffer + at);
}

std::optional<Bytes> BlowfishState::encryptBuffer(const std::uint8_t* data, std::size_t length) const {
  return transformBuffer<Direction::Encrypt>(data, length);
}

std::optional<Bytes> BlowfishState::decryptBuffer(const std::uint8_t* data, std::size_t length) const {
  return transformBuffer<Direction::Decrypt>(data, length);
}

template <BlowfishState::Direction kDirection>
std::optional<Bytes> BlowfishState::transformBuffer(const std::uint8_t* data, std::size_t length) const {
  // A zero length gives no buffer at all rather than an empty one.
  if (length == 0) return std::nullopt;
  const std::size_t padded = roundUpToBlock(length);
  Bytes out;
  out.reserve(padded);  // one allocation: no stray copy of the data is left behind
  out.assign(data, data + length);
  // A 13-byte input is transformed as 16 bytes, the last three of them zero.
  out.resize(padded, 0);
  transformBlocks<kDirection>(out.data(), out.size());
  return out;
}

void BlowfishState::decryptInto(const std::uint8_t* data, std::uint8_t* out, std::size_t length) const {
  // Only whole blocks are decrypted here: for length 13, whole is 8 and tail is 5.
  const std::size_t whole = length / kBlockSize * kBlockSize;
  if (out != data) std::memmove(out, data, whole);
  transformBlocks<Direction::Decrypt>(out, whole);

  const std::size_t tail = length - whole;
  if (tail == 0) return;
  std::array<std::uint8_t, kBlockSize> block{};
  // data + whole still holds the stored tail even when out is data, because the pass above wrote
  // only the first `whole` bytes. The tail is zero-padded in a local block, and only `tail` bytes
  // of the result are copied out.
  std::memcpy(block.data(), data + whole, tail);
  transformBlocks<Direction::Decrypt>(block.data(), block.size());
  std::memcpy(out + whole, block.data(), tail);
  secureWipe(block.data(), block.size());
}

}  // namespace sorvel
