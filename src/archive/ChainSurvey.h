#pragma once
// A survey of an archive's chain table against its tree: what each block is used for, every
// chain (those the tree's items name, and those no item names) with the blocks it holds and
// what is wrong with it, and the damage that follows: chains that loop, cross one another,
// leave the table, are cut by a free block or run past the end of the file; folders whose
// directory could not be read; files whose recorded size exceeds their chain. Chains are walked
// as content is planned (ChainTable::planContent), each block at most once over the whole
// survey, so its work is linear in the table's size whatever the table holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/ChainTable.h"
#include "archive/Extent.h"
#include "tree/FolderTree.h"

namespace sorvel {

// What is wrong with a chain, where the walk of it stopped.
enum class ChainFault : std::uint8_t {
  None,         // ends with an end-of-chain entry
  Loops,        // comes back to a block it passed (faultBlock)
  Crosses,      // reaches a block an earlier chain holds (faultBlock)
  LeavesTable,  // an entry (of faultBlock) names a block beyond the table
  Cut,          // reaches a free block (faultBlock), or starts on one
  PastEnd,      // reaches a block the file does not store (faultBlock): the file was cut off
};

// One chain of the table.
struct SurveyedChain {
  enum class Owner : std::uint8_t { Directory, File, Unnamed };
  std::uint32_t firstBlock = 0;
  Owner owner = Owner::Unnamed;
  NodeIndex node = kNoNode;  // the item naming it (the root for its directory); none when Unnamed
  // The blocks it holds before its fault, not held by an earlier chain: extentCount runs from
  // firstExtent on in ChainSurveyReport::extents (one list for every chain, so that an archive
  // of a million chains takes no allocation per chain).
  std::size_t firstExtent = 0;
  std::uint32_t extentCount = 0;
  std::uint64_t bytes = 0;  // their capacity
  ChainFault fault = ChainFault::None;
  std::uint32_t faultBlock = 0;
  // Crosses: the chain (index in ChainSurveyReport::chains) that holds faultBlock; none when no
  // chain holds it (a block past the end, say).
  std::size_t crossed = SIZE_MAX;
};

struct BlockUse {
  std::uint64_t tableEntries = 0;  // entries of the chain table, blocks 0 and 1 included
  std::uint64_t used = 0;          // data blocks whose entry is not 0
  std::uint64_t free = 0;          // data blocks whose entry is 0
  std::uint64_t pastEnd = 0;       // data blocks of the table the file stores no byte of
  std::uint64_t usedPastEnd = 0;   // of them, those in use
  std::uint32_t highestUsed = 0;   // the highest data block in use; 0 when none is
};

enum class DamageKind : std::uint8_t {
  ChainLoops,
  ChainsCross,
  ChainLeavesTable,
  ChainCut,
  BlocksMissing,        // a chain reaches blocks the file does not store
  DirectoryUnreadable,  // a folder whose directory could not be read, or only in part
  SizeExceedsChain,     // a file whose recorded size is more than its chain holds
  UnnamedChain,         // a chain of blocks in use that no item names
  EntriesInFreeBlock,   // a free block that holds directory entries (BlockScanner)
  TableCut,             // the chain table runs past the end of the file
  UnreadableBlocks,     // blocks that could not be read or decrypted (BlockScanner)
};

struct Damage {
  DamageKind kind = DamageKind::ChainCut;
  std::vector<std::uint32_t> blocks;  // the chain's first block, then the block the fault shows at
  NodeIndex node = kNoNode;           // the item concerned, if any
  NodeIndex other = kNoNode;          // ChainsCross: the item of the chain crossed, if any
  std::uint64_t size = 0;             // SizeExceedsChain: the recorded size
  std::uint64_t chainBytes = 0;       // the chain's capacity
  std::uint64_t count = 0;            // EntriesInFreeBlock: groups found; UnreadableBlocks: blocks
};

struct ChainSurveyReport {
  BlockUse use;
  std::vector<SurveyedChain> chains;  // the root's directory, folders', files', then unnamed ones
  std::vector<Extent> extents;        // the runs of every chain, chain after chain
  std::vector<Damage> damage;

  std::span<const Extent> extentsOf(const SurveyedChain& chain) const {
    return {extents.data() + chain.firstExtent, chain.extentCount};
  }
};

// Surveys `table` (of `file`) against `tree`: the directories first (root, then every folder in
// node order), then the files' content, then the chains no item names, then blocks in use that
// no chain start reaches (loops closed on themselves).
ChainSurveyReport surveyChains(ChainTable& table, const ArchiveFile& file, const FolderTree& tree);

}  // namespace sorvel
