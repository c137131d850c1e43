// The block scanner and the chain survey on archives made by the test archive builder: a sound
// archive's every directory found by the scan and no damage told; each kind of damage told as
// what it is, at the item and blocks it concerns.
#include "archive/ArchiveSurvey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "support/ArchiveBuilder.h"
#include "support/DirectoryGroup.h"
#include "support/TempDir.h"

namespace sorvel {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveLayout;
using testing::BlockList;
using testing::bytesOf;

// A tree whose folder "many" has a directory of several blocks (groups straddle its block
// boundaries), with files of chains laid out by hand for the damage cases.
void addTree(ArchiveBuilder& builder) {
  builder.addFile(u"readme.txt", "read me");
  for (int i = 0; i < 400; ++i) {
    const std::string name = "many\\file-" + std::to_string(i);
    builder.addFile(std::u16string(name.begin(), name.end()));
  }
  builder.addFile(u"many\\deep\\three.bin", Bytes(3 * 16384, 0x33));
  builder.addFile(u"two.bin", Bytes(2 * 16384 - 5, 0x22));
  builder.addFolder(u"empty");
  // A file whose content is directory groups, as an archive stored in an archive holds them.
  Bytes forged;
  for (int i = 0; i < 300; ++i) {
    testing::Item item;
    item.path = u"forged" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    const Bytes group = testing::encodeGroup(item, 2, 0);
    forged.insert(forged.end(), group.begin(), group.end());
  }
  builder.addFile(u"forged.bin", forged);
}

struct Surveyed {
  testing::TempDir dir;
  std::filesystem::path path = dir.file("a.sva");
  ArchiveLayout layout;
  Archive archive;
  bool opened = false;
  ArchiveSurvey survey;
  std::vector<DirectoryFragment> fragments;

  explicit Surveyed(ArchiveBuilder& builder) {
    layout = *builder.layout();
    EXPECT_TRUE(builder.writeTo(path));
    EXPECT_TRUE(archive.checkPassword(path.string(), builder.settings.password));
    opened = archive.open(Archive::OpenMode::Survey);
    if (!opened) return;
    survey = surveyArchive(archive, [&](const DirectoryFragment& f) { fragments.push_back(f); });
  }

