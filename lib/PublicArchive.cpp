// The library's Archive: opening, facts, items, streams, extraction and testing, each through
// the layers the programs use.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "app/ExitCode.h"
#include "app/Extractor.h"
#include "app/HeaderCheck.h"
#include "app/ItemSelection.h"
#include "app/Messages.h"
#include "app/ShownPath.h"
#include "crypto/CipherType.h"
#include "lib/LibraryParts.h"
#include "lib/StreamParts.h"
#include "platform/ProcessSafety.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SystemError.h"

namespace sorvel::api {
namespace {

// Each public ErrorCode must equal the exit code with the same meaning: the code below passes
// ExitCode values to lib::failed and also builds Status straight from ErrorCode, so a renumbering
// on either side stops the build here.
static_assert(static_cast<int>(ErrorCode::NotFound) == ExitCode::NotFound);
static_assert(static_cast<int>(ErrorCode::ArchiveMissing) == ExitCode::ArchiveMissing);
static_assert(static_cast<int>(ErrorCode::NotAnArchive) == ExitCode::FormatError);
static_assert(static_cast<int>(ErrorCode::UnknownVersion) == ExitCode::UnknownVersion);
static_assert(static_cast<int>(ErrorCode::UnsupportedAuth) == ExitCode::UnsupportedAuth);
static_assert(static_cast<int>(ErrorCode::WrongPassword) == ExitCode::IncorrectPassword);
static_assert(static_cast<int>(ErrorCode::CannotOpen) == ExitCode::CannotOpen);
static_assert(static_cast<int>(ErrorCode::DamagedItems) == ExitCode::ExtractedWithErrors);
static_assert(static_cast<int>(ErrorCode::InvalidArgument) == ExitCode::Usage);

// Progress is told before a file's content is first written, and then every this many bytes.
constexpr std::uint64_t kProgressBytes = 256 << 10;

// Any stored value other than the three named ciphers, including an unknown number, falls out of
// the switch and is shown as "none".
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

// Block use comes from the container's chain table, where a nonzero entry marks a used block, and
// item counts come from the table. itemCount includes items of neither kind, so it can exceed
// fileCount plus folderCount, and totalFileBytes sums size, not outputSize, of files only.
ArchiveFacts factsOf(sorvel::Archive& archive, const ArchiveHeader& header, const lib::ItemTable& table) {
  ArchiveFacts facts;
  ContainerFile& container = archive.container();
  facts.fileSize = container.archiveFile().fileSize();
  // The key block's cipher is read from the header and the data cipher from the decryptor, so the
  // two can differ.
  facts.keyBlockCipher = header.cipherType;
  facts.dataCipher = static_cast<std::uint32_t>(container.decryptor().dataCipher().type());
  facts.keyBlockCipherName = cipherName(header.cipherType);
  facts.dataCipherName = cipherName(container.decryptor().dataCipher().type());
  facts.passwordProtected = header.noPassword == 0;
  facts.blockSize = kBlockSize;
  const ChainTable& chains = container.chainTable();
  facts.blockCount = chains.chainTableSize();
  for (std::uint32_t block = 0; block < chains.chainTableSize(); ++block)
    facts.usedBlocks += chains.chainEntry(block) != 0;
  for (const ItemInfo& item : table.items()) {
    ++facts.itemCount;
    facts.fileCount += item.kind == ItemKind::File;
    facts.folderCount += item.kind == ItemKind::Folder;
    if (item.kind == ItemKind::File) facts.totalFileBytes += item.size;
  }
  return facts;
}

}  // namespace
}  // namespace sorvel::api

