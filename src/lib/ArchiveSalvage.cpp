// Archive::salvage: the engine's salvage (app/Salvage) below a folder, its items as the API
// gives paths.
#include <cerrno>
#include <string>
#include <utility>

#include "app/ItemSelection.h"
#include "app/Messages.h"
#include "app/Salvage.h"
#include "app/ShownPath.h"
#include "archive/Extent.h"
#include "lib/LibraryParts.h"

namespace sorvel::api {

// The API's statuses are the engine's, one for one.
static_assert(static_cast<int>(SalvageStatus::Intact) == static_cast<int>(sorvel::SalvageStatus::Intact) &&
              static_cast<int>(SalvageStatus::Guessed) == static_cast<int>(sorvel::SalvageStatus::Guessed) &&
              static_cast<int>(SalvageStatus::Partial) == static_cast<int>(sorvel::SalvageStatus::Partial) &&
              static_cast<int>(SalvageStatus::Lost) == static_cast<int>(sorvel::SalvageStatus::Lost) &&
              static_cast<int>(SalvageStatus::Deleted) == static_cast<int>(sorvel::SalvageStatus::Deleted));

// The cast relies on the static_assert above, which keeps both enumerations equal value for value.
const char* salvageStatusName(SalvageStatus status) {
  return sorvel::salvageStatusName(static_cast<sorvel::SalvageStatus>(status));
}

// Builds the item selection from the exclude patterns, maps the API options onto the engine's,
// runs salvageArchive below `folder`, and converts its items and counts into the API report.
Result<SalvageReport> Archive::salvage(const std::string& folder, const SalvageOptions& options) {
  sorvel::Archive& archive = impl_->archive;
  SelectionRequest request;
  request.excludes = options.exclude;
  // Decides whether a wildcard in an exclude pattern may match across a path separator.
  request.separators = options.wildcardsMatchSlash ? Separators::CrossedByWildcards : Separators::Kept;
  const ItemSelection selection(archive, request);

  sorvel::SalvageOptions engine;
  // The lambda holds `selection` by reference; it stays valid because salvageArchive is called
  // while `selection` is still in scope.
  engine.excluded = [&](std::u16string_view path) { return selection.excludes(path); };
  // A value outside the three cases leaves engine.existingFiles as SalvageOptions sets it.
  switch (options.existing) {
    case ExistingFiles::ReplaceWritable:
      engine.existingFiles = sorvel::ExistingFiles::ReplaceWritable;
      break;
    case ExistingFiles::ReplaceAll:
      engine.existingFiles = sorvel::ExistingFiles::ReplaceAll;
      break;
    case ExistingFiles::Keep:
      engine.existingFiles = sorvel::ExistingFiles::Keep;
      break;
  }
  engine.deleted = options.deleted;
  bool interrupted = false;
  Progress told;
  // As in Archive::info: block counts are reported as bytes, and a false from the callback is kept
  // in `interrupted` so it can be told apart after the engine returns.
  engine.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (!options.progress) return true;
    told.bytesDone = done * kBlockSize;
    told.bytesTotal = total * kBlockSize;
    interrupted = !options.progress(told);
    return !interrupted;
  };

  const sorvel::SalvageResult result = salvageArchive(archive, folder, engine);
  // Checked in order: the caller's interruption, then a write failure (with errno read straight
  // after the engine call), then a stop because the archive changed.
  if (interrupted) return lib::failed(ErrorKind::Interrupted, impl_->name);
  if (result.outputFailed) return lib::failed(ErrorKind::CannotWrite, folder, {}, errno);
  if (result.stopped) return lib::failed(ErrorKind::DamagedArchive, impl_->name, std::string(Message::ArchiveChanged));

  SalvageReport report;
  report.items.reserve(result.items.size());
  for (const sorvel::SalvagedItem& item : result.items) {
    SalvagedItem& out = report.items.emplace_back();
    out.path = shownPath(item.path, PathStyle::Slash);
    out.folder = item.folder;
    out.status = static_cast<SalvageStatus>(item.status);
    out.size = item.size;
    // Each missing range is copied as its first byte and its end.
    for (const sorvel::ByteRange& range : item.missing) out.missing.push_back({range.first, range.end});
    out.reason = item.reason;
  }
  // Counts per status come from the engine's result, so they cover every salvaged item and not
  // only the converted list.
  report.intact = result.count(sorvel::SalvageStatus::Intact);
  report.guessed = result.count(sorvel::SalvageStatus::Guessed);
  report.partial = result.count(sorvel::SalvageStatus::Partial);
  report.lost = result.count(sorvel::SalvageStatus::Lost);
  report.deleted = result.count(sorvel::SalvageStatus::Deleted);
  report.exact = result.exact();
  return report;
}

}  // namespace sorvel::api
