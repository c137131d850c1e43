#include "app/Salvage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/Extractor.h"
#include "app/OutputPath.h"
#include "archive/ArchiveSurvey.h"
#include "platform/FileWriter.h"
#include "platform/FolderTimes.h"
#include "platform/OutputFolders.h"
#include "platform/Utf16.h"
#include "tree/NameRules.h"

namespace sorvel {

std::uint64_t SalvageResult::count(SalvageStatus status) const { return counts[static_cast<std::size_t>(status)]; }

bool SalvageResult::exact() const {
  std::uint64_t others = 0;
  for (std::size_t i = 0; i < counts.size(); ++i)
    others += i == static_cast<std::size_t>(SalvageStatus::Intact) ? 0 : counts[i];
  return !outputFailed && !stopped && !outsideTree && others == 0;
}

namespace {

// What the scan found in each block, one byte per block.
enum BlockFlag : std::uint8_t {
  kPhase0 = 1,
  kPhase16 = 2,
  kPhase32 = 4,
  kStraddles0 = 8,
  kStraddles16 = 16,
  kStraddles32 = 32,
  kStartsDirectory = 64,  // a group at offset 0, phase 0: where a directory may begin
};

std::uint8_t phaseFlag(std::uint32_t phase) { return phase == 0 ? kPhase0 : phase == 16 ? kPhase16 : kPhase32; }
std::uint8_t straddleFlag(std::uint32_t phase) {
  return phase == 0 ? kStraddles0 : phase == 16 ? kStraddles16 : kStraddles32;
}

// Where entries start in block `index` of a directory's run: each block starts 16 bytes past an
// entry boundary of the one before (16384 mod 48), so the first boundary within it lies 32, then
// 16, then 0 bytes in.
std::uint32_t phaseOfBlock(std::uint64_t index) { return static_cast<std::uint32_t>((48 - (index * 16) % 48) % 48); }

// How deep folders found by the scan are followed below one another (each level a frame of the
// calling thread's stack); a directory deeper down lands in lost+found on its own.
constexpr unsigned kDeepestFolder = 1024;

// Blocks read at once while a file's or a directory's content is copied.
constexpr std::uint32_t kBlocksPerRead = 64;

class Salvager {
 public:
  Salvager(Archive& archive, const std::string& output, const SalvageOptions& options,
           const std::function<void(const SalvagedItem&)>& told)
      : archive_(archive),
        container_(archive.container()),
        table_(container_.chainTable()),
        output_(output),
        options_(options),
        told_(told),
        budget_(container_.archiveFile().fileSize()) {}

  SalvageResult run();

 private:
  void survey();
  void extractTree();
  void recoverTreeFiles(const OutputPlan& plan, const std::unordered_map<std::u16string, const Extractor::Problem*>&);
  void findDirectoryStarts();
  // The blocks of the directory that starts at `first` as the scan saw them run on; 0 when
  // `first` is no directory start.
  std::uint32_t gather(std::uint32_t first, bool mark);
  // The blocks of the directory found at `first`: as first gathered for a start, none where
  // `first` lies inside another directory found.
  std::uint32_t directoryLength(std::uint32_t first) {
    if (const auto found = lengths_.find(first); found != lengths_.end()) return found->second;
    if (first < continues_.size() && continues_[first]) return 0;
    // Gathered once: a block read on into from here is no start for another folder's entry.
    const std::uint32_t count = gather(first, true);
    lengths_.emplace(first, count);
    return count;
  }
  bool readBlocks(std::uint32_t first, std::uint64_t count, Bytes& out);
  // The directory at `first` read (by its chain where that is sound, else as found), its items
  // written below `path`. False when it cannot be read at all.
  bool recoverDirectory(std::uint32_t first, const std::u16string& path, bool& guessed, unsigned depth = 0);
  void recoverItem(const std::u16string& path, const ItemRecord& record, unsigned depth);
  void recoverFile(const std::u16string& path, const ItemRecord& record, SalvagedItem& item);
  bool makeFolder(const std::u16string& path, const ItemRecord* record, std::string& why);
  // Gives a folder its times from the archive, once everything inside it is written.
  void setTimes(const std::u16string& path, const ItemRecord& record);
  std::optional<FileWriter> startFile(const std::u16string& path, std::string& why);
  bool commitFile(FileWriter& writer, const ItemRecord& record, std::string& why);
  bool copyExtents(FileWriter& writer, const ExtentList& extents, std::uint64_t bytes, std::uint64_t& written);
  // A folder of the tree whose directory could not be read whole.
  bool unread(NodeIndex index) const {
    if (archive_.tree().node(index).damaged) return true;
    const auto found = chainsByNode_.find(index);
    return found != chainsByNode_.end() && found->second->fault != ChainFault::None;
  }
  bool excluded(const std::u16string& path) const { return options_.excluded && options_.excluded(path); }
  void tell(SalvagedItem item);
  const SurveyedChain* chainAt(std::uint32_t first) const {
    const auto found = chainsByFirst_.find(first);
    return found == chainsByFirst_.end() ? nullptr : found->second;
  }
  ExtentList extentsOf(const SurveyedChain& chain) const {
    const auto span = survey_.chains.extentsOf(chain);
    return ExtentList(span.begin(), span.end());
  }
  std::u16string lostAndFound() const { return std::u16string(u"\\") + kLostAndFound; }
  bool ensureLostAndFound();

