/*
 * Converts between the 768 header bytes and the fields of ArchiveHeader, each at its fixed offset
 * with integers little-endian, and checks or sets the magic field; neither direction validates
 * anything.
 */
#include "archive/ArchiveHeader.h"

#include <algorithm>

#include "base/ByteOrder.h"

namespace sorvel {

// Checks nothing: a wrong magic or signature still yields a header, and `bytes` must hold all
// kArchiveHeaderSize bytes.
ArchiveHeader ArchiveHeader::parse(const std::uint8_t* bytes) {
  ArchiveHeader header;
  std::copy_n(bytes + kMagicOffset, kMagicSize, header.magic.begin());
  header.paramWord = loadU16(bytes + kParamWordOffset);
  header.lastBlock = loadU32(bytes + kLastBlockOffset);
  std::copy_n(bytes + kKeySaltOffset, kSaltSize, header.keySalt.begin());
  header.authType = bytes[kAuthTypeOffset];
  header.cipherType = bytes[kCipherTypeOffset];
  header.noPassword = bytes[kNoPasswordOffset];
  header.headerSignature = loadU16(bytes + kSignatureOffset);
  return header;
}

std::array<std::uint8_t, kArchiveHeaderSize> ArchiveHeader::serialize() const {
  // Value-initialised, so every byte no field covers, 57 to 765 among them, is written as zero.
  std::array<std::uint8_t, kArchiveHeaderSize> bytes{};
  std::copy(magic.begin(), magic.end(), bytes.begin() + kMagicOffset);
  storeU16(bytes.data() + kParamWordOffset, paramWord);
  storeU32(bytes.data() + kLastBlockOffset, lastBlock);
  std::copy(keySalt.begin(), keySalt.end(), bytes.begin() + kKeySaltOffset);
  bytes[kAuthTypeOffset] = authType;
  bytes[kCipherTypeOffset] = cipherType;
  bytes[kNoPasswordOffset] = noPassword;
  storeU16(bytes.data() + kSignatureOffset, headerSignature);
  return bytes;
}

bool ArchiveHeader::magicMatches() const {
  // The byte right after the magic's characters must be zero; the field's remaining bytes are
  // ignored, and that index stays inside the 32-byte field.
  return std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), magic.begin()) && magic[kArchiveMagic.size()] == 0;
}

void ArchiveHeader::setMagic() {
  magic.fill(0);
  std::copy(kArchiveMagic.begin(), kArchiveMagic.end(), magic.begin());
}

}  // namespace sorvel
