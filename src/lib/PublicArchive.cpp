// The library's Archive: opening, facts, items, streams, extraction and testing, each through
// the layers the programs use.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "app/ExitCode.h"
#include "app/Extractor.h"
#include "app/HeaderCheck.h"
#include "app/InputArchive.h"
#include "app/ItemSelection.h"
#include "app/Messages.h"
#include "app/ShownPath.h"
#include "crypto/CipherType.h"
#include "lib/LibraryParts.h"
#include "lib/StreamParts.h"
#include "platform/InputSpool.h"
#include "platform/ProcessSafety.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SystemError.h"

namespace sorvel::api {
namespace {

// These assertions keep the public error codes equal to the tool's exit codes, so a renumbering on
// either side stops the build.
static_assert(static_cast<int>(ErrorCode::NotFound) == ExitCode::NotFound);
static_assert(static_cast<int>(ErrorCode::ArchiveMissing) == ExitCode::ArchiveMissing);
static_assert(static_cast<int>(ErrorCode::PasswordUnavailable) == ExitCode::PasswordUnavailable);
static_assert(static_cast<int>(ErrorCode::NotAnArchive) == ExitCode::FormatError);
static_assert(static_cast<int>(ErrorCode::UnknownVersion) == ExitCode::UnknownVersion);
static_assert(static_cast<int>(ErrorCode::UnsupportedAuth) == ExitCode::UnsupportedAuth);
static_assert(static_cast<int>(ErrorCode::WrongPassword) == ExitCode::IncorrectPassword);
static_assert(static_cast<int>(ErrorCode::CannotOpen) == ExitCode::CannotOpen);
static_assert(static_cast<int>(ErrorCode::DamagedItems) == ExitCode::ExtractedWithErrors);
static_assert(static_cast<int>(ErrorCode::InvalidArgument) == ExitCode::Usage);

// Progress is told before a file's content is first written, and then every this many bytes.
constexpr std::uint64_t kProgressBytes = 256 << 10;

// Values outside the enum also fall through to "none".
std::string cipherName(std::int32_t type) {
  switch (static_cast<CipherType>(type)) {
    case CipherType::AesCfb:
      return "AES-CFB";
    case CipherType::Blowfish:
      return "Blowfish";
    case CipherType::AesXts:
      return "AES-XTS";
    case CipherType::None:
      break;
  }
  return "none";
}

ArchiveFacts factsOf(sorvel::Archive& archive, std::int32_t keyBlockCipher, bool passwordProtected,
                     const lib::ItemTable& table) {
  ArchiveFacts facts;
  ContainerFile& container = archive.container();
  facts.fileSize = container.archiveFile().fileSize();
  facts.keyBlockCipher = static_cast<std::uint32_t>(keyBlockCipher);
  facts.dataCipher = static_cast<std::uint32_t>(container.decryptor().dataCipher().type());
  facts.keyBlockCipherName = cipherName(keyBlockCipher);
  facts.dataCipherName = cipherName(container.decryptor().dataCipher().type());
  facts.passwordProtected = passwordProtected;
  facts.blockSize = kBlockSize;
  const ChainTable& chains = container.chainTable();
  facts.blockCount = chains.chainTableSize();
  for (std::uint32_t block = 0; block < chains.chainTableSize(); ++block)
    facts.usedBlocks += chains.chainEntry(block) != 0;
  for (const ItemInfo& item : table.items()) {
    ++facts.itemCount;
    facts.fileCount += item.kind == ItemKind::File;
    facts.folderCount += item.kind == ItemKind::Folder;
    // Unknown items, which are absent entries, count toward itemCount but not as files or folders,
    // and their size is not added.
    if (item.kind == ItemKind::File) facts.totalFileBytes += item.size;
  }
  return facts;
}

}  // namespace
}  // namespace sorvel::api

