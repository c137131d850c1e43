/*
 * Walks the chains of the chain table and reports block use, each chain and the damage found. The
 * root directory chain is walked first, then each folder's chain, then each file's chain, then any
 * chains in use that no item names. Every walk plans its chain through ChainTable::planContent
 * with the shared claimed_ vector, and a plan that ends as Claimed becomes a crossing, so the
 * order of the walks decides which chain is reported as crossing. Crossings are matched to the
 * chain they ran into only after all walks, in findCrossed.
 */
#include "archive/ChainSurvey.h"

#include <algorithm>
#include <utility>

namespace sorvel {
namespace {

// What a walk that planned the whole chain found at its end.
ChainFault faultOf(const ChainTable& table, std::uint32_t first, const ChainTable::ContentChain& plan) {
  const std::size_t size = table.chainTableSize();
  switch (plan.end) {
    case ChainTable::ContentEnd::Whole:
      return ChainFault::None;
    case ChainTable::ContentEnd::Short:
      // A chain that starts outside the table leaves it at once.
      if (first >= size) return ChainFault::LeavesTable;
      // A chain with extents whose stop holds kEndOfChain ended properly: with no byte limit,
      // Short is its normal end.
      if (!plan.extents.empty() && table.chainEntry(plan.stop) == kEndOfChain) return ChainFault::None;
      return ChainFault::Cut;
    case ChainTable::ContentEnd::Missing:
      return ChainFault::PastEnd;
    case ChainTable::ContentEnd::Claimed:
      return ChainFault::Crosses;
    case ChainTable::ContentEnd::Broken:
      // A broken link that points beyond the table leaves it; otherwise the chain runs back into
      // itself.
      return table.chainEntry(plan.stop) >= size ? ChainFault::LeavesTable : ChainFault::Loops;
  }
  // Reached only for a value outside the enumeration.
  return ChainFault::None;
}

DamageKind kindOf(ChainFault fault) {
  switch (fault) {
    case ChainFault::Loops:
      return DamageKind::ChainLoops;
    case ChainFault::Crosses:
      return DamageKind::ChainsCross;
    case ChainFault::LeavesTable:
      return DamageKind::ChainLeavesTable;
    case ChainFault::PastEnd:
      return DamageKind::BlocksMissing;
    case ChainFault::Cut:
    case ChainFault::None:
      break;
  }
  // Cut, and None, which walk never passes here, both map to ChainCut.
  return DamageKind::ChainCut;
}

Damage damageOf(DamageKind kind, std::vector<std::uint32_t> blocks, NodeIndex node, std::uint64_t size,
                std::uint64_t chainBytes) {
  Damage d;
  d.kind = kind;
  d.blocks = std::move(blocks);
  d.node = node;
  d.size = size;
  d.chainBytes = chainBytes;
  return d;
}

class Survey {
 public:
  Survey(ChainTable& table, const ArchiveFile& file, const FolderTree& tree)
      : table_(table), file_(file), tree_(tree), claimed_(table.chainTableSize(), false) {}

  ChainSurveyReport run() {
    countBlocks();
    walk(kRootDirectoryBlock, SurveyedChain::Owner::Directory, kTreeRoot);
    for (NodeIndex n = 1; n < tree_.nodeCount(); ++n) {
      // A folder without a directory chain is empty.
      if (tree_.node(n).isFolder() && tree_.node(n).record.firstBlock() >= kFirstDataBlock)
        walk(tree_.node(n).record.firstBlock(), SurveyedChain::Owner::Directory, n);
    }
    for (NodeIndex n = 1; n < tree_.nodeCount(); ++n) {
      const TreeNode& node = tree_.node(n);
      if (node.isFolder()) continue;
      if (node.record.firstBlock() >= kFirstDataBlock) {
        walk(node.record.firstBlock(), SurveyedChain::Owner::File, n);
      } else if (node.record.size() > 0) {
        report_.damage.push_back(damageOf(DamageKind::SizeExceedsChain, {}, n, node.record.size(), 0));
      }
    }
    // Chains no item names: first the chain starts (blocks in use no entry leads to), then what
    // is left (loops closed on themselves, tails only a block past the end led to).
    const std::size_t size = table_.chainTableSize();
    const std::uint64_t stored = file_.firstBlockPastEnd();
    // Pass 0 starts walks only at blocks no entry leads to, so each one is walked from its head.
    // Pass 1 takes what is still unclaimed: loops with no head, and tails whose only predecessor
    // lay past the end.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint32_t b = kFirstDataBlock; b < size && b < stored; ++b) {
        if (table_.chainEntry(b) == kFreeBlock || claimed_[b] || (pass == 0 && pointedTo_[b] != 0)) continue;
        walk(b, SurveyedChain::Owner::Unnamed, kNoNode);
      }
    }
    findCrossed();
    return std::move(report_);
  }