namespace sorvel::lib {

// The order is fixed. The header is judged before key material is asked for, and the key is asked
// for only when noPassword is zero. The password is checked before open, and the table is built
// before the facts, which read it.
api::Result<std::shared_ptr<api::Archive::Impl>> openArchive(ReadOnlyFile file, const api::Password& password) {
  const ArchiveHeader header = preReadHeader(file);
  if (const int verdict = headerVerdict(header); verdict != 0)
    return failed(verdict, std::string(headerVerdictLine(verdict)));
  Bytes key;
  if (header.noPassword == 0) {
    api::Status failure;
    std::optional<Bytes> material = keyMaterial(password.impl(), failure);
    if (!material) return failure;
    key = std::move(*material);
  }
  auto impl = std::make_shared<api::Archive::Impl>();
  impl->archive.attach(std::move(file));
  const bool accepted = impl->archive.checkPassword(key);
  // Wiped before the result is tested, so the local key is cleared on both the accepted and the
  // refused path.
  secureWipe(key);
  if (!accepted) return failed(ExitCode::IncorrectPassword, std::string(Message::IncorrectPassword));
  if (!impl->archive.open()) return failed(ExitCode::CannotOpen, std::string(Message::CannotOpen));
  impl->table.build(impl->archive);
  impl->facts = api::factsOf(impl->archive, header, impl->table);
  return impl;
}

}  // namespace sorvel::lib

