/*
 * Owns one handle: a move passes it on and leaves the source empty, and the destructor closes it.
 */
#include "platform/ReadOnlyFile.h"

#include <utility>

namespace sorvel {

ReadOnlyFile::~ReadOnlyFile() { close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this check, a self-move would close the handle it keeps.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

}  // namespace sorvel
