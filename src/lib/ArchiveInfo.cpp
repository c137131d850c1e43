// Archive::info: the header's facts, the block use and the problems of an archive, from the
// engine's survey (archive/ArchiveSurvey), worded for the programs.
#include <string>
#include <utility>

#include "app/Messages.h"
#include "app/ShownPath.h"
#include "archive/ArchiveSurvey.h"
#include "lib/LibraryParts.h"

namespace sorvel::api {

// Each public problem kind gets a fixed snake_case name for the programs; a value outside the
// listed enumerators leaves the switch and falls through to "unknown".
const char* problemName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::ChainLoops:
      return "chain_loops";
    case ProblemKind::ChainsCross:
      return "chains_cross";
    case ProblemKind::ChainLeavesTable:
      return "chain_leaves_table";
    case ProblemKind::ChainCut:
      return "chain_cut";
    case ProblemKind::BlocksMissing:
      return "blocks_missing";
    case ProblemKind::DirectoryUnreadable:
      return "directory_unreadable";
    case ProblemKind::SizeExceedsChain:
      return "size_exceeds_chain";
    case ProblemKind::UnnamedChain:
      return "unnamed_chain";
    case ProblemKind::EntriesInFreeBlock:
      return "entries_in_free_block";
    case ProblemKind::TableCut:
      return "table_cut";
    case ProblemKind::UnreadableBlocks:
      return "unreadable_blocks";
  }
  return "unknown";
}

// Hands the archive's inner state and the caller's progress callback to lib::archiveInfo, which
// does all the work.
Result<ArchiveInfo> Archive::info(const ProgressCallback& progress) { return lib::archiveInfo(*impl_, progress); }

}  // namespace sorvel::api

