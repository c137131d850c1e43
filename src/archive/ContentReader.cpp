/*
 * Streams one chain's content. The constructor takes the planner's extents, byte limit and end
 * reason once. read() then walks those extents, decrypting runs of whole blocks straight into the
 * caller's buffer, and the last, partly wanted block through tail_. next() wraps read() with the
 * reader's own buffer. Once a block fails or the content is abandoned, every later call delivers
 * nothing.
 */
#include "archive/ContentReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sorvel {

ContentReader::ContentReader(ContainerFile& container, std::uint32_t firstBlock, std::uint64_t wanted,
                             std::vector<bool> claimed)
    : container_(container) {
  ChainTable::ContentChain plan = container_.chainTable().planContent(firstBlock, wanted, claimed);
  extents_ = std::move(plan.extents);
  limit_ = plan.bytes;
  end_ = plan.end;
}

ContentReader::~ContentReader() = default;

ContentSource::Piece ContentReader::next() {
  constexpr std::size_t kPieceSize = 64 * kBlockSize;
  // Rounds limit_ up to whole blocks: a limit of 20000 gives 32768, so a short file's buffer holds
  // its two blocks rather than a full 64-block piece; a limit of 0 gives a room of 0.
  const std::uint64_t contentRoom = (limit_ + kBlockSize - 1) / kBlockSize * kBlockSize;
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, contentRoom));
  std::uint8_t* const data = buffer_.reserve(room);
  buffer_.markWritten(room);  // as far as read() may decrypt, even when a block then fails
  const std::size_t n = read(data, room);
  return {data, n};
}

std::size_t ContentReader::read(std::uint8_t* dst, std::size_t maxBytes) {
  // The loop repeats only to step past an extent that is used up or holds no blocks; every read of
  // content returns after its one run.
  while (!failed_ && delivered_ < limit_ && maxBytes > 0) {
    if (extentIndex_ >= extents_.size()) break;
    const Extent& extent = extents_[extentIndex_];
    const std::uint64_t blocksLeft = extent.blockCount() - blockInExtent_;
    if (blocksLeft == 0) {
      ++extentIndex_;
      blockInExtent_ = 0;
      continue;
    }
    const auto block = static_cast<std::uint32_t>(extent.first + blockInExtent_);
    const std::uint64_t remaining = limit_ - delivered_;

    // With a limit of 40000 and maxBytes of 65536, the first call reads min(blocksLeft, 2, 4) = 2
    // blocks, 32768 bytes; the next finds 7232 remaining, less than a block, and takes the tail
    // path.
    if (remaining >= kBlockSize && maxBytes >= kBlockSize) {
      // Whole blocks straight into the caller's buffer, as many as are consecutive.
      const std::uint64_t count = std::min({blocksLeft, remaining / kBlockSize, std::uint64_t{maxBytes / kBlockSize}});
      failure_ = container_.decryptor().readBlocksUncached(block, static_cast<std::uint32_t>(count), dst);
      if (failure_ != BlockLoad::Loaded) {
        // failed_ makes every later read return 0, while failure_ keeps which load failed for
        // failure().
        failed_ = true;
        return 0;
      }
      blockInExtent_ += count;
      delivered_ += count * kBlockSize;
      return static_cast<std::size_t>(count * kBlockSize);
    }

    // The last block, of which less than all is wanted.
    if (maxBytes < remaining) return 0;  // a buffer smaller than a block: refused, not split
    std::uint8_t* const tail = tail_.reserve(kBlockSize);
    // The tail is marked written to the length that decrypting the remaining bytes produces, but
    // only the remaining bytes are copied to dst.
    tail_.markWritten(BlockDecryptor::decryptedLength(static_cast<std::size_t>(remaining)));
    failure_ = container_.decryptor().readBlocksUncached(block, 1, tail, static_cast<std::size_t>(remaining));
    if (failure_ != BlockLoad::Loaded) {
      failed_ = true;
      return 0;
    }
    const auto n = static_cast<std::size_t>(remaining);
    std::memcpy(dst, tail, n);
    ++blockInExtent_;
    delivered_ += n;
    return n;
  }
  return 0;
}

}  // namespace sorvel
