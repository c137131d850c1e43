// The block scanner's search of decrypted blocks for directory groups.
#include <algorithm>

#include "archive/BlockScanner.h"
#include "entries/FuzzEntries.h"

namespace sorvel::fuzz {

bool scanBlocks(const std::uint8_t* data, std::size_t size) {
  DirectoryFragment fragment;
  for (std::size_t offset = 0, block = kFirstDataBlock; offset < size; offset += kBlockSize, ++block) {
    // The block and the start of the next, as a run of the scan holds them.
    const std::size_t length = std::min(size - offset, kBlockSize + kLongestGroup);
    for (const std::size_t phase : kEntryPhases) {
      const bool found = BlockScanner::findFragment(static_cast<std::uint32_t>(block),
                                                    static_cast<std::uint32_t>(phase), data + offset, length, fragment);
      if (found != !fragment.groups.empty()) return false;
      // Groups lie at the phase, start in the block, end within the data, follow one another
      // without overlapping, and hold at most 63 name entries with 20 units each.
      std::uint32_t end = 0;
      for (const FoundGroup& group : fragment.groups.groups) {
        if (group.offset < end || group.offset % kEntrySize != phase || group.offset >= kBlockSize) return false;
        if (group.entryCount < 2 || group.entryCount > kGroupCountMask + 1 || group.end() > length) return false;
        if (group.nameLength > (group.entryCount - 1) * kNameUnitsPerEntry) return false;
        end = group.end();
      }
      if (fragment.straddles != (end > kBlockSize)) return false;
      if (fragment.groups.groups.size() > kBlockSize / (2 * kEntrySize) + 1) return false;
    }
  }
  return true;
}

}  // namespace sorvel::fuzz
