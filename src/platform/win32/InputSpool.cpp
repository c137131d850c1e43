/*
 * Makes input readable more than once. A disk file still at its start is read in place through a
 * duplicated handle, and direct_ is set. Anything else is spooled into a temporary file that goes
 * when its last handle closes: writeCopy fills it through copy_ at explicit offsets, while file_
 * reads it through its own duplicate. readInput reads the raw input from input_.
 */
#include "platform/InputSpool.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/win32/Win32Host.h"

namespace sorvel {

bool InputSpool::openHost(NativeHandle input) {
  HANDLE handle = win32::toHandle(input);
  if (input == kNoHandle || handle == nullptr) {
    errno = EBADF;
    return false;
  }
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) {
    errno = ENOTTY;
    return false;
  }
  // A disk file read from its start: its bytes can be read where they are.
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  // A disk file whose pointer has already moved is not read in place; it takes the copy path, like
  // a pipe.
  if (type == FILE_TYPE_DISK && SetFilePointerEx(handle, zero, &at, FILE_CURRENT) && at.QuadPart == 0 &&
      file_.openDuplicate(input)) {
    direct_ = true;
    return true;
  }
  // A temporary file that goes when its last handle is closed.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"sva", 0, name) == 0) {
    win32::setErrnoFromLastError();
    return false;
  }
  // GetTempFileNameW has already made an empty file by this name; CREATE_ALWAYS reopens it with
  // delete-on-close, so closing copy here also removes it.
  HANDLE copy = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (copy == INVALID_HANDLE_VALUE) {
    win32::setErrnoFromLastError();
    DeleteFileW(name);
    return false;
  }
  if (!file_.openDuplicate(win32::fromHandle(copy))) {
    const int error = errno;
    CloseHandle(copy);
    errno = error;
    return false;
  }
  copy_ = win32::fromHandle(copy);
  return true;
}

void InputSpool::closeCopy() {
  if (copy_ != kNoHandle) CloseHandle(win32::toHandle(std::exchange(copy_, kNoHandle)));
}

long long InputSpool::readInput(char* into, std::size_t length) {
  DWORD got = 0;
  // Each call asks for at most 0x40000000 bytes so the count fits a DWORD; got reports how much
  // came.
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length, 0x40000000));
  if (!ReadFile(win32::toHandle(input_), into, ask, &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer is done
    win32::setErrnoFromLastError();
    return -1;
  }
  return got;
}

bool InputSpool::writeCopy(std::uint64_t offset, const char* bytes, std::size_t length) {
  // At an offset of its own: the handle that reads the copy shares the file pointer.
  for (std::size_t done = 0; done < length;) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - done, 0x40000000));
    DWORD put = 0;
    if (!WriteFile(win32::toHandle(copy_), bytes + done, ask, &put, &where)) {
      win32::setErrnoFromLastError();
      return false;
    }
    // A successful write of zero bytes would loop forever, so it is reported as EIO.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace sorvel
