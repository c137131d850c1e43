#pragma once
// What the library's public classes hold behind their pointers, and the helpers they share.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/PasswordSource.h"
#include "archive/Archive.h"
#include "archive/ArchiveHeader.h"
#include "archive/Extent.h"
#include "base/Bytes.h"
#include "platform/ReadOnlyFile.h"
#include "lib/ItemTable.h"
#include "sorvel/sorvel.h"

namespace sorvel::api {

struct SORVEL_INTERNAL Password::Impl {
  enum class Kind { None, Text, Bytes, File, Ask, Unusable };
  ~Impl();
  Kind kind = Kind::None;
  sorvel::Bytes bytes;  // Text (UTF-8) or Bytes; wiped when the password goes
  std::string file;     // File: the path; Unusable: why
  std::function<Password()> ask;
};

// The opened archive and its items, shared by the Archive and every Stream opened from it. The
// item table and the facts are made on first use, from any thread: a program that walks the
// tree itself (the sorvel tool's listing of a million items) never pays for them.
struct SORVEL_INTERNAL Archive::Impl {
  std::string name;  // the archive as it was opened: its path, or "descriptor N"
  sorvel::Archive archive;
  std::int32_t keyBlockCipher = 0;  // the header's, kept for the facts
  bool passwordProtected = false;

  const lib::ItemTable& table() const;
  const ArchiveFacts& facts() const;

 private:
  void make() const;
  mutable std::once_flag made_;
  mutable lib::ItemTable table_;
  mutable ArchiveFacts facts_;
};

}  // namespace sorvel::api

namespace sorvel::lib {

// The exit code the sorvel tool ends with for a failure of this kind.
api::ErrorCode codeOf(api::ErrorKind kind);

// A failure of `kind` concerning `path`, with why (describe(kind) when `reason` is empty) and the
// system's error number, if any.
api::Status failed(api::ErrorKind kind, std::string path, std::string reason = {}, int systemError = 0);

// The archive called `name` could not be opened or read: the system's error `error`.
api::Status cannotReadArchive(const std::string& name, int error);

// What is wrong with the header of the archive called `name`, if anything: read before a
// password is asked for.
std::optional<api::Status> headerFailure(const ArchiveHeader& header, const std::string& name);

// The first half of opening: the archive in `file` whose header was judged fit and whose
// password's key material is had (none for an archive without a password). A program that must
// act between asking for the password and reading the archive (the mount makes its serving
// process there) holds this meanwhile; the key is wiped when it goes.
struct Admitted {
  Admitted() = default;
  ~Admitted() { secureWipe(key); }
  Admitted(Admitted&&) = default;
  Admitted& operator=(Admitted&&) = default;

  ReadOnlyFile file;
  ArchiveHeader header;
  Bytes key;
  bool passwordGiven = true;  // false: none was given for an archive that has one
  std::string name;
};
// Judges the header of the archive in `file` and, when it passes and the archive has a password,
// asks `password` for its key material. `name` is what failures name the archive by.
api::Result<Admitted> admit(ReadOnlyFile file, const api::Password& password, std::string name);
// The same for an archive whose file is not there yet (standard input, taken in once the key is
// had): `admitted.file` is left to the caller.
api::Result<Admitted> admitHeader(const ArchiveHeader& header, const api::Password& password, std::string name);
// The second half: the password checked and the tables read (in `mode`: Survey takes what the
// whole open refuses).
api::Result<std::shared_ptr<api::Archive::Impl>> unlock(Admitted admitted,
                                                        Archive::OpenMode mode = Archive::OpenMode::Whole);

// Both halves: Archive::open's work, for a program that opens the file itself and keeps to the
// parts.
api::Result<std::shared_ptr<api::Archive::Impl>> openArchive(ReadOnlyFile file, const api::Password& password,
                                                             std::string name,
                                                             Archive::OpenMode mode = Archive::OpenMode::Whole);
// The same for the archive file at `path`.
api::Result<std::shared_ptr<api::Archive::Impl>> openPath(const std::string& path, const api::Password& password,
                                                          std::string name,
                                                          Archive::OpenMode mode = Archive::OpenMode::Whole);
// The same for an archive read from a stream (a pipe, standard input): its header taken in and
// judged first, then, with the password, the archive no further than it reaches
// (app/InputArchive.h). A regular file read from its start is used where it is.
api::Result<std::shared_ptr<api::Archive::Impl>> openStream(NativeHandle stream, const api::Password& password,
                                                            std::string name,
                                                            Archive::OpenMode mode = Archive::OpenMode::Whole);

// The survey of Archive::info, for a program that opened the archive through the parts.
api::Result<api::ArchiveInfo> archiveInfo(api::Archive::Impl& impl, const api::ProgressCallback& progress);

// The password of the programs' sources (`choice`: a file, a descriptor, SORVEL_PASSWORD or a
// prompt), asked for only when the archive needs one; a source that gives none makes it unusable,
// with the source's reason.
api::Password passwordFrom(PasswordChoice choice);

// The key material of a password (empty for none), or nothing after `failure` says why. `given`
// tells whether a password was given at all (an empty one counts).
std::optional<Bytes> keyMaterial(const api::Password::Impl& password, api::Status& failure, bool& given);

}  // namespace sorvel::lib