  Archive& archive_;
  ContainerFile& container_;
  ChainTable& table_;
  std::string output_;
  const SalvageOptions& options_;
  const std::function<void(const SalvagedItem&)>& told_;
  SalvageResult result_;
  ArchiveSurvey survey_;
  OutputFolders folders_;
  std::vector<std::uint8_t> flags_;    // per block: what the scan found (BlockFlag)
  std::vector<bool> held_;             // per block: held by a chain the tree names
  std::vector<bool> continues_;        // per block: read on into from an earlier directory start
  std::vector<bool> directoryDone_;    // per block: a directory recovered from there
  std::vector<std::uint32_t> starts_;  // directory starts no chain of the tree holds
  // An entry found in a free block, kept for --deleted.
  struct FreeEntry {
    std::uint32_t block = 0;
    std::u16string name;
    ItemRecord record;
  };
  std::vector<FreeEntry> freeEntries_;
  std::vector<bool> readAsDirectory_;  // per block: read as part of a directory recovered
  void recoverDeleted();
  std::unordered_map<std::uint32_t, std::uint32_t> lengths_;  // blocks of each directory start
  std::vector<bool> named_;  // per block: a first block named by an item of the tree or a directory recovered
  void markNamed(std::uint32_t block) {
    if (block < named_.size()) named_[block] = true;
  }
  std::unordered_map<std::uint32_t, const SurveyedChain*> chainsByFirst_;
  std::unordered_map<NodeIndex, const SurveyedChain*> chainsByNode_;
  std::uint64_t budget_;  // bytes all guesses may still take
  bool lostAndFoundMade_ = false;
};

void Salvager::tell(SalvagedItem item) {
  if (told_) told_(item);
  ++result_.counts[static_cast<std::size_t>(item.status)];
  if (options_.keepItems) result_.items.push_back(std::move(item));
}

void Salvager::survey() {
  // The chain table against the tree first: the blocks of the sound chains the tree names hold
  // what extraction writes, so only the others are scanned for directory content (for a sound
  // archive, none: its salvage reads each block once, as its extraction does).
  survey_.chains = surveyChains(table_, container_.archiveFile(), archive_.tree());
  const std::uint64_t stored = container_.archiveFile().firstBlockPastEnd();
  const std::size_t blocks = static_cast<std::size_t>(std::max<std::uint64_t>(stored, table_.chainTableSize())) + 1;
  flags_.assign(blocks, 0);
  held_.assign(blocks, false);
  continues_.assign(blocks, false);
  directoryDone_.assign(blocks, false);
  readAsDirectory_.assign(blocks, false);
  named_.assign(blocks, false);
  for (const SurveyedChain& chain : survey_.chains.chains) {
    chainsByFirst_.emplace(chain.firstBlock, &chain);
    if (chain.node != kNoNode && chain.owner != SurveyedChain::Owner::Unnamed) {
      chainsByNode_.emplace(chain.node, &chain);
      if (chain.fault == ChainFault::None) {
        for (const Extent& e : survey_.chains.extentsOf(chain)) {
          for (std::uint64_t b = e.first; b <= e.last && b < held_.size(); ++b) held_[b] = true;
        }
      }
    }
  }

  const auto sink = [&](const DirectoryFragment& fragment) {
    if (fragment.block >= flags_.size()) return;
    std::uint8_t& flags = flags_[fragment.block];
    flags |= phaseFlag(fragment.phase);
    if (fragment.straddles) flags |= straddleFlag(fragment.phase);
    if (fragment.phase == 0 && !fragment.groups.empty() && fragment.groups.groups.front().offset == 0) {
      flags |= kStartsDirectory;
    }
    if (options_.deleted && table_.chainEntry(fragment.block) == kFreeBlock) {
      for (const FoundGroup& group : fragment.groups.groups) {
        freeEntries_.push_back({fragment.block, std::u16string(fragment.groups.name(group)), group.record});
      }
    }
  };
  std::uint64_t total = 0;
  for (std::uint64_t b = kFirstDataBlock; b < stored; ++b) total += held_[b] ? 0 : 1;
  std::uint64_t before = 0;  // blocks scanned in the runs before
  const BlockScanner scanner(container_, options_.scan);
  BlockScanner::Outcome& outcome = survey_.scan;
  for (std::uint64_t b = kFirstDataBlock; b < stored && !outcome.changed && !outcome.stopped;) {
    if (held_[b]) {
      ++b;
      continue;
    }
    std::uint64_t end = b;
    while (end < stored && !held_[end]) ++end;
    const BlockScanner::Outcome run =
        scanner.scan(static_cast<std::uint32_t>(b), end, sink, [&](std::uint64_t done, std::uint64_t) {
          return !options_.progress || options_.progress(before + done, total);
        });
    outcome.blocksScanned += run.blocksScanned;
    outcome.unreadableBlocks += run.unreadableBlocks;
    outcome.changed = outcome.changed || run.changed;
    outcome.stopped = outcome.stopped || run.stopped;
    before += end - b;
    b = end;
  }
  if (options_.progress && !outcome.stopped) options_.progress(total, total);
  if (!survey_.complete()) result_.stopped = true;
}

std::uint32_t Salvager::gather(std::uint32_t first, bool mark) {
  if (first < kFirstDataBlock || first >= flags_.size() || (flags_[first] & kPhase0) == 0) return 0;
  const std::uint64_t stored = container_.archiveFile().firstBlockPastEnd();
  std::uint32_t count = 1;
  for (;;) {
    const std::uint64_t block = std::uint64_t{first} + count - 1;
    const std::uint64_t next = block + 1;
    if (next >= flags_.size() || next >= stored || continues_[next] || held_[next]) break;
    const std::uint32_t phase = phaseOfBlock(count - 1);
    const std::uint32_t nextPhase = phaseOfBlock(count);
    const bool runsOn = (flags_[block] & straddleFlag(phase)) != 0;
    const bool found = (flags_[next] & phaseFlag(nextPhase)) != 0;
    // A block where another directory begins ends this one, unless a group runs on into it.
    if (!runsOn && (!found || ((flags_[next] & kStartsDirectory) != 0 && nextPhase != 0))) break;
    if (mark) continues_[next] = true;
    ++count;
  }
  return count;
}

void Salvager::findDirectoryStarts() {
  for (std::uint32_t block = kFirstDataBlock; block < flags_.size(); ++block) {
    if ((flags_[block] & kStartsDirectory) == 0 || held_[block] || continues_[block]) continue;
    starts_.push_back(block);
    lengths_.emplace(block, gather(block, true));
  }
}

bool Salvager::readBlocks(std::uint32_t first, std::uint64_t count, Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + count * kBlockSize);
  for (std::uint64_t done = 0; done < count;) {
    const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlocksPerRead, count - done));
    if (container_.decryptor().readBlocksUncached(static_cast<std::uint32_t>(first + done), run,
                                                  out.data() + at + done * kBlockSize) != BlockLoad::Loaded) {
      return false;
    }
    done += run;
  }
  return true;
}

