#include "tree/GroupFinder.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ByteOrder.h"
#include "base/Bytes.h"

namespace sorvel {
namespace {

// One group's entries: `n` name entries (the first with the group flags), then the item entry.
Bytes group(const std::u16string& name, std::size_t n, std::uint32_t firstBlock = 7) {
  Bytes out(48 * (n + 1), 0);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint8_t* e = out.data() + 48 * k;
    if (k == 0) {
      e[0] = static_cast<std::uint8_t>(0x40 | n);
      e[1] = 0x0F;
    }
    for (std::size_t i = 0; i < 20; ++i) {
      const std::size_t unit = (n - 1 - k) * 20 + i;
      if (unit < name.size()) storeU16(e + 2 + 2 * i, name[unit]);
    }
    storeU16(e + 46, 0xFF04);
  }
  std::uint8_t* item = out.data() + 48 * n;
  item[1] = 0x10;
  storeU64(item + 2, 1234);
  storeU16(item + 34, static_cast<std::uint16_t>(firstBlock));
  storeU16(item + 36, static_cast<std::uint16_t>(firstBlock >> 16));
  storeU16(item + 46, 0xFF05);
  return out;
}

void put(Bytes& data, std::size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
}

TEST(FindGroups, FindsGroupsAtTheirPhaseOnly) {
  Bytes data(1024, 0);
  put(data, 16, group(u"a", 1));
  put(data, 16 + 96, group(u"a long name of more than twenty units", 2, 0x00030004));
  FoundGroups found;
  findGroups(data.data(), data.size(), 0, data.size(), found);
  EXPECT_TRUE(found.empty());
  findGroups(data.data(), data.size(), 16, data.size(), found);
  ASSERT_EQ(found.groups.size(), 2u);
  EXPECT_EQ(found.groups[0].offset, 16u);
  EXPECT_EQ(found.name(found.groups[0]), u"a");
  EXPECT_EQ(found.groups[1].offset, 112u);
  EXPECT_EQ(found.groups[1].entryCount, 3u);
  EXPECT_EQ(found.name(found.groups[1]), u"a long name of more than twenty units");
  EXPECT_EQ(found.groups[1].record.firstBlock(), 0x00030004u);
  EXPECT_TRUE(found.groups[1].record.isFolder());
  EXPECT_EQ(found.groups[1].record.size(), 1234u);
}

TEST(FindGroups, GroupsMustStartBelowTheLimitAndEndWithinTheData) {
  Bytes data(480, 0);
  put(data, 192, group(u"x", 1));
  put(data, 384, group(u"y", 1));
  FoundGroups found;
  findGroups(data.data(), data.size(), 0, 192, found);  // starts at the limit: not this span's
  EXPECT_TRUE(found.empty());
  findGroups(data.data(), 450, 0, 450, found);  // "y" would run past the data
  ASSERT_EQ(found.groups.size(), 1u);
  EXPECT_EQ(found.name(found.groups[0]), u"x");
}

TEST(FindGroups, ABrokenGroupIsPassedByOneEntry) {
  // A group start that claims three name entries, where the second entry starts a group of one:
  // the item entry comes too early for the first, so only the second is a group.
  Bytes data(48 * 8, 0);
  data[0] = 0x40 | 3;
  data[1] = 0x0F;
  storeU16(data.data() + 46, 0xFF04);
  put(data, 48, group(u"b", 1));
  // Then a start with a wrong name marker before a sound group.
  Bytes spoiled = group(u"c", 1);
  spoiled[1] = 0x0E;
  put(data, 144, spoiled);
  put(data, 240, group(u"d", 1));
  FoundGroups found;
  findGroups(data.data(), data.size(), 0, data.size(), found);
  ASSERT_EQ(found.groups.size(), 2u);
  EXPECT_EQ(found.groups[0].offset, 48u);
  EXPECT_EQ(found.name(found.groups[0]), u"b");
  EXPECT_EQ(found.groups[1].offset, 240u);
  EXPECT_EQ(found.name(found.groups[1]), u"d");
}

// Bytes forged to be as many groups as fit are found, each once; the work stays per entry.
TEST(FindGroups, ForgedContentIsFoundOnceEach) {
  Bytes data;
  for (int i = 0; i < 170; ++i) {
    const Bytes g = group(u"f", 1);
    data.insert(data.end(), g.begin(), g.end());
  }
  FoundGroups found;
  findGroups(data.data(), data.size(), 0, data.size(), found);
  EXPECT_EQ(found.groups.size(), 170u);
  // Every entry a group start of 63 names, none completed: nothing, after at most 64 looks each.
  Bytes starts(48 * 400, 0);
  for (std::size_t e = 0; e < 400; ++e) {
    starts[48 * e] = 0x40 | 63;
    starts[48 * e + 1] = 0x0F;
    storeU16(starts.data() + 48 * e + 46, 0xFF04);
  }
  found.clear();
  findGroups(starts.data(), starts.size(), 0, starts.size(), found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace sorvel
