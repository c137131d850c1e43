// A FUSE file system that does no work, so that scripts/bench can show what any user-space file
// system pays the kernel on this machine for the mount's rows: every answer comes from memory, no
// archive is read and nothing is decrypted. Its settings are the mount's (one answering thread,
// 1 MiB reads and read-ahead, folders without open, names and attributes cached, the page cache
// kept across opens), and its shapes those of bench_data's:
//
//   fuse_floor tree <mount point> <folders>   folders "d000".. of 100 files "f000.bin".. of 4 KiB
//   fuse_floor large <mount point>            one file "big.bin" of 1 GiB
//
// It returns once mounted and serves in the background until unmounted (fusermount3 -u). Every
// file reads as zeros.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mount/MountPoint.h"
#include "support/NumberedName.h"

namespace {

constexpr double kCacheSeconds = 86400.0;
constexpr unsigned kLargestRead = 1u << 20;
constexpr int kFilesPerFolder = 100;
constexpr off_t kTreeFileSize = 4096;
constexpr off_t kLargeSize = off_t{1} << 30;

// Inodes: 1 the root; in the tree shape 2.. the folders, then each folder's files in turn; in
// the large shape 2 the one file.
struct Shape {
  bool large = false;
  int folders = 0;

  fuse_ino_t firstFile() const { return 2 + static_cast<fuse_ino_t>(folders); }
  bool isFolder(fuse_ino_t ino) const { return ino == 1 || (!large && ino >= 2 && ino < firstFile()); }
  bool exists(fuse_ino_t ino) const {
    if (large) return ino == 1 || ino == 2;
    return ino >= 1 && ino < firstFile() + static_cast<fuse_ino_t>(folders) * kFilesPerFolder;
  }
  off_t sizeOf(fuse_ino_t ino) const { return isFolder(ino) ? 0 : large ? kLargeSize : kTreeFileSize; }

  // A folder's children, as bench_data names them.
  int childCount(fuse_ino_t folder) const { return folder != 1 ? kFilesPerFolder : large ? 1 : folders; }
  std::string childName(fuse_ino_t folder, int index) const {
    if (folder != 1) return sorvel::testing::numberedName('f', index, kFilesPerFolder) + ".bin";
    return large ? "big.bin" : sorvel::testing::numberedName('d', index, folders);
  }
  fuse_ino_t childInode(fuse_ino_t folder, int index) const {
    const auto at = static_cast<fuse_ino_t>(index);
    return folder == 1 ? 2 + at : firstFile() + (folder - 2) * kFilesPerFolder + at;
  }
};

Shape shape;
const std::vector<char> zeros(kLargestRead, 0);

struct stat attributesOf(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  if (shape.isFolder(ino)) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0644;
    st.st_nlink = 1;
    st.st_size = shape.sizeOf(ino);
  }
  return st;
}

// The child of `parent` called `name`, or 0: a name is one the folder lists, digits and all.
fuse_ino_t childOf(fuse_ino_t parent, const char* name) {
  if (!shape.isFolder(parent) || name[0] == '\0') return 0;
  const long n = std::strtol(name + 1, nullptr, 10);
  if (n < 0 || n >= shape.childCount(parent)) return 0;
  const int index = static_cast<int>(n);
  return shape.childName(parent, index) == name ? shape.childInode(parent, index) : 0;
}

void opInit(void*, fuse_conn_info* conn) {
  conn->max_readahead = kLargestRead;
  if ((conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0) conn->want |= FUSE_CAP_NO_OPENDIR_SUPPORT;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_entry_param entry{};
  entry.entry_timeout = kCacheSeconds;
  entry.ino = childOf(parent, name);
  if (entry.ino != 0) {
    entry.generation = 1;
    entry.attr = attributesOf(entry.ino);
    entry.attr_timeout = kCacheSeconds;
  }
  fuse_reply_entry(req, &entry);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (!shape.exists(ino)) return void(fuse_reply_err(req, ENOENT));
  const struct stat st = attributesOf(ino);
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void opOpendir(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, ENOSYS); }

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  if (!shape.isFolder(ino)) return void(fuse_reply_err(req, ENOTDIR));
  const std::unique_ptr<char[]> buffer(new char[size]);
  std::size_t used = 0;
  for (off_t at = std::max<off_t>(offset, 0); at < shape.childCount(ino) + 2; ++at) {
    struct stat st {};
    std::string name;
    if (at < 2) {
      st.st_ino = ino;
      st.st_mode = S_IFDIR;
      name = at == 0 ? "." : "..";
    } else {
      const int index = static_cast<int>(at - 2);
      st.st_ino = shape.childInode(ino, index);
      st.st_mode = shape.isFolder(st.st_ino) ? S_IFDIR : S_IFREG;
      name = shape.childName(ino, index);
    }
    const std::size_t need = fuse_add_direntry(req, buffer.get() + used, size - used, name.c_str(), &st, at + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.get(), used);
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (!shape.exists(ino)) return void(fuse_reply_err(req, ENOENT));
  if (shape.isFolder(ino)) return void(fuse_reply_err(req, EISDIR));
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  const off_t fileSize = shape.sizeOf(ino);
  const off_t left = offset < fileSize ? fileSize - offset : 0;
  const auto length = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(std::min(size, zeros.size()))));
  fuse_reply_buf(req, zeros.data(), length);
}

int usage() {
  std::fprintf(stderr, "usage: fuse_floor tree <mount point> <folders>\n       fuse_floor large <mount point>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tree" && argc == 4) {
    shape.folders = std::atoi(argv[3]);
    if (shape.folders <= 0) return usage();
  } else if (mode == "large" && argc == 3) {
    shape.large = true;
  } else {
    return usage();
  }
  fuse_lowlevel_ops ops{};
  ops.init = opInit;
  ops.lookup = opLookup;
  ops.getattr = opGetattr;
  ops.opendir = opOpendir;
  ops.readdir = opReaddir;
  ops.open = opOpen;
  ops.read = opRead;
  char program[] = "fuse_floor";
  char* arguments[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, arguments);
  const std::unique_ptr<char, decltype(&std::free)> realMountPoint(::realpath(argv[2], nullptr), &std::free);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr || realMountPoint == nullptr) return 1;
  if (fuse_session_mount(session, argv[2]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  // As the mount does when it may (as root): the kernel's read-ahead raised to the largest read.
  sorvel::mount::setMountReadAhead(realMountPoint.get(), kLargestRead / 1024);
  fuse_daemonize(0);
  const int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return result == 0 ? 0 : 1;
}
