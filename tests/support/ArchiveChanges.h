#pragma once
// The ways an archive file changes under a reader that has it open, done to the file by name as
// another program would (POSIX hosts: Windows lets nobody write a file opened for reading).
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel::testing {

enum class ArchiveChange {
  CutShort,        // truncated at the offset
  Extended,        // a block more at its end
  WrittenInPlace,  // the bytes from the offset on overwritten, the size kept
  CopiedOver,      // rewritten whole as `cp other.sva archive.sva` does: another file of the same size
  CutAndRefilled,  // truncated at the offset, then extended with zeros to its old size
  RenamedOver,     // another file renamed to its name: the open file itself is unchanged
};

std::string_view nameOf(ArchiveChange change);

// Sets the file's modification time far back, so that any later write shows in it whatever
// the granularity of the host's clock; done before the reader opens it. False on failure.
bool ageFile(const std::string& path);

// Changes the file at `path` as `change` says, at `offset` where it takes one. False on failure.
bool changeArchive(const std::string& path, ArchiveChange change, std::uint64_t offset);

}  // namespace sorvel::testing
