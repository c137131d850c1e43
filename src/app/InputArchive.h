#pragma once
// An archive read from a stream (the tool's ARCHIVE "-", standard input), taken in no further
// than an archive can reach: its header first, judged before anything more is read; then, once
// the password is known, its key block, its chain table and the blocks that table links. What
// the stream holds past that is no part of the archive and is not read, as bytes past an
// archive's end in a file are never read.
#include <cstdint>

#include "archive/ArchiveHeader.h"
#include "base/Bytes.h"
#include "platform/InputSpool.h"

namespace sorvel {

// The most memory a copy of the stream may take where no temporary file can be made for it
// (Message::InputOverMemoryLimit says so).
inline constexpr std::uint64_t kInputMemoryLimit = std::uint64_t{1} << 30;

// Takes in the header's bytes (fewer when the stream ends first); false with errno when reading
// fails.
bool takeInHeader(InputSpool& input);

// Takes in the rest of the archive whose header (`header`) was judged fit to go on: the key
// block, and when `password` unlocks it, the chain table and every block the table links. False
// with errno when reading or copying fails, input.exceedsMemoryLimit() when the copy would need
// more memory than allowed.
bool takeInArchive(InputSpool& input, const ArchiveHeader& header, const Bytes& password);

}  // namespace sorvel
