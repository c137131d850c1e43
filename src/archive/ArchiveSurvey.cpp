/*
 * Builds an ArchiveSurvey in three steps. The chain survey comes first, then TableCut damage when
 * the archive states more chain entries than the table holds. The block scan then turns directory
 * fragments found in free blocks into damage, and UnreadableBlocks damage, if any, is appended
 * last. A scan stopped by a change or by progress still returns what was gathered.
 */
#include "archive/ArchiveSurvey.h"

namespace sorvel {

ArchiveSurvey surveyArchive(Archive& archive, const BlockScanner::FragmentSink& sink,
                            const BlockScanner::Progress& progress, BlockScanner::Options options) {
  ArchiveSurvey survey;
  ContainerFile& container = archive.container();
  ChainTable& table = container.chainTable();
  survey.chains = surveyChains(table, container.archiveFile(), archive.tree());
  std::vector<Damage>& damage = survey.chains.damage;
  if (archive.statedChainEntries() > table.chainTableSize()) {
    Damage cut;
    cut.kind = DamageKind::TableCut;
    // The count is the number of entries stated, not the number held.
    cut.count = archive.statedChainEntries();
    damage.push_back(cut);
  }

  const BlockScanner scanner(container, options);
  survey.scan = scanner.scan(
      [&](const DirectoryFragment& fragment) {
        ++survey.fragmentsFound;
        if (sink) sink(fragment);
        // Fragments in blocks whose entry is in use are only counted and passed to the sink.
        if (table.chainEntry(fragment.block) != kFreeBlock) return;
        // Fragments come in block order: those of one free block make one piece of damage.
        if (damage.empty() || damage.back().kind != DamageKind::EntriesInFreeBlock ||
            damage.back().blocks.front() != fragment.block) {
          Damage found;
          found.kind = DamageKind::EntriesInFreeBlock;
          found.blocks.push_back(fragment.block);
          damage.push_back(found);
          ++survey.freeBlocksWithEntries;
        }
        // Counts groups over every phase of the block: two phases with 3 and 2 groups give a count
        // of 5.
        damage.back().count += fragment.groups.groups.size();
      },
      progress);
  if (survey.scan.unreadableBlocks > 0) {
    Damage unreadable;
    unreadable.kind = DamageKind::UnreadableBlocks;
    unreadable.count = survey.scan.unreadableBlocks;
    damage.push_back(unreadable);
  }
  return survey;
}

}  // namespace sorvel
