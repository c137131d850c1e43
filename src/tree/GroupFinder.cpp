#include "tree/GroupFinder.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace sorvel {
namespace {

std::uint16_t signatureAt(const std::uint8_t* entry) { return loadU16(entry + kEntrySignatureOffset); }

// Whether the entry can start a group, computed without branches: most of what is searched is
// file content, where a test per byte would be mispredicted half the time.
unsigned startsGroup(const std::uint8_t* entry) {
  const std::uint8_t flags = entry[kGroupFlagsOffset];
  return static_cast<unsigned>(signatureAt(entry) == kNameEntrySignature) &
         static_cast<unsigned>(entry[kNameMarkerOffset] == kNameMarker) &
         static_cast<unsigned>((flags & kGroupStartFlag) != 0) & static_cast<unsigned>((flags & kGroupCountMask) != 0);
}

// The group starting at `first` (a start, per startsGroup) into `out` when its entries are all
// there and signed; its span in bytes, or 0.
std::size_t takeGroup(const std::uint8_t* data, std::size_t length, std::size_t p, FoundGroups& out) {
  const std::uint8_t* first = data + p;
  const std::size_t nameCount = first[kGroupFlagsOffset] & kGroupCountMask;
  const std::size_t span = (nameCount + 1) * kEntrySize;
  if (p + span > length) return 0;
  for (std::size_t i = 1; i < nameCount; ++i) {
    if (signatureAt(first + i * kEntrySize) != kNameEntrySignature) return 0;
  }
  if (signatureAt(first + nameCount * kEntrySize) != kItemEntrySignature) return 0;
  RawEntry entry{};
  FoundGroup& group = out.groups.emplace_back();
  group.offset = static_cast<std::uint32_t>(p);
  group.entryCount = static_cast<std::uint32_t>(nameCount + 1);
  std::memcpy(entry.data(), first + nameCount * kEntrySize, kEntrySize);
  group.record = ItemRecord::fromEntry(entry);
  group.nameOffset = static_cast<std::uint32_t>(out.names.size());
  // The name entry right before the item entry holds the name's first units.
  for (std::size_t i = nameCount; i-- > 0;) {
    std::memcpy(entry.data(), first + i * kEntrySize, kEntrySize);
    if (!appendNameUnits(entry, out.names)) break;
  }
  group.nameLength = static_cast<std::uint32_t>(out.names.size() - group.nameOffset);
  return span;
}

}  // namespace

void findGroups(const std::uint8_t* data, std::size_t length, std::size_t phase, std::size_t startLimit,
                FoundGroups& out) {
  startLimit = std::min(startLimit, length);
  // The entries that may start a group are listed first, a run of entries at a time; only they
  // are looked at further. A group that fails is passed by one entry only (a shorter group may
  // start at the next), one found is passed whole. At most 64 entries are looked at per start, so
  // the work stays linear.
  constexpr std::size_t kRun = 256;
  std::uint32_t starts[kRun];
  std::size_t next = phase;  // groups may start from here on
  std::size_t p = phase;
  while (p < startLimit && p + kEntrySize <= length) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kRun && p < startLimit && p + kEntrySize <= length; ++i, p += kEntrySize) {
      starts[count] = static_cast<std::uint32_t>(p);
      count += startsGroup(data + p);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (starts[i] < next) continue;
      const std::size_t span = takeGroup(data, length, starts[i], out);
      if (span != 0) next = starts[i] + span;
    }
  }
}

}  // namespace sorvel