 private:
  // For each chain that crosses another, the chain holding the block it ran into: the extents of
  // every chain, sorted, searched once per crossing.
  void findCrossed() {
    struct Held {
      std::uint32_t first, last;
      std::size_t chain;
    };
    if (crossings_.empty()) return;
    std::vector<Held> held;
    for (std::size_t c = 0; c < report_.chains.size(); ++c) {
      for (const Extent& e : report_.extentsOf(report_.chains[c])) held.push_back({e.first, e.last, c});
    }
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.first < b.first; });
    for (const auto& [c, d] : crossings_) {
      SurveyedChain& chain = report_.chains[c];
      // Finds the last extent starting at or before faultBlock. With extents 10–19 and 30–39,
      // block 35 lands in 30–39, while block 25 falls after 10–19 and is skipped at the next line.
      auto it = std::upper_bound(held.begin(), held.end(), chain.faultBlock,
                                 [](std::uint32_t block, const Held& h) { return block < h.first; });
      if (it == held.begin() || (--it)->last < chain.faultBlock) continue;
      chain.crossed = it->chain;
      report_.damage[d].other = report_.chains[it->chain].node;
    }
  }

  void countBlocks() {
    BlockUse& use = report_.use;
    const std::size_t size = table_.chainTableSize();
    const std::uint64_t stored = file_.firstBlockPastEnd();
    use.tableEntries = size;
    pointedTo_.assign(size, 0);
    for (std::uint32_t b = kFirstDataBlock; b < size; ++b) {
      const std::uint32_t entry = table_.chainEntry(b);
      // Blocks past the end are counted whether free or not, so pastEnd includes free ones.
      if (b >= stored) ++use.pastEnd;
      if (entry == kFreeBlock) {
        ++use.free;
        continue;
      }
      ++use.used;
      use.highestUsed = b;
      if (b >= stored) ++use.usedPastEnd;
      // Only links to blocks inside the table are counted, and the count stops at 2, which is
      // enough to tell none, one or several.
      if (entry >= kFirstDataBlock && entry < size && pointedTo_[entry] < 2) ++pointedTo_[entry];
    }
  }

  void walk(std::uint32_t first, SurveyedChain::Owner owner, NodeIndex node) {
    ChainTable::ContentChain plan = table_.planContent(first, UINT64_MAX, claimed_);
    SurveyedChain& chain = report_.chains.emplace_back();
    chain.firstBlock = first;
    chain.owner = owner;
    chain.node = node;
    chain.fault = faultOf(table_, first, plan);
    // Kept even when there is no fault; only Crosses uses it later, in findCrossed.
    chain.faultBlock = plan.stop;
    chain.firstExtent = report_.extents.size();
    chain.extentCount = static_cast<std::uint32_t>(plan.extents.size());
    report_.extents.insert(report_.extents.end(), plan.extents.begin(), plan.extents.end());
    chain.bytes = capacityOf(plan.extents);

    // The damage index taken here is the slot filled by the push just below, so findCrossed can
    // set that damage's other node.
    if (chain.fault == ChainFault::Crosses) crossings_.push_back({report_.chains.size() - 1, report_.damage.size()});
    if (chain.fault != ChainFault::None) {
      report_.damage.push_back(damageOf(kindOf(chain.fault), {first, chain.faultBlock}, node, 0, chain.bytes));
    } else if (owner == SurveyedChain::Owner::Unnamed) {
      report_.damage.push_back(damageOf(DamageKind::UnnamedChain, {first}, node, 0, chain.bytes));
    }
    // Checked only for a sound chain, since a faulty one is already reported with its bytes.
    if (owner == SurveyedChain::Owner::File && tree_.node(node).record.size() > chain.bytes &&
        chain.fault == ChainFault::None) {
      report_.damage.push_back(
          damageOf(DamageKind::SizeExceedsChain, {first}, node, tree_.node(node).record.size(), chain.bytes));
    }
    // A directory counts as unreadable when the tree marks it damaged or its chain yielded no
    // extent at all.
    if (owner == SurveyedChain::Owner::Directory && (tree_.node(node).damaged || chain.extentCount == 0)) {
      report_.damage.push_back(damageOf(DamageKind::DirectoryUnreadable, {first}, node, 0, chain.bytes));
    }
  }

  ChainTable& table_;
  const ArchiveFile& file_;
  const FolderTree& tree_;
  std::vector<bool> claimed_;
  std::vector<std::uint8_t> pointedTo_;                         // per block: how many entries lead to it, up to 2
  std::vector<std::pair<std::size_t, std::size_t>> crossings_;  // a crossing chain, its damage
  ChainSurveyReport report_;
};

}  // namespace

ChainSurveyReport surveyChains(ChainTable& table, const ArchiveFile& file, const FolderTree& tree) {
  // Each Survey runs once: run moves its report out.
  return Survey(table, file, tree).run();
}

}  // namespace sorvel
