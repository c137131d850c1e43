#pragma once
// libsorvel: read sorvel archives from programs without extracting them.
//
// Open an archive with its password, look at its facts and items, read a file's content as a
// stream (only the blocks asked for are read and decrypted), extract all of it or chosen items
// into a folder, or test it. The items and their facts are what the sorvel tool lists and
// extracts: an item the tool leaves out is listed here as left out, with the same reason.
//
// Errors: no call throws. A failure is a Status: its kind, what it concerns (the archive or an
// item), why, and the system's error number where a system call failed, with a code equal to the
// exit code the sorvel tool ends with for the same failure; a call that gives a value returns a
// Result holding either the value or the failure. The library prints nothing: each program words
// a Status itself.
//
// Threads: an Archive's const calls may be made from any number of threads at once; open(),
// extract() and test() are made from one thread at a time. A Stream is used by one thread at a
// time, but any number of streams of one archive may be read on as many threads, and readAt()
// of one stream is safe from several threads. Streams keep what they read from alive: they may
// outlive the Archive they came from.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define SORVEL_API
#define SORVEL_INTERNAL
#else
#define SORVEL_API __attribute__((visibility("default")))
#define SORVEL_INTERNAL __attribute__((visibility("hidden")))  // the library's own, not for users
#endif

namespace sorvel::api {

// The library's version, "major.minor.patch".
SORVEL_API const char* version();

// Failure codes: each is the exit code the sorvel tool ends with for the failure.
enum class ErrorCode : int {
  Success = 0,
  InvalidArgument = 1,      // a call was given something it cannot take (a bad seek, a null buffer)
  NotFound = 2,             // no such item
  ArchiveMissing = 3,       // the archive cannot be opened (no such file, not a regular file)
  PasswordUnavailable = 4,  // the password cannot be had or used (its file unreadable, ...)
  NotAnArchive = 6,         // the file is no archive ("archive format error")
  UnknownVersion = 7,       // an archive of a version this library does not read
  UnsupportedAuth = 8,      // an archive whose authentication type is not supported
  WrongPassword = 9,        // the password does not fit, or none was given for an archive that has one
  CannotOpen = 10,          // the password fits but the archive's tables are damaged
  DamagedItems = 11,        // items were damaged or not written; also: the work was stopped
};

// What went wrong, as data. Every program words a failure itself from its kind, the path it
// concerns and the reason; the library prints nothing.
enum class ErrorKind : std::uint8_t {
  None,
  InvalidArgument,            // a call was given something it cannot take
  NotFound,                   // no such item
  NotAFile,                   // a folder where a file's content was asked for
  CannotReadArchive,          // the archive file cannot be opened or read: missing (systemError
                              // ENOENT), not allowed (EACCES), not a regular file (EINVAL)
  NotAnArchive,               // the file is no archive
  UnsupportedVersion,         // an archive of a version or cipher this library does not read
  UnsupportedAuthentication,  // an archive whose authentication type is not supported
  PasswordRequired,           // the archive has a password and none was given
  WrongPassword,              // the password does not fit
  PasswordUnusable,           // the password cannot be used: its file unreadable, its text not normalised
  DamagedArchive,             // the password fits but the archive's tables are damaged
  DamagedItem,                // an item whose content cannot be read whole, or that is left out
  CannotWrite,                // a file or folder could not be written (systemError says why)
  OutOfSpace,                 // the same because the device is full
  Interrupted,                // a progress callback stopped the work
  ItemsFailed,                // extraction finished, but items were not written or are damaged
};

// The library's plain words for a kind ("incorrect password"): what a reason says when there is
// nothing more particular to say.
SORVEL_API const char* describe(ErrorKind kind);

struct SORVEL_API Status {
  ErrorCode code = ErrorCode::Success;
  ErrorKind kind = ErrorKind::None;
  // What the failure concerns: an item's path as ItemInfo gives it ("docs/a.txt", "/" between
  // names), or the archive as it was opened (its path), or empty.
  std::string path;
  std::string reason;   // why, in plain words (describe(kind) where nothing more is known)
  int systemError = 0;  // the system's error number, where a system call failed