namespace sorvel::lib {

api::Status cannotReadArchive(const std::string& name, int error) {
  // EINVAL is reported as "not a regular file". Any other error uses the system's text for it.
  return failed(api::ErrorKind::CannotReadArchive, name,
                error == EINVAL ? "not a regular file" : systemErrorText(error), error);
}

std::optional<api::Status> headerFailure(const ArchiveHeader& header, const std::string& name) {
  // A verdict of 0 means the header is fit. Two exit codes map to their own kinds, and any other
  // verdict maps to NotAnArchive.
  switch (headerVerdict(header)) {
    case 0:
      return std::nullopt;
    case ExitCode::UnknownVersion:
      return failed(api::ErrorKind::UnsupportedVersion, name);
    case ExitCode::UnsupportedAuth:
      return failed(api::ErrorKind::UnsupportedAuthentication, name);
    default:
      return failed(api::ErrorKind::NotAnArchive, name);
  }
}

api::Result<Admitted> admitHeader(const ArchiveHeader& header, const api::Password& password, std::string name) {
  if (std::optional<api::Status> failure = headerFailure(header, name)) return std::move(*failure);
  Admitted admitted;
  admitted.header = header;
  // A password is only consulted when the header says the archive has one, so an Ask callback
  // never runs otherwise. In that case the key stays empty and passwordGiven keeps its default of
  // true.
  if (header.noPassword == 0) {
    api::Status failure;
    std::optional<Bytes> key = keyMaterial(password.impl(), failure, admitted.passwordGiven);
    if (!key) return failure;
    admitted.key = std::move(*key);
  }
  admitted.name = std::move(name);
  return admitted;
}

api::Result<Admitted> admit(ReadOnlyFile file, const api::Password& password, std::string name) {
  api::Result<Admitted> admitted = admitHeader(preReadHeader(file), password, std::move(name));
  // The file is moved in only on success.
  if (admitted) admitted->file = std::move(file);
  return admitted;
}

api::Result<std::shared_ptr<api::Archive::Impl>> unlock(Admitted admitted, Archive::OpenMode mode) {
  using api::ErrorKind;
  auto impl = std::make_shared<api::Archive::Impl>();
  impl->name = std::move(admitted.name);
  impl->keyBlockCipher = admitted.header.cipherType;
  impl->passwordProtected = admitted.header.noPassword == 0;
  impl->archive.attach(std::move(admitted.file));
  // The key is wiped right after the check, whichever way the check went.
  const bool accepted = impl->archive.checkPassword(admitted.key);
  secureWipe(admitted.key);
  if (!accepted) {
    // PasswordRequired is chosen when no password was given at all.
    return failed(admitted.passwordGiven ? ErrorKind::WrongPassword : ErrorKind::PasswordRequired, impl->name);
  }
  if (!impl->archive.open(mode)) {
    // An empty reason leaves the description to failed(), which uses describe(kind).
    return failed(ErrorKind::DamagedArchive, impl->name,
                  impl->archive.lastError() == kErrorArchiveChanged ? std::string(Message::ArchiveChanged) : "");
  }
  return impl;
}

api::Result<std::shared_ptr<api::Archive::Impl>> openArchive(ReadOnlyFile file, const api::Password& password,
                                                             std::string name, Archive::OpenMode mode) {
  api::Result<Admitted> admitted = admit(std::move(file), password, std::move(name));
  if (!admitted) return admitted.status();
  return unlock(std::move(admitted.value()), mode);
}

api::Result<std::shared_ptr<api::Archive::Impl>> openPath(const std::string& path, const api::Password& password,
                                                          std::string name, Archive::OpenMode mode) {
  ReadOnlyFile file;
  if (!file.open(path)) return cannotReadArchive(name, errno);
  return openArchive(std::move(file), password, std::move(name), mode);
}

api::Result<std::shared_ptr<api::Archive::Impl>> openStream(NativeHandle stream, const api::Password& password,
                                                            std::string name, Archive::OpenMode mode) {
  InputSpool input;
  // When the spool went over its memory limit, that becomes the reason instead of the system
  // error.
  auto cannotRead = [&](int error) {
    return input.exceedsMemoryLimit()
               ? failed(api::ErrorKind::CannotReadArchive, name, std::string(Message::InputOverMemoryLimit), error)
               : cannotReadArchive(name, error);
  };
  // The header has to be taken in before it can be judged.
  if (!input.open(stream, kInputMemoryLimit) || !takeInHeader(input)) return cannotRead(errno);
  // Judged on the header taken in so far; the rest is taken in once the key is had.
  api::Result<Admitted> admitted = admitHeader(preReadHeader(input.file()), password, name);
  if (!admitted) return admitted.status();
  // The rest of the archive is taken in using the header and key material obtained above.
  if (!takeInArchive(input, admitted->header, admitted->key)) return cannotRead(errno);
  // The spooled file becomes the archive's file.
  admitted->file = input.take();
  return unlock(std::move(admitted.value()), mode);
}

}  // namespace sorvel::lib

