#pragma once
// What a Stream holds: the archive it reads from, its item, its position, and the last block it
// read (reads of a few bytes at a time take them from there).
#include <cstdint>
#include <memory>

#include "archive/BlockLoad.h"
#include "base/Bytes.h"
#include "lib/LibraryParts.h"

namespace sorvel::api {

struct SORVEL_INTERNAL Stream::Impl {
  Impl(std::shared_ptr<Archive::Impl> archive, std::size_t index);
  ~Impl();
  const ItemInfo& info() const;
  // Reads at `offset`; `useCache` only from the stream's own thread (read, not readAt). Where a
  // load of blocks fails, `failure` (when given) is told how.
  Result<std::size_t> read(std::uint64_t offset, std::uint8_t* out, std::size_t length, bool useCache,
                           BlockLoad* failure = nullptr);

  std::uint64_t position = 0;

 private:
  std::shared_ptr<Archive::Impl> archive_;
  std::size_t index_;
  Bytes cached_;
  std::uint64_t cachedIndex_ = 0;
};

}  // namespace sorvel::api

namespace sorvel::lib {

// Why the content of `item` ends early, read with a last load that went as `load`: the archive
// changed under it, or what the archive holds.
std::string damageOf(const api::ItemInfo& item, BlockLoad load);

}  // namespace sorvel::lib