  bool ok() const { return kind == ErrorKind::None; }
  explicit operator bool() const { return ok(); }
  // "path: reason", or the reason alone; empty on success.
  std::string toString() const;
};

// A value or the failure that kept it from being made.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}            // NOLINT: a value converts to its result
  Result(Status failure) : status_(std::move(failure)) {}  // NOLINT: so does a failure
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// The password an archive is opened with. Its bytes are wiped when it is destroyed, and open()
// keeps none of them once the keys are made.
class SORVEL_API Password {
 public:
  Password();  // none: for an archive that asks for none
  ~Password();
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  // Text, UTF-8: normalised (NFKC) as the programs normalise a typed password.
  static Password text(std::string_view utf8);
  // Bytes used as they are, as key material.
  static Password bytes(const void* data, std::size_t size);
  // The first line of a file, read when the archive is opened, as `sorvel --password-file`.
  static Password file(std::string path);
  // Asked for when the archive is opened, only if it needs a password.
  static Password ask(std::function<Password()> callback);
  // None to be had, for `reason` (a password file that cannot be read, a prompt that was closed):
  // what a callback of ask() answers when it cannot find one. Opening an archive that needs a
  // password then fails with PasswordUnusable and that reason; one that needs none opens.
  static Password unusable(std::string reason);

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The archive as a whole.
struct ArchiveFacts {
  std::uint64_t fileSize = 0;        // the archive file's size in bytes
  std::uint32_t keyBlockCipher = 0;  // cipher codes: 1 AES-CFB, 2 Blowfish, 3 AES-XTS
  std::uint32_t dataCipher = 0;
  std::string keyBlockCipherName;  // "AES-CFB", "Blowfish", "AES-XTS", "none"
  std::string dataCipherName;
  bool passwordProtected = false;
  std::uint64_t blockSize = 0;   // bytes per data block
  std::uint64_t blockCount = 0;  // entries of the chain table
  std::uint64_t usedBlocks = 0;  // of them, those in a chain
  std::uint64_t itemCount = 0;   // items(), the root not counted
  std::uint64_t fileCount = 0;
  std::uint64_t folderCount = 0;
  std::uint64_t totalFileBytes = 0;  // the recorded sizes of every file
};

enum class ItemKind : std::uint8_t {
  File,
  Folder,
  Unknown,  // an item the archive names but whose entry could not be placed (always left out)
};

// Attribute bits of ItemInfo::attributes.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kArchiveBit = 0x20;

struct ItemInfo {
  std::string path;  // UTF-8, names joined by "/", no leading "/": "docs/readme.txt"
  ItemKind kind = ItemKind::File;
  std::uint64_t size = 0;          // the recorded size (0 for folders)
  std::uint64_t outputSize = 0;    // what extraction writes and a stream holds (see damaged)
  std::uint64_t readableSize = 0;  // of the content, the bytes the archive holds
  std::int64_t created = 0;        // seconds since 1970-01-01 UTC
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  std::uint8_t attributes = 0;  // kReadOnly, kHidden, kSystem, kArchiveBit
  bool damaged = false;         // a file whose content ends early (the rest written as zeros),
                                // or a folder whose directory is damaged
  std::string damage;           // why a damaged file's content ends early
  bool leftOut = false;         // not extracted, not readable
  std::string leftOutReason;    // why, as extraction reports it

  bool isFolder() const { return kind == ItemKind::Folder; }
  bool readOnly() const { return (attributes & kReadOnly) != 0; }
};

// Where a seek counts from.
enum class Whence { Begin, Current, End };

// A file item's content: the bytes extraction writes, read on demand. Reads of a damaged file's
// content past what the archive holds fail with ErrorKind::DamagedItem, naming the item.
class SORVEL_API Stream {
 public:
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::uint64_t size() const;
  std::uint64_t tell() const;
  // The new position (which may lie past the end); InvalidArgument before the start.
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence = Whence::Begin);
  // Up to `length` bytes from the position, which moves on by what was read; 0 at the end.
  Result<std::size_t> read(void* out, std::size_t length);
  // The same at `offset`, the position unchanged; safe from several threads.
  Result<std::size_t> readAt(std::uint64_t offset, void* out, std::size_t length) const;

