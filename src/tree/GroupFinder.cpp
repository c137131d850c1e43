#include "tree/GroupFinder.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace sorvel {
namespace {

std::uint16_t signatureAt(const std::uint8_t* entry) { return loadU16(entry + kEntrySignatureOffset); }

bool startsGroup(const std::uint8_t* entry) {
  const std::uint8_t flags = entry[kGroupFlagsOffset];
  return (flags & kGroupStartFlag) != 0 && (flags & kGroupCountMask) != 0 && entry[kNameMarkerOffset] == kNameMarker &&
         signatureAt(entry) == kNameEntrySignature;
}

}  // namespace

void findGroups(const std::uint8_t* data, std::size_t length, std::size_t phase, std::size_t startLimit,
                FoundGroups& out) {
  startLimit = std::min(startLimit, length);
  RawEntry entry{};
  std::size_t p = phase;
  while (p < startLimit && p + kEntrySize <= length) {
    const std::uint8_t* first = data + p;
    if (!startsGroup(first)) {
      p += kEntrySize;
      continue;
    }
    const std::size_t nameCount = first[kGroupFlagsOffset] & kGroupCountMask;
    const std::size_t span = (nameCount + 1) * kEntrySize;
    // Every name entry, then the item entry, where they must be. A group that fails is passed
    // by one entry only: a shorter group may start at the next. At most 64 entries are looked at
    // per start, so the work stays linear.
    bool whole = p + span <= length;
    for (std::size_t i = 1; whole && i < nameCount; ++i) {
      whole = signatureAt(first + i * kEntrySize) == kNameEntrySignature;
    }
    if (!whole || signatureAt(first + nameCount * kEntrySize) != kItemEntrySignature) {
      p += kEntrySize;
      continue;
    }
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
    p += span;
  }
}

}  // namespace sorvel