namespace sorvel::api {
namespace {

// EINVAL is what ReadOnlyFile sets when the opened target is not a regular file; any other errno
// is shown as the system's text, and every case maps to ArchiveMissing.
Status cannotRead(const std::string& what, int error) {
  return lib::failed(ExitCode::ArchiveMissing,
                     std::string(Message::CannotReadArchive) + what + ": " +
                         (error == EINVAL ? std::string(Message::NotARegularFile) : systemErrorText(error)));
}

// Whether the item at the in-archive `path` is `start` or lies below it.
bool within(std::u16string_view path, std::u16string_view start) {
  // Paths separate with backslashes. Example: start \docs matches \docs and \docs\a but not
  // \docsx, because the character after the prefix must be a backslash; the root start matches
  // every path.
  return start == kRootPath || path == start ||
         (path.starts_with(start) && path.size() > start.size() && path[start.size()] == u'\\');
}

// `path` as a pattern that matches only itself: each wildcard character inside brackets.
std::string literalPattern(std::string_view path) {
  // Example: a*b[1] becomes a[*]b[[]1]; a closing bracket is left as it is.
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
  // Items come first and patterns after, each in their given order; unmatchedLines depends on this
  // order to find which argument an operand came from.
  std::transform(options.items.begin(), options.items.end(), std::back_inserter(request.operands), literalPattern);
  request.operands.insert(request.operands.end(), options.patterns.begin(), options.patterns.end());
  return request;
}

// The tool's line for each operand that chose nothing, an item shown as it was given.
std::string unmatchedLines(const ExtractOptions& options, const SelectionRequest& request,
                           const std::vector<std::string>& unmatched) {
  // Relies on unmatched listing operands in request order, each one present in request.operands,
  // since the index only moves forward. Example: items {a*} and patterns {b} give operands {a[*],
  // b}; an unmatched b stops at index 1, past the one item, so patterns[0] is shown.
  std::string lines;
  std::size_t operand = 0;
  for (const std::string& pattern : unmatched) {
    while (request.operands[operand] != pattern) ++operand;
    const std::string& shown =
        operand < options.items.size() ? options.items[operand] : options.patterns[operand - options.items.size()];
    if (!lines.empty()) lines += '\n';
    lines += std::string(Message::NoSuchItem) + shown;
    // Stepping past the matched operand lets a repeated operand that also failed map to its next
    // copy.
    ++operand;
  }
  return lines;
}

}  // namespace

const char* version() { return SORVEL_VERSION; }

Archive::Archive(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

Result<Archive> Archive::open(const std::string& path, const Password& password) {
  ReadOnlyFile file;
  if (!file.open(path)) return cannotRead(path, errno);
  Result<std::shared_ptr<Impl>> opened = lib::openArchive(std::move(file), password);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

// The descriptor is duplicated, so the caller keeps its own fd and the archive reads through the
// copy.
Result<Archive> Archive::openDescriptor(int fd, const Password& password) {
  ReadOnlyFile file;
  if (!file.openDuplicate(static_cast<NativeHandle>(fd))) return cannotRead("descriptor " + std::to_string(fd), errno);
  Result<std::shared_ptr<Impl>> opened = lib::openArchive(std::move(file), password);
  if (!opened) return opened.status();
  return Archive(std::move(opened.value()));
}

const ArchiveFacts& Archive::facts() const { return impl_->facts; }
const std::vector<ItemInfo>& Archive::items() const { return impl_->table.items(); }

const ItemInfo* Archive::find(std::string_view path) const {
  const std::optional<std::size_t> index = impl_->table.find(path);
  return index ? &impl_->table.items()[*index] : nullptr;
}

// Refusals come in order: no such path, then a folder, then an item marked leftOut, which is
// reported with its stored path and reason under the extracted-with-errors code.
Result<Stream> Archive::openFile(std::string_view path) const {
  const std::optional<std::size_t> index = impl_->table.find(path);
  if (!index) return lib::failed(ExitCode::NotFound, std::string(Message::NoSuchItem) + std::string(path));
  const ItemInfo& item = impl_->table.items()[*index];
  if (item.kind == ItemKind::Folder) return lib::failed(ExitCode::NotFound, std::string(Message::NotAFile) + item.path);
  if (item.leftOut) {
    return lib::failed(
        ExitCode::ExtractedWithErrors,
        itemLine(Message::CannotExtract, impl_->table.storedPathOf(*index), item.leftOutReason, PathStyle::Archive));
  }
  return Stream(std::make_unique<Stream::Impl>(impl_, *index));
}

Status Archive::extract(const std::string& folder, const ExtractOptions& options) {
  // The calling program's signal handlers stay; a stopped walk removes its temporary files itself.
  leaveSignalsToTheProcess();
  const lib::ItemTable& table = impl_->table;
  const SelectionRequest request = selectionRequest(options);
  const ItemSelection selection(impl_->archive, request);
  // When any operand chose nothing, the whole call fails before any item is written.
  if (!selection.unmatched().empty()) {
    return lib::failed(ExitCode::NotFound, unmatchedLines(options, request, selection.unmatched()));
  }

  Progress progress;
  // A view into the table's stored path; only the most recently excluded path is remembered.
  std::u16string_view excludedFolder;  // items below it are left out with it
  // This pass only sets the totals. An item under several starts is counted once because of the
  // break, and outputSize is summed rather than size.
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
  // Each tell moves the mark kProgressBytes (262144) past the bytesDone of that moment; the check
  // runs before the write, so the told count leaves out the data being written.
  std::uint64_t nextTell = 0;  // bytes written
  // Called with the lock held.
  auto tell = [&] {
    // Once the callback returns false, stop is set and the callback is not called again; the lock
    // keeps calls from overlapping.
    if (options.progress && !stop && !options.progress(progress)) stop = true;
  };

  Extractor extractor(impl_->archive, [&](const std::string& line) {
    if (options.problem) options.problem(line);
  });
  extractor.giveFoldersTheirTimes(options.folderTimes);
  if (options.existing == ExistingFiles::ReplaceAll) extractor.setExistingFiles(Extractor::ExistingFiles::ReplaceAll);
  if (options.existing == ExistingFiles::Keep) extractor.setExistingFiles(Extractor::ExistingFiles::Keep);
  extractor.setStopFlag(&stop);
  // The root is not counted as an item. currentItem holds the slash-style path only for this one
  // call, and the path is converted before the lock is taken.
  extractor.setAfterItem([&](std::u16string_view path) {
    if (path == kRootPath) return;
    const std::string shown = shownPath(path, PathStyle::Slash);
    std::lock_guard<std::mutex> hold(progressLock);
    ++progress.itemsDone;
    progress.currentItem = shown;
    tell();
    progress.currentItem = {};
  });
  // The content goes through here: the bytes are counted, and once the work is to stop no file
  // is written further (the one being written is abandoned with its temporary file).
  extractor.setWriteCall([&](NativeHandle file, const void* data, std::size_t count) -> std::ptrdiff_t {
    {
      std::lock_guard<std::mutex> hold(progressLock);
      if (progress.bytesDone >= nextTell) {
        nextTell = progress.bytesDone + kProgressBytes;
        tell();
      }
    }
    // The stop flag is read after the tell, so a callback that declines stops this very write; -1
    // with ECANCELED reports it as a failed write.
    if (stop) {
      errno = ECANCELED;
      return -1;
    }
    const ssize_t written = ::write(static_cast<int>(file), data, count);
    // Only bytes actually written are counted; a short write returns its count to the extractor
    // unchanged.
    if (written > 0) {
      std::lock_guard<std::mutex> hold(progressLock);
      progress.bytesDone += static_cast<std::uint64_t>(written);
    }
    return written;
  });

  // Stop is checked before each start. A start other than the root is extracted at its full path,
  // and the root goes through extract.
  for (std::size_t index = 0; index < selection.starts().size() && !stop; ++index) {
    const OutputPlan plan = selection.plan(index);
    const bool named = selection.starts()[index] != kRootPath;
    named ? extractor.extractAtFullPath(plan, folder) : extractor.extract(plan, folder);
    // A named start that is a file is counted and told here, after its extraction.
    if (!plan.isFolder(plan.start()) && named) {
      std::lock_guard<std::mutex> hold(progressLock);
      ++progress.itemsDone;
      tell();
    }
  }
  // A stop outranks any reported problems.
  if (stop) return Status{ErrorCode::DamagedItems, std::string(Message::ExtractionStopped), true};
  if (extractor.reportedProblems()) {
    return lib::failed(ExitCode::ExtractedWithErrors, std::string(Message::ExtractedWithErrors));
  }
  return {};
}

// Reads each file with output bytes through its own Stream::Impl, counting bytes and collecting
// one line per problem, and firstDamaged keeps the first such item's path. A declining callback
// ends the test at once with the stopped status.
Result<TestReport> Archive::test(const ProgressCallback& progressCallback) {
  TestReport report;
  Progress progress;
  progress.itemsTotal = impl_->table.items().size();
  for (const ItemInfo& item : impl_->table.items()) progress.bytesTotal += item.outputSize;
  auto problem = [&](const ItemInfo& item, std::string line) {
    if (report.firstDamaged.empty()) report.firstDamaged = item.path;
    report.problems.push_back(std::move(line));
  };
  // 4 × 262144 bytes gives a 1 MiB buffer, wiped at the end because it held read content.
  Bytes buffer(4 * kProgressBytes);
  for (std::size_t i = 0; i < impl_->table.items().size(); ++i) {
    const ItemInfo& item = impl_->table.items()[i];
    const std::u16string& path = impl_->table.storedPathOf(i);
    if (item.kind != ItemKind::Unknown) (item.isFolder() ? report.folders : report.files) += 1;
    if (item.leftOut) {
      problem(item, itemLine(Message::CannotExtract, path, item.leftOutReason, PathStyle::Archive));
    } else if (item.isFolder()) {
      if (item.damaged) problem(item, itemLine(Message::DamagedFolder, path, {}, PathStyle::Archive));
    } else if (item.outputSize > 0) {
      Stream::Impl stream(impl_, i);
      std::uint64_t at = 0;
      BlockLoad failure = BlockLoad::Loaded;
      // Reading stops at readableSize, on an error or on a zero read; damage is then judged
      // against the full size. Example: size 100 with readableSize 60 ends at 60, below 100, so
      // the item is reported damaged.
      while (at < item.readableSize) {
        Result<std::size_t> got = stream.read(at, buffer.data(), buffer.size(), false, &failure);
        if (!got || got.value() == 0) break;
        at += got.value();
        progress.bytesDone += got.value();
        if (progressCallback && !progressCallback(progress)) {
          return Status{ErrorCode::DamagedItems, std::string(Message::ExtractionStopped), true};
        }
      }
      report.bytes += at;
      if (failure == BlockLoad::ArchiveChanged) {
        problem(item, itemLine(Message::DamagedItem, path, Message::ArchiveChanged, PathStyle::Archive));
      } else if (at < item.size) {
        problem(item, itemLine(Message::DamagedItem, path, {}, PathStyle::Archive));
      }
    }
    ++progress.itemsDone;
    progress.currentItem = item.path;
    if (progressCallback && !progressCallback(progress)) {
      return Status{ErrorCode::DamagedItems, std::string(Message::ExtractionStopped), true};
    }
    progress.currentItem = {};
  }
  secureWipe(buffer);
  return report;
}

}  // namespace sorvel::api
