/*
 * Builds the library's flat list of an archive's items from one OutputPlan of the whole tree, with
 * the plan's absent entries interleaved in plan order. Each entry has its facts, its stored
 * backslash path and, for a file with content, the runs of blocks copied from its content chain.
 * items_, archivePaths_ and firstRun_ share one index. extents_ and starts_ are sliced by
 * firstRun_, which ends with an extra entry so that contentOf(i) can read firstRun_[i + 1]. build
 * must run before any query: find binary-searches byPath_, and leftOutReason binary-searches
 * namesakes_, which stays sorted because it is appended in rising item order.
 */
#include "lib/ItemTable.h"

#include <algorithm>
#include <utility>

#include "app/Messages.h"
#include "app/OutputPlan.h"
#include "app/ShownPath.h"
#include "platform/Utf16.h"

namespace sorvel::lib {

// Leading separators are dropped, one backslash is put in front, slashes become backslashes, and
// trailing separators are stripped. For example, "/docs/a.txt" becomes u"\docs\a.txt".
std::u16string archivePathOf(std::string_view shown) {
  while (!shown.empty() && (shown.front() == '/' || shown.front() == '\\')) shown.remove_prefix(1);
  std::u16string path = u"\\" + toUtf16(shown);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return stripTrailingSeparators(path);
}

void ItemTable::build(Archive& archive) {
  const OutputPlan plan(archive, kRootPath);
  std::vector<ChainTable::ContentChain> chains(plan.jobs().size());
  const std::vector<ContentOutcome> outcomes =
      plan.plannedOutcomes(archive.container(), [&](JobIndex job, const ChainTable::ContentChain& chain) {
        if (!plan.jobs()[job].claimOnly) chains[job] = chain;
      });

  // Keeps the three per-item vectors in step. firstRun_ records the current extents_ size, so an
  // item without content gets an empty slice of runs.
  auto add = [&](std::u16string path, api::ItemInfo info) {
    info.path = shownPath(path, PathStyle::Slash);
    items_.push_back(std::move(info));
    firstRun_.push_back(extents_.size());
    archivePaths_.push_back(std::move(path));
  };
  items_.reserve(plan.items().size());
  firstRun_.reserve(plan.items().size() + 1);
  archivePaths_.reserve(plan.items().size());
  rootDamaged_ = plan.isDamagedFolder(plan.start());
  // Adds the plan's absent entries that follow position `after`. A namesake is stored under
  // items_.size(), which is the index that add is about to give the entry.
  auto addAbsent = [&](std::size_t after) {
    for (OutputPlan::Absent& absent : plan.absentAfter(after, PathStyle::Archive)) {
      if (!absent.namesake.empty()) namesakes_.emplace_back(items_.size(), std::move(absent.namesake));
      api::ItemInfo info;
      info.kind = api::ItemKind::Unknown;
      info.leftOut = true;
      info.leftOutReason = std::move(absent.reason);
      add(std::move(absent.path), std::move(info));
    }
  };
  addAbsent(OutputPlan::kAfterStart);
  for (std::size_t i = 0; i < plan.items().size(); ++i) {
    const PlannedItem& item = plan.items()[i];
    // Detail files get no entry of their own, but the absent entries after them are still added by
    // addAbsent(i).
    if (!item.detailFile) {
      const ItemRecord& record = plan.recordOf(item);
      api::ItemInfo info;
      info.kind = record.isFolder() ? api::ItemKind::Folder : api::ItemKind::File;
      info.size = record.isFolder() ? 0 : record.size();
      info.created = record.created;
      info.modified = record.modified;
      info.accessed = record.accessed;
      info.attributes = record.attributes();
      const OutputPlan::ItemOutcome outcome = plan.outcomeOf(item, outcomes);
      info.leftOutReason = outcome.leftOut;
      info.leftOut = !outcome.leftOut.empty();
      info.damaged = outcome.damaged;
      if (outcome.content != nullptr) {
        const ChainTable::ContentChain& chain = chains[item.job];
        info.damage = outcome.content->why;
        info.outputSize = outcome.content->length;
        // Capped by what the chain holds. With 8192 chain bytes and a length of 10000,
        // readableSize is 8192.
        info.readableSize = std::min(chain.bytes, outcome.content->length);
      }
      add(plan.pathOf(item), std::move(info));
      // The runs are pushed after add, so the firstRun_ value add stored points at the first of
      // them. starts_ holds each run's first block within the file: runs of 3 and 5 blocks get
      // starts 0 and 3.
      if (outcome.content != nullptr) {
        std::uint64_t start = 0;
        for (const Extent& extent : chains[item.job].extents) {
          extents_.push_back(extent);
          starts_.push_back(start);
          start += extent.blockCount();
        }
      }
    }
    addAbsent(i);
  }
  // The final entry closes the last item's slice of runs.
  firstRun_.push_back(extents_.size());
  // Of two paths alike, the first: the one extraction writes.
  byPath_.resize(items_.size());
  // Identity order before the stable sort, so equal names keep their listing order.
  for (std::size_t i = 0; i < byPath_.size(); ++i) byPath_[i] = i;
  std::stable_sort(byPath_.begin(), byPath_.end(),
                   [&](std::size_t a, std::size_t b) { return compareNames(archivePaths_[a], archivePaths_[b]) < 0; });
}

std::string ItemTable::leftOutReason(std::size_t index, PathStyle style) const {
  // namesakes_ is sorted by index, because build appends it in rising item order.
  const auto it = std::lower_bound(namesakes_.begin(), namesakes_.end(), index,
                                   [](const auto& entry, std::size_t wanted) { return entry.first < wanted; });
  if (it != namesakes_.end() && it->first == index) return OutputPlan::sameNameReason(it->second, style);
  return items_[index].leftOutReason;
}

std::optional<std::size_t> ItemTable::find(std::string_view path) const {
  const std::u16string wanted = archivePathOf(path);
  // Compares stored paths by index against the key under compareNames. The equality test that
  // follows rejects a nearest-but-different path.
  const auto found = std::lower_bound(byPath_.begin(), byPath_.end(), wanted, [&](std::size_t index, const auto& key) {
    return compareNames(archivePaths_[index], key) < 0;
  });
  if (found == byPath_.end() || compareNames(archivePaths_[*found], wanted) != 0) return std::nullopt;
  return *found;
}

ItemTable::BlockRun ItemTable::runAt(const Content& content, std::uint64_t offset) {
  // This is the block number within the file. upper_bound finds the first run starting after it,
  // and the run before that one holds it. With starts {0,3}, run lengths 3 and 5, and block 4: run
  // 1, within 1, giving block extent.first+1 and count 4.
  const std::uint64_t index = offset / kBlockSize;
  const std::uint64_t* it = std::upper_bound(content.starts, content.starts + content.runs, index);
  // No run starts at or before the block, which includes a file with no runs.
  if (it == content.starts) return {};
  const std::size_t run = static_cast<std::size_t>(it - content.starts) - 1;
  const Extent& extent = content.extents[run];
  const std::uint64_t within = index - content.starts[run];
  // The block lies past the end of the last run.
  if (within >= extent.blockCount()) return {};
  return {static_cast<std::uint32_t>(extent.first + within), extent.blockCount() - within};
}

}  // namespace sorvel::lib
