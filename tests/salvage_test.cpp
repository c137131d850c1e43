// Salvage of archives made by the test archive builder, one per kind of damage: what comes back,
// where it lands and how sure each item is; a sound archive's salvage is its extraction.
#include "app/Salvage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/Extractor.h"
#include "platform/Utf16.h"
#include "support/ArchiveBuilder.h"
#include "support/DirectoryGroup.h"
#include "support/TempDir.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ArchiveLayout;
using testing::bytesOf;

// Every size here is a whole or near-whole multiple of 16384 bytes, the block size the tests below
// count in. So three.bin fills three blocks, two.bin fills its second block all but 5 bytes, and
// many holds 400 entries, enough that its directory needs more than one block.
ArchiveBuilder treeBuilder() {
  ArchiveBuilder builder;
  builder.settings.password = bytesOf("pw");
  builder.settings.dataCipher = 3;
  builder.addFile(u"readme.txt", "read me");
  for (int i = 0; i < 400; ++i) {
    const std::string name = "many\\file-" + std::to_string(i);
    builder.addFile(std::u16string(name.begin(), name.end()), "content " + std::to_string(i));
  }
  Bytes three(3 * 16384);
  // The block index is added to each byte so that no two blocks read alike. Byte 0 of block 0 is
  // 0, and byte 0 of block 1 is (16384 * 7 + 1) mod 256 = 1. A guess that reorders or repeats
  // blocks therefore fails the content comparison.
  for (std::size_t i = 0; i < three.size(); ++i) three[i] = static_cast<std::uint8_t>(i * 7 + i / 16384);
  builder.addFile(u"many\\deep\\three.bin", three);
  builder.addFile(u"two.bin", Bytes(2 * 16384 - 5, 0x22));
  builder.addFolder(u"empty");
  // A file whose content is directory groups, as an archive stored in an archive holds them:
  // in a sound archive they are content and nothing more.
  Bytes forged;
  // The 300 groups cycle through the names forgeda to forgedz and each names block 2 as its first.
  // A scanner that took file content for directories would find duplicate names pointing into real
  // data.
  for (int i = 0; i < 300; ++i) {
    testing::Item item;
    item.path = u"forged" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    const Bytes group = testing::encodeGroup(item, 2, 0);
    forged.insert(forged.end(), group.begin(), group.end());
  }
  builder.addFile(u"forged.bin", forged);
  return builder;
}

// A file that can not be opened reads as an empty string, so a missing output shows up as a
// content mismatch rather than a crash.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns an empty string when no item has that path, which is also what an empty file compares
// equal to.
std::string contentOf(const ArchiveBuilder& builder, std::u16string_view path) {
  for (const testing::Item& item : builder.items()) {
    if (item.path == path) return std::string(item.content.begin(), item.content.end());
  }
  return {};
}

// dir must stay the first member, because archivePath and out are initialised from it in
// declaration order.
struct Salvaged {
  testing::TempDir dir;
  fs::path archivePath = dir.file("a.sva");
  fs::path out = dir.file("out");
  ArchiveLayout layout;
  SalvageResult result;
  // Holds pointers into result.items, so result must not change once the constructor has filled
  // it.
  std::map<std::u16string, const SalvagedItem*> byPath;

  explicit Salvaged(ArchiveBuilder& builder, const SalvageOptions& options = {}) {
    // The layout is taken after any damage has gone into the settings, so it describes the archive
    // actually written.
    layout = *builder.layout();
    EXPECT_TRUE(builder.writeTo(archivePath));
    Archive archive;
    EXPECT_TRUE(archive.checkPassword(archivePath.string(), builder.settings.password));
    // Survey mode opens the archive for salvage, which reads it without relying on its chains.
    EXPECT_TRUE(archive.open(Archive::OpenMode::Survey));
    result = salvageArchive(archive, out.string(), options);
    // If two salvaged items share a path, the later one wins.
    for (const SalvagedItem& item : result.items) byPath[item.path] = &item;
  }
  // Answers nullptr when salvage reported nothing at that path.
  const SalvagedItem* item(std::u16string_view path) const {
    const auto found = byPath.find(std::u16string(path));
    return found == byPath.end() ? nullptr : found->second;
  }
};

// The one static copy is replaced on each call. The reference is good only until the next call,
// which is why the cases use it at once.
const ArchiveLayout& layoutOf(const ArchiveBuilder& builder) {
  static std::optional<ArchiveLayout> kept;
  kept = builder.layout();
  return *kept;
}

// Assumes the path is in the layout and owns at least one block.
std::uint32_t firstBlock(const ArchiveLayout& layout, std::u16string_view path) {
  return layout.find(path)->blocks.front();
}

