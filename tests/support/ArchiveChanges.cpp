/*
 * Applies each kind of outside change to an archive file through POSIX calls on its path.
 * changeArchive first reads the file's current bytes with contentOf, then truncates, appends or
 * rewrites them with writeAll, so every change is measured against the content as it was just
 * before. Inversion makes rewritten bytes differ from the old ones at every position. ageFile is
 * independent and is meant to run before the reader opens the file.
 */
#include "support/ArchiveChanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace sorvel::testing {
namespace {

// The size comes from fstat and the bytes from pread at explicit offsets, so the descriptor's
// position is left alone; an fstat failure gives an empty vector, and an early end or error
// shrinks the result to what was read.
std::vector<std::uint8_t> contentOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Loops over short writes; a write that fails or writes nothing returns false, possibly after part
// of the data is in place.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Every byte inverted: as different from the original as a file of its size can be.
void invert(std::vector<std::uint8_t>& bytes, std::size_t from) {
  // A `from` at or past the end inverts nothing.
  for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

}  // namespace

std::string_view nameOf(ArchiveChange change) {
  switch (change) {
    case ArchiveChange::CutShort:
      return "cut short";
    case ArchiveChange::Extended:
      return "extended";
    case ArchiveChange::WrittenInPlace:
      return "written in place";
    case ArchiveChange::CopiedOver:
      return "copied over";
    case ArchiveChange::CutAndRefilled:
      return "cut and refilled to its size";
    case ArchiveChange::RenamedOver:
      return "renamed over";
  }
  // Reached only for a value outside the enum's cases, giving an empty name.
  return {};
}

bool ageFile(const std::string& path) {
  // Both access and modification time are set to 1000000000 seconds after the epoch.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool changeArchive(const std::string& path, ArchiveChange change, std::uint64_t offset) {
  // Opened read-write without truncation, so every change except RenamedOver alters the very file
  // a reader already has open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The old content and size are taken before the change: Extended appends at the old end, and
  // CutAndRefilled restores the old size.
  std::vector<std::uint8_t> bytes = contentOf(fd);
  bool ok = true;
  switch (change) {
    case ArchiveChange::CutShort:
      ok = ::ftruncate(fd, static_cast<off_t>(offset)) == 0;
      break;
    case ArchiveChange::Extended: {
      const std::vector<std::uint8_t> more(16384, 0x5A);
      ok = writeAll(fd, more.data(), more.size(), bytes.size());
      break;
    }
    case ArchiveChange::WrittenInPlace:
      invert(bytes, static_cast<std::size_t>(offset));
      // An offset at or past the end makes the call fail without writing anything.
      ok = offset < bytes.size() && writeAll(fd, bytes.data() + offset, bytes.size() - offset, offset);
      break;
    case ArchiveChange::CopiedOver:
      invert(bytes, 0);
      // Truncating to zero first, then writing the inverted bytes back, leaves the same file and
      // size with every byte changed.
      ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes.data(), bytes.size(), 0);
      break;
    case ArchiveChange::CutAndRefilled:
      // Extending a file with ftruncate fills the new range with zeros, so everything from
      // `offset` up to the old size reads as 0.
      ok = ::ftruncate(fd, static_cast<off_t>(offset)) == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
      break;
    case ArchiveChange::RenamedOver: {
      invert(bytes, 0);
      const std::string other = path + ".other";
      const int out = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ok = out >= 0 && writeAll(out, bytes.data(), bytes.size(), 0);
      if (out >= 0) ::close(out);
      // The rename swaps only the name: a reader's open descriptor still refers to the old,
      // unchanged file.
      ok = ok && ::rename(other.c_str(), path.c_str()) == 0;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace sorvel::testing
