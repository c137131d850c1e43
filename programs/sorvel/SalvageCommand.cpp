/*
 * Runs salvageArchive into the output folder and reports each item as the salvage hands it over.
 * With --json-lines every item becomes a JSON line; otherwise, unless --quiet is given, a text
 * line is written for each item not intact (or for all items with --verbose). A Progress line,
 * built once the salvage first reports its block total, tracks the blocks scanned. The exit code
 * reflects output failure, then an archive that changed, then whether every item came back exact.
 */
#include "sorvel/SalvageCommand.h"

#include <optional>
#include <string>

#include "app/ExitCode.h"
#include "app/Messages.h"
#include "app/Salvage.h"
#include "app/ShownPath.h"
#include "archive/Extent.h"
#include "platform/OutputFolders.h"
#include "platform/SystemError.h"
#include "platform/TerminalText.h"
#include "sorvel/JsonWriter.h"
#include "sorvel/Progress.h"
#include "sorvel/StandardOutput.h"
#include "sorvel/Tool.h"

namespace sorvel::tool {
namespace {

std::string rangesText(const SalvagedItem& item) {
  std::string text;
  for (const ByteRange& range : item.missing) {
    text += (text.empty() ? "" : ", ") + std::to_string(range.first) + "-" + std::to_string(range.end);
  }
  return text;
}

std::string itemJson(const SalvagedItem& item) {
  JsonWriter json;
  json.beginObject().key("path").string(shownPath(item.path, PathStyle::Slash));
  json.key("type").string(item.folder ? "folder" : "file");
  json.key("status").string(salvageStatusName(item.status));
  if (!item.folder) json.key("size").unsignedNumber(item.size);
  json.key("missing").beginArray();
  for (const ByteRange& range : item.missing) {
    json.beginObject().key("first").unsignedNumber(range.first).key("end").unsignedNumber(range.end).endObject();
  }
  json.endArray();
  if (!item.reason.empty()) json.key("reason").string(item.reason);
  json.endObject();
  return json.text();
}

}  // namespace

int salvageItems(Archive& archive, const Options& options, const ExcludedItem& excluded) {
  {
    OutputFolders base;
    OutputFolders::Failure failure;
    if (!base.openBase(options.outputFolder, /*create=*/true, failure)) {
      reportProblem(std::string(Message::CannotCreate) + options.outputFolder + ": " + systemErrorText(failure.error));
      return ExitCode::OutputFailed;
    }
  }
  // The blocks scanned (and their bytes) of those the salvage scans, told once it knows how many.
  std::optional<Progress> progress;
  // Counts the blocks already passed to the progress line; the callback gets running totals, so
  // done values of 10 and then 25 advance it by 15.
  std::uint64_t shown = 0;
  SalvageOptions salvage;
  salvage.progress = [&](std::uint64_t done, std::uint64_t total) {
    // Built on the first call, when the total is known; with --json-lines the line stays disabled.
    if (!progress) progress.emplace(!options.quiet && !options.jsonLines, total, total * kBlockSize);
    progress->advance(done - shown, (done - shown) * kBlockSize);
    shown = done;
    return true;
  };
  salvage.excluded = excluded;
  salvage.deleted = options.deleted;
  salvage.keepItems = false;  // each is told as it is done
  if (options.keep) salvage.existingFiles = ExistingFiles::Keep;
  const SalvageResult result = salvageArchive(archive, options.outputFolder, salvage, [&](const SalvagedItem& item) {
    if (options.jsonLines) {
      writeOut(itemJson(item) + "\n");
      return;
    }
    // Intact items show only with --verbose, and --quiet shows none.
    if (options.quiet || (item.status == SalvageStatus::Intact && !options.verbose)) return;
    // The progress line is erased before the message and the message is flushed, so the two
    // streams do not mix on the terminal.
    if (progress) progress->interrupt();
    std::string line = terminalSafe(shownPath(item.path, PathStyle::Slash)) + (item.folder ? "/" : "") + ": " +
                       std::string(salvageStatusName(item.status));
    if (!item.missing.empty()) line += " (missing bytes " + rangesText(item) + ")";
    if (!item.reason.empty()) line += ": " + item.reason;
    writeOut(line + "\n");
    flushOut();
  });
  if (progress) progress->finish();
  if (result.outputFailed) {
    reportProblem(std::string(Message::CannotCreate) + options.outputFolder);
    return ExitCode::OutputFailed;
  }
  if (!options.quiet && !options.jsonLines) {
    writeOut("salvaged: " + std::to_string(result.count(SalvageStatus::Intact)) + " intact, " +
             std::to_string(result.count(SalvageStatus::Guessed)) + " guessed, " +
             std::to_string(result.count(SalvageStatus::Partial)) + " partial, " +
             std::to_string(result.count(SalvageStatus::Lost)) + " lost" +
             (options.deleted ? ", " + std::to_string(result.count(SalvageStatus::Deleted)) + " deleted" : "") + "\n");
  }
  // An archive that changed during the salvage is reported after the summary and counts as errors,
  // not as an output failure.
  if (result.stopped) {
    reportProblem(archiveName(options) + ": " + std::string(Message::ArchiveChanged));
    return ExitCode::ExtractedWithErrors;
  }
  return result.exact() ? 0 : ExitCode::ExtractedWithErrors;
}

}  // namespace sorvel::tool
