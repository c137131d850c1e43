#include "platform/InputSpool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace sorvel {
namespace {

// An unnamed file open for reading and writing: in $TMPDIR (else /tmp) where the file system can
// hold one, else in memory (`inMemory`); -1 with errno set.
int openUnnamedFile(bool& inMemory) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  int fd = -1;
  inMemory = false;
#ifdef O_TMPFILE
  fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
#ifdef MFD_CLOEXEC
  if (fd < 0) {
    fd = ::memfd_create("sorvel-archive", MFD_CLOEXEC);
    inMemory = fd >= 0;
  }
#endif
  if (fd < 0) {
    // Named for a moment only, for hosts that have neither.
    std::string name = std::string(folder) + "/sorvel-archive-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
  }
  return fd;
}

// A regular file read from its start: its bytes can be read where they are.
bool isFileAtItsStart(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

bool InputSpool::openHost(NativeHandle input) {
  const int fd = static_cast<int>(input);
  if (::isatty(fd) == 1) {
    errno = ENOTTY;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    errno = EBADF;
    return false;
  }
  if (isFileAtItsStart(fd) && file_.openDuplicate(input)) {
    direct_ = true;
    return true;
  }
  const int copy = openUnnamedFile(inMemory_);
  if (copy < 0) return false;
  if (!file_.openDuplicate(copy)) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return false;
  }
  copy_ = copy;
  return true;
}

void InputSpool::closeCopy() {
  if (copy_ != kNoHandle) ::close(static_cast<int>(std::exchange(copy_, kNoHandle)));
}

long long InputSpool::readInput(char* into, std::size_t length) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(input_), into, length);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool InputSpool::writeCopy(std::uint64_t offset, const char* bytes, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t put =
        ::pwrite(static_cast<int>(copy_), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace sorvel
