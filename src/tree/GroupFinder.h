#pragma once
// Finds directory groups in bytes of unknown purpose by their structure alone: a name entry that
// starts a group (flags 0x40 | n with 1 <= n <= 63, name marker 0x0F, signature 0xFF04), n - 1
// more name entries and one item entry (0xFF05), each 48 bytes, laid one after another. Serves a
// scan of every block of an archive for directory content whose chain or owner is lost. Reads
// bytes only; where they came from is the caller's business.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree/ItemRecord.h"

namespace sorvel {

// The most bytes a group spans: 63 name entries and its item entry.
inline constexpr std::size_t kLongestGroup = (kGroupCountMask + 1) * kEntrySize;

// Entry boundaries fall at these offsets modulo 48 within a block of a directory: a directory's
// entries start at offset 0 of its first block, and 16384 mod 48 = 16 moves them on by 16 bytes
// per block of its chain.
inline constexpr std::size_t kEntryPhases[] = {0, 16, 32};

struct FoundGroup {
  std::uint32_t offset = 0;      // of the group's first entry, from the start of the bytes searched
  std::uint32_t entryCount = 0;  // name entries and the item entry
  std::uint32_t nameOffset = 0;  // in FoundGroups::names
  std::uint32_t nameLength = 0;
  ItemRecord record;

  std::uint32_t end() const { return offset + entryCount * static_cast<std::uint32_t>(kEntrySize); }
};

// Groups found, their names held in one buffer. Cleared and filled again without giving back its
// room, so that a scan of many blocks allocates only while its largest find grows.
struct FoundGroups {
  std::vector<FoundGroup> groups;
  std::u16string names;

  bool empty() const { return groups.empty(); }
  std::u16string_view name(const FoundGroup& group) const {
    return {names.data() + group.nameOffset, group.nameLength};
  }
  void clear() {
    groups.clear();
    names.clear();
  }
};

// Appends to `out` the groups whose first entry lies at `phase` + 48 k of `data` and below
// `startLimit`, each whole within `length` bytes; groups do not overlap (a group found is passed
// over whole). The name is assembled as a directory's reader assembles it. Work is linear in
// `startLimit`, whatever the bytes hold.
void findGroups(const std::uint8_t* data, std::size_t length, std::size_t phase, std::size_t startLimit,
                FoundGroups& out);

}  // namespace sorvel
