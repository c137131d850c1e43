#pragma once
// Reads every data block an archive file stores once, decrypted with the archive's data cipher,
// and finds directory content in it by its structure (tree/GroupFinder), whatever the chain
// table says of the block: the scan that finds directories whose chain, owner or table entry is
// lost. A directory's entries lie at content offsets 0, 48, 96, ..., so within one of its blocks
// they lie at one of three phases (0, 16, 32), set by the block's place in its chain; each
// block is searched at all three, and a group that starts in a block may run on into the next
// block number, where a contiguous chain continues.
//
// The blocks are read in runs of consecutive blocks, on as many threads as there are cores, as
// the content readers read them; what is found is handed to the caller's sink on the calling
// thread, in block order. Memory stays bounded by the runs in flight and what one run finds.
#include <cstdint>
#include <functional>

#include "archive/BlockLoad.h"
#include "archive/ContainerFile.h"
#include "tree/GroupFinder.h"

namespace sorvel {

// Groups found in one block at one phase, and where.
struct DirectoryFragment {
  std::uint32_t block = 0;  // the block the groups start in
  std::uint32_t phase = 0;  // 0, 16 or 32: where entry boundaries fall in the block
  bool straddles = false;   // the last group runs on into block + 1
  FoundGroups groups;       // offsets counted from the start of `block`
};

class BlockScanner {
 public:
  struct Options {
    unsigned threads = 0;             // 0: one per core
    std::uint32_t blocksPerRun = 64;  // blocks read and decrypted at once by one thread
  };
  // Called with each fragment found, in block order, then phase order. The fragment is valid
  // during the call only.
  using FragmentSink = std::function<void(const DirectoryFragment& fragment)>;
  // Told the blocks scanned so far and in all after each run is handed on; false stops the scan.
  using Progress = std::function<bool(std::uint64_t blocksDone, std::uint64_t blocksTotal)>;

  struct Outcome {
    std::uint64_t blocksScanned = 0;
    // Blocks that could not be read or decrypted; the scan goes on past them.
    std::uint64_t unreadableBlocks = 0;
    bool changed = false;  // the archive file changed while it was read: the scan stopped
    bool stopped = false;  // the progress callback stopped it
  };

  explicit BlockScanner(const ContainerFile& container) : container_(container) {}
  BlockScanner(const ContainerFile& container, Options options) : container_(container), options_(options) {}

  // Every block the file stores, from the first data block on.
  Outcome scan(const FragmentSink& sink, const Progress& progress = {}) const;
  // Blocks `first` to `end` - 1 (those the file stores).
  Outcome scan(std::uint32_t first, std::uint64_t end, const FragmentSink& sink, const Progress& progress = {}) const;

  // The groups of decrypted block `block` at `phase` into `out` (cleared first): `data` holds the
  // block and, where `length` reaches past it, the first bytes of the next block number, into
  // which a group may run on. True when any was found.
  static bool findFragment(std::uint32_t block, std::uint32_t phase, const std::uint8_t* data, std::size_t length,
                           DirectoryFragment& out);

 private:
  const ContainerFile& container_;
  Options options_;
};

}  // namespace sorvel
