#pragma once
// Standard input made readable out of order, read no further than its reader asks. A regular
// file read from its start is used where it is; anything else (a pipe, a socket, a file read
// from past its start) is copied, as far as fillTo asks, into an unnamed temporary file in
// $TMPDIR (else /tmp; the host's temporary folder on Windows), or into memory where the host
// can make no such file. The copy has no name and goes when the last of its handles is closed,
// however the process ends.
#include <cstdint>

#include "platform/NativeHandle.h"
#include "platform/ReadOnlyFile.h"

namespace sorvel {

class InputSpool {
 public:
  InputSpool() = default;
  ~InputSpool();
  InputSpool(const InputSpool&) = delete;
  InputSpool& operator=(const InputSpool&) = delete;

  // Makes `input` (standard input, for the programs) ready to be read, reading nothing yet; a
  // copy held in memory stays within `memoryLimit` bytes. False when `input` is a terminal
  // (ENOTTY), cannot be read (EBADF), or neither it nor a copy can be opened (errno).
  bool open(NativeHandle input, std::uint64_t memoryLimit);

  // Reads on until `size` bytes are held or the input ends; never reads past `size`. False when
  // reading or copying fails (errno), or when the copy is in memory and the input has more bytes
  // for it than the memory limit allows (exceedsMemoryLimit()).
  bool fillTo(std::uint64_t size);
  std::uint64_t held() const { return held_; }
  // True once the input has ended: what it holds is all there is.
  bool ended() const { return ended_; }
  // The input is used where it is: nothing was or will be copied.
  bool isDirect() const { return direct_; }
  // The copy is held in memory.
  bool inMemory() const { return inMemory_; }
  bool exceedsMemoryLimit() const { return overLimit_; }

  // The bytes held so far, to read while more may come.
  const ReadOnlyFile& file() const { return file_; }
  // The file with what was read, for good: the spool reads no more.
  ReadOnlyFile take();

 private:
  // The host's part of open(): the input used where it is, or an empty copy made.
  bool openHost(NativeHandle input);
  void closeCopy();
  // Writes `length` bytes at `offset` of the copy; false with errno.
  bool writeCopy(std::uint64_t offset, const char* bytes, std::size_t length);
  // Reads up to `length` bytes from the input; the count, 0 at its end, -1 with errno.
  long long readInput(char* into, std::size_t length);

  NativeHandle input_ = kNoHandle;  // not owned
  NativeHandle copy_ = kNoHandle;   // the copy, open for writing
  ReadOnlyFile file_;               // the input itself, or the copy, open for reading
  std::uint64_t memoryLimit_ = 0;
  std::uint64_t held_ = 0;
  bool ended_ = false;
  bool direct_ = false;
  bool inMemory_ = false;
  bool overLimit_ = false;
};

}  // namespace sorvel