namespace sorvel::api {
namespace {

// Whether the item at the in-archive `path` is `start` or lies below it.
bool within(std::u16string_view path, std::u16string_view start) {
  // Root contains everything. The separator test keeps "\docs\a" from counting as within "\doc".
  return start == kRootPath || path == start ||
         (path.starts_with(start) && path.size() > start.size() && path[start.size()] == u'\\');
}

// The writer's policy for the caller's: each of the three, the default included, passed on as it
// is (the extractor's own default replaces read-only files too).
Extractor::ExistingFiles engineExistingFiles(ExistingFiles policy) {
  switch (policy) {
    case ExistingFiles::ReplaceAll:
      return Extractor::ExistingFiles::ReplaceAll;
    case ExistingFiles::Keep:
      return Extractor::ExistingFiles::Keep;
    case ExistingFiles::ReplaceWritable:
      break;
  }
  return Extractor::ExistingFiles::ReplaceWritable;
}

// `path` as a pattern that matches only itself: each wildcard character inside brackets.
std::string literalPattern(std::string_view path) {
  // Each wildcard character is put inside brackets: "a*b?.txt" becomes "a[*]b[?].txt".
  std::string pattern;
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The request that chooses the items `options` name, as the tool chooses its operands.
SelectionRequest selectionRequest(const ExtractOptions& options) {
  SelectionRequest request;
  request.excludes = options.exclude;
  request.separators = options.wildcardsMatchSlash ? Separators::CrossedByWildcards : Separators::Kept;
  // Named items come first and patterns after them, each in its given order. unmatchedFailure
  // depends on this order to map an operand back to what the caller gave.
  std::transform(options.items.begin(), options.items.end(), std::back_inserter(request.operands), literalPattern);
  request.operands.insert(request.operands.end(), options.patterns.begin(), options.patterns.end());
  return request;
}

// The failure for the operands that chose nothing: the first, as it was given, and the others in
// the reason.
Status unmatchedFailure(const ExtractOptions& options, const SelectionRequest& request,
                        const std::vector<std::string>& unmatched) {
  std::vector<std::string> shown;
  std::size_t operand = 0;
  for (const std::string& pattern : unmatched) {
    while (request.operands[operand] != pattern) ++operand;
    shown.push_back(operand < options.items.size() ? options.items[operand]
                                                   : options.patterns[operand - options.items.size()]);
    ++operand;
  }
  std::string reason = describe(ErrorKind::NotFound);
  // With shown {"a","b","c"}, the reason is describe(NotFound) followed by "; nor: b, c".
  for (std::size_t i = 1; i < shown.size(); ++i) reason += (i == 1 ? "; nor: " : ", ") + shown[i];
  return lib::failed(ErrorKind::NotFound, shown.front(), reason);
}

// An item extraction did not write, or wrote damaged, as the caller sees it.
ItemOutcome outcomeOf(const Extractor::Problem& problem) {
  // An item written with a problem is Damaged. One not written is LeftOut or NotWritten.
  if (problem.written()) return ItemOutcome::Damaged;
  return problem.leftOut() ? ItemOutcome::LeftOut : ItemOutcome::NotWritten;
}

Status statusOf(const Extractor::Problem& problem, const std::string& path) {
  if (problem.written() || problem.leftOut()) return lib::failed(ErrorKind::DamagedItem, path, problem.reason);
  // ENOSPC becomes OutOfSpace, and every other write error becomes CannotWrite.
  const ErrorKind kind = problem.error == ENOSPC ? ErrorKind::OutOfSpace : ErrorKind::CannotWrite;
  return lib::failed(kind, path, problem.reason, problem.error);
}

}  // namespace

const char* version() { return SORVEL_VERSION; }

Archive::Archive(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

Result<Archive> Archive::open(const std::string& path, const Password& password) {
  // The path doubles as the name that failures report.
  Result<std::shared_ptr<Impl>> opened = lib::openPath(path, password, path);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

Result<Archive> Archive::openDamaged(const std::string& path, const Password& password) {
  Result<std::shared_ptr<Impl>> opened = lib::openPath(path, password, path, sorvel::Archive::OpenMode::Survey);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

Result<Archive> Archive::openStream(int fd, const Password& password) {
  Result<std::shared_ptr<Impl>> opened =
      lib::openStream(static_cast<NativeHandle>(fd), password, "descriptor " + std::to_string(fd));
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

const lib::ItemTable& Archive::Impl::table() const {
  make();
  return table_;
}

const ArchiveFacts& Archive::Impl::facts() const {
  make();
  return facts_;
}

void Archive::Impl::make() const {
  // call_once builds the table and facts exactly once across threads. The table comes first
  // because factsOf reads it.
  std::call_once(made_, [this] {
    auto& self = const_cast<Impl&>(*this);  // made once, before anyone reads it
    table_.build(self.archive);
    facts_ = factsOf(self.archive, keyBlockCipher, passwordProtected, table_);
  });
}

namespace {

Result<std::shared_ptr<Archive::Impl>> openDuplicate(int fd, const Password& password, sorvel::Archive::OpenMode mode) {
  ReadOnlyFile file;
  const std::string name = "descriptor " + std::to_string(fd);
  // Failures name the archive as "descriptor N".
  if (!file.openDuplicate(static_cast<NativeHandle>(fd))) return lib::cannotReadArchive(name, errno);
  return lib::openArchive(std::move(file), password, name, mode);
}

}  // namespace

Result<Archive> Archive::openDescriptor(int fd, const Password& password) {
  Result<std::shared_ptr<Impl>> opened = openDuplicate(fd, password, sorvel::Archive::OpenMode::Whole);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

Result<Archive> Archive::openDamagedDescriptor(int fd, const Password& password) {
  Result<std::shared_ptr<Impl>> opened = openDuplicate(fd, password, sorvel::Archive::OpenMode::Survey);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

const ArchiveFacts& Archive::facts() const { return impl_->facts(); }
const std::vector<ItemInfo>& Archive::items() const { return impl_->table().items(); }

const ItemInfo* Archive::find(std::string_view path) const {
  const std::optional<std::size_t> index = impl_->table().find(path);
  // A pointer into the table's vector, valid as long as the shared Impl lives.
  return index ? &impl_->table().items()[*index] : nullptr;
}

Result<Stream> Archive::openFile(std::string_view path) const {
  const std::optional<std::size_t> index = impl_->table().find(path);
  if (!index) return lib::failed(ErrorKind::NotFound, std::string(path));
  const ItemInfo& item = impl_->table().items()[*index];
  // Folders are rejected before left-out items, so a left-out folder is reported as NotAFile.
  if (item.kind == ItemKind::Folder) return lib::failed(ErrorKind::NotAFile, item.path);
  if (item.leftOut) return lib::failed(ErrorKind::DamagedItem, item.path, item.leftOutReason);
  // The Stream shares impl_, which keeps the archive open while it reads.
  return Stream(std::make_unique<Stream::Impl>(impl_, *index));
}

Status Archive::extract(const std::string& folder, const ExtractOptions& options) {
  // The calling program's signal handlers stay; a stopped walk removes its temporary files itself.
  leaveSignalsToTheProcess();
  const lib::ItemTable& table = impl_->table();
  const SelectionRequest request = selectionRequest(options);
  const ItemSelection selection(impl_->archive, request);
  if (!selection.unmatched().empty()) {
    return unmatchedFailure(options, request, selection.unmatched());
  }

  Progress progress;
  std::u16string_view excludedFolder;  // items below it are left out with it
  // Sets up the totals in advance. Items under the last excluded folder are skipped without asking
  // the selection again, and each item counts once, for the first start that holds it.
  for (std::size_t i = 0; i < table.items().size(); ++i) {
    const std::u16string& path = table.storedPathOf(i);
    if (!excludedFolder.empty() && within(path, excludedFolder)) continue;
    if (selection.excludes(path)) {
      excludedFolder = path;
      continue;
    }
    for (const std::u16string& start : selection.starts()) {
      if (!within(path, start)) continue;
      ++progress.itemsTotal;
      progress.bytesTotal += table.items()[i].outputSize;
      break;
    }
  }
  std::mutex progressLock;
  std::atomic<bool> stop{false};
  std::uint64_t nextTell = 0;  // bytes written
  // Called with the lock held.
  auto tell = [&] {
    // Once the callback returns false, stop is set and the callback is not called again.
    if (options.progress && !stop && !options.progress(progress)) stop = true;
  };

  Extractor extractor(impl_->archive);
  extractor.giveFoldersTheirTimes(options.folderTimes);
  extractor.setExistingFiles(engineExistingFiles(options.existing));
  extractor.setStopFlag(&stop);

  // Each item's outcome, told in listing order: the problems the extractor noted since the last
  // item (those of items it left out along the way, then the item's own), then the item.
  std::size_t problemsTold = 0;
  std::size_t keptTold = 0;
  auto tellItem = [&](std::string_view path, ItemOutcome outcome, Status status) {
    // Without an item callback, outcomes are not reported.
    if (!options.item) return;
    ItemReport report;
    report.path = path;
    report.outcome = outcome;
    report.status = std::move(status);
    options.item(report);
  };
  // Reports every problem noted since the last call. It returns false when one of them is for
  // `item` itself, so that item is not also reported as Written.
  auto tellProblemsUpTo = [&](std::u16string_view item) {
    bool itemWritten = true;
    const std::vector<Extractor::Problem>& problems = extractor.problems();
    for (; problemsTold < problems.size(); ++problemsTold) {
      const Extractor::Problem& problem = problems[problemsTold];
      const std::string shown = shownPath(problem.path, PathStyle::Slash);
      if (problem.path == item) itemWritten = false;
      tellItem(shown, outcomeOf(problem), statusOf(problem, shown));
    }
    return itemWritten;
  };
  auto tellItemDone = [&](std::u16string_view path) {
    const bool clean = tellProblemsUpTo(path);
    // The item counts as kept only when the kept list grew and its newest entry is this path.
    const bool kept = extractor.kept().size() > keptTold && extractor.kept().back() == path;
    keptTold = extractor.kept().size();
    // Problems under the root are still reported, but the root itself gets no report and no count.
    if (path == kRootPath) return;
    const std::string shown = shownPath(path, PathStyle::Slash);
    if (clean) tellItem(shown, kept ? ItemOutcome::Kept : ItemOutcome::Written, {});
    std::lock_guard<std::mutex> hold(progressLock);
    ++progress.itemsDone;
    progress.currentItem = shown;
    tell();
    progress.currentItem = {};
  };
  extractor.setAfterItem(tellItemDone);
  // The content is counted as it is written; once the work is to stop no file is written
  // further (the one being written is abandoned with its temporary file).
  extractor.setContentWritten([&](std::size_t bytes) {
    std::lock_guard<std::mutex> hold(progressLock);
    progress.bytesDone += bytes;
    if (progress.bytesDone >= nextTell) {
      nextTell = progress.bytesDone + kProgressBytes;
      tell();
    }
    return !stop;
  });

  // Each start is planned and extracted on its own. Named starts keep their full path under
  // `folder`, while the root is extracted with plain extract.
  for (std::size_t index = 0; index < selection.starts().size() && !stop; ++index) {
    const OutputPlan plan = selection.plan(index);
    const bool named = selection.starts()[index] != kRootPath;
    named ? extractor.extractAtFullPath(plan, folder) : extractor.extract(plan, folder);
    // A walk tells its folders' items itself; a file named alone, or a start whose folders could
    // not be made, is told here.
    if (stop) break;
    // A file start is reported here. For a folder start, any leftover problems are flushed with an
    // empty item, which matches none of them.
    if (!plan.isFolder(plan.start())) {
      tellItemDone(plan.pathOf(plan.start()));
    } else {
      tellProblemsUpTo({});
    }
  }
  // An interruption takes precedence over item failures.
  if (stop) return lib::failed(ErrorKind::Interrupted, impl_->name);
  if (extractor.reportedProblems()) return lib::failed(ErrorKind::ItemsFailed, impl_->name);
  return {};
}

Result<TestReport> Archive::test(const ProgressCallback& progressCallback) {
  TestReport report;
  Progress progress;
  // The totals include left-out items, and the left-out items' outputSize is counted in
  // bytesTotal.
  progress.itemsTotal = impl_->table().items().size();
  for (const ItemInfo& item : impl_->table().items()) progress.bytesTotal += item.outputSize;
  auto problem = [&](const ItemInfo& item, std::string reason) {
    if (report.firstDamaged.empty()) report.firstDamaged = item.path;
    report.problems.push_back(lib::failed(ErrorKind::DamagedItem, item.path, std::move(reason)));
  };
  // 4 × 256 KiB, so the buffer is 1 MiB.
  Bytes buffer(4 * kProgressBytes);
  for (std::size_t i = 0; i < impl_->table().items().size(); ++i) {
    const ItemInfo& item = impl_->table().items()[i];
    if (item.kind != ItemKind::Unknown) (item.isFolder() ? report.folders : report.files) += 1;
    if (item.leftOut) {
      problem(item, item.leftOutReason);
    } else if (item.isFolder()) {
      if (item.damaged) problem(item, std::string(Message::DirectoryDamaged));
    } else if (item.outputSize > 0) {
      Stream::Impl stream(impl_, i);
      std::uint64_t at = 0;
      BlockLoad failure = BlockLoad::Loaded;
      // Reads up to readableSize and stops at a failed or empty read. The stream reports why
      // through `failure`.
      while (at < item.readableSize) {
        Result<std::size_t> got = stream.read(at, buffer.data(), buffer.size(), false, &failure);
        if (!got || got.value() == 0) break;
        at += got.value();
        progress.bytesDone += got.value();
        if (progressCallback && !progressCallback(progress)) {
          return lib::failed(ErrorKind::Interrupted, impl_->name);
        }
      }
      report.bytes += at;
      // With size 10000 and readableSize 8192, at ends at 8192, which is below 10000, so the item
      // is reported as damaged.
      if (failure == BlockLoad::ArchiveChanged || at < item.size) problem(item, lib::damageOf(item, failure));
    }
    ++progress.itemsDone;
    progress.currentItem = item.path;
    if (progressCallback && !progressCallback(progress)) {
      return lib::failed(ErrorKind::Interrupted, impl_->name);
    }
    progress.currentItem = {};
  }
  // The buffer is wiped before the report is returned.
  secureWipe(buffer);
  return report;
}

}  // namespace sorvel::api
