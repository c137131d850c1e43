#include "archive/ArchiveFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace sorvel {

bool ArchiveFile::openFile(const std::string& path) {
  ReadOnlyFile file;
  if (!file.open(path)) return false;
  return adoptFile(std::move(file));
}

bool ArchiveFile::adoptFile(ReadOnlyFile file) {
  file_ = std::move(file);
  opened_ = file_.version().value_or(FileVersion{});
  changed_.store(false, std::memory_order_relaxed);
  return file_.isOpen();
}

void ArchiveFile::closeFile() {
  file_.close();
  opened_ = FileVersion{};
  changed_.store(false, std::memory_order_relaxed);
}

bool ArchiveFile::unchanged() const {
  if (changed_.load(std::memory_order_relaxed)) return false;
  const std::optional<FileVersion> now = file_.version();
  if (now && *now == opened_) return true;
  changed_.store(true, std::memory_order_relaxed);
  return false;
}

BlockLoad ArchiveFile::readStoredBlocks(std::uint32_t first, std::uint64_t length, std::uint8_t* stored) const {
  if (!isOpen() || first < kFirstDataBlock) return BlockLoad::Unreadable;
  if (first + (length + kBlockSize - 1) / kBlockSize > std::uint64_t{UINT32_MAX} + 1) return BlockLoad::Unreadable;
  // Only what the file held when it was opened is read; the rest is the zero tail of a short
  // last block, whatever the file holds there now.
  const std::uint64_t offset = blockOffset(first);
  const std::uint64_t held = offset >= fileSize() ? 0 : std::min(length, fileSize() - offset);
  const std::size_t got = file_.readAt(offset, stored, static_cast<std::size_t>(held));
  std::memset(stored + got, 0, static_cast<std::size_t>(length - got));
  // Checked after reading: a change before the check shows in it, and what the file held before
  // a change after it is what was opened.
  if (!unchanged()) return BlockLoad::ArchiveChanged;
  return got == held ? BlockLoad::Loaded : BlockLoad::Unreadable;
}

}  // namespace sorvel
