#include "platform/ReadOnlyFile.h"

#include <cerrno>
#include <utility>

#include "platform/win32/Win32Host.h"

namespace sorvel {

bool ReadOnlyFile::open(const std::string& path) {
  close();
  // Others may read the archive while it is open, nobody may write it.
  HANDLE file = CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder cannot be opened as a file; it is refused as what it is, not as access denied.
    const DWORD attributes = GetFileAttributesW(win32::wide(path).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = folder ? EINVAL : win32::errnoFromWin32(error);
    return false;
  }
  return keepIfDisk(file);
}

bool ReadOnlyFile::openDuplicate(NativeHandle handle) {
  close();
  HANDLE process = GetCurrentProcess();
  HANDLE file = nullptr;
  if (!DuplicateHandle(process, win32::toHandle(handle), process, &file, GENERIC_READ, FALSE, 0)) {
    win32::setErrnoFromLastError();
    return false;
  }
  return keepIfDisk(file);
}

bool ReadOnlyFile::keepIfDisk(void* handle) {
  HANDLE file = handle;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    errno = EINVAL;
    return false;
  }
  handle_ = win32::fromHandle(file);
  return true;
}

void ReadOnlyFile::close() {
  if (handle_ != kNoHandle) CloseHandle(win32::toHandle(std::exchange(handle_, kNoHandle)));
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t length) const {
  std::size_t done = 0;
  while (handle_ != kNoHandle && done < length) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
    // An OVERLAPPED offset on a synchronous handle: the read is positioned and the shared file
    // pointer does not matter to other threads.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - done, 0x40000000));
    DWORD got = 0;
    if (!ReadFile(win32::toHandle(handle_), dst + done, ask, &got, &where) || got == 0) break;
    done += got;
  }
  return done;
}

std::optional<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (handle_ == kNoHandle || !GetFileSizeEx(win32::toHandle(handle_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileVersion> ReadOnlyFile::version() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle_ == kNoHandle || !GetFileInformationByHandle(win32::toHandle(handle_), &info)) return std::nullopt;
  // The last write in 100 ns steps from 1601, as seconds and nanoseconds from 1970.
  constexpr std::int64_t kStepsPerSecond = 10000000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const auto steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
  FileVersion version;
  version.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  version.modifiedSeconds = steps / kStepsPerSecond - kSecondsFrom1601To1970;
  version.modifiedNanoseconds = static_cast<std::uint32_t>(steps % kStepsPerSecond * 100);
  version.identity = FileIdentity{info.dwVolumeSerialNumber,
                                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return version;
}

}  // namespace sorvel