  std::set<DamageKind> kinds() const {
    std::set<DamageKind> out;
    for (const Damage& d : survey.chains.damage) out.insert(d.kind);
    return out;
  }
  const Damage* find(DamageKind kind) const {
    for (const Damage& d : survey.chains.damage) {
      if (d.kind == kind) return &d;
    }
    return nullptr;
  }
  std::u16string pathOf(const Damage& d) const { return d.node == kNoNode ? u"" : archive.tree().pathOf(d.node); }
};

ArchiveBuilder soundBuilder(std::string password = "pw", std::uint8_t dataCipher = 3) {
  ArchiveBuilder builder;
  builder.settings.password = bytesOf(password);
  builder.settings.dataCipher = dataCipher;
  addTree(builder);
  return builder;
}

TEST(ArchiveSurvey, SoundArchiveHasNoDamageAndEveryBlockCounted) {
  for (const auto& [password, cipher] :
       std::vector<std::pair<std::string, std::uint8_t>>{{"pw", 1}, {"pw", 2}, {"pw", 3}, {"", 1}}) {
    SCOPED_TRACE(std::to_string(cipher) + " '" + password + "'");
    ArchiveBuilder builder = soundBuilder(password, cipher);
    Surveyed s(builder);
    ASSERT_TRUE(s.opened);
    EXPECT_TRUE(s.survey.chains.damage.empty()) << static_cast<int>(s.survey.chains.damage.front().kind);
    // The groups in forged.bin's blocks are found, and are no damage: the blocks are in use.
    const BlockList forged = s.layout.find(u"forged.bin")->blocks;
    const bool foundInForged = std::any_of(s.fragments.begin(), s.fragments.end(), [&](const DirectoryFragment& f) {
      return std::find(forged.begin(), forged.end(), f.block) != forged.end();
    });
    EXPECT_TRUE(foundInForged);
    const BlockUse& use = s.survey.chains.use;
    EXPECT_EQ(use.tableEntries, s.layout.chainEntryCount);
    EXPECT_EQ(use.used + use.free, s.layout.chainEntryCount - 2u);
    EXPECT_EQ(use.highestUsed, s.layout.highestBlock);
    EXPECT_EQ(use.pastEnd, 0u);
    EXPECT_EQ(s.survey.scan.blocksScanned, s.layout.highestBlock - 1u);
    EXPECT_TRUE(s.survey.complete());
    // Every chain the tree names was walked whole: its runs are the blocks the builder laid.
    for (const SurveyedChain& chain : s.survey.chains.chains) {
      EXPECT_EQ(chain.fault, ChainFault::None);
      ASSERT_NE(chain.owner, SurveyedChain::Owner::Unnamed);
      BlockList walked;
      for (const Extent& e : s.survey.chains.extentsOf(chain)) {
        for (std::uint32_t b = e.first; b <= e.last; ++b) walked.push_back(b);
      }
      const testing::ItemLayout* item = s.layout.find(s.archive.tree().pathOf(chain.node));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(walked, item->blocks);
      EXPECT_EQ(chain.bytes, walked.size() * 16384u);
    }
  }
}

// The scan finds every directory of a sound archive: the groups found in a folder's directory
// blocks are its items, groups that straddle two blocks included.
TEST(BlockScanner, FindsEveryDirectoryOfASoundArchive) {
  ArchiveBuilder builder = soundBuilder();
  Surveyed s(builder);
  ASSERT_TRUE(s.opened);
  std::map<std::uint32_t, std::set<std::u16string>> foundInBlock;
  std::map<std::uint32_t, std::uint32_t> phaseOf;
  bool straddled = false;
  for (const DirectoryFragment& f : s.fragments) {
    for (const FoundGroup& g : f.groups.groups) foundInBlock[f.block].insert(std::u16string(f.groups.name(g)));
    phaseOf[f.block] = f.phase;
    straddled |= f.straddles;
  }
  EXPECT_TRUE(straddled);

  std::vector<const testing::ItemLayout*> folders{&s.layout.root};
  for (const testing::ItemLayout& item : s.layout.items) {
    if (!item.blocks.empty() && builder.items()[&item - s.layout.items.data()].isFolder) folders.push_back(&item);
  }
  ASSERT_EQ(folders.size(), 4u);  // the root, many, many\deep, empty
  for (const testing::ItemLayout* folder : folders) {
    SCOPED_TRACE(std::string(folder->path.begin(), folder->path.end()));
    std::set<std::u16string> expected;
    const std::size_t folderIndex = folder == &s.layout.root ? SIZE_MAX : folder - s.layout.items.data();
    for (const testing::ItemLayout& item : s.layout.items) {
      const bool child = folderIndex == SIZE_MAX ? !item.parent.has_value() : item.parent == folderIndex;
      if (child) expected.insert(item.path.substr(item.path.rfind(u'\\') + 1));
    }
    std::set<std::u16string> found;
    for (std::size_t i = 0; i < folder->blocks.size(); ++i) {
      const std::uint32_t block = folder->blocks[i];
      if (!foundInBlock.contains(block)) continue;
      // The entry phase follows the block's place in its chain.
      EXPECT_EQ(phaseOf[block], (48 - (i * 16384) % 48) % 48) << "block " << block;
      found.insert(foundInBlock[block].begin(), foundInBlock[block].end());
    }
    EXPECT_EQ(found, expected);
  }
}

// One kind of damage per case, made by the builder; what the survey must tell.
struct DamageCase {
  const char* name;
  std::function<void(ArchiveBuilder&, const ArchiveLayout&)> damage;
  DamageKind expected;
  std::u16string item;  // the item the damage concerns, if any
  bool opensWhole = true;
};

const ArchiveLayout& layoutOf(const ArchiveBuilder& builder) {
  static std::optional<ArchiveLayout> kept;
  kept = builder.layout();
  return *kept;
}

BlockList blocksOf(const ArchiveLayout& layout, std::u16string_view path) { return layout.find(path)->blocks; }

TEST(ArchiveSurvey, TellsEachKindOfDamage) {
  const DamageCase cases[] = {
      {"chain table zeroed",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         for (std::uint32_t block = 2; block < l.chainEntryCount; ++block) b.settings.chainOverrides[block] = 0;
       },
       DamageKind::DirectoryUnreadable, u"\\", false},
      {"a chain cut",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.chainOverrides[blocksOf(l, u"many\\deep\\three.bin")[1]] = 0;
       },
       DamageKind::ChainCut, u"\\many\\deep\\three.bin"},
      {"chains that cross",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.chainOverrides[blocksOf(l, u"two.bin")[0]] = blocksOf(l, u"many\\deep\\three.bin")[1];
       },
       DamageKind::ChainsCross, u"\\many\\deep\\three.bin"},
      {"a chain that loops",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         const BlockList three = blocksOf(l, u"many\\deep\\three.bin");
         b.settings.chainOverrides[three[2]] = three[0];
       },
       DamageKind::ChainLoops, u"\\many\\deep\\three.bin"},
      {"a chain that leaves the table",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.chainOverrides[blocksOf(l, u"two.bin")[0]] = 0x7FFFFFF0;
       },
       DamageKind::ChainLeavesTable, u"\\two.bin"},
      {"the root directory overwritten",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.patches.push_back({l.blockOffset(2), Bytes(16384, 0x41)});
       },
       DamageKind::DirectoryUnreadable, u"\\"},
      // A directory that ends at once reads as empty: what it held shows as chains no item names.
      {"the root directory zeroed",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.patches.push_back({l.blockOffset(2), Bytes(16384, 0)});
       },
       DamageKind::UnnamedChain, u""},
      {"a folder's directory chain cut",
       [](ArchiveBuilder& b, const ArchiveLayout& l) { b.settings.chainOverrides[blocksOf(l, u"many")[1]] = 0; },
       DamageKind::DirectoryUnreadable, u"\\many"},
      {"a truncated archive",
       [](ArchiveBuilder& b, const ArchiveLayout& l) {
         b.settings.fileSize = l.blockOffset(blocksOf(l, u"two.bin")[1]);
       },
       DamageKind::BlocksMissing, u"\\two.bin"},
      {"a file cut within its chain table",
       [](ArchiveBuilder& b, const ArchiveLayout& l) { b.settings.fileSize = l.dataStart - 8; }, DamageKind::TableCut,
       u"", false},
      {"a size beyond the chain",
       [](ArchiveBuilder& b, const ArchiveLayout&) {
         for (const testing::Item& item : b.items()) {
           if (item.path == u"two.bin") const_cast<testing::Item&>(item).storedSize = 5 * 16384;
         }
       },
       DamageKind::SizeExceedsChain, u"\\two.bin"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder builder = soundBuilder();
    c.damage(builder, layoutOf(builder));
    Surveyed s(builder);
    ASSERT_TRUE(s.opened);
    const Damage* found = nullptr;
    for (const Damage& d : s.survey.chains.damage) {
      if (d.kind == c.expected && s.pathOf(d) == c.item) found = found ? found : &d;
    }
    ASSERT_NE(found, nullptr);
    if (c.expected == DamageKind::ChainsCross) {
      // Both chains are named: the one walked first (two.bin, nearer the root) holds the block.
      ASSERT_NE(found->other, kNoNode);
      EXPECT_EQ(s.archive.tree().pathOf(found->other), u"\\two.bin");
    }
    // Whether the archive opens for every other command as it is.
    Archive whole;
    ASSERT_TRUE(whole.checkPassword(s.path.string(), builder.settings.password));
    EXPECT_EQ(whole.open(), c.opensWhole);
  }
}

