/*
 * Gives read-only access to a regular file by descriptor: it opens by path or duplicates a handle,
 * reads at offsets without moving a shared position, and reports size and a version stamp. Both
 * openers close any earlier file first and accept only regular files, so a directory, device or
 * FIFO is refused. handle_ is kNoHandle whenever no file is open, and each reader checks it first.
 */
#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace sorvel {
namespace {

// `fd` when it is a regular file; else it is closed, and errno says why.
int regularOrClosed(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    // close may change errno, so the reason is set after it.
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadOnlyFile::open(const std::string& path) {
  close();
  int fd;
  do {
    // Without O_NONBLOCK a FIFO put in the archive's place would hold the run until a writer came.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || (fd = regularOrClosed(fd)) < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  return true;
}

bool ReadOnlyFile::openDuplicate(NativeHandle handle) {
  close();
  // F_DUPFD_CLOEXEC makes a new close-on-exec descriptor; the caller's handle stays open and its
  // own.
  int fd = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || (fd = regularOrClosed(fd)) < 0) return false;
  handle_ = fd;
  return true;
}

void ReadOnlyFile::close() {
  // exchange clears handle_ before the close, so a second close() does nothing.
  if (handle_ != kNoHandle) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t length) const {
  std::size_t done = 0;
  while (handle_ != kNoHandle && done < length) {
    const auto at = offset + done;
    // pread takes a signed off_t; an offset past INT64_MAX ends the read short instead of turning
    // negative.
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t n = ::pread(static_cast<int>(handle_), dst + done, length - done, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file and a negative count an error; both return what was read so far. For
    // example, 100 bytes asked at offset 0 of a 60-byte file: the first pread gives 60, the next
    // 0, and 60 is returned.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::uint64_t> ReadOnlyFile::size() const {
  struct stat st {};
  if (handle_ == kNoHandle || ::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileVersion> ReadOnlyFile::version() const {
  struct stat st {};
  if (handle_ == kNoHandle || ::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  // Size, modification time to the nanosecond, and device plus inode together say which file it is
  // and in what state.
  return FileVersion{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                     FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

}  // namespace sorvel