bool Salvager::ensureLostAndFound() {
  if (lostAndFoundMade_) return true;
  std::string why;
  lostAndFoundMade_ = makeFolder(lostAndFound(), nullptr, why);
  result_.outsideTree = result_.outsideTree || lostAndFoundMade_;
  return lostAndFoundMade_;
}

bool Salvager::makeFolder(const std::u16string& path, const ItemRecord* record, std::string& why) {
  (void)record;
  OutputFolders::Failure failure;
  if (folders_.reach(OutputPlan::outputNames(path), true, failure) == nullptr) {
    why = failure.error != 0 ? std::string(std::strerror(failure.error)) : "a link is in the way";
    return false;
  }
  return true;
}

void Salvager::setTimes(const std::u16string& path, const ItemRecord& record) {
  std::vector<std::string> names = OutputPlan::outputNames(path);
  if (names.empty()) return;
  const std::string name = std::move(names.back());
  names.pop_back();
  OutputFolders::Failure failure;
  if (const DirectoryHandle* parent = folders_.reach(names, false, failure)) {
    setFolderTimes(*parent, name, record.accessed, record.modified);
  }
}

std::optional<FileWriter> Salvager::startFile(const std::u16string& path, std::string& why) {
  std::vector<std::string> names = OutputPlan::outputNames(path);
  const std::string name = names.back();
  names.pop_back();
  OutputFolders::Failure failure;
  const DirectoryHandle* folder = folders_.reach(names, false, failure);
  if (folder == nullptr) {
    why = failure.error != 0 ? std::string(std::strerror(failure.error)) : "a link is in the way";
    return std::nullopt;
  }
  std::optional<FileWriter> writer = FileWriter::createIn(*folder, name);
  if (!writer) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  writer->setExistingFiles(options_.existingFiles);
  return writer;
}