  struct Impl;
  SORVEL_INTERNAL explicit Stream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Where a long piece of work is; the callback answers false to stop it.
struct Progress {
  std::uint64_t itemsDone = 0;
  std::uint64_t itemsTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::string_view currentItem;  // UTF-8, "/" between names; valid during the call
};
// Called on the thread that started the work, or on a thread writing files for it; never two
// calls at once.
using ProgressCallback = std::function<bool(const Progress& progress)>;

// What extraction did with one item.
enum class ItemOutcome : std::uint8_t {
  Written,     // written whole
  Kept,        // a file already there was kept (ExistingFiles::Keep)
  LeftOut,     // not written, as the archive has it (an unsafe name, unreadable content, ...)
  NotWritten,  // not written: the output folder refused it (a read-only file, a folder in the way, ...)
  Damaged,     // written, but its content ends early (the rest written as zeros), or a folder
               // whose directory is damaged
};
struct ItemReport {
  std::string_view path;  // UTF-8, "/" between names, as ItemInfo gives it; valid during the call
  ItemOutcome outcome = ItemOutcome::Written;
  Status status;  // for LeftOut, NotWritten and Damaged: the kind, the path, why, the system error
};
// Called once for every item extraction reaches, in listing order, on the thread that started
// the work.
using ItemCallback = std::function<void(const ItemReport& report)>;

// What happens to a file of an item's name already in the output folder. A folder or a symbolic
// link in the way of a file is never replaced, and the item is NotWritten, whatever the policy.
enum class ExistingFiles {
  ReplaceWritable,  // replaced unless it is read-only: a read-only one is left as it is, bytes
                    // and mode, and its item is NotWritten (the default)
  ReplaceAll,       // replaced even then (`sorvel extract --overwrite`)
  Keep,             // every existing file left as it is, its item Kept (`--keep`)
};

struct ExtractOptions {
  // The items to extract, each with everything below it, by path as ItemInfo gives it; empty:
  // the whole archive. Each lands at its full path below the output folder.
  std::vector<std::string> items;
  // Items chosen as `sorvel extract` chooses its operands, joining `items`: a path holding '*'
  // (any run of characters), '?' (one character) or "[...]" (one of a set; "[*]" is '*' itself)
  // chooses every item whose whole path it matches, with everything below it. A pattern (or an
  // item) that chooses nothing fails the call with NotFound before anything is written.
  std::vector<std::string> patterns;
  // Items left out with everything below them (`sorvel extract --exclude`): a pattern matches the
  // end of a path, as many names as it holds, or the whole path when it begins with "/".
  std::vector<std::string> exclude;
  // Whether '*', '?' and sets match "/" too (`--wildcards-match-slash`), in patterns and excludes.
  bool wildcardsMatchSlash = false;
  ExistingFiles existing = ExistingFiles::ReplaceWritable;
  bool folderTimes = true;  // folders get the archive's times
  ProgressCallback progress;
  ItemCallback item;  // each item's outcome
};

// What testing found.
struct TestReport {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;       // content read
  std::vector<Status> problems;  // one per damaged or unreadable item, in listing order: the item's
                                 // path, the kind (DamagedItem) and why
  std::string firstDamaged;      // the path of the first item with a problem, or empty
};

// What a survey of an archive found wrong (Archive::info). Each kind has a name, problemName(),
// as `sorvel info --json` and Python give it.
enum class ProblemKind : std::uint8_t {
  ChainLoops,           // "chain_loops": a chain comes back to a block it passed
  ChainsCross,          // "chains_cross": a chain runs into a block another chain holds
  ChainLeavesTable,     // "chain_leaves_table": a chain names a block beyond the chain table
  ChainCut,             // "chain_cut": a chain reaches a free block, or starts on one
  BlocksMissing,        // "blocks_missing": a chain reaches blocks past the end of the file
  DirectoryUnreadable,  // "directory_unreadable": a folder's directory cannot be read, or only in part
  SizeExceedsChain,     // "size_exceeds_chain": a file records more bytes than its chain holds
  UnnamedChain,         // "unnamed_chain": blocks in use that no item's chain reaches
  EntriesInFreeBlock,   // "entries_in_free_block": a free block holds directory entries
  TableCut,             // "table_cut": the chain table runs past the end of the file
  UnreadableBlocks,     // "unreadable_blocks": blocks that could not be read or decrypted
};
SORVEL_API const char* problemName(ProblemKind kind);

struct Problem {
  ProblemKind kind = ProblemKind::ChainCut;
  // The blocks it concerns: a chain's first block, then the block where its fault shows; a free
  // block that holds entries.
  std::vector<std::uint64_t> blocks;
  // The items it concerns, as ItemInfo gives paths ("/" for the root folder): the item whose
  // chain or directory it is, then, for crossing chains, the item of the chain crossed.
  std::vector<std::string> items;
  std::string message;  // in plain words, naming items and blocks
};

// Where the data blocks of the chain table went.
struct BlockUse {
  std::uint64_t used = 0;         // data blocks in a chain
  std::uint64_t free = 0;         // data blocks in none
  std::uint64_t pastEnd = 0;      // data blocks of the table of which the file holds no byte
  std::uint64_t usedPastEnd = 0;  // of them, those in a chain
  std::uint64_t highestUsed = 0;  // the highest data block in a chain; 0 when none is
};

// The header's facts, how the blocks are used, and every problem found: what `sorvel info`
// shows. An archive is sound when `problems` is empty.
struct ArchiveInfo {
  std::uint64_t fileSize = 0;
  std::uint32_t version = 0;   // the header's version code (its key block cipher code)
  std::uint32_t authType = 0;  // 1: password
  bool passwordProtected = false;
  std::uint32_t keyBlockCipher = 0;  // cipher codes and names as in ArchiveFacts
  std::uint32_t dataCipher = 0;
  std::string keyBlockCipherName;
  std::string dataCipherName;
  std::uint64_t blockSize = 0;
  std::uint64_t tableEntries = 0;      // chain table entries the key block states
  std::uint64_t tableEntriesRead = 0;  // of them, those the file holds
  std::uint64_t lastBlock = 0;         // as the header states it
  BlockUse blocks;
  std::uint64_t blocksScanned = 0;       // data blocks read for directory content
  std::uint64_t directoryFragments = 0;  // runs of directory entries found by that scan
  std::vector<Problem> problems;