// One damage scenario: damage edits the builder's settings given the sound layout, and file names
// the archive item whose bytes are expected at place.
struct SalvageCase {
  const char* name;
  std::function<void(ArchiveBuilder&, const ArchiveLayout&)> damage;
  // Where an item lands below the output folder, and with what status.
  std::function<std::u16string(const ArchiveLayout&)> place;
  const char* file;  // whose content must come back whole there
  SalvageStatus status;
};

TEST(Salvage, EachKindOfDamage) {
  // Gives a place function that ignores the layout and answers a fixed path.
  const auto at = [](std::u16string path) { return [path](const ArchiveLayout&) { return path; }; };
  const SalvageCase cases[] = {
      {"chain table zeroed",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         // Entries 0 and 1 are left as built. Every entry from block 2 up is set to 0.
         for (std::uint32_t block = 2; block < l.chainEntryCount; ++block) b.settings.chainOverrides[block] = 0;
       },
       at(u"\\many\\deep\\three.bin"), "many\\deep\\three.bin", SalvageStatus::Guessed},
      {"a chain cut",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         // Three.bin's chain is cut after its second block.
         b.settings.chainOverrides[l.find(u"many\\deep\\three.bin")->blocks[1]] = 0;
       },
       at(u"\\many\\deep\\three.bin"), "many\\deep\\three.bin", SalvageStatus::Guessed},
      {"a chain that loops",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         const testing::BlockList three = l.find(u"many\\deep\\three.bin")->blocks;
         // Three.bin's third block is made to lead back to its first.
         b.settings.chainOverrides[three[2]] = three[0];
       },
       at(u"\\many\\deep\\three.bin"), "many\\deep\\three.bin", SalvageStatus::Guessed},
      {"chains that cross",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         // Two.bin's first block is made to lead into three.bin's second, so two chains share a
         // block.
         b.settings.chainOverrides[l.find(u"two.bin")->blocks[0]] = l.find(u"many\\deep\\three.bin")->blocks[1];
       },
       at(u"\\many\\deep\\three.bin"), "many\\deep\\three.bin", SalvageStatus::Guessed},
      {"a chain that leaves the table",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         // The link points far past the last chain entry.
         b.settings.chainOverrides[l.find(u"many\\deep\\three.bin")->blocks[0]] = 0x7FFFFFF0;
       },
       at(u"\\many\\deep\\three.bin"), "many\\deep\\three.bin", SalvageStatus::Guessed},
      {"the root directory overwritten",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         // Block 2 is filled with 0x41. The expected place shows a folder whose parent is lost
         // being filed under lost+found by the number of its first block, with its own subtree
         // intact below.
         b.settings.patches.push_back({l.blockOffset(2), Bytes(16384, 0x41)});
       },
       [](const ArchiveLayout& l) {
         return u"\\lost+found\\" + toUtf16(std::to_string(firstBlock(l, u"many"))) + u"\\deep\\three.bin";
       },
       "many\\deep\\three.bin", SalvageStatus::Intact},
      {"a folder's directory chain cut",
       [](ArchiveBuilder& b, const ArchiveLayout& l) { b.settings.chainOverrides[l.find(u"many")->blocks[1]] = 0; },
       at(u"\\many\\file-399"), "many\\file-399", SalvageStatus::Intact},
  };
  // Each case builds a fresh tree, since damage writes into the builder's settings.
  for (const SalvageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder builder = treeBuilder();
    c.damage(builder, layoutOf(builder));
    Salvaged s(builder);
    const std::u16string place = c.place(s.layout);
    const SalvagedItem* item = s.item(place);
    ASSERT_NE(item, nullptr) << toUtf8Lossy(place);
    EXPECT_EQ(item->status, c.status);
    EXPECT_TRUE(item->missing.empty());
    fs::path file = s.out;
    // Turns the archive path into the path components written on disk, the same mapping extraction
    // uses.
    for (const std::string& name : OutputPlan::outputNames(place)) file /= name;
    const std::u16string source = toUtf16(c.file);
    EXPECT_EQ(readFile(file), contentOf(builder, source));
    // Any damage at all makes the result inexact, even when the item checked came back whole.
    EXPECT_FALSE(s.result.exact());
  }
}

TEST(Salvage, ZeroedTableBringsBackEveryFile) {
  ArchiveBuilder builder = treeBuilder();
  const ArchiveLayout layout = *builder.layout();
  for (std::uint32_t block = 2; block < layout.chainEntryCount; ++block) builder.settings.chainOverrides[block] = 0;
  Salvaged s(builder);
  for (const testing::Item& item : builder.items()) {
    // Only files are checked here; folders have no content to compare.
    if (item.isFolder) continue;
    SCOPED_TRACE(toUtf8Lossy(item.path));
    // Salvaged paths are rooted, so the archive item path gets a leading backslash.
    ASSERT_NE(s.item(u"\\" + item.path), nullptr);
    fs::path file = s.out;
    for (const std::string& name : OutputPlan::outputNames(item.path)) file /= name;
    EXPECT_EQ(readFile(file), std::string(item.content.begin(), item.content.end()));
    // No chain holds it: its content is the blocks that follow its first one.
    EXPECT_EQ(s.item(u"\\" + item.path)->status, item.content.empty() ? SalvageStatus::Intact : SalvageStatus::Guessed);
  }
  // Folders found get their times, once their items are written.
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::seconds>(
          fs::last_write_time(s.out / "many" / "deep").time_since_epoch() -
          fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1600000100)).time_since_epoch())
          .count(),
      0);
  // With every chain gone, even a complete recovery is a guess, so the result is not exact.
  EXPECT_FALSE(s.result.exact());
}

