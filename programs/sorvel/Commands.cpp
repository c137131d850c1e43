/*
 * Runs the list, test, extract and cat commands over the items the context's selection chose, one
 * output plan per start. The test, extract and cat commands count items and bytes on a progress
 * line whose totals leave the root out. They send item problems through Reporter, which interrupts
 * that line first. Test and cat read contents through a ContentWalk and judge short reads with
 * contentOutcome; extract hands each plan to an Extractor and learns each item's fate from its
 * problem and kept lists; list only prints. Each returns the process's exit code, 0 when nothing
 * went wrong.
 */
#include "sorvel/Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/ExitCode.h"
#include "app/Messages.h"
#include "app/Extractor.h"
#include "app/OutputPath.h"
#include "app/OutputPlan.h"
#include "platform/OutputFolders.h"
#include "platform/SystemError.h"
#include "platform/TerminalText.h"
#include "platform/Utf16.h"
#include "sorvel/ItemWalk.h"
#include "sorvel/Listing.h"
#include "sorvel/Progress.h"
#include "sorvel/StandardOutput.h"
#include "sorvel/Tool.h"
#include "words/ItemProblem.h"
#include "tree/FolderTree.h"
#include "tree/ItemRecord.h"

namespace sorvel::tool {
namespace {

bool isRoot(std::u16string_view path) { return path == kRootPath; }

// The lines on items (ItemProblem.h), on standard error, the progress line out of their way.
struct Reporter {
  Progress* progress = nullptr;
  void operator()(const std::string& line) const {
    if (progress != nullptr) progress->interrupt();
    words::reportItemProblem(line);
  }
};

// The items and bytes the progress line counts: those chosen, the root not counted.
ItemSelection::Totals totalsOf(const CommandContext& context) {
  ItemSelection::Totals totals = context.selection.totals();
  const std::vector<std::u16string>& starts = context.selection.starts();
  // Each start that is the root takes one item off: with starts root and "docs" and totals of 10
  // items, the line counts 9.
  totals.items -= static_cast<std::uint64_t>(std::count_if(starts.begin(), starts.end(), isRoot));
  return totals;
}

}  // namespace

int listItems(CommandContext& context) {
  const Options& options = context.options;
  Listing listing(options.jsonLines ? Listing::Form::JsonLines
                  : options.json    ? Listing::Form::JsonDocument
                                    : Listing::Form::Text,
                  options.archive, options.quiet);
  listing.begin();
  for (std::size_t start = 0; start < context.selection.starts().size(); ++start) {
    const OutputPlan plan = context.selection.plan(start);
    // Outcomes are computed once per plan from the container, and each item's outcome is looked up
    // in them.
    const std::vector<ContentOutcome> outcomes = plan.plannedOutcomes(context.archive.container());
    auto listItem = [&](const PlannedItem& item) {
      const std::u16string path = plan.pathOf(item);
      // The root is never listed as an item.
      if (isRoot(path)) return;
      const OutputPlan::ItemOutcome outcome = plan.outcomeOf(item, outcomes);
      listing.item(ListedItem{path, &plan.recordOf(item), outcome.damaged, outcome.leftOut});
    };
    auto listAbsent = [&](std::size_t index) {
      // Items absent from the plan are listed right after the entry they follow, with their reason
      // and no record.
      for (const OutputPlan::Absent& absent : plan.absentAfter(index, PathStyle::Slash)) {
        listing.item(ListedItem{absent.path, nullptr, false, absent.reason});
      }
    };
    listItem(plan.start());
    listAbsent(OutputPlan::kAfterStart);
    for (std::size_t i = 0; i < plan.items().size(); ++i) {
      if (plan.items()[i].detailFile) continue;
      listItem(plan.items()[i]);
      listAbsent(i);
    }
  }
  listing.end();
  return 0;
}

int testItems(CommandContext& context) {
  const ItemSelection::Totals totals = totalsOf(context);
  Progress progress(!context.options.quiet, totals.items, totals.bytes);
  const Reporter report{&progress};
  std::uint64_t files = 0, folders = 0, bytes = 0, errors = 0;
  auto problem = [&](const std::string& line) {
    report(line);
    ++errors;
  };
  const std::uint64_t archiveSize = context.archive.container().archiveFile().fileSize();
  ContentWalk walk(context.archive);
  for (std::size_t start = 0; start < context.selection.starts().size(); ++start) {
    const OutputPlan plan = context.selection.plan(start);
    ContentWalk::Visits visits;
    visits.absent = [&](const OutputPlan::Absent& absent) { problem(words::leftOutLine(absent.path, absent.reason)); };
    visits.item = [&](const ContentWalk::Item& item) {
      const bool root = isRoot(item.path);
      const bool folder = item.record.isFolder();
      const std::uint64_t size = folder ? 0 : item.record.size();
      if (!root) (folder ? folders : files) += 1;
      // A left-out item is an error; its whole size still advances the line so the byte total is
      // reached.
      if (!item.planned.written()) {
        problem(words::leftOutLine(item.path, plan.reasonOf(item.planned)));
        if (!root) progress.advance(1, size);
        return;
      }
      if (folder) {
        if (plan.isDamagedFolder(item.planned)) problem(words::damagedLine(item.path, Message::DirectoryDamaged));
        if (!root) progress.advance(1, 0);
        return;
      }
      // readWhole calls back for each piece delivered; returning true goes on, and each piece's
      // length moves the line.
      const ContentRead read = readWhole(item.content, size, [&](const std::uint8_t*, std::size_t length) {
        progress.advance(0, length);
        return true;
      });
      bytes += read.delivered;
      // The item, plus the bytes that never came, so the line reaches its total even on a short
      // read: size 1000 with 600 delivered advances 1 item and 400 bytes.
      progress.advance(1, size - read.delivered);
      // An empty file has nothing to be damaged, so only non-empty files are judged.
      if (size == 0) return;
      // With no content chain nothing was read, so the file is judged as a broken chain expecting
      // and delivering 0 bytes.
      const ContentOutcome outcome = item.content == nullptr
                                         ? contentOutcome(size, 0, 0, ChainTable::ContentEnd::Broken, archiveSize)
                                         : contentOutcome(size, item.content->expected(), read.delivered,
                                                          item.content->end(), archiveSize, read.failure);
      // Unreadable and damaged are told as different lines, and at most one error is counted per
      // file.
      if (outcome.unreadable) {
        problem(words::leftOutLine(item.path, Message::ContentUnreadable));
      } else if (outcome.damaged) {
        problem(words::damagedLine(item.path, outcome.why));
      }
    };
    walk.run(plan, visits);
  }
  progress.finish();
  const std::string counts =
      std::to_string(files) + " files, " + std::to_string(folders) + " folders, " + std::to_string(bytes) + " bytes: ";
  if (errors == 0) {
    std::printf("%sOK\n", counts.c_str());
    return 0;
  }
  // As in "... 2 errors"; a single one reads "1 error".
  std::printf("%s%" PRIu64 " error%s\n", counts.c_str(), errors, errors == 1 ? "" : "s");
  return ExitCode::ExtractedWithErrors;
}

int extractItems(CommandContext& context) {
  const Options& options = context.options;
  const ItemSelection::Totals totals = totalsOf(context);
  Progress progress(!options.quiet, totals.items, totals.bytes);
  // The output folder is made first (its parent must exist): without it nothing can be written.
  {
    // Scoped so that `base` is gone before extraction starts; only a failure to make the folder
    // matters here.
    OutputFolders base;
    OutputFolders::Failure failure;
    if (!base.openBase(options.outputFolder, /*create=*/true, failure)) {
      reportProblem(std::string(Message::CannotCreate) + options.outputFolder + ": " + systemErrorText(failure.error));
      return ExitCode::OutputFailed;
    }
  }
  const Reporter report{&progress};
  // Each problem the extractor finds goes out at once as a line, through the reporter.
  Extractor extractor(context.archive, [&](const Extractor::Problem& problem) { report(words::problemLine(problem)); });
  extractor.giveFoldersTheirTimes(true);  // as tar does
  extractor.setPathStyle(PathStyle::Slash);
  // Existing files are replaced, read-only ones too (--overwrite says so), unless kept.
  if (options.keep) extractor.setExistingFiles(Extractor::ExistingFiles::Keep);

  std::size_t problemsSeen = 0;
  std::size_t keptSeen = 0;
  std::uint64_t filesWritten = 0;
  // Called after each item; it judges the item from what the extractor recorded since the previous
  // call.
  auto afterItem = [&](std::u16string_view path) {
    const auto& problems = extractor.problems();
    bool written = true;
    // Only problems added since the last call are new; one on this path that says it was not
    // written marks the item unwritten, while problems that still wrote it do not.
    for (std::size_t i = problemsSeen; i < problems.size(); ++i) {
      if (problems[i].path == path && !problems[i].written()) written = false;
    }
    problemsSeen = problems.size();
    // The item counts as kept when the newest kept entry, added since the last call, is this path.
    const bool kept = extractor.kept().size() > keptSeen && extractor.kept().back() == path;
    keptSeen = extractor.kept().size();
    if (isRoot(path)) return;
    ItemRecord record;
    context.archive.findItem(path, record);
    // Looked up again by path for its kind and size; the root returned above, uncounted as in
    // totalsOf.
    progress.advance(1, record.isFolder() ? 0 : record.size());
    // Kept files and unwritten files stay out of the count of files written.
    if (written && !kept && !record.isFolder()) ++filesWritten;
    if (written && options.verbose && !options.quiet) {
      progress.interrupt();
      // In verbose mode, each written item's path goes to standard output, folders ending in "/"
      // and kept files followed by the kept note.
      writeOut(terminalSafe(shownPath(path, PathStyle::Slash)) +
               (record.isFolder() ? "/"
                : kept            ? std::string(Message::KeptNote)
                                  : std::string()) +
               "\n");
      flushOut();
    }
  };
  extractor.setAfterItem(afterItem);

  for (std::size_t index = 0; index < context.selection.starts().size(); ++index) {
    // A named item lands at its full path: the output folder and those above it are made first.
    const OutputPlan plan = context.selection.plan(index);
    extractor.extractAtFullPath(plan, options.outputFolder);
    if (!plan.isFolder(plan.start())) afterItem(context.selection.starts()[index]);  // a walk calls it for folders only
  }
  progress.finish();
  // The summary in keep mode: files written, then existing files kept.
  if (options.keep && !options.quiet) {
    writeOut(std::to_string(filesWritten) + std::string(Message::FilesWritten) +
             std::to_string(extractor.kept().size()) + std::string(Message::ExistingFilesKept) + "\n");
  }
  // Any problem the extractor reported turns the exit code into ExtractedWithErrors, after a
  // closing line.
  if (extractor.reportedProblems()) {
    reportProblem(archiveName(options) + ": " + std::string(Message::ToolExtractedWithErrors));
    return ExitCode::ExtractedWithErrors;
  }
  return 0;
}

int catItems(CommandContext& context) {
  const ItemSelection::Totals totals = totalsOf(context);
  Progress progress(!context.options.quiet, totals.items, totals.bytes);
  const Reporter report{&progress};
  bool writeFailed = false;
  bool problems = false;
  auto problem = [&](const std::string& line) {
    report(line);
    problems = true;
  };
  const std::uint64_t archiveSize = context.archive.container().archiveFile().fileSize();
  ContentWalk walk(context.archive);
  // A failed write to standard output stops any further starts.
  for (std::size_t start = 0; start < context.selection.starts().size() && !writeFailed; ++start) {
    const OutputPlan plan = context.selection.plan(start);
    // Only files can go to standard output; a named folder is refused and the next start is tried.
    if (plan.isFolder(plan.start())) {
      progress.interrupt();
      reportProblem(shownPath(plan.pathOf(plan.start()), PathStyle::Slash) + ": " + std::string(Message::NotAFile));
      problems = true;
      continue;
    }
    ContentWalk::Visits visits;
    // Absent items write nothing and are not reported.
    visits.absent = [](const OutputPlan::Absent&) {};
    visits.item = [&](const ContentWalk::Item& item) {
      const std::uint64_t size = item.record.size();
      if (!item.planned.written()) {
        problem(words::leftOutLine(item.path, plan.reasonOf(item.planned)));
        progress.advance(1, size);
        return;
      }
      const ContentRead read = readWhole(item.content, size, [&](const std::uint8_t* data, std::size_t length) {
        // Returning false ends this item's read; once writeFailed is set, the item visit returns
        // before reporting and the loop over starts ends.
        if (!writeOut(data, length)) {
          writeFailed = true;
          return false;
        }
        progress.advance(0, length);
        return true;
      });
      // As in test, the undelivered bytes still advance the line.
      progress.advance(1, size - read.delivered);
      if (writeFailed) return;
      // Checked first: an archive file that changed under the read is told as that, whatever was
      // delivered.
      if (read.failure == BlockLoad::ArchiveChanged) {
        problem(words::damagedLine(item.path, Message::ArchiveChanged));
      } else if (size > 0 && read.delivered == 0) {
        problem(words::leftOutLine(item.path, Message::ContentUnreadable));
      } else if (read.damaged) {
        // Why it ends early, as extraction says it (item.content is set: something came).
        problem(words::damagedLine(item.path, contentOutcome(size, item.content->expected(), read.delivered,
                                                             item.content->end(), archiveSize, read.failure)
                                                  .why));
      }
    };
    walk.run(plan, visits);
  }
  progress.finish();
  if (writeFailed) return ExitCode::OutputFailed;  // told as the run ends
  return problems ? ExitCode::ExtractedWithErrors : 0;
}

}  // namespace sorvel::tool
