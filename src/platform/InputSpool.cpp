/*
 * Copies the input on demand. open resets all state and lets the host part choose between using
 * the input directly and making an empty copy. fillTo reads chunks of up to 64 KiB into the copy
 * until enough is held. take closes the copy and hands out the reading file.
 */
#include "platform/InputSpool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace sorvel {

InputSpool::~InputSpool() { closeCopy(); }

bool InputSpool::open(NativeHandle input, std::uint64_t memoryLimit) {
  closeCopy();
  file_.close();
  input_ = kNoHandle;
  held_ = 0;
  ended_ = direct_ = inMemory_ = overLimit_ = false;
  memoryLimit_ = memoryLimit;
  if (!openHost(input)) return false;
  input_ = input;
  if (direct_) {
    held_ = file_.size().value_or(0);
    ended_ = true;
  }
  return true;
}

bool InputSpool::fillTo(std::uint64_t size) {
  std::array<char, 1 << 16> buffer;
  while (!ended_ && held_ < size) {
    if (copy_ == kNoHandle) {  // never opened, or taken
      errno = EBADF;
      return false;
    }
    // Never reads past size: asking for 100000 with 70000 held reads at most 30000.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - held_));
    const long long got = readInput(buffer.data(), want);
    if (got < 0) return false;
    if (got == 0) {
      ended_ = true;
      break;
    }
    const auto length = static_cast<std::size_t>(got);
    // Checked before the write, so a copy in memory never grows past the limit.
    if (inMemory_ && held_ + length > memoryLimit_) {
      overLimit_ = true;
      errno = EFBIG;
      return false;
    }
    if (!writeCopy(held_, buffer.data(), length)) return false;
    held_ += length;
  }
  return true;
}

ReadOnlyFile InputSpool::take() {
  closeCopy();
  input_ = kNoHandle;
  ended_ = true;
  return std::move(file_);
}

}  // namespace sorvel