bool Salvager::commitFile(FileWriter& writer, const ItemRecord& record, std::string& why) {
  writer.setCreationTime(record.created);
  FileFlags flags;
  flags.readOnly = (record.attributes() & kReadOnlyAttribute) != 0;
  if (writer.commit(record.accessed, record.modified, flags)) return true;
  why = std::strerror(writer.error());
  return false;
}

bool Salvager::copyExtents(FileWriter& writer, const ExtentList& extents, std::uint64_t bytes, std::uint64_t& written) {
  Bytes buffer;
  for (const Extent& e : extents) {
    for (std::uint64_t b = e.first; b <= e.last && written < bytes;) {
      const std::uint64_t run = std::min<std::uint64_t>(
          {kBlocksPerRead, std::uint64_t{e.last} - b + 1, (bytes - written + kBlockSize - 1) / kBlockSize});
      buffer.clear();
      if (!readBlocks(static_cast<std::uint32_t>(b), run, buffer)) return false;
      const std::uint64_t take = std::min<std::uint64_t>(buffer.size(), bytes - written);
      if (!writer.write(buffer.data(), static_cast<std::size_t>(take))) return false;
      written += take;
      b += run;
    }
  }
  return true;
}

void Salvager::recoverFile(const std::u16string& path, const ItemRecord& record, SalvagedItem& item) {
  const std::uint64_t size = record.size();
  std::string why;
  std::optional<FileWriter> writer = startFile(path, why);
  if (!writer) {
    item.status = SalvageStatus::Lost;
    item.reason = why;
    return;
  }
  std::uint64_t written = 0;
  bool read = true;
  const SurveyedChain* chain = chainAt(record.firstBlock());
  if (size == 0) {
    item.status = SalvageStatus::Intact;
  } else if (chain != nullptr && chain->fault == ChainFault::None && chain->bytes >= size) {
    read = copyExtents(*writer, extentsOf(*chain), size, written);
    item.status = SalvageStatus::Intact;
  } else if (chain != nullptr && (chain->fault == ChainFault::None || chain->fault == ChainFault::PastEnd)) {
    // The chain is sound as far as it goes: what it holds, the rest missing.
    read = copyExtents(*writer, extentsOf(*chain), std::min(size, chain->bytes), written);
    item.status = SalvageStatus::Partial;
  } else if (record.firstBlock() >= kFirstDataBlock) {
    // The blocks that follow the first one, as far as the file stores them and the budget goes.
    const ArchiveFile& file = container_.archiveFile();
    const std::uint64_t offset = file.blockOffset(record.firstBlock());
    const std::uint64_t stored = file.fileSize() > offset ? file.fileSize() - offset : 0;
    const std::uint64_t take = std::min({size, stored, budget_});
    budget_ -= take;
    if (take > 0) {
      const std::uint64_t blocks = (take + kBlockSize - 1) / kBlockSize;
      read = copyExtents(*writer,
                         {Extent{record.firstBlock(), static_cast<std::uint32_t>(record.firstBlock() + blocks - 1)}},
                         take, written);
    }
    item.status = SalvageStatus::Guessed;
  }
  if (!read) item.reason = "its blocks could not be read";
  if (written < size) {
    item.missing.push_back({written, size});
    item.status = written == 0 && !read ? SalvageStatus::Lost : SalvageStatus::Partial;
  }
  if (!commitFile(*writer, record, why)) {
    item.status = SalvageStatus::Lost;
    item.reason = why;
  }
}