  bool sound() const { return problems.empty(); }
};

// How sure an item salvage wrote is (Archive::salvage).
enum class SalvageStatus : std::uint8_t {
  Intact,   // "intact": as stored, its chain sound and holding it whole
  Guessed,  // "guessed": taken from the blocks that follow its first block, its chain broken or lost
  Partial,  // "partial": some bytes could not be had (SalvagedItem::missing)
  Lost,     // "lost": nothing of it was written (SalvagedItem::reason says why)
  Deleted,  // "deleted": an entry found in a free block (SalvageOptions::deleted)
};
SORVEL_API const char* salvageStatusName(SalvageStatus status);

// Bytes [first, end) of a file's content.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

struct SalvagedItem {
  // Where it was written below the output folder, "/" between names: its path in the archive,
  // or "lost+found/<block>/..." for a folder found whose place in the tree is lost,
  // "lost+found/chain-<block>" for a chain no directory names.
  std::string path;
  bool folder = false;
  SalvageStatus status = SalvageStatus::Intact;
  std::uint64_t size = 0;          // a file's recorded size (a chain's bytes for chain-<block>)
  std::vector<ByteRange> missing;  // Partial: the byte ranges not written
  std::string reason;              // Lost, or a folder not followed: why
};

struct SalvageOptions {
  // Items left out with everything below them, as ExtractOptions::exclude.
  std::vector<std::string> exclude;
  bool wildcardsMatchSlash = false;
  ExistingFiles existing = ExistingFiles::ReplaceAll;
  ProgressCallback progress;  // bytes of blocks scanned
  // Also the entries found in free blocks outside every directory read (items deleted while
  // the archive was in use), into lost+found/deleted/<block>/, marked Deleted.
  bool deleted = false;
};

struct SalvageReport {
  std::vector<SalvagedItem> items;  // in the order written
  std::uint64_t intact = 0, guessed = 0, partial = 0, lost = 0, deleted = 0;
  bool exact = false;  // everything came back as stored, and nothing landed in lost+found
};

class SORVEL_API Archive {
 public:
  // Opens the archive at `path`, or a duplicate of the open descriptor `fd` (the caller keeps
  // its own), checks the password and reads the archive's tables. Failures: CannotReadArchive,
  // NotAnArchive, UnsupportedVersion, UnsupportedAuthentication,
  // PasswordRequired, WrongPassword, PasswordUnusable, DamagedArchive; the status's path is the
  // archive's (for a descriptor, "descriptor N").
  static Result<Archive> open(const std::string& path, const Password& password);
  static Result<Archive> openDescriptor(int fd, const Password& password);
  // An archive read from the stream `fd` (a pipe, a socket, standard input; the caller keeps the
  // descriptor): its header is judged before anything more is read, and the password is asked
  // for only then; the archive is then read no further than it reaches (what the stream holds
  // past its last block is not read), into an unnamed temporary file, or into memory, up to
  // 1 GiB, where none can be made. A regular file read from its start is used where it is. The
  // failures are open()'s; CannotReadArchive with systemError ENOTTY for a terminal.
  static Result<Archive> openStream(int fd, const Password& password);
  // Opens an archive for info() whatever its tables hold: as open(), but only the header and a
  // key block the password opens must be sound. A chain table or root directory that open()
  // refuses (DamagedArchive) is taken as it is: items() holds what the readable directories hold.
  static Result<Archive> openDamaged(const std::string& path, const Password& password);
  static Result<Archive> openDamagedDescriptor(int fd, const Password& password);

  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const ArchiveFacts& facts() const;
  // Every item below the root in listing order: a folder before what it holds, names in the
  // archive's order; items the archive stores for its own use are not listed.
  const std::vector<ItemInfo>& items() const;
  // The item at `path` ("docs/readme.txt"; "\" also separates, a leading "/" is ignored, A-Z
  // match either case as the tool matches them), or null.
  const ItemInfo* find(std::string_view path) const;
  // The content of the file item at `path`. NotFound for a missing item, NotAFile for a folder,
  // DamagedItem for an item that is left out or whose content cannot be read.
  Result<Stream> openFile(std::string_view path) const;

