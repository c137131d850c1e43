#pragma once
// How far into its file an archive is ever read. Past the header and the key block, every read
// lies in the chain table or in a block that the table links: a chain ends where an entry is
// free, and names no block outside the table. So the key block and the chain table bound the
// bytes an archive can use, for a reader that has the archive only as a stream.
#include <cstdint>
#include <optional>

#include "archive/ArchiveHeader.h"
#include "base/Bytes.h"
#include "platform/ReadOnlyFile.h"

namespace sorvel {

// The number of chain-table entries the key block of `file` states when `password` unlocks it;
// nothing when it does not, or when the key block's signatures are wrong: such an archive is
// refused (incorrect password, or not opened) without a byte past the key block read. `file`
// holds the archive's first bytes, the header (`header`) and key block as far as it has them.
std::optional<std::uint32_t> unlockedChainEntryCount(const ReadOnlyFile& file, const ArchiveHeader& header,
                                                     const Bytes& password);

// The size of an archive past which none of its bytes is ever read, given that its chain table
// has `chainEntryCount` entries: the end of the highest block that the table links (whose entry
// is not free), else the end of the table. `file` holds the table as far as the archive has it;
// entries it lacks are free, as the archive reads them.
std::uint64_t readableArchiveSize(const ReadOnlyFile& file, std::uint32_t chainEntryCount);

}  // namespace sorvel
