/*
 * Binds a cipher type, a key and a salt into a context that encrypts or decrypts buffers, either
 * into a new buffer or into the caller's. Each setter stores its input and throws the keyed state
 * away. The next encrypt, decrypt, decryptInto or forgetKey then builds that state once, under
 * std::call_once, and every later call reads it. With no key set, each operation copies the data
 * unchanged. forgetKey builds the state before it wipes the key, so later calls go on working from
 * what was derived.
 */
#include "crypto/CipherContext.h"

#include <cstring>
#include <mutex>

#include <crypto++/secblock.h>

#include "aesxts/libaesxts/cryptaesxts.h"
#include "crypto/Blowfish.h"
#include "crypto/CfbTransform.h"
#include "crypto/XtsDecryptor.h"
#include "crypto/XtsKey.h"

namespace sorvel {

namespace {

enum class Direction { Encrypt, Decrypt };

// One AES block; XTS cannot work on a unit shorter than this.
constexpr std::size_t kXtsShortestUnit = 16;

// For example, length 16 with block 1 passes, length 15 with block 1 fails, and block 0 fails at
// any length.
bool xtsCanProcess(std::size_t length, std::uint32_t blockNumber) {
  return blockNumber != 0 && length >= kXtsShortestUnit;
}

// Everything a cipher needs that depends only on type, key and salt; built once per keying and
// shared read-only by every call, so concurrent calls need no lock. Wipes itself when destroyed.
struct KeyMaterial {
  BlowfishState blowfish;
  CfbKeyMaterial cfb;
  CryptoPP::SecByteBlock xtsKey;
  std::unique_ptr<XtsDecryptor> xts;  // where it may be shared; else the XTS wrappers alone

