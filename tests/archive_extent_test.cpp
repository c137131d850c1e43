#include "archive/ArchiveExtent.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

#include "support/ArchiveBuilder.h"
#include "support/TempDir.h"

namespace sorvel {
namespace {

using testing::ArchiveLayout;
using testing::bytesOf;

// How far a stream is taken in: the key block says how long the chain table is, and the highest
// block the table links ends what can be read, wherever the file ends.
TEST(ArchiveExtent, TheKeyBlockAndTheChainTableBoundTheArchive) {
  struct Case {
    const char* name;
    std::function<void(testing::ArchiveBuilder&)> change;
    std::string password;                                     // given to the key block
    bool unlocks;                                             // the key block tells the table's length
    std::function<std::uint64_t(const ArchiveLayout&)> size;  // the readable size
  };
  const auto fileSize = [](const ArchiveLayout& layout) { return layout.fileSize; };
  const Case cases[] = {
      {"sound", {}, "secret", true, fileSize},
      {"no password", [](testing::ArchiveBuilder& b) { b.settings.password.clear(); }, "", true, fileSize},
      // Free entries past the highest block are read from the table's end, a slice at a time.
      {"a table longer than its blocks", [](testing::ArchiveBuilder& b) { b.settings.extraChainEntries = 40000; },
       "secret", true, fileSize},
      // A block that the table links counts, though the file ends before it.
      {"a block linked past the file's end",
       [](testing::ArchiveBuilder& b) {
         b.settings.extraChainEntries = 40000;
         b.settings.chainOverrides[30000] = 1;
       },
       "secret", true,
       [](const ArchiveLayout& layout) { return layout.blockOffset(30000) + testing::disk::kBlockSize; }},
      // Entries past the file's end are free, as the archive reads them.
      {"a table cut off by the file's end",
       [](testing::ArchiveBuilder& b) {
         b.settings.extraChainEntries = 40000;
         b.settings.chainOverrides[30000] = 1;
         b.settings.fileSize = testing::disk::kChainTableOffset + 4 * 20000;
       },
       "secret", true,
       [](const ArchiveLayout& layout) { return layout.blockOffset(layout.highestBlock) + testing::disk::kBlockSize; }},
      {"no block linked",
       [](testing::ArchiveBuilder& b) {
         const std::optional<ArchiveLayout> layout = b.layout();
         for (std::uint32_t block = 2; layout && block <= layout->highestBlock; ++block) {
           b.settings.chainOverrides[block] = 0;
         }
       },
       "secret", true, [](const ArchiveLayout& layout) { return layout.dataStart; }},
      {"a wrong password", {}, "secrets", false, {}},
      {"a key block without its signature",
       [](testing::ArchiveBuilder& b) { b.settings.keyRecordSignature = 0xFF00; },
       "secret",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::ArchiveBuilder builder;
    builder.settings.password = bytesOf("secret");
    builder.addFile(u"docs\\a.txt", "hello");
    builder.addFile(u"b.bin", Bytes(40000, 0x5A));
    if (c.change) c.change(builder);
    const std::optional<ArchiveLayout> layout = builder.layout();
    ASSERT_TRUE(layout);
    const std::string path = dir.file("a.sva");
    ASSERT_TRUE(builder.writeTo(path));
    ReadOnlyFile file;
    ASSERT_TRUE(file.open(path));
    std::array<std::uint8_t, kArchiveHeaderSize> headerBytes{};
    file.readAt(0, headerBytes.data(), headerBytes.size());

    const std::optional<std::uint32_t> entries =
        unlockedChainEntryCount(file, ArchiveHeader::parse(headerBytes.data()), bytesOf(c.password));
    ASSERT_EQ(entries.has_value(), c.unlocks);
    if (!c.unlocks) continue;
    EXPECT_EQ(*entries, layout->chainEntryCount);
    EXPECT_EQ(readableArchiveSize(file, *entries), c.size(*layout));
  }
}

}  // namespace
}  // namespace sorvel
