/*
 * Keeps in memory the archive's header and its decrypted key block. readHeader refreshes the
 * header copy from the open file, and loadKeyBlock decrypts the stored key block into its copy.
 * resetCopies clears both copies, and the key block is also wiped on destruction.
 */
#include "archive/MetadataCopies.h"

#include <cstring>

#include "base/Bytes.h"

namespace sorvel {

MetadataCopies::~MetadataCopies() { secureWipe(keyBlock_.data(), keyBlock_.size()); }

void MetadataCopies::resetCopies() {
  header_.fill(0);
  secureWipe(keyBlock_.data(), keyBlock_.size());
}

bool MetadataCopies::readHeader(std::uint8_t* out) {
  // With no file open, the copy is handed out as it stands.
  if (file_.isOpen()) file_.file().readAt(0, header_.data(), header_.size());
  std::memcpy(out, header_.data(), header_.size());
  return true;
}

std::optional<Bytes> decryptStoredKeyBlock(const ReadOnlyFile& archive, const CipherContext& keyBlockCipher) {
  std::array<std::uint8_t, kKeyBlockSize> stored{};
  archive.readAt(kKeyBlockOffset, stored.data(), stored.size());
  std::optional<Bytes> plain = keyBlockCipher.decrypt(stored.data(), stored.size(), 0);
  // A decryption shorter than the key block is wiped and refused, so the memcpy in loadKeyBlock
  // never reads past its end.
  if (plain && plain->size() < kKeyBlockSize) {
    secureWipe(*plain);
    return std::nullopt;
  }
  return plain;
}

bool MetadataCopies::loadKeyBlock(const CipherContext& keyBlockCipher) {
  if (!file_.isOpen()) return true;
  std::optional<Bytes> plain = decryptStoredKeyBlock(file_.file(), keyBlockCipher);
  if (!plain) return false;
  std::memcpy(keyBlock_.data(), plain->data(), keyBlock_.size());
  secureWipe(*plain);
  return true;
}

}  // namespace sorvel
