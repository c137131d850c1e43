#pragma once
// How loading stored blocks from the archive file went: every reader of blocks hands this on, so
// that what ends an item's content early is told for what it is.
#include <cstdint>

namespace sorvel {

enum class BlockLoad : std::uint8_t {
  Loaded,
  Unreadable,  // the file could not be read there, or a block did not decrypt
  // The archive file is no longer the one that was opened: shorter, longer, written or replaced
  // in place since. Its blocks are not taken from it any more.
  ArchiveChanged,
};

}  // namespace sorvel