// Names found in a directory only the scanner reads go through the same rules as extraction's:
// one that would lead out of the output folder is told as lost and nothing is written for it.
TEST(Salvage, HostileNamesFoundByTheScannerWriteNothingOutside) {
  ArchiveBuilder builder = treeBuilder();
  char16_t index = u'0';
  // Each stored name leads out of or onto its folder. The index gives the items the distinct
  // archive paths hostile-0 to hostile-3.
  for (const char16_t* name : {u"..", u".", u"x/..", u"../../escaped"}) {
    testing::Item& item = builder.addFile(u"many\\hostile-" + std::u16string(1, index++), "outside");
    item.storedName = name;
  }
  const ArchiveLayout layout = *builder.layout();
  // With the chain table zeroed, many's directory is read only by the scanner, which is the path
  // under test.
  for (std::uint32_t block = 2; block < layout.chainEntryCount; ++block) builder.settings.chainOverrides[block] = 0;
  Salvaged s(builder);
  std::set<fs::path> beside;
  // For example, out/many/../../escaped would be the test folder's own escaped. Only a.sva and out
  // may be there.
  for (const fs::directory_entry& entry : fs::directory_iterator(s.dir.path())) beside.insert(entry.path().filename());
  EXPECT_EQ(beside, (std::set<fs::path>{"a.sva", "out"}));
  for (const char16_t* name : {u"..", u".", u"x/..", u"../../escaped"}) {
    // Each such item is reported under its stored name, as lost.
    const SalvagedItem* item = s.item(u"\\many\\" + std::u16string(name));
    ASSERT_NE(item, nullptr) << toUtf8Lossy(name);
    EXPECT_EQ(item->status, SalvageStatus::Lost);
  }
  // A sound neighbour in the same directory is still written.
  EXPECT_EQ(readFile(s.out / "many" / "file-7"), "content 7");
}

// A guess is cut to what the archive file stores: a recorded size of a terabyte writes no more
// than the archive holds, the rest told as missing.
TEST(Salvage, GuessOfAHugeSizeIsCutToTheArchive) {
  ArchiveBuilder builder = treeBuilder();
  for (const testing::Item& item : builder.items()) {
    // items() gives const access, so the recorded size of two.bin is forced to 2^40 through a
    // cast.
    if (item.path == u"two.bin") const_cast<testing::Item&>(item).storedSize = std::uint64_t{1} << 40;
  }
  const ArchiveLayout layout = *builder.layout();
  for (std::uint32_t block = 2; block < layout.chainEntryCount; ++block) builder.settings.chainOverrides[block] = 0;
  Salvaged s(builder);
  const SalvagedItem* two = s.item(u"\\two.bin");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->status, SalvageStatus::Partial);
  const std::uint64_t written = fs::file_size(s.out / "two.bin");
  EXPECT_LE(written, fs::file_size(s.archivePath));
  // The guess reads from two.bin's first block to the end of the archive file, so the bytes
  // written equal the file size less that block's offset.
  EXPECT_EQ(written, fs::file_size(s.archivePath) - layout.blockOffset(layout.find(u"two.bin")->blocks[0]));
  ASSERT_EQ(two->missing.size(), 1u);
  // The missing range runs from where writing stopped up to the recorded size of 2^40.
  EXPECT_EQ(two->missing[0], (ByteRange{written, std::uint64_t{1} << 40}));
}

