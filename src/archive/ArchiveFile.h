#pragma once
// The open archive file and the bytes it stores. The data blocks lie one after another from the
// end of the chain table on (docs/FORMAT.md, "Blocks"); a block the file is too short for reads
// as zeros, and a block that lies wholly past its end is not stored at all. "The end" is where
// the file ended when it was opened: every run of blocks loaded from it checks that the file is
// still as it was then (its FileVersion), and a file cut short, extended or written since fails
// the load rather than deliver what is now there.
#include <atomic>
#include <cstdint>
#include <string>

#include "archive/BlockLoad.h"
#include "archive/Extent.h"
#include "platform/FileVersion.h"
#include "platform/ReadOnlyFile.h"

namespace sorvel {

class ArchiveFile {
 public:
  bool openFile(const std::string& path);
  // Takes over an archive file already open; false when it is not. Its version is taken now.
  bool adoptFile(ReadOnlyFile file);
  void closeFile();
  bool isOpen() const { return file_.isOpen(); }
  const ReadOnlyFile& file() const { return file_; }
  // The size when the file was opened.
  std::uint64_t fileSize() const { return opened_.size; }

  // Where the data blocks begin: set from the chain table's length (ChainTable::resizeChainTable).
  void setDataStart(std::uint64_t offset) { dataStart_ = offset; }
  std::uint64_t dataStart() const { return dataStart_; }
  std::uint64_t blockOffset(std::uint32_t block) const {
    return dataStart_ + (static_cast<std::uint64_t>(block) - kFirstDataBlock) * kBlockSize;
  }
  // The first block number from which on no block has a byte in the file.
  std::uint64_t firstBlockPastEnd() const {
    return fileSize() <= dataStart_ ? kFirstDataBlock
                                    : (fileSize() - dataStart_ - 1) / kBlockSize + kFirstDataBlock + 1;
  }

  // `length` bytes of the data area from the start of block `first` into `stored`, zeros past
  // the end of the file as it was opened. Unreadable when the file is not open, the blocks cannot
  // exist or the file cannot be read; ArchiveChanged when the file is no longer as it was opened
  // (checked once per call, after reading), and from then on.
  BlockLoad readStoredBlocks(std::uint32_t first, std::uint64_t length, std::uint8_t* stored) const;

  // False once the file is seen to differ from the version taken when it was opened (or cannot
  // be looked at any more); it then stays changed. Safe from several threads at once.
  bool unchanged() const;
  // True once a load or unchanged() has seen the file changed (no look at the file now).
  bool changeSeen() const { return changed_.load(std::memory_order_relaxed); }

 private:
  ReadOnlyFile file_;
  FileVersion opened_;
  std::uint64_t dataStart_ = 0;
  mutable std::atomic<bool> changed_{false};
};

}  // namespace sorvel
