#include "extractor/ArchiveSteps.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/ExitCode.h"
#include "app/Extractor.h"
#include "app/Messages.h"
#include "app/PasswordEntry.h"
#include "extractor/ExtractorLines.h"
#include "lib/LibraryParts.h"

namespace sorvel {
namespace {

// This program's line and exit code for a failure to open the archive.
int tellOpenFailure(const api::Status& failure, Console& console) {
  switch (failure.kind) {
    case api::ErrorKind::NotAnArchive:
      console.line(Message::FormatError);
      return ExitCode::FormatError;
    case api::ErrorKind::UnsupportedVersion:
      console.line(Message::UnknownVersion);
      return ExitCode::UnknownVersion;
    case api::ErrorKind::UnsupportedAuthentication:
      console.line(Message::UnsupportedAuth);
      return ExitCode::UnsupportedAuth;
    case api::ErrorKind::PasswordUnusable:  // a typed password that could not be normalised
      console.line("Error: " + std::string(Message::PasswordNotNormalised) + failure.reason);
      return ExitCode::IncorrectPassword;
    case api::ErrorKind::PasswordRequired:
    case api::ErrorKind::WrongPassword:
      console.line(Message::IncorrectPassword);
      return ExitCode::IncorrectPassword;
    default:
      console.line(Message::CannotOpen);
      return ExitCode::CannotOpen;
  }
}

}  // namespace

int runArchiveSteps(Console& console, ReadOnlyFile archiveFile, const std::string& name,
                    const std::string& outputFolder, KeySource& keys, Console& promptConsole) {
  // Read only when the header has passed and the archive has a password.
  const api::Password password = api::Password::ask([&] {
    std::u16string typed = readPassword(keys, promptConsole);
    std::string problem;
    Bytes bytes = normalizePassword(typed, problem);
    wipePassword(typed);
    if (!problem.empty()) return api::Password::unusable(problem);
    api::Password given = api::Password::bytes(bytes.data(), bytes.size());
    secureWipe(bytes);
    return given;
  });
  api::Result<std::shared_ptr<api::Archive::Impl>> opened = lib::openArchive(std::move(archiveFile), password, name);
  if (!opened) return tellOpenFailure(opened.status(), console);
  Archive& archive = opened.value()->archive;

  Extractor extractor(archive, [&console](const Extractor::Problem& problem) { console.line(extractorLine(problem)); });
  // This program has always kept a read-only file it finds, and reported it as not extracted.
  extractor.setExistingFiles(Extractor::ExistingFiles::ReplaceWritable);
  extractor.extract(kRootPath, outputFolder);
  if (extractor.reportedProblems()) {
    console.line(Message::ExtractedWithErrors);
    return ExitCode::ExtractedWithErrors;
  }
  console.line(Message::ExtractedSuccessfully);
  return ExitCode::Success;
}

}  // namespace sorvel