TEST(ArchiveSurvey, ZeroedTableStillFindsEveryDirectoryInFreeBlocks) {
  ArchiveBuilder builder = soundBuilder();
  const ArchiveLayout layout = *builder.layout();
  for (std::uint32_t block = 2; block < layout.chainEntryCount; ++block) builder.settings.chainOverrides[block] = 0;
  Surveyed s(builder);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.survey.chains.use.used, 0u);
  std::set<std::uint32_t> freeWithEntries;
  for (const Damage& d : s.survey.chains.damage) {
    if (d.kind == DamageKind::EntriesInFreeBlock) freeWithEntries.insert(d.blocks.front());
  }
  std::set<std::uint32_t> directoryBlocks(layout.root.blocks.begin(), layout.root.blocks.end());
  for (const char16_t* folder : {u"many", u"many\\deep", u"empty"}) {
    for (std::uint32_t b : blocksOf(layout, folder)) directoryBlocks.insert(b);
  }
  directoryBlocks.erase(blocksOf(layout, u"empty").front());  // an empty directory holds no entries
  // forged.bin's content looks like directory entries, and with no table nothing tells it apart.
  for (std::uint32_t b : blocksOf(layout, u"forged.bin")) directoryBlocks.insert(b);
  EXPECT_EQ(freeWithEntries, directoryBlocks);
}