void Salvager::recoverItem(const std::u16string& path, const ItemRecord& record, unsigned depth) {
  SalvagedItem item;
  item.path = path;
  item.folder = record.isFolder();
  item.size = record.isFolder() ? 0 : record.size();
  markNamed(record.firstBlock());
  if (excluded(path)) return;
  if (!record.isFolder()) {
    recoverFile(path, record, item);
    tell(std::move(item));
    return;
  }
  std::string why;
  if (!makeFolder(path, &record, why)) {
    item.status = SalvageStatus::Lost;
    item.reason = why;
    tell(std::move(item));
    return;
  }
  if (depth >= kDeepestFolder) {
    // Its directory, if it is one found, lands in lost+found instead.
    item.status = SalvageStatus::Partial;
    item.reason = "nested too deep to follow here";
    tell(std::move(item));
    return;
  }
  bool guessed = false;
  const bool read = recoverDirectory(record.firstBlock(), path, guessed, depth);
  // A folder whose directory is nowhere to be found (an empty one holds nothing the scan could
  // find) is made empty: a guess. It is told after its items, once its status is known.
  item.status = read && !guessed ? SalvageStatus::Intact : SalvageStatus::Guessed;
  if (!read) item.reason = "no directory found at its first block: made empty";
  setTimes(path, record);
  tell(std::move(item));
}

bool Salvager::recoverDirectory(std::uint32_t first, const std::u16string& path, bool& guessed, unsigned depth) {
  if (first < kFirstDataBlock || first >= directoryDone_.size() || directoryDone_[first]) return false;
  directoryDone_[first] = true;
  Bytes bytes;
  const SurveyedChain* chain = chainAt(first);
  if (chain != nullptr && chain->fault == ChainFault::None && chain->owner != SurveyedChain::Owner::File) {
    for (const Extent& e : survey_.chains.extentsOf(*chain)) {
      if (!readBlocks(e.first, e.blockCount(), bytes)) return false;
      for (std::uint64_t b = e.first; b <= e.last && b < readAsDirectory_.size(); ++b) readAsDirectory_[b] = true;
    }
    guessed = false;
  } else {
    const std::uint32_t count = directoryLength(first);
    if (count == 0) return false;
    if (!readBlocks(first, count, bytes)) return false;
    for (std::uint64_t b = first; b < std::uint64_t{first} + count && b < readAsDirectory_.size(); ++b) {
      readAsDirectory_[b] = true;
    }
    guessed = true;
  }
  FoundGroups found;
  findGroups(bytes.data(), bytes.size(), 0, bytes.size(), found);
  std::unordered_set<std::u16string> seen;
  const std::u16string prefix = path == u"\\" ? path : path + u"\\";
  for (const FoundGroup& group : found.groups) {
    const std::u16string_view name = found.name(group);
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = foldNameUnit(unit);
    if (name.empty() || !seen.insert(folded).second) continue;
    const std::u16string itemPath = prefix + std::u16string(name);
    ItemRecord inTree;
    if (archive_.findItem(itemPath, inTree)) continue;  // the tree reached it: extracted already
    if (!isSafeName(name) || name.find(u'\\') != std::u16string_view::npos) {
      SalvagedItem item;
      item.path = itemPath;
      item.folder = group.record.isFolder();
      item.status = SalvageStatus::Lost;
      item.reason = "its name is not safe to write";
      markNamed(group.record.firstBlock());
      tell(std::move(item));
      continue;
    }
    recoverItem(itemPath, group.record, depth + 1);
  }
  return true;
}

void Salvager::extractTree() {
  const FolderTree& tree = archive_.tree();
  Extractor extractor(archive_);
  extractor.giveFoldersTheirTimes(true);
  extractor.setExistingFiles(options_.existingFiles);
  const OutputPlan plan(archive_, kRootPath, options_.excluded);
  extractor.extract(plan, output_);
  std::unordered_map<std::u16string, const Extractor::Problem*> problems;
  for (const Extractor::Problem& problem : extractor.problems()) problems.emplace(problem.path, &problem);
  // The directories the tree read are done; those it could not read are recovered as found.
  const auto markDone = [&](NodeIndex index) {
    const TreeNode& node = tree.node(index);
    const std::uint32_t first = node.record.firstBlock();
    if (node.isFolder() && !unread(index) && first < directoryDone_.size()) directoryDone_[first] = true;
  };
  markDone(kTreeRoot);
  for (const PlannedItem& planned : plan.items()) markDone(planned.node);
  if (unread(kTreeRoot)) {
    bool guessed = false;
    recoverDirectory(kRootDirectoryBlock, kRootPath, guessed);
  }
  recoverTreeFiles(plan, problems);
}

