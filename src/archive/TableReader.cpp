/*
 * Flattens the chain's extents into one list of block numbers, so offset / kBlockSize picks the
 * block. load keeps only the last decrypted block in current_ and remembers the first failure.
 * copy splits a range at block boundaries and zero-fills what cannot be loaded.
 */
#include "archive/TableReader.h"

#include <algorithm>

#include "base/Bytes.h"

namespace sorvel {

TableReader::TableReader(const BlockDecryptor& decryptor, const ExtentList& extents, std::uint64_t size)
    : decryptor_(decryptor), size_(size) {
  for (const Extent& e : extents) {
    for (std::uint64_t i = 0; i < e.blockCount(); ++i) blocks_.push_back(static_cast<std::uint32_t>(e.first + i));
  }
}

TableReader::~TableReader() { secureWipe(current_.data(), current_.size()); }

bool TableReader::readable() { return load(0); }

bool TableReader::load(std::uint64_t index) {
  // A repeated read of the same block costs nothing, and a failed load leaves currentIndex_ as it
  // was.
  if (index == currentIndex_) return true;
  if (index >= blocks_.size() || index >= failedFrom_) return false;
  ++blocksRead_;
  if (decryptor_.readBlocksUncached(blocks_[index], 1, current_.data()) != BlockLoad::Loaded) {
    // Every index at or past the failed one is then refused without reading, so everything from it
    // on reads as zeros.
    failedFrom_ = index;
    return false;
  }
  currentIndex_ = index;
  return true;
}

void TableReader::copy(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  while (length > 0) {
    const std::uint64_t index = offset / kBlockSize;
    const std::uint64_t within = offset % kBlockSize;
    // With offset 16000 and length 1000, the first pass copies 384 bytes from block 0 and the
    // second copies 616 from block 1.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize - within, length));
    if (load(index)) {
      std::memcpy(out, current_.data() + within, n);
    } else {
      std::memset(out, 0, n);
    }
    out += n;
    offset += n;
    length -= n;
  }
}

}  // namespace sorvel