  // Only the member for the given type is filled and the rest keep their defaults. An unknown type
  // fills nothing, and transform then yields nothing for it.
  void prepare(std::int32_t type, const Bytes& key, const Bytes& salt) {
    switch (static_cast<CipherType>(type)) {
      case CipherType::Blowfish:
        blowfish.setKey(key);
        break;
      case CipherType::AesCfb:
        cfb = makeCfbKeyMaterial(key, salt);
        break;
      case CipherType::AesXts:
        xtsKey = deriveXtsKey(key, salt);
        // When the decryptor cannot be shared, xts stays null and decryptInto falls back to the
        // per-call XTS wrappers.
        if (XtsDecryptor::shareable()) xts = std::make_unique<XtsDecryptor>(xtsKey);
        break;
      default:
        break;
    }
  }
};

// Without a key the stored form is the data itself, both ways.
std::optional<Bytes> unkeyed(const std::uint8_t* data, std::size_t length) {
  // Empty input gives nothing rather than an empty buffer, so an unkeyed context at length 0
  // yields nothing, as a keyed one can.
  if (length == 0) return std::nullopt;
  return Bytes(data, data + length);
}

// The material must have been prepared for the same type, or the member this reads is empty. The
// block number matters only to AesXts.
std::optional<Bytes> transform(Direction direction, std::int32_t type, const KeyMaterial& material,
                               const std::uint8_t* data, std::size_t length, std::uint32_t blockNumber) {
  switch (static_cast<CipherType>(type)) {
    case CipherType::Blowfish:
      return direction == Direction::Encrypt ? material.blowfish.encryptBuffer(data, length)
                                             : material.blowfish.decryptBuffer(data, length);
    case CipherType::AesCfb:
      return cfbTransform(direction == Direction::Encrypt ? CfbDirection::Encrypt : CfbDirection::Decrypt, data, length,
                          material.cfb);
    case CipherType::AesXts: {
      // Block 0 is the key block, which this cipher cannot protect; a unit shorter than one AES
      // block cannot be processed, and the wrappers would throw or stop the process on it.
      if (!xtsCanProcess(length, blockNumber)) return std::nullopt;
      // The tweak is made from the block number alone, so the same bytes stored at different block
      // numbers encrypt differently.
      const auto tweak = makeTweak(blockNumber);
      return direction == Direction::Encrypt ? xtsEncrypt(data, length, material.xtsKey, tweak)
                                             : xtsDecrypt(data, length, material.xtsKey, tweak);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// A std::once_flag cannot be reset, so changing the type, key or salt replaces the whole
// KeyedState rather than re-preparing this one.
struct CipherContext::KeyedState {
  std::once_flag prepared;
  KeyMaterial material;
};

// keyed_ starts non-null here and is only ever replaced, never emptied, so keyedState can always
// dereference it.
CipherContext::CipherContext() : keyed_(std::make_unique<KeyedState>()) {}

CipherContext::~CipherContext() {
  secureWipe(key_);
  secureWipe(salt_);
}

void CipherContext::setType(std::int32_t type) {
  type_ = type;
  dropKeyedState();
}

void CipherContext::setKey(const Bytes& key) {
  // The old key is wiped before the copy, so its bytes do not stay behind in the buffer being
  // replaced.
  secureWipe(key_);
  key_ = key;
  dropKeyedState();
}

void CipherContext::setSalt(const std::uint8_t* salt, std::size_t length) {
  secureWipe(salt_);
  // A zero length only wipes the old salt.
  if (length != 0) salt_.assign(salt, salt + length);
  dropKeyedState();
}

void CipherContext::forgetKey() {
  // The state is built first because, after the wipe, key_ is empty and a later prepare would have
  // no key to work from.
  keyedState();
  secureWipe(key_);
}

void CipherContext::dropKeyedState() {
  keyed_ = std::make_unique<KeyedState>();
  // Once forgetKey has run, any setter leaves the context unkeyed. For example, forgetKey followed
  // by setSalt finds key_ empty, so hasKey_ becomes false and every operation copies.
  hasKey_ = !key_.empty();  // a forgotten key cannot make the new state
}

const CipherContext::KeyedState& CipherContext::keyedState() const {
  // keyed_ is mutable so that this const accessor can build lazily. Threads that arrive together
  // wait for the one prepare.
  std::call_once(keyed_->prepared, [this] { keyed_->material.prepare(type_, key_, salt_); });
  return *keyed_;
}

std::optional<Bytes> CipherContext::encrypt(const std::uint8_t* data, std::size_t length,
                                            std::uint32_t blockNumber) const {
  if (!hasKey_) return unkeyed(data, length);
  return transform(Direction::Encrypt, type_, keyedState().material, data, length, blockNumber);
}

std::optional<Bytes> CipherContext::decrypt(const std::uint8_t* data, std::size_t length,
                                            std::uint32_t blockNumber) const {
  if (!hasKey_) return unkeyed(data, length);
  return transform(Direction::Decrypt, type_, keyedState().material, data, length, blockNumber);
}

bool CipherContext::decryptInto(const std::uint8_t* data, std::uint8_t* out, std::size_t length,
                                std::uint32_t blockNumber) const {
  if (!hasKey_) {
    if (length == 0) return false;
    // When out and data are the same buffer, nothing has to move.
    if (out != data) std::memmove(out, data, length);
    return true;
  }
  const KeyMaterial& material = keyedState().material;
  switch (static_cast<CipherType>(type_)) {
    case CipherType::Blowfish:
      // Zero length fails here before the cipher is reached, matching decrypt yielding nothing.
      if (length == 0) return false;
      material.blowfish.decryptInto(data, out, length);
      return true;
    case CipherType::AesCfb:
      return cfbTransformInto(CfbDirection::Decrypt, data, out, length, material.cfb);
    case CipherType::AesXts:
      if (!xtsCanProcess(length, blockNumber)) return false;
      // The shared decryptor is tried first. If there is none, or it reports failure, the wrapper
      // decrypts the block instead and the call still succeeds.
      if (material.xts && material.xts->decrypt(data, out, length, makeTweak(blockNumber))) return true;
      xtsDecryptInto(data, length, material.xtsKey, makeTweak(blockNumber), out);
      return true;
    default:
      // Unknown cipher codes fail, as decrypt yields nothing for them.
      return false;
  }
}

}  // namespace sorvel