void Salvager::recoverTreeFiles(const OutputPlan& plan,
                                const std::unordered_map<std::u16string, const Extractor::Problem*>& problems) {
  const FolderTree& tree = archive_.tree();
  for (const PlannedItem& planned : plan.items()) {
    if (planned.detailFile) continue;
    const TreeNode& node = tree.node(planned.node);
    SalvagedItem item;
    item.path = plan.pathOf(planned);
    item.folder = node.isFolder();
    item.size = item.folder ? 0 : node.record.size();
    markNamed(node.record.firstBlock());
    const auto problem = problems.find(item.path);
    if (!planned.written()) {
      item.status = SalvageStatus::Lost;
      item.reason = plan.reasonOf(planned);
      tell(std::move(item));
      continue;
    }
    const bool refused = problem != problems.end() && problem->second->kind == Extractor::Problem::Kind::NotWritten;
    if (refused || (item.folder && problem != problems.end() && problem->second->leftOut())) {
      item.status = SalvageStatus::Lost;
      item.reason = problem->second->reason;
      tell(std::move(item));
      continue;
    }
    if (item.folder) {
      if (unread(planned.node)) {
        // What the tree could not read of its directory, as the scan found it.
        bool guessed = false;
        const bool read = recoverDirectory(node.record.firstBlock(), item.path, guessed);
        item.status = read ? SalvageStatus::Guessed : SalvageStatus::Partial;
        if (!read) item.reason = "its directory could not be read";
        setTimes(item.path, node.record);
      }
      tell(std::move(item));
      continue;
    }
    const auto chain = chainsByNode_.find(planned.node);
    const SurveyedChain* surveyed = chain == chainsByNode_.end() ? nullptr : chain->second;
    const std::uint64_t size = node.record.size();
    const bool broken = surveyed == nullptr
                            ? size > 0 && node.record.firstBlock() >= kFirstDataBlock
                            : surveyed->fault == ChainFault::Loops || surveyed->fault == ChainFault::Crosses ||
                                  surveyed->fault == ChainFault::LeavesTable || surveyed->fault == ChainFault::Cut;
    if (broken) {
      // Written again from the blocks that follow its first one.
      chainsByFirst_.erase(node.record.firstBlock());
      recoverFile(item.path, node.record, item);
    } else if (problem != problems.end() && problem->second->leftOut()) {
      item.status = SalvageStatus::Lost;
      item.reason = problem->second->reason;
    } else if (surveyed != nullptr && surveyed->bytes < size) {
      item.status = SalvageStatus::Partial;
      item.missing.push_back({surveyed->bytes, size});
    } else if (problem != problems.end() && problem->second->kind == Extractor::Problem::Kind::Damaged) {
      item.status = SalvageStatus::Partial;
      item.reason = problem->second->reason;
    }
    tell(std::move(item));
  }
}

