/*
 * Reads runs of stored blocks through ArchiveFile and decrypts them in place with the data cipher,
 * each block keyed by its own number. Only the last block is trimmed to the wanted bytes, rounded
 * up to 16.
 */
#include "archive/BlockDecryptor.h"

namespace sorvel {

std::size_t BlockDecryptor::decryptedLength(std::size_t wanted) {
  constexpr std::size_t kUnit = 16;
  // For example, wanted 20 gives 32 and wanted 16 stays 16; 0 or anything from a whole block up
  // gives the full block.
  if (wanted == 0 || wanted >= kBlockSize) return kBlockSize;
  return (wanted + kUnit - 1) / kUnit * kUnit;
}

bool BlockDecryptor::decryptStoredBlock(const std::uint8_t* stored, std::uint8_t* dst, std::size_t wanted,
                                        std::uint32_t block) const {
  return dataCipher_.decryptInto(stored, dst, decryptedLength(wanted), block);
}

BlockLoad BlockDecryptor::readBlocksUncached(std::uint32_t first, std::uint32_t count, std::uint8_t* dst,
                                             std::size_t lastBlockBytes) const {
  // Reads nothing, but still fails on a closed file or on a block below the first data block.
  if (count == 0) return file_.isOpen() && first >= kFirstDataBlock ? BlockLoad::Loaded : BlockLoad::Unreadable;
  // Read straight into place and decrypted there: no staging copy.
  const std::uint64_t length = std::uint64_t{count - 1} * kBlockSize + decryptedLength(lastBlockBytes);
  const BlockLoad read = file_.readStoredBlocks(first, length, dst);
  if (read != BlockLoad::Loaded) return read;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* block = dst + std::uint64_t{i} * kBlockSize;
    // The first block that fails ends the load, and the blocks after it are left undecrypted in
    // `dst`.
    if (!decryptStoredBlock(block, block, i + 1 == count ? lastBlockBytes : kBlockSize, first + i)) {
      return BlockLoad::Unreadable;
    }
  }
  return BlockLoad::Loaded;
}

}  // namespace sorvel
