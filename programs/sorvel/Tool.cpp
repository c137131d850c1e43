#include "sorvel/Tool.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ExitCode.h"
#include "app/Messages.h"
#include "app/PasswordSource.h"
#include "app/ItemSelection.h"
#include "archive/Archive.h"
#include "lib/LibraryParts.h"
#include "platform/PasswordInputs.h"
#include "platform/SystemError.h"
#include "platform/TerminalText.h"
#include "sorvel/Commands.h"
#include "sorvel/Help.h"
#include "sorvel/Info.h"
#include "sorvel/ItemWalk.h"
#include "sorvel/Options.h"
#include "sorvel/SalvageCommand.h"
#include "sorvel/StandardOutput.h"

namespace sorvel::tool {
void reportProblem(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", std::string(Message::ToolPrefix).c_str(), terminalSafe(text).c_str());
}

void reportUsageError(const std::string& text) {
  reportProblem(text);
  std::fprintf(stderr, "%s\n", std::string(Message::TryToolHelp).c_str());
}

std::string archiveName(const Options& options) {
  return options.archive == "-" ? std::string(Message::StandardInput) : options.archive;
}

namespace {

void problem(const std::string& text) { reportProblem(text); }

// `sorvel extract a.sva out`, where the archive holds no item "out": the one path that named
// nothing is the last operand, and no output folder was given.
bool looksMeantAsOutputFolder(const Options& options, const std::vector<std::string>& unmatched) {
  return options.command == Command::Extract && !options.outputFolderGiven && unmatched.size() == 1 &&
         !options.paths.empty() && options.paths.back() == unmatched.front();
}

int runCommand(CommandContext& context) {
  switch (context.options.command) {
    case Command::List:
      return listItems(context);
    case Command::Test:
      return testItems(context);
    case Command::Extract:
      return extractItems(context);
    case Command::Cat:
      return catItems(context);
    case Command::Export:
      return exportTar(context);
    default:
      return ExitCode::Usage;
  }
}

// The tool's words for why the archive could not be opened.
std::string openFailureReason(const api::Status& status) {
  const std::string_view plain = api::describe(status.kind);
  switch (status.kind) {
    case api::ErrorKind::DamagedArchive:
      // "archive can not be opened", and why where more is known
      return status.reason == plain ? status.reason : std::string(plain) + ": " + status.reason;
    default:
      return status.reason;
  }
}

// Opens the archive through the library, as every program does: the header judged, the
// password asked for only then (from the tool's sources), checked, and the tables read. An
// archive from standard input is taken in as far as each step needs. Null after the message, with
// the exit code in `code`.
std::shared_ptr<api::Archive::Impl> openArchive(const Options& options, int& code) {
  // info surveys whatever the tables hold: only the header and the key block must be sound.
  const Archive::OpenMode mode = options.command == Command::Info || options.command == Command::Salvage
                                     ? Archive::OpenMode::Survey
                                     : Archive::OpenMode::Whole;
  const bool fromInput = options.archive == "-";
  const std::string name = archiveName(options);
  const api::Password password = lib::passwordFrom(PasswordChoice{options.passwordFile, options.passwordFd, fromInput});
  api::Result<std::shared_ptr<api::Archive::Impl>> opened = fromInput
                                                                ? lib::openStream(standardInput(), password, name, mode)
                                                                : lib::openPath(options.archive, password, name, mode);
  if (opened) return std::move(opened.value());
  const api::Status& failure = opened.status();
  if (failure.kind == api::ErrorKind::CannotReadArchive && failure.systemError == ENOTTY && fromInput) {
    reportUsageError(std::string(Message::ArchiveFromTerminal));
    code = ExitCode::Usage;
    return nullptr;
  }
  problem((failure.path.empty() ? std::string() : name + ": ") + openFailureReason(failure));
  code = static_cast<int>(failure.code);
  return nullptr;
}

}  // namespace

int runTool(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) return ExitCode::Usage;
  switch (options->command) {
    case Command::Help:
      if (printToolHelp(options->helpTopic)) return 0;
      problem(std::string(Message::UnknownCommand) + options->helpTopic);
      return ExitCode::Usage;
    case Command::Version:
      printToolVersion();
      return 0;
    default:
      break;
  }

  if (options->command == Command::Export) {
    if (const int code = checkExportOutput(*options); code != 0) return code;
  }
  int openCode = 0;
  const std::shared_ptr<api::Archive::Impl> opened = openArchive(*options, openCode);
  if (!opened) return openCode;
  Archive& archive = opened->archive;
  if (options->command == Command::Info) {
    const int code = showInfo(*opened, *options);
    if (const int error = finishStandardOutput(); error != 0) {
      problem(std::string(Message::WriteError) + systemErrorText(error));
      return ExitCode::OutputFailed;
    }
    return code;
  }
  SelectionRequest request{options->paths, options->excludes,
                           options->wildcardsMatchSlash ? Separators::CrossedByWildcards : Separators::Kept};
  if (options->command == Command::Cat) request.order = SelectionRequest::Order::AsNamed;
  const ItemSelection selection(archive, request);
  const std::vector<std::string>& unmatched = selection.unmatched();
  for (const std::string& path : unmatched) problem(path + ": " + std::string(Message::NoSuchItem));
  if (!unmatched.empty()) {
    if (looksMeantAsOutputFolder(*options, unmatched)) {
      problem(std::string(Message::ExtractIntoFolderHint) + unmatched.front());
    }
    return ExitCode::NotFound;
  }
  if (options->command == Command::Salvage) {
    const int code =
        salvageItems(archive, *options, [&](std::u16string_view path) { return selection.excludes(path); });
    if (const int error = finishStandardOutput(); error != 0) {
      problem(std::string(Message::WriteError) + systemErrorText(error));
      return ExitCode::OutputFailed;
    }
    return code;
  }
  CommandContext context{archive, *options, selection};

  int code = runCommand(context);
  // Items whose blocks came after a change are told as they are read; what else was read after
  // one (a listing's item details) is told here, for the whole run.
  if (code == 0 && archive.container().archiveFile().changeSeen()) {
    problem(archiveName(*options) + ": " + std::string(Message::ArchiveChanged));
    code = ExitCode::ExtractedWithErrors;
  }
  // Whatever the command printed must have reached its place: a full device or a closed pipe
  // is a failure of the run.
  if (const int error = finishStandardOutput(); error != 0) {
    problem(std::string(Message::WriteError) + systemErrorText(error));
    return ExitCode::OutputFailed;
  }
  return code;
}

}  // namespace sorvel::tool
