// A file item's content read on demand: only the blocks a read touches are read and decrypted.
#include <algorithm>
#include <cstring>
#include <utility>

#include "app/Messages.h"
#include "lib/LibraryParts.h"
#include "lib/StreamParts.h"

namespace sorvel::api {
namespace {
// A long read is read and decrypted this many blocks at a time.
constexpr std::uint64_t kMaxBlocksPerRead = 64;

}  // namespace

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::~Stream() = default;
Stream::Stream(Stream&& other) noexcept = default;
Stream& Stream::operator=(Stream&& other) noexcept = default;

std::uint64_t Stream::size() const { return impl_->info().outputSize; }
std::uint64_t Stream::tell() const { return impl_->position; }

// The base is 0 for any whence other than Current and End. Seeking past the end is allowed; a read
// there returns 0 bytes. A refused seek leaves the position as it was.
Result<std::uint64_t> Stream::seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  if (whence == Whence::Current) base = static_cast<std::int64_t>(impl_->position);
  if (whence == Whence::End) base = static_cast<std::int64_t>(size());
  // Refuses a result below zero, such as position 10 with seek(-20, Current), and a sum that would
  // overflow int64. Both are reported with the same reason.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    return lib::failed(ErrorKind::InvalidArgument, impl_->info().path, "negative seek position");
  }
  impl_->position = static_cast<std::uint64_t>(base + offset);
  return impl_->position;
}

// Uses the cached last block and moves the position on only by what was actually read. A failed
// read leaves the position unchanged.
Result<std::size_t> Stream::read(void* out, std::size_t length) {
  Result<std::size_t> got = impl_->read(impl_->position, static_cast<std::uint8_t*>(out), length, true);
  if (got) impl_->position += got.value();
  return got;
}

// Neither moves the position nor touches the cached block.
Result<std::size_t> Stream::readAt(std::uint64_t offset, void* out, std::size_t length) const {
  return impl_->read(offset, static_cast<std::uint8_t*>(out), length, false);
}

Stream::Impl::Impl(std::shared_ptr<Archive::Impl> archive, std::size_t index)
    : archive_(std::move(archive)), index_(index) {}

// The cached block holds decrypted content, so it is wiped before its memory is freed.
Stream::Impl::~Impl() { secureWipe(cached_.data(), cached_.size()); }

const ItemInfo& Stream::Impl::info() const { return archive_->table().items()[index_]; }

Result<std::size_t> Stream::Impl::read(std::uint64_t offset, std::uint8_t* out, std::size_t length, bool useCache,
                                       BlockLoad* failure) {
  const ItemInfo& item = info();
  // A null buffer is accepted only for a zero-length read.
  if (out == nullptr && length > 0) {
    return lib::failed(ErrorKind::InvalidArgument, item.path, "no buffer to read into");
  }
  // A start at or past the end, or a zero length, is end of file: 0 bytes, not an error.
  if (offset >= item.outputSize || length == 0) return std::size_t{0};
  // Clamped to the item's size: size 100, offset 90, length 50 gives end 100.
  const std::uint64_t end = std::min<std::uint64_t>(item.outputSize, offset + length);
  if (offset >= item.readableSize) {
    return lib::failed(ErrorKind::DamagedItem, item.path, lib::damageOf(item, BlockLoad::Loaded));
  }
  // A read that crosses readableSize returns only the part before it. The next read then starts
  // past readableSize and fails above.
  const std::uint64_t limit = std::min(end, item.readableSize);
  const lib::ItemTable::Content content = archive_->table().contentOf(index_);
  const BlockDecryptor& decryptor = archive_->archive.container().decryptor();
  std::uint64_t at = offset;
  Bytes buffer;
  BlockLoad load = BlockLoad::Loaded;
  while (at < limit) {
    // For example, at = 2*kBlockSize + 5 gives block 2, within 5.
    const std::uint64_t blockIndex = at / kBlockSize;
    const std::uint64_t within = at % kBlockSize;
    // A hit copies from the kept block with no new load or decryption.
    if (useCache && cachedIndex_ == blockIndex && !cached_.empty()) {
      const std::uint64_t n = std::min(kBlockSize - within, limit - at);
      std::memcpy(out, cached_.data() + within, n);
      out += n;
      at += n;
      continue;
    }
    // A run is stored blocks that follow one another from `at`. A count of 0 ends the loop with
    // what has been copied so far.
    const lib::ItemTable::BlockRun run = lib::ItemTable::runAt(content, at);
    // The blocks up to the end of the read, within the run; the last read only as far as wanted.
    if (run.count == 0) break;
    // Takes the fewest of the run's blocks, the per-read cap, and the blocks up to `limit`
    // (rounded up). With blockIndex 2 and limit 4*kBlockSize+1 that last is 3: blocks 2, 3 and 4.
    const std::uint64_t blocks = std::min<std::uint64_t>(
        {run.count, kMaxBlocksPerRead, (limit - blockIndex * kBlockSize + kBlockSize - 1) / kBlockSize});
    const std::uint64_t runEnd = std::min(limit, (blockIndex + blocks) * kBlockSize);
    // In that example runEnd is 4*kBlockSize+1, so only 1 byte of block 4 is wanted.
    const std::size_t lastBytes = static_cast<std::size_t>(runEnd - (blockIndex + blocks - 1) * kBlockSize);
    buffer.resize(static_cast<std::size_t>(blocks * kBlockSize));
    // With the cache, the last block is loaded whole so it can be kept. Otherwise only the bytes
    // wanted from it are loaded. A failed load stops the loop, keeping what earlier rounds copied.
    load = decryptor.readBlocksUncached(run.block, static_cast<std::uint32_t>(blocks), buffer.data(),
                                        useCache ? kBlockSize : lastBytes);
    if (load != BlockLoad::Loaded) break;
    // The buffer starts at the first block's start, hence the `within` offset in the copy.
    const std::uint64_t n = runEnd - at;
    std::memcpy(out, buffer.data() + within, n);
    // The tail of the buffer is the last block in full, because cached reads always load it whole.
    if (useCache) {
      // The last block read is kept: small reads one after another take it from here.
      cached_.assign(buffer.end() - static_cast<std::ptrdiff_t>(kBlockSize), buffer.end());
      cachedIndex_ = blockIndex + blocks - 1;
    }
    out += n;
    at += n;
  }
  // The buffer held decrypted content.
  secureWipe(buffer);
  if (failure != nullptr && load != BlockLoad::Loaded) *failure = load;
  // Only a read that got nothing is an error. A short read returns its bytes, and the damage shows
  // on the next read at that place.
  if (at == offset) {
    return lib::failed(ErrorKind::DamagedItem, item.path, lib::damageOf(item, load));
  }
  return static_cast<std::size_t>(at - offset);
}

}  // namespace sorvel::api

namespace sorvel::lib {

// A changed archive takes precedence over anything recorded for the item. Otherwise the item's own
// damage text is used, or the generic words for DamagedItem.
std::string damageOf(const api::ItemInfo& item, BlockLoad load) {
  if (load == BlockLoad::ArchiveChanged) return std::string(Message::ArchiveChanged);
  return item.damage.empty() ? std::string(api::describe(api::ErrorKind::DamagedItem)) : item.damage;
}

}  // namespace sorvel::lib