SalvageResult Salvager::run() {
  survey();
  if (result_.stopped) return std::move(result_);
  OutputFolders::Failure failure;
  if (!folders_.openBase(output_, true, failure)) {
    result_.outputFailed = true;
    return std::move(result_);
  }
  findDirectoryStarts();
  extractTree();
  // Directories found whose place is lost, those no other found directory names first.
  std::vector<std::uint32_t> roots;
  for (const std::uint32_t start : starts_) {
    if (directoryDone_[start]) continue;
    roots.push_back(start);
  }
  // Which starts the found directories name as folders: those land below their parent.
  std::unordered_set<std::uint32_t> namedFolders;
  for (const std::uint32_t start : roots) {
    Bytes bytes;
    const std::uint32_t count = directoryLength(start);
    if (count == 0 || !readBlocks(start, count, bytes)) continue;
    FoundGroups found;
    findGroups(bytes.data(), bytes.size(), 0, bytes.size(), found);
    for (const FoundGroup& group : found.groups) {
      if (group.record.isFolder() && group.record.firstBlock() != start) namedFolders.insert(group.record.firstBlock());
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::uint32_t start : roots) {
      if (directoryDone_[start] || (pass == 0 && namedFolders.count(start) != 0)) continue;
      if (!ensureLostAndFound()) break;
      const std::u16string path = lostAndFound() + u"\\" + toUtf16(std::to_string(start));
      SalvagedItem item;
      item.path = path;
      item.folder = true;
      item.status = SalvageStatus::Guessed;
      if (excluded(path)) continue;
      std::string why;
      if (!makeFolder(path, nullptr, why)) {
        item.status = SalvageStatus::Lost;
        item.reason = why;
        tell(std::move(item));
        continue;
      }
      tell(std::move(item));
      bool guessed = false;
      recoverDirectory(start, path, guessed);
    }
  }
  // Chains no directory names, as they are.
  for (const SurveyedChain& chain : survey_.chains.chains) {
    if (chain.owner != SurveyedChain::Owner::Unnamed || chain.bytes == 0) continue;
    if ((chain.firstBlock < named_.size() && named_[chain.firstBlock]) ||
        (chain.firstBlock < directoryDone_.size() && directoryDone_[chain.firstBlock])) {
      continue;
    }
    const std::u16string path = lostAndFound() + u"\\chain-" + toUtf16(std::to_string(chain.firstBlock));
    if (excluded(path) || !ensureLostAndFound()) continue;
    SalvagedItem item;
    item.path = path;
    item.size = chain.bytes;
    item.status = SalvageStatus::Guessed;
    std::string why;
    std::optional<FileWriter> writer = startFile(path, why);
    std::uint64_t written = 0;
    if (!writer || !copyExtents(*writer, extentsOf(chain), chain.bytes, written) ||
        !commitFile(*writer, ItemRecord{}, why)) {
      item.status = SalvageStatus::Lost;
      item.reason = why.empty() ? "its blocks could not be read" : why;
    }
    tell(std::move(item));
  }
  if (options_.deleted) recoverDeleted();
  return std::move(result_);
}

void Salvager::recoverDeleted() {
  const std::u16string deleted = lostAndFound() + u"\\deleted";
  bool deletedMade = false;
  std::uint32_t folderBlock = 0;  // the block whose folder was made last
  std::unordered_set<std::u16string> seen;
  for (const FreeEntry& entry : freeEntries_) {
    if (entry.block < readAsDirectory_.size() && readAsDirectory_[entry.block]) continue;
    const std::u16string folder = deleted + u"\\" + toUtf16(std::to_string(entry.block));
    if (excluded(folder)) continue;
    std::string why;
    if (!deletedMade) {
      if (!ensureLostAndFound() || !makeFolder(deleted, nullptr, why)) return;
      deletedMade = true;
    }
    if (entry.block != folderBlock) {
      if (!makeFolder(folder, nullptr, why)) continue;
      folderBlock = entry.block;
      seen.clear();
    }
    SalvagedItem item;
    item.path = folder + u"\\" + entry.name;
    item.folder = entry.record.isFolder();
    item.size = item.folder ? 0 : entry.record.size();
    std::u16string folded(entry.name);
    for (char16_t& unit : folded) unit = foldNameUnit(unit);
    if (entry.name.empty() || !seen.insert(folded).second || excluded(item.path)) continue;
    if (!isSafeName(entry.name) || entry.name.find(u'\\') != std::u16string::npos) {
      item.status = SalvageStatus::Lost;
      item.reason = "its name is not safe to write";
    } else if (item.folder) {
      item.status = makeFolder(item.path, nullptr, why) ? SalvageStatus::Deleted : SalvageStatus::Lost;
      item.reason = why;
    } else {
      recoverFile(item.path, entry.record, item);
      if (item.status != SalvageStatus::Lost) item.status = SalvageStatus::Deleted;
    }
    tell(std::move(item));
  }
}

}  // namespace

SalvageResult salvageArchive(Archive& archive, const std::string& outputFolder, const SalvageOptions& options,
                             const std::function<void(const SalvagedItem& item)>& told) {
  Salvager salvager(archive, outputFolder, options, told);
  return salvager.run();
}

const char* salvageStatusName(SalvageStatus status) {
  switch (status) {
    case SalvageStatus::Intact:
      return "intact";
    case SalvageStatus::Guessed:
      return "guessed";
    case SalvageStatus::Partial:
      return "partial";
    case SalvageStatus::Lost:
      return "lost";
    case SalvageStatus::Deleted:
      return "deleted";
  }
  return "lost";
}

}  // namespace sorvel
