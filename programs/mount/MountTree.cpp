/*
 * Builds the mount's node list from the library's item table in one pass, then answers name
 * lookups and path questions from it. The root is node 1, and each item not left out becomes the
 * next node. That node goes under the node of the folder its stored path names, found in a map of
 * folders placed so far, so an item is shown only when its folder was placed before it in table
 * order. Once the pass ends, each folder's children are sorted by name and copied into one shared
 * list that lookup searches.
 */
#include "mount/MountTree.h"

#include <algorithm>
#include <utility>

#include "app/OutputPlan.h"
#include "app/ShownPath.h"
#include "platform/Utf16.h"
#include "words/ItemProblem.h"

namespace sorvel::mount {

MountTree MountTree::build(std::shared_ptr<api::Archive::Impl> archive, const RootTimes& rootTimes) {
  MountTree tree;
  tree.archive_ = std::move(archive);
  const lib::ItemTable& table = tree.archive_->table();

  MountNode root;
  root.parent = kRootNode;
  root.folder = true;
  root.damagedFolder = table.rootDamaged();
  root.created = rootTimes.created;
  root.modified = rootTimes.modified;
  root.accessed = rootTimes.accessed;
  tree.nodes_.reserve(table.items().size() + 1);
  tree.nodes_.push_back(std::move(root));

  // Each shown folder's node, by its path in the archive (the root's: empty).
  std::unordered_map<std::u16string_view, NodeId> shownFolders{{std::u16string_view(), kRootNode}};
  // Indexed by node id minus one; place adds one entry for each node it adds, so this stays as
  // long as the node list.
  std::vector<std::vector<NodeId>> childrenOf(1);  // per node; only folders fill theirs
  for (std::size_t i = 0; i < table.items().size(); ++i) {
    if (table.items()[i].leftOut) {
      // Not written by extraction: not shown either, and told as the tool tells it.
      tree.leftOut_.push_back(words::leftOutLine(table.storedPathOf(i), table.leftOutReason(i, PathStyle::Slash)));
    } else {
      tree.place(table, i, shownFolders, childrenOf);
    }
  }
  tree.indexChildren(childrenOf);
  return tree;
}

void MountTree::place(const lib::ItemTable& table, std::size_t index,
                      std::unordered_map<std::u16string_view, NodeId>& shownFolders,
                      std::vector<std::vector<NodeId>>& childrenOf) {
  const api::ItemInfo& item = table.items()[index];
  const std::u16string_view path = table.storedPathOf(index);
  // Stored paths separate with backslashes: "docs\a.txt" has its separator at 4, so the folder key
  // is "docs" and the name "a.txt"; "a.txt" has none, so the key is empty (the root), and
  // substr(npos + 1), that is substr(0), keeps the whole name.
  const std::size_t separator = path.rfind(u'\\');
  const auto parent = shownFolders.find(path.substr(0, separator == std::u16string_view::npos ? 0 : separator));
  // The folder is not shown, so this item is not either; a folder dropped here never enters the
  // map, so everything below it drops too.
  if (parent == shownFolders.end()) return;
  MountNode node;
  node.parent = parent->second;
  node.name = toUtf8Lossy(path.substr(separator + 1));
  node.folder = item.isFolder();
  node.damagedFolder = item.isFolder() && item.damaged;
  node.readOnly = item.readOnly();
  node.created = item.created;
  node.modified = item.modified;
  node.accessed = item.accessed;
  node.size = item.outputSize;
  node.readable = item.readableSize;
  node.item = index;
  nodes_.push_back(std::move(node));
  // The node just pushed sits at index size - 1, so its id is the new size.
  const NodeId id = nodes_.size();
  childrenOf[parent->second - 1].push_back(id);
  childrenOf.emplace_back();
  // The key views the table's stored path, which stays valid while archive_ keeps the archive
  // open.
  if (item.isFolder()) shownFolders.emplace(path, id);
}

void MountTree::indexChildren(std::vector<std::vector<NodeId>>& childrenOf) {
  // Children in byte order of their names, for lookups (the plan leaves no two alike).
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // Slot i holds the children of node i + 1, whose record is nodes_[i].
    std::vector<NodeId>& list = childrenOf[i];
    if (list.empty()) continue;
    std::sort(list.begin(), list.end(), [&](NodeId a, NodeId b) { return nodes_[a - 1].name < nodes_[b - 1].name; });
    MountNode& folder = nodes_[i];
    folder.childBegin = children_.size();
    folder.childCount = list.size();
    // Children "b" (a folder) and "a" (a file) sort to a, b and give childCount 2 and subfolders
    // 1.
    for (NodeId id : list) folder.subfolders += nodes_[id - 1].folder ? 1 : 0;
    children_.insert(children_.end(), list.begin(), list.end());
    std::vector<NodeId>().swap(list);
  }
}

NodeId MountTree::lookup(NodeId parent, std::string_view name) const {
  // No node has id 0, so 0 means not found; a file has no children to search.
  if (!contains(parent) || !node(parent).folder) return 0;
  const MountNode& folder = node(parent);
  const NodeId* first = children(folder);
  const NodeId* last = first + folder.childCount;
  // Binary search over the names indexChildren sorted, compared in the same byte order.
  const NodeId* found =
      std::lower_bound(first, last, name, [&](NodeId id, std::string_view key) { return node(id).name < key; });
  return found != last && node(*found).name == name ? *found : 0;
}

std::uint32_t MountTree::blockAt(const MountNode& file, std::uint64_t offset) const {
  return lib::ItemTable::runAt(archive_->table().contentOf(file.item), offset).block;
}

std::string MountTree::archivePath(NodeId id) const {
  std::vector<const std::string*> names;
  // Climbs from the node to the root, collecting names from the leaf up; an id outside the tree
  // stops the climb, and the names are joined in reverse.
  for (NodeId at = id; contains(at) && at != kRootNode; at = node(at).parent) names.push_back(&node(at).name);
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "/") + shownName(**it);
  return path.empty() ? "/" : path;
}

}  // namespace sorvel::mount