  // Extracts into `folder` (made when missing), as `sorvel extract` does, each chosen item once,
  // in listing order, each item's outcome told to options.item. NotFound, naming the first, when
  // an item or pattern chooses nothing (the reason names the others), before anything is written.
  // ItemsFailed when an item was not written or is damaged, Interrupted when the progress
  // callback stopped the work; no partly written file is left behind then.
  Status extract(const std::string& folder, const ExtractOptions& options = {});
  // Reads every file's content as extraction would, writing nothing: the report's problems are
  // the items `sorvel test` reports. Fails (Interrupted) only when the progress
  // callback stopped the work.
  Result<TestReport> test(const ProgressCallback& progress = {});
  // Surveys the archive: the header's facts, the chain table against the tree (chains that loop,
  // cross, leave the table, are cut or run past the end of the file; directories that cannot be
  // read; files whose size exceeds their chain) and every stored block read once for directory
  // entries (those in free blocks are problems). Progress counts bytes of blocks read. Fails
  // (Interrupted) when the progress callback stopped the work, DamagedArchive when the archive
  // file changed meanwhile. Made from one thread at a time, as test().
  Result<ArchiveInfo> info(const ProgressCallback& progress = {});
  // Writes everything the archive still holds below `folder` (made when missing), as `sorvel
  // salvage` does: what the tree reaches as extract() writes it, files whose chain is broken
  // from the blocks that follow their first one, folders and chains whose place is lost under
  // lost+found/. Open the archive with openDamaged() to salvage one that open() refuses. Each
  // item comes with its status. Fails with CannotWrite when the folder cannot be made,
  // Interrupted when the progress callback stopped the work, DamagedArchive when the archive
  // file changed meanwhile; a report whose items are not all intact is no failure.
  Result<SalvageReport> salvage(const std::string& folder, const SalvageOptions& options = {});

  struct Impl;

 private:
  SORVEL_INTERNAL explicit Archive(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace sorvel::api