TEST(ArchiveSurvey, UnnamedChainsAndDeletedEntriesInFreeBlocks) {
  // Stored plain (no password), so that a deleted item's group can be laid into a free block.
  ArchiveBuilder builder = soundBuilder("", 1);
  builder.settings.extraChainEntries = 2;
  const ArchiveLayout layout = *builder.layout();
  const std::uint32_t freeBlock = layout.highestBlock + 1;
  testing::Item gone;
  gone.path = u"gone.txt";
  gone.content = bytesOf("deleted");
  builder.settings.fileSize = layout.blockOffset(freeBlock + 1);
  builder.settings.patches.push_back({layout.blockOffset(freeBlock) + 48, testing::encodeGroup(gone, 9, 0)});
  // A chain of its own that no item names: block two.bin's first leads nowhere now.
  const std::uint32_t two = blocksOf(layout, u"two.bin")[0];
  for (testing::Item& item : const_cast<std::deque<testing::Item>&>(builder.items())) {
    if (item.path == u"two.bin") item.firstBlock = 0, item.storedSize = 0;
  }
  Surveyed s(builder);
  ASSERT_TRUE(s.opened);
  const Damage* deleted = s.find(DamageKind::EntriesInFreeBlock);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->blocks, std::vector<std::uint32_t>{freeBlock});
  EXPECT_EQ(deleted->count, 1u);
  bool sawGone = false;
  for (const DirectoryFragment& f : s.fragments) {
    if (f.block != freeBlock) continue;
    ASSERT_EQ(f.groups.groups.size(), 1u);
    EXPECT_EQ(f.groups.name(f.groups.groups[0]), u"gone.txt");
    EXPECT_EQ(f.groups.groups[0].offset, 48u);
    EXPECT_EQ(f.groups.groups[0].record.firstBlock(), 9u);
    EXPECT_EQ(f.phase, 0u);
    sawGone = true;
  }
  EXPECT_TRUE(sawGone);
  const Damage* unnamed = s.find(DamageKind::UnnamedChain);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->blocks.front(), two);
  EXPECT_EQ(unnamed->chainBytes, 2u * 16384);
}

// However the blocks are cut into runs and threads, the same fragments come, in block order: a
// group that runs on into the first block of the next run is found whole.
TEST(BlockScanner, RunsAndThreadsDoNotChangeWhatIsFound) {
  ArchiveBuilder builder = soundBuilder();
  Surveyed s(builder);
  ASSERT_TRUE(s.opened);
  auto describe = [](const DirectoryFragment& f) {
    std::string out = std::to_string(f.block) + "/" + std::to_string(f.phase) + (f.straddles ? "+" : "") + ":";
    for (const FoundGroup& g : f.groups.groups) out += std::to_string(g.offset) + ",";
    return out;
  };
  std::vector<std::string> expected;
  for (const DirectoryFragment& f : s.fragments) expected.push_back(describe(f));
  for (const BlockScanner::Options options :
       {BlockScanner::Options{1, 1}, BlockScanner::Options{3, 2}, BlockScanner::Options{2, 7}}) {
    std::vector<std::string> found;
    const BlockScanner::Outcome outcome =
        BlockScanner(s.archive.container(), options).scan([&](const DirectoryFragment& f) {
          found.push_back(describe(f));
        });
    EXPECT_EQ(found, expected) << options.threads << " threads, runs of " << options.blocksPerRun;
    EXPECT_EQ(outcome.blocksScanned, s.survey.scan.blocksScanned);
  }
}

}  // namespace
}  // namespace sorvel
