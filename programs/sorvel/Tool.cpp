#include "sorvel/Tool.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ExitCode.h"
#include "app/Messages.h"
#include "app/PasswordSource.h"
#include "app/HeaderCheck.h"
#include "app/InputArchive.h"
#include "app/ItemSelection.h"
#include "archive/Archive.h"
#include "platform/InputSpool.h"
#include "platform/PasswordInputs.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SystemError.h"
#include "platform/TerminalText.h"
#include "sorvel/Commands.h"
#include "sorvel/Help.h"
#include "sorvel/ItemWalk.h"
#include "sorvel/Options.h"
#include "sorvel/StandardOutput.h"

namespace sorvel::tool {
void reportProblem(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", std::string(Message::ToolPrefix).c_str(), terminalSafe(text).c_str());
}

void reportUsageError(const std::string& text) {
  reportProblem(text);
  std::fprintf(stderr, "%s\n", std::string(Message::TryToolHelp).c_str());
}

namespace {

void problem(const std::string& text) { reportProblem(text); }

// What headerVerdict's exit code says of the archive.
std::string_view headerProblem(int code) {
  switch (code) {
    case ExitCode::UnknownVersion:
      return Message::ToolUnknownVersion;
    case ExitCode::UnsupportedAuth:
      return Message::ToolUnsupportedAuth;
    default:
      return Message::ToolFormatError;
  }
}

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

// Opens the archive, checks its header, asks for the password, checks it and reads the tree.
// An archive from standard input is taken in as far as each step needs (app/InputArchive.h).
// 0, or the exit code after the message.
int openArchive(const Options& options, Archive& archive) {
  ReadOnlyFile file;
  InputSpool input;
  const bool fromInput = options.archive == "-";
  // "sorvel: <archive>: <reason>", as tar names the file a failure is about.
  const std::string name = fromInput ? std::string(Message::StandardInput) : options.archive;
  auto fail = [&](std::string_view reason, int code) {
    problem(name + ": " + std::string(reason));
    return code;
  };
  auto cannotRead = [&](int error) {
    return fail(input.exceedsMemoryLimit() ? std::string(Message::InputOverMemoryLimit)
                : error == EINVAL          ? std::string(Message::NotARegularFile)
                                           : systemErrorText(error),
                ExitCode::ArchiveMissing);
  };
  if (fromInput ? !(input.open(standardInput(), kInputMemoryLimit) && takeInHeader(input))
                : !file.open(options.archive)) {
    const int error = errno;
    if (fromInput && error == ENOTTY) {
      reportUsageError(std::string(Message::ArchiveFromTerminal));
      return ExitCode::Usage;
    }
    return cannotRead(error);
  }
  const ArchiveHeader header = preReadHeader(fromInput ? input.file() : file);
  if (const int code = headerVerdict(header); code != 0) return fail(headerProblem(code), code);

  Bytes password;
  if (header.noPassword == 0) {
    std::string why;
    std::optional<Bytes> given =
        obtainPassword(PasswordChoice{options.passwordFile, options.passwordFd, fromInput}, why);
    if (!given) {
      problem(why);
      return ExitCode::PasswordUnavailable;
    }
    password = std::move(*given);
  }
  if (fromInput) {
    if (!takeInArchive(input, header, password)) {
      const int error = errno;
      secureWipe(password);
      return cannotRead(error);
    }
    file = input.take();
  }
  archive.attach(std::move(file));
  const bool accepted = archive.checkPassword(password);
  secureWipe(password);
  if (!accepted) return fail(Message::ToolIncorrectPassword, ExitCode::IncorrectPassword);
  if (!archive.open()) {
    return fail(archive.lastError() == kErrorArchiveChanged
                    ? std::string(Message::ToolCannotOpen) + ": " + std::string(Message::ArchiveChanged)
                    : std::string(Message::ToolCannotOpen),
                ExitCode::CannotOpen);
  }
  return 0;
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
  Archive archive;
  if (const int code = openArchive(*options, archive); code != 0) return code;
  SelectionRequest request{options->paths, options->excludes,
                           options->wildcardsMatchSlash ? Separators::CrossedByWildcards : Separators::Kept};
  if (options->command == Command::Cat) request.order = SelectionRequest::Order::AsNamed;
  const ItemSelection selection(archive, request);
  const std::vector<std::string>& unmatched = selection.unmatched();
  for (const std::string& path : unmatched) problem(std::string(Message::NoSuchItem) + path);
  if (!unmatched.empty()) {
    if (looksMeantAsOutputFolder(*options, unmatched)) {
      problem(std::string(Message::ExtractIntoFolderHint) + unmatched.front());
    }
    return ExitCode::NotFound;
  }
  CommandContext context{archive, *options, selection};

  int code = runCommand(context);
  // Items whose blocks came after a change are told as they are read; what else was read after
  // one (a listing's item details) is told here, for the whole run.
  if (code == 0 && archive.container().archiveFile().changeSeen()) {
    problem(options->archive + ": " + std::string(Message::ArchiveChanged));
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
