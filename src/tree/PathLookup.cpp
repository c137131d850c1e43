/*
 * Answers path queries on a FolderTree by resolving the path with findNode and reading that node's
 * record. The listings walk depth first from the folder's node with walkBelow, joining each path
 * onto folderPath. listItems pairs each item with a detail record fetched through DetailLookup.
 * listForExtraction keeps only node indexes, from which listedPath and listedRecord rebuild the
 * path and record on demand, so listedPath must be given the same folderPath the listing used.
 */
#include "tree/PathLookup.h"

#include <utility>

#include "tree/DetailLookup.h"

namespace sorvel {
namespace {

// A path that names nothing is passed on as kNoNode rather than dereferenced.
NodeIndex indexOrNone(const FolderTree& tree, const TreeNode* node) {
  return node == nullptr ? kNoNode : tree.indexOf(*node);
}

}  // namespace

bool PathLookup::findItem(std::u16string_view path, ItemRecord& out) const {
  const TreeNode* node = tree_.findNode(path);
  if (node == nullptr) return false;
  out = node->record;
  return true;
}

bool PathLookup::listChildren(std::u16string_view folderPath, NameMap<ItemRecord>& out) const {
  const TreeNode* node = tree_.findNode(folderPath);
  if (node == nullptr || !node->isFolder()) return false;
  // out is cleared only after the folder is found, so a failed call leaves it as it was.
  out.clear();
  for (const TreeNode& child : tree_.children(*node)) out.emplace_hint(out.end(), tree_.nameOf(child), child.record);
  return true;
}

bool PathLookup::findFile(std::u16string_view path, ItemRecord& out) const {
  // A path with no components names the root, which is refused here even though findNode would
  // find it.
  if (splitPath(path).empty()) return false;
  const TreeNode* node = tree_.findNode(path);
  if (node == nullptr || node->isFolder()) return false;
  out = node->record;
  return true;
}

std::uint32_t PathLookup::detailFileBlock(std::u16string_view folderPath) const {
  ItemRecord record;
  // A missing detail file, or a folder of that name, makes findFile fail and gives 0.
  if (!findFile(folderPrefix(folderPath) + kDetailFileName, record)) return 0;
  return record.firstBlock();
}

void PathLookup::listItems(std::u16string_view folderPath, DetailLookup& details, std::vector<std::u16string>& paths,
                           std::vector<DetailRecordRef>& detailRecords, std::vector<const ItemRecord*>* records) const {
  // Each open folder fetches its detail table once, for the first item that needs it: the work
  // per item stays the same however large the folder.
  struct Level {
    NodeIndex folder = kNoNode;
    bool tableFetched = false;
    DetailTableRef table;
  };
  std::vector<Level> levels;
  auto detailRecordIn = [&](const WalkedItem& item, std::u16string_view name) -> DetailRecordRef {
    // A "/" counts as a separator where detail records are looked up by path.
    if (name.find(u'/') != std::u16string_view::npos) return details.detailRecordFor(item.path);
    // Truncating to this depth drops the levels of folders already left. At the item's own depth,
    // a level whose folder is not the item's parent belongs to an earlier sibling folder and is
    // replaced, which forces a fresh fetch.
    levels.resize(item.depth + 1);
    Level& level = levels[item.depth];
    if (level.folder != item.node.parent) level = Level{item.node.parent, false, nullptr};
    if (!level.tableFetched) {
      // The prefix is item.path without the name: the parent's path with its trailing separator.
      level.table = details.detailTableOf(std::u16string_view(item.path).substr(0, item.path.size() - name.size()));
      level.tableFetched = true;
    }
    if (level.table == nullptr || !level.table->records) return nullptr;
    auto it = level.table->records->find(name);
    return it == level.table->records->end() ? nullptr : it->second;
  };
  walkBelow(tree_, indexOrNone(tree_, tree_.findNode(folderPath)), folderPath, PathJoin::AsPrefix,
            [&](const WalkedItem& item) {
              const std::u16string_view name = tree_.nameOf(item.node);
              if (compareNames(name, kDetailFileName) == 0) return false;
              // The outputs grow in step, so index i in each of them describes the same item.
              detailRecords.push_back(detailRecordIn(item, name));
              if (records != nullptr) records->push_back(&item.node.record);
              paths.push_back(item.path);
              return true;
            });
}

void PathLookup::listForExtraction(std::u16string_view folderPath, std::vector<ListedItem>& out) const {
  const NodeIndex start = indexOrNone(tree_, tree_.findNode(folderPath));
  // From the root, the listing can hold at most every node but the root itself, so this reserves
  // that much room.
  if (start == kTreeRoot) out.reserve(out.size() + tree_.nodeCount() - 1);
  walkBelow(tree_, start, folderPath, PathJoin::AsPrefix, [&](const WalkedItem& item) {
    const bool detailFile = compareNames(tree_.nameOf(item.node), kDetailFileName) == 0;
    if (detailFile && item.node.isFolder()) return false;  // never listed, as in listItems
    out.push_back(ListedItem{item.index, detailFile});
    return true;
  });
}

std::u16string PathLookup::listedPath(std::u16string_view folderPath, const ListedItem& item) const {
  std::u16string path = folderPrefix(folderPath);
  // The path is rebuilt below folderPath's node with the same PathJoin::AsPrefix joining the walk
  // used, so it matches the path listItems gives.
  tree_.appendPathBelow(indexOrNone(tree_, tree_.findNode(folderPath)), item.node, PathJoin::AsPrefix, path);
  return path;
}

bool PathLookup::isDamagedFolder(std::u16string_view path) const {
  const TreeNode* node = tree_.findNode(path);
  return node != nullptr && node->isFolder() && node->damaged;
}

}  // namespace sorvel
