/*
 * Finds the chain-entry count a password unlocks and how far into the file the table's used blocks
 * reach. unlockedChainEntryCount checks the password with its own cipher contexts and decrypts the
 * stored key block. That count, given to readableArchiveSize, sets where data starts and bounds a
 * backward scan of the table.
 */
#include "archive/ArchiveExtent.h"

#include <algorithm>
#include <array>

#include "archive/ChainTable.h"
#include "archive/Extent.h"
#include "archive/MetadataCopies.h"
#include "base/ByteOrder.h"
#include "crypto/CipherContext.h"
#include "crypto/KeyBlock.h"
#include "crypto/PasswordCheck.h"

namespace sorvel {

std::optional<std::uint32_t> unlockedChainEntryCount(const ReadOnlyFile& file, const ArchiveHeader& header,
                                                     const Bytes& password) {
  CipherContext keyBlockCipher;
  CipherContext dataCipher;
  if (!checkPassword(file, KeyBlockSealing{header.cipherType, header.keySalt}, password, keyBlockCipher, dataCipher)) {
    return std::nullopt;
  }
  std::optional<Bytes> plain = decryptStoredKeyBlock(file, keyBlockCipher);
  if (!plain) return std::nullopt;
  KeyBlock block = KeyBlock::parse(plain->data());
  secureWipe(*plain);
  const bool isSigned = block.isSigned();
  const std::uint32_t count = block.record.chainEntryCount;
  secureWipe(&block, sizeof block);
  if (!isSigned) return std::nullopt;
  return count;
}

std::uint64_t readableArchiveSize(const ReadOnlyFile& file, std::uint32_t chainEntryCount) {
  const std::uint64_t dataStart = kChainTableOffset + 4 * std::uint64_t{chainEntryCount};
  // The table is read from its end, a slice at a time, down to the first entry that is not free.
  std::array<std::uint8_t, 1 << 16> slice;
  constexpr std::uint32_t kEntriesPerSlice = slice.size() / 4;
  for (std::uint32_t end = chainEntryCount; end > kFirstDataBlock;) {
    // Each slice steps down by up to 16384 entries and never goes below kFirstDataBlock.
    const std::uint32_t first = std::max(kFirstDataBlock, end > kEntriesPerSlice ? end - kEntriesPerSlice : 0);
    const std::size_t length = std::size_t{end - first} * 4;
    const std::size_t got = file.readAt(kChainTableOffset + std::uint64_t{first} * 4, slice.data(), length);
    // Bytes the file did not supply are zeroed, not left over from the previous slice.
    std::fill(slice.begin() + static_cast<std::ptrdiff_t>(got), slice.begin() + static_cast<std::ptrdiff_t>(length), 0);
    for (std::uint32_t block = end; block-- > first;) {
      if (loadU32(slice.data() + std::size_t{block - first} * 4) != kFreeBlock) {
        // When the last used entry is block b, the size is the data start plus (b -
        // kFirstDataBlock + 1) blocks; with b equal to kFirstDataBlock, that is one block.
        return dataStart + (std::uint64_t{block} - kFirstDataBlock + 1) * kBlockSize;
      }
    }
    end = first;
  }
  // No used entry was found at or above kFirstDataBlock, so only the header and table count.
  return dataStart;
}

}  // namespace sorvel
