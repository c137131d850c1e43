// Failures as data: the kinds' plain words, their exit codes, and a status made of its parts.
#include <cerrno>
#include <utility>

#include "lib/LibraryParts.h"

namespace sorvel::api {

// Gives each kind fixed plain words, used as the reason of a Status that comes without one (see
// failed). A value outside the listed kinds, such as a cast integer, falls out of the switch to
// the text below.
const char* describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return "success";
    case ErrorKind::InvalidArgument:
      return "invalid argument";
    case ErrorKind::NotFound:
      return "no such item in archive";
    case ErrorKind::NotAFile:
      return "not a file";
    case ErrorKind::CannotReadArchive:
      return "can not read archive";
    case ErrorKind::NotAnArchive:
      return "archive format error";
    case ErrorKind::UnsupportedVersion:
      return "unknown archive version";
    case ErrorKind::UnsupportedAuthentication:
      return "unsupported authentication type";
    case ErrorKind::PasswordRequired:
      return "password required";
    case ErrorKind::WrongPassword:
      return "incorrect password";
    case ErrorKind::PasswordUnusable:
      return "the password can not be used";
    case ErrorKind::DamagedArchive:
      return "archive can not be opened";
    case ErrorKind::DamagedItem:
      return "damaged item";
    case ErrorKind::CannotWrite:
      return "can not write";
    case ErrorKind::OutOfSpace:
      return "no space left on device";
    case ErrorKind::Interrupted:
      return "interrupted";
    case ErrorKind::ItemsFailed:
      return "archive extracted with errors";
  }
  // Reached only for a value that matches none of the enumerators.
  return "unknown failure";
}

// Gives an empty string when ok() holds. Otherwise the reason, led by the path when there is one:
// path "a/b.txt" with reason "damaged item" gives "a/b.txt: damaged item".
std::string Status::toString() const {
  if (ok()) return {};
  return path.empty() ? reason : path + ": " + reason;
}

}  // namespace sorvel::api

namespace sorvel::lib {

// Folds the detailed kinds into fewer exit codes, so several kinds share one. NotFound and
// NotAFile share NotFound, PasswordRequired and WrongPassword share WrongPassword, and every
// failure of item content or output gives DamagedItems.
api::ErrorCode codeOf(api::ErrorKind kind) {
  using api::ErrorCode;
  using api::ErrorKind;
  switch (kind) {
    case ErrorKind::None:
      return ErrorCode::Success;
    case ErrorKind::InvalidArgument:
      return ErrorCode::InvalidArgument;
    case ErrorKind::NotFound:
    case ErrorKind::NotAFile:
      return ErrorCode::NotFound;
    case ErrorKind::PasswordUnusable:
      return ErrorCode::PasswordUnavailable;
    case ErrorKind::CannotReadArchive:
      return ErrorCode::ArchiveMissing;
    case ErrorKind::NotAnArchive:
      return ErrorCode::NotAnArchive;
    case ErrorKind::UnsupportedVersion:
      return ErrorCode::UnknownVersion;
    case ErrorKind::UnsupportedAuthentication:
      return ErrorCode::UnsupportedAuth;
    case ErrorKind::PasswordRequired:
    case ErrorKind::WrongPassword:
      return ErrorCode::WrongPassword;
    case ErrorKind::DamagedArchive:
      return ErrorCode::CannotOpen;
    case ErrorKind::DamagedItem:
    case ErrorKind::CannotWrite:
    case ErrorKind::OutOfSpace:
    case ErrorKind::Interrupted:
    case ErrorKind::ItemsFailed:
      return ErrorCode::DamagedItems;
  }
  // A value outside the enumerators is reported as DamagedItems.
  return ErrorCode::DamagedItems;
}

// Builds every failure Status through one place, so `code` always follows from `kind` by codeOf.
// `systemError` is carried through unchanged.
api::Status failed(api::ErrorKind kind, std::string path, std::string reason, int systemError) {
  api::Status status;
  status.kind = kind;
  status.code = codeOf(kind);
  status.path = std::move(path);
  // An empty reason takes the kind's own words: failed(NotFound, "x", "", 0) gives reason "no such
  // item in archive" and code NotFound.
  status.reason = reason.empty() ? std::string(api::describe(kind)) : std::move(reason);
  status.systemError = systemError;
  return status;
}

}  // namespace sorvel::lib