// A chain no item names lands in lost+found as chain-<block>; an entry in a free block, outside
// every directory, only when deleted entries are asked for, marked deleted.
TEST(Salvage, UnnamedChainsAndDeletedEntries) {
  ArchiveBuilder builder = treeBuilder();
  builder.settings.password = {};  // stored plain, so that a deleted entry can be laid in
  builder.settings.dataCipher = 1;
  // The extra chain entries let a block past the last used one exist in the table as free.
  builder.settings.extraChainEntries = 3;
  const ArchiveLayout layout = *builder.layout();
  // The first block past every used one, free and named by no directory.
  const std::uint32_t freeBlock = layout.highestBlock + 1;
  testing::Item gone;
  gone.path = u"gone.txt";
  gone.content = bytesOf("deleted");
  // The archive is extended to the end of freeBlock + 1, so both the forged entry and its content
  // lie inside the file.
  builder.settings.fileSize = layout.blockOffset(freeBlock + 2);
  builder.settings.patches.push_back(
      {layout.blockOffset(freeBlock) + 48, testing::encodeGroup(gone, freeBlock + 1, 0)});
  builder.settings.patches.push_back({layout.blockOffset(freeBlock + 1), gone.content});
  const std::uint32_t two = layout.find(u"two.bin")->blocks[0];
  for (testing::Item& item : const_cast<std::deque<testing::Item>&>(builder.items())) {
    // Two.bin's entry is left naming no block and size 0, so its chain belongs to no item and must
    // surface as chain-<block>.
    if (item.path == u"two.bin") item.firstBlock = 0, item.storedSize = 0;
  }
  const std::u16string chain = u"\\lost+found\\chain-" + toUtf16(std::to_string(two));
  const std::u16string deleted = u"\\lost+found\\deleted\\" + toUtf16(std::to_string(freeBlock)) + u"\\gone.txt";
  // The same archive is salvaged twice, without and then with deleted entries.
  for (const bool withDeleted : {false, true}) {
    SCOPED_TRACE(withDeleted);
    SalvageOptions options;
    options.deleted = withDeleted;
    Salvaged s(builder, options);
    const SalvagedItem* unnamed = s.item(chain);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->status, SalvageStatus::Guessed);
    // Only the first 32763 bytes are compared, because the chain's last block is whole and what
    // follows two.bin's bytes in it is not checked.
    EXPECT_EQ(readFile(s.out / "lost+found" / ("chain-" + std::to_string(two))).substr(0, 2 * 16384 - 5),
              std::string(2 * 16384 - 5, '\x22'));
    const SalvagedItem* found = s.item(deleted);
    // The deleted folder exists only when deleted entries are asked for.
    EXPECT_EQ(fs::exists(s.out / "lost+found" / "deleted"), withDeleted);
    if (!withDeleted) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->status, SalvageStatus::Deleted);
    EXPECT_EQ(readFile(s.out / "lost+found" / "deleted" / std::to_string(freeBlock) / "gone.txt"), "deleted");
    // Only that entry: the directories read hold no entry told as deleted.
    EXPECT_EQ(s.result.count(SalvageStatus::Deleted), 1u);
  }
}

// The archive ends where two.bin's second block would begin. Its first 16384 bytes come back, and
// the range [16384, 32763) is reported missing.
TEST(Salvage, TruncatedArchiveTellsTheBytesMissing) {
  ArchiveBuilder builder = treeBuilder();
  const ArchiveLayout layout = *builder.layout();
  const std::uint32_t second = layout.find(u"two.bin")->blocks[1];
  builder.settings.fileSize = layout.blockOffset(second);
  Salvaged s(builder);
  const SalvagedItem* two = s.item(u"\\two.bin");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->status, SalvageStatus::Partial);
  ASSERT_EQ(two->missing.size(), 1u);
  EXPECT_EQ(two->missing[0], (ByteRange{16384, 2 * 16384 - 5}));
  EXPECT_FALSE(s.result.exact());
}

// A sound archive: salvage writes what extraction writes, the same names, bytes and times, and
// every item is intact.
TEST(Salvage, SoundArchiveEqualsItsExtraction) {
  ArchiveBuilder builder = treeBuilder();
  Salvaged s(builder);
  EXPECT_TRUE(s.result.exact());
  EXPECT_EQ(s.result.count(SalvageStatus::Intact), s.result.items.size());
  Archive archive;
  ASSERT_TRUE(archive.checkPassword(s.archivePath.string(), builder.settings.password));
  // Opened in the default mode, unlike the Survey mode salvage uses, so this is a plain extraction
  // to compare against.
  ASSERT_TRUE(archive.open());
  const fs::path extracted = s.dir.file("extracted");
  Extractor extractor(archive);
  // Folder times are given so that folder modification times can be compared too.
  extractor.giveFoldersTheirTimes(true);
  ASSERT_TRUE(extractor.extract(u"\\", extracted.string()));
  // one is what salvage wrote and other is what extraction wrote. Each path maps to its bytes,
  // with "/" for a folder, and its modification time.
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> one, other;
  for (const auto& [root, into] : {std::pair{s.out, &one}, std::pair{extracted, &other}}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      (*into)[fs::relative(entry.path(), root)] = {entry.is_regular_file() ? readFile(entry.path()) : "/",
                                                   entry.last_write_time()};
    }
  }
  // The recursive walk leaves out the root, so there is one entry per builder item.
  EXPECT_EQ(one.size(), builder.items().size());
  EXPECT_TRUE(one == other);
}

}  // namespace
}  // namespace sorvel