namespace sorvel::lib {
namespace {

// Engine damage kinds map one for one onto the public kinds. UnreadableBlocks breaks out to the
// shared return, so that return also catches any value the switch does not list.
api::ProblemKind publicKind(DamageKind kind) {
  switch (kind) {
    case DamageKind::ChainLoops:
      return api::ProblemKind::ChainLoops;
    case DamageKind::ChainsCross:
      return api::ProblemKind::ChainsCross;
    case DamageKind::ChainLeavesTable:
      return api::ProblemKind::ChainLeavesTable;
    case DamageKind::ChainCut:
      return api::ProblemKind::ChainCut;
    case DamageKind::BlocksMissing:
      return api::ProblemKind::BlocksMissing;
    case DamageKind::DirectoryUnreadable:
      return api::ProblemKind::DirectoryUnreadable;
    case DamageKind::SizeExceedsChain:
      return api::ProblemKind::SizeExceedsChain;
    case DamageKind::UnnamedChain:
      return api::ProblemKind::UnnamedChain;
    case DamageKind::EntriesInFreeBlock:
      return api::ProblemKind::EntriesInFreeBlock;
    case DamageKind::TableCut:
      return api::ProblemKind::TableCut;
    case DamageKind::UnreadableBlocks:
      break;
  }
  return api::ProblemKind::UnreadableBlocks;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// "the chain of docs/a.txt" or "the chain from block 7", as the problem's subject.
std::string chainOf(const Damage& d, const std::vector<std::string>& items, bool folder) {
  // The damage's own item comes first in `items`. An item shown as "/" is worded as the root
  // folder. With no item, the subject falls back to the first listed block, or 0 when the damage
  // lists none.
  if (!items.empty()) {
    if (items.front() == "/") return "the root folder's directory chain";
    return (folder ? "the directory chain of " : "the chain of ") + items.front();
  }
  return "the chain from block " + number(d.blocks.empty() ? 0 : d.blocks.front());
}

std::string messageOf(const Damage& d, const std::vector<std::string>& items, bool folder) {
  // `at` is the damage's second block, or 0 when it lists fewer than two. Example: ChainLoops with
  // blocks {7, 12} and item docs/a.txt reads "the chain of docs/a.txt comes back to block 12".
  const std::uint64_t at = d.blocks.size() > 1 ? d.blocks[1] : 0;
  switch (d.kind) {
    case DamageKind::ChainLoops:
      return chainOf(d, items, folder) + " comes back to block " + number(at);
    case DamageKind::ChainsCross:
      return chainOf(d, items, folder) + " runs into block " + number(at) + ", which " +
             (items.size() > 1 ? "the chain of " + items[1] : std::string("another chain")) + " holds";
    case DamageKind::ChainLeavesTable:
      return chainOf(d, items, folder) + " leaves the chain table at block " + number(at);
    case DamageKind::ChainCut:
      return chainOf(d, items, folder) + " is cut: block " + number(at) + " is free";
    case DamageKind::BlocksMissing:
      return chainOf(d, items, folder) + " reaches block " + number(at) + ", past the end of the file";
    case DamageKind::DirectoryUnreadable:
      return "the directory of " +
             (items.empty() || items.front() == "/" ? std::string("the root folder") : items.front()) +
             " cannot be read whole";
    case DamageKind::SizeExceedsChain:
      return (items.empty() ? std::string("a file") : items.front()) + " records " + number(d.size) +
             " bytes; its chain holds " + number(d.chainBytes);
    case DamageKind::UnnamedChain:
      return "blocks in use from block " + number(d.blocks.front()) + " (" + number(d.chainBytes) +
             " bytes) belong to no item";
    case DamageKind::EntriesInFreeBlock:
      // The count picks the ending: 1 gives "1 directory entry", 3 gives "3 directory entries".
      return "free block " + number(d.blocks.front()) + " holds " + number(d.count) + " directory entr" +
             (d.count == 1 ? "y" : "ies");
    case DamageKind::TableCut:
      return "the chain table of " + number(d.count) + " entries runs past the end of the file";
    case DamageKind::UnreadableBlocks:
      return number(d.count) + " blocks could not be read";
  }
  // Reached only by a kind outside the listed cases, which gets an empty message.
  return {};
}

}  // namespace

// Header facts are copied before the survey runs. Block use and problems are filled only after
// surveyArchive returns neither stopped nor reporting a changed archive, so a failed call returns
// no partial info.
api::Result<api::ArchiveInfo> archiveInfo(api::Archive::Impl& impl, const api::ProgressCallback& progress) {
  Archive& archive = impl.archive;
  const api::ArchiveFacts& facts = impl.facts();
  api::ArchiveInfo info;
  const ArchiveHeader& header = archive.header();
  info.fileSize = facts.fileSize;
  info.version = header.cipherType;
  info.authType = header.authType;
  info.passwordProtected = impl.passwordProtected;
  info.keyBlockCipher = facts.keyBlockCipher;
  info.dataCipher = facts.dataCipher;
  info.keyBlockCipherName = facts.keyBlockCipherName;
  info.dataCipherName = facts.dataCipherName;
  info.blockSize = kBlockSize;
  info.tableEntries = archive.statedChainEntries();
  info.tableEntriesRead = archive.container().chainTable().chainTableSize();
  info.lastBlock = header.lastBlock;

  // `stopped` keeps the callback's refusal after surveyArchive returns, so an interruption is told
  // apart from a finished survey. With no callback the scan always goes on. Counts are blocks,
  // reported as bytes: 3 of 10 blocks becomes 3 * kBlockSize of 10 * kBlockSize.
  bool stopped = false;
  api::Progress told;
  auto scanned = [&](std::uint64_t done, std::uint64_t total) {
    if (!progress) return true;
    told.bytesDone = done * kBlockSize;
    told.bytesTotal = total * kBlockSize;
    stopped = !progress(told);
    return !stopped;
  };
  const ArchiveSurvey survey = surveyArchive(archive, {}, scanned);
  // The interruption is checked first, so a survey stopped by the caller is never reported as
  // damage.
  if (stopped) return failed(api::ErrorKind::Interrupted, impl.name);
  if (survey.scan.changed)
    return failed(api::ErrorKind::DamagedArchive, impl.name, std::string(Message::ArchiveChanged));

  const BlockUse& use = survey.chains.use;
  info.blocks.used = use.used;
  info.blocks.free = use.free;
  info.blocks.pastEnd = use.pastEnd;
  info.blocks.usedPastEnd = use.usedPastEnd;
  info.blocks.highestUsed = use.highestUsed;
  info.blocksScanned = survey.scan.blocksScanned;
  info.directoryFragments = survey.fragmentsFound;

  const FolderTree& tree = archive.tree();
  // Each damage yields exactly one problem. Its items are the paths of the damage's node and then
  // its other node, each skipped when kNoNode.
  for (const Damage& d : survey.chains.damage) {
    api::Problem& problem = info.problems.emplace_back();
    problem.kind = publicKind(d.kind);
    problem.blocks.assign(d.blocks.begin(), d.blocks.end());
    for (const NodeIndex node : {d.node, d.other}) {
      if (node != kNoNode) problem.items.push_back(shownPath(tree.pathOf(node), PathStyle::Slash));
    }
    // Only the damage's own node decides the folder wording ("directory chain of" rather than
    // "chain of").
    problem.message = messageOf(d, problem.items, d.node != kNoNode && tree.node(d.node).isFolder());
  }
  return info;
}

}  // namespace sorvel::lib
