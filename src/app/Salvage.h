#pragma once
// Salvage: everything a damaged archive still holds, written below an output folder, each item
// with how sure its content is. The archive is opened for a survey (Archive::OpenMode::Survey);
// the survey (ArchiveSurvey) gives its chains and the directory content the block scanner
// found. Then:
//  - everything the tree reaches is extracted as extraction writes it (Extractor, OutputPlan);
//  - a file whose chain is missing, cut, loops, crosses another or leaves the table takes the
//    blocks that follow its first block, contiguously, for the size its entry records: guessed;
//  - a folder whose directory the tree could not read, the root's included, gets the items the
//    scanner finds in the blocks that follow its directory's first block;
//  - a directory the scanner found whose place is lost lands at lost+found/<its first block>/,
//    its items below it under their names; a chain no directory names lands at
//    lost+found/chain-<first block>, with the chain's bytes;
//  - when asked, entries found in free blocks that no directory read holds land at
//    lost+found/deleted/<block>/<name>, marked deleted.
// Every directory is read once and every file's guess is cut to what the archive file stores,
// and all guesses together to the archive's size: the work and what is written grow linearly
// with the archive, whatever its table or its directories claim. Everything is written through
// the output folders' safety: nothing lands outside the output folder.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/OutputPlan.h"
#include "archive/Archive.h"
#include "archive/BlockScanner.h"
#include "platform/FileWriter.h"

namespace sorvel {

enum class SalvageStatus : std::uint8_t {
  Intact,   // as stored: its chain is sound and holds it whole
  Guessed,  // taken from the blocks that follow its first block, its chain being broken or lost
  Partial,  // some bytes could not be had: `missing` says which
  Lost,     // nothing of it could be written
  Deleted,  // an entry found in a free block (an item deleted while the archive was in use), its
            // content taken from the blocks that follow its first one
};
// The status's name as reports give it: "intact", "guessed", "partial", "lost", "deleted".
const char* salvageStatusName(SalvageStatus status);

// Bytes [first, end) of a file's content.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct SalvagedItem {
  std::u16string path;  // where it was written, in the archive's form: "\docs\a.txt", "\lost+found\12\x"
  bool folder = false;
  SalvageStatus status = SalvageStatus::Intact;
  std::uint64_t size = 0;          // a file's recorded size (a chain's bytes for chain-N)
  std::vector<ByteRange> missing;  // Partial: the ranges not written
  std::string reason;              // Lost, or not written: why
};

// The folder below the output folder that takes what has no place in the tree.
inline constexpr char16_t kLostAndFound[] = u"lost+found";

struct SalvageOptions {
  // Items the user left out, by their path as written (see ExcludedItem); everything else is
  // salvaged.
  ExcludedItem excluded;
  // Told the blocks scanned so far and in all; false stops the salvage.
  BlockScanner::Progress progress;
  ExistingFiles existingFiles = ExistingFiles::ReplaceAll;
  BlockScanner::Options scan;
  // Also the entries found in free blocks outside every directory read, below
  // lost+found/deleted/<block>/.
  bool deleted = false;
  // Whether SalvageResult::items keeps every item (a caller that takes each as it is told, and
  // the counts, keeps no list that grows with the archive).
  bool keepItems = true;
};

struct SalvageResult {
  std::vector<SalvagedItem> items;        // in the order written: the tree's, then lost+found (keepItems)
  std::array<std::uint64_t, 5> counts{};  // items by status
  bool outputFailed = false;              // the output folder could not be opened or made
  bool stopped = false;                   // the progress callback stopped it, or the archive changed
  bool outsideTree = false;               // something was found that has no place in the tree (lost+found)
  std::uint64_t count(SalvageStatus status) const;
  // Every item came back as stored, and nothing was found outside the tree.
  bool exact() const;
};

// Salvages `archive` (opened, whole or for a survey) below `outputFolder`; `told` sees each item
// as it is done, on the calling thread.
SalvageResult salvageArchive(Archive& archive, const std::string& outputFolder, const SalvageOptions& options = {},
                             const std::function<void(const SalvagedItem& item)>& told = {});

}  // namespace sorvel
