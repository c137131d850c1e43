/*
 * Reads an archive from a stream into the spool in stages, each fillTo taking the stream up to an
 * offset, so nothing is read past what the key block, the chain table and its blocks can reach.
 */
#include "app/InputArchive.h"

#include <optional>

#include "archive/ArchiveExtent.h"
#include "archive/ChainTable.h"
#include "crypto/KeyBlock.h"

namespace sorvel {

static_assert(kInputMemoryLimit == std::uint64_t{1} << 30,
              "Message::InputOverMemoryLimit, sorvel's help, its man page and docs/tool.md say 1 GiB");

bool takeInHeader(InputSpool& input) { return input.fillTo(kArchiveHeaderSize); }

bool takeInArchive(InputSpool& input, const ArchiveHeader& header, const Bytes& password) {
  if (!input.fillTo(kKeyBlockOffset + kKeyBlockSize)) return false;
  const std::optional<std::uint32_t> entries = unlockedChainEntryCount(input.file(), header, password);
  // Refused at the key block: nothing past it is read.
  if (!entries) return true;
  // The count is widened before it is multiplied by four bytes per entry, so a large count cannot
  // overflow; the table is taken in first, then everything up to the size it makes readable.
  return input.fillTo(kChainTableOffset + 4 * std::uint64_t{*entries}) &&
         input.fillTo(readableArchiveSize(input.file(), *entries));
}

}  // namespace sorvel
