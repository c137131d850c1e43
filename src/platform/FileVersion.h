#pragma once
// What tells one state of an open file from another: its size, when its content was last
// written (to the nanosecond where the host keeps it so finely) and which file it is. A file
// written, cut short or extended since a version was taken has another version; one that was
// only renamed or had another file renamed over its name keeps its own.
#include <cstdint>

#include "platform/FileIdentity.h"

namespace sorvel {

struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // from 1970
  std::uint32_t modifiedNanoseconds = 0;
  FileIdentity identity;

  bool operator==(const FileVersion&) const = default;
};

}  // namespace sorvel
