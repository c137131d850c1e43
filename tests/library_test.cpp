// libsorvel's public API, driven as a program that links the library would drive it.
#include "sorvel/sorvel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/Utf16.h"
#include "support/ArchiveBuilder.h"
#include "support/ArchiveChanges.h"
#include "support/TempDir.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using api::ErrorCode;

// The password every archive built by LibraryTest::SetUp is protected with; tests that build their
// own archives without setting builder.settings.password open them with api::Password() instead.
constexpr std::string_view kPassword = "secret";

// Reads a whole file into Bytes through a stream-buffer iterator; a file that cannot be opened
// yields empty Bytes rather than an error, so a comparison against expected content then fails
// instead of throwing.
Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// "<path> <outcome>[: <reason>]" for an item's report.
std::string outcomeLine(const api::ItemReport& report) {
  // The cast indexes this array directly by the outcome's value, so the names must stay in the
  // same order as api::ItemOutcome's values, starting at zero.
  static constexpr const char* kNames[] = {"written", "kept", "left out", "not written", "damaged"};
  return std::string(report.path) + " " + kNames[static_cast<int>(report.outcome)] +
         (report.status.ok() ? "" : ": " + report.status.reason);
}

// Two folders, a small file, a file of many blocks laid out out of order, a read-only empty
// file, and a file whose chain is shorter than its size.
class LibraryTest : public ::testing::Test {
 protected:
  // Builds test.sva in the temporary folder before every test, so each test gets a fresh archive
  // that other tests' extractions or edits cannot have touched.
  void SetUp() override {
    testing::ArchiveBuilder builder;
    builder.settings.password = testing::bytesOf(kPassword);
    builder.addFile(u"docs\\readme.txt", "read me first").modified = 1700000000;
    // The content is generated from seed 7; bigContent_ below regenerates it with the same seed,
    // which is how tests know the expected bytes without reading them back from the builder.
    testing::Item& big = builder.addGeneratedFile(u"data\\big.bin", kBigSize, testing::seededContent(7));
    big.blocks = testing::BlockList{};
    // Blocks 40 down to 10 inclusive give 31 blocks, which is what 492754 bytes in 16384-byte
    // blocks needs (30 full blocks plus 1234 bytes). The counter stops at 9, so the unsigned type
    // never wraps.
    for (std::uint32_t block = 40; block >= 10; --block) big.blocks->push_back(block);  // 31 blocks, backwards
    // These attributes are the ones the lookup test expects to read back as read-only.
    builder.addFile(u"docs\\empty.txt", "").attributes = 0x21;
    // cut.bin holds 16484 bytes but records a stored size of 49152 (three blocks) with a chain of
    // only blocks 50 and 51 (32768 bytes), one block short; the damage, info and salvage tests all
    // rely on these numbers.
    testing::Item& cut = builder.addFile(u"cut.bin", Bytes(kBlock + 100, 0x5C));
    cut.storedSize = 3 * kBlock;
    cut.blocks = testing::BlockList{50, 51};
    path_ = dir_.file("test.sva");
    ASSERT_TRUE(builder.writeTo(path_));
    bigContent_ = testing::generateContent(testing::seededContent(7), 0, kBigSize);
  }

  // Opens test.sva with the right password; a failed open is recorded as a test failure together
  // with the status text.
  api::Archive open() {
    api::Result<api::Archive> opened = api::Archive::open(path_, api::Password::text(kPassword));
    EXPECT_TRUE(opened.ok()) << opened.status().toString();
    return std::move(opened.value());
  }

  // SetUp sets no block size, and the archive is expected to report this one in facts and info.
  static constexpr std::size_t kBlock = 16384;
  // 30 * 16384 + 1234 = 492754 bytes, so the last block is only partly used and reads near the end
  // cross a partial block.
  static constexpr std::size_t kBigSize = 30 * kBlock + 1234;
  testing::TempDir dir_;
  std::string path_;
  Bytes bigContent_;
};

// Each case pairs an input with the kind, exit code, text and errno expected. An empty text
// password counts as wrong, while no password at all is "required"; only the missing file and the
// folder carry a system error.
TEST_F(LibraryTest, OpenFailuresAreDataWithTheToolsCode) {
  const std::string junk = dir_.writeFile("junk.sva", std::string(4096, 'x'));
  const std::string folder = dir_.makeDir("folder");
  const std::string missing = dir_.file("missing.sva");
  struct Case {
    std::string path;
    api::Password password;
    api::ErrorKind kind;
    ErrorCode code;
    std::string text;  // Status::toString()
    int systemError;
  };
  Case cases[] = {
      {path_, api::Password::text("wrong"), api::ErrorKind::WrongPassword, ErrorCode::WrongPassword,
       path_ + ": incorrect password", 0},
      {path_, api::Password(), api::ErrorKind::PasswordRequired, ErrorCode::WrongPassword,
       path_ + ": password required", 0},
      {path_, api::Password::text(""), api::ErrorKind::WrongPassword, ErrorCode::WrongPassword,
       path_ + ": incorrect password", 0},
      {junk, api::Password::text(kPassword), api::ErrorKind::NotAnArchive, ErrorCode::NotAnArchive,
       junk + ": archive format error", 0},
      {missing, api::Password(), api::ErrorKind::CannotReadArchive, ErrorCode::ArchiveMissing,
       missing + ": No such file or directory", ENOENT},
      {folder, api::Password(), api::ErrorKind::CannotReadArchive, ErrorCode::ArchiveMissing,
       folder + ": not a regular file", EINVAL},
      {path_, api::Password::file(dir_.file("nofile")), api::ErrorKind::PasswordUnusable,
       ErrorCode::PasswordUnavailable,
       "can not read password file " + dir_.file("nofile") + ": No such file or directory", 0},
  };
  for (const Case& c : cases) {
    const api::Result<api::Archive> opened = api::Archive::open(c.path, c.password);
    // An ASSERT inside the loop stops the test at the first case that unexpectedly opens; the
    // case's text in the message tells which.
    ASSERT_FALSE(opened.ok()) << c.text;
    const api::Status& status = opened.status();
    EXPECT_EQ(status.kind, c.kind) << c.text;
    EXPECT_EQ(status.code, c.code) << c.text;
    EXPECT_EQ(status.toString(), c.text);
    EXPECT_EQ(status.systemError, c.systemError) << c.text;
  }
}

TEST_F(LibraryTest, UnsupportedArchivesAreRefusedBeforeThePassword) {
  struct Case {
    std::uint8_t auth;
    std::uint8_t cipher;
    ErrorCode code;
  };
  // Each case writes an archive with header values the library must reject with the listed code;
  // the password callback records whether it ran, and it must not, since the header is judged
  // first.
  for (const Case& c : {Case{2, 2, ErrorCode::UnsupportedAuth}, Case{9, 1, ErrorCode::UnknownVersion}}) {
    testing::ArchiveBuilder builder;
    builder.settings.password = testing::bytesOf(kPassword);
    builder.settings.authType = c.auth;
    builder.settings.keyBlockCipher = c.cipher;
    builder.addFile(u"a.txt", "a");
    // Both cases write other.sva, the second overwriting the first after the first has been opened
    // and checked.
    ASSERT_TRUE(builder.writeTo(dir_.file("other.sva")));
    bool asked = false;
    const api::Result<api::Archive> opened = api::Archive::open(dir_.file("other.sva"), api::Password::ask([&] {
                                                                  asked = true;
                                                                  return api::Password::text(kPassword);
                                                                }));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.status().code, c.code);
    EXPECT_FALSE(asked);
  }
}

TEST_F(LibraryTest, PasswordsFromFileCallbackBytesAndDescriptor) {
  // The file has a second line; the open succeeding shows that only the first line, without its
  // newline, is taken as the password.
  const std::string file = dir_.writeFile("pw.txt", "secret\nsecond line\n");
  EXPECT_TRUE(api::Archive::open(path_, api::Password::file(file)).ok());
  EXPECT_TRUE(api::Archive::open(path_, api::Password::bytes(kPassword.data(), kPassword.size())).ok());
  EXPECT_TRUE(api::Archive::open(path_, api::Password::ask([] { return api::Password::text(kPassword); })).ok());
  // The descriptor is opened here and closed right after openDescriptor, before the archive is
  // used; the lookup afterwards still working shows the archive does not depend on the caller's
  // descriptor staying open.
  const int fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  api::Result<api::Archive> opened = api::Archive::openDescriptor(fd, api::Password::text(kPassword));
  EXPECT_EQ(::close(fd), 0);  // the library keeps its own duplicate
  ASSERT_TRUE(opened.ok()) << opened.status().toString();
  EXPECT_NE(opened->find("docs/readme.txt"), nullptr);
}

// An archive read from a pipe: its header judged before the password is asked for, the archive
// taken in no further than it reaches (the writer's trailing bytes never read), and a password
// that could not be had failing the open with its reason.
TEST_F(LibraryTest, OpensAnArchiveFromAStream) {
  std::signal(SIGPIPE, SIG_IGN);  // the endless writer ends on the closed pipe's EPIPE
  const Bytes archive = fileBytes(path_);
  // In each case, asked says whether the password callback must have run: false only for the input
  // that is no archive, since its header fails first.
  struct Case {
    const char* name;
    Bytes input;
    bool endless;  // the writer goes on after the input, until the pipe is closed
    bool passwordUsable;
    api::ErrorKind kind;
    bool asked;
  };
  const Case cases[] = {
      {"the archive, then endless bytes", archive, true, true, api::ErrorKind::None, true},
      {"no archive", Bytes(4096, 'x'), false, true, api::ErrorKind::NotAnArchive, false},
      {"no password to be had", archive, false, false, api::ErrorKind::PasswordUnusable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<bool> done{false};
    // The writer sends the input in as many writes as the pipe accepts, then either stops and
    // closes its end or, in the endless case, keeps writing 64 KiB of filler until told to stop or
    // a write fails.
    std::thread writer([&] {
      std::size_t at = 0;
      const Bytes filler(65536, 0xEE);
      // done is checked only between writes; a write blocked on a full pipe is released by the
      // read end closing, not by done.
      while (!done) {
        const bool inInput = at < c.input.size();
        if (!inInput && !c.endless) break;
        const std::uint8_t* from = inInput ? c.input.data() + at : filler.data();
        const std::size_t size = inInput ? c.input.size() - at : filler.size();
        const ssize_t written = ::write(ends[1], from, size);
        // A write of zero or an error (EPIPE once the read end is closed) ends the loop, so the
        // thread always reaches its close and the join below returns.
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
      }
      ::close(ends[1]);
    });
    bool asked = false;
    // In the endless case, the filler goes on until done is set, which happens only after this
    // call returns, so openStream returning at all shows it stops reading where the archive ends.
    api::Result<api::Archive> opened = api::Archive::openStream(
        ends[0], api::Password::ask([&] {
          asked = true;
          return c.passwordUsable ? api::Password::text(kPassword) : api::Password::unusable("the prompt was closed");
        }));
    // done stops the writer at its next loop check and closing the read end makes a blocked write
    // fail; without both, join would wait forever on the endless writer.
    done = true;
    ::close(ends[0]);  // a writer still writing ends with EPIPE
    writer.join();
    EXPECT_EQ(asked, c.asked);
    if (c.kind == api::ErrorKind::None) {
      ASSERT_TRUE(opened.ok()) << opened.status().toString();
      api::Result<api::Stream> big = opened->openFile("data/big.bin");
      ASSERT_TRUE(big.ok());
      // The buffer is 10 bytes longer than the file, so readAt must return the short count 492754;
      // the resize trims the buffer to what was read before comparing.
      Bytes read(kBigSize + 10);
      api::Result<std::size_t> got = big->readAt(0, read.data(), read.size());
      ASSERT_TRUE(got.ok());
      read.resize(got.value());
      EXPECT_EQ(read, bigContent_);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.status().kind, c.kind);
      // Only the unusable-password case has a reason given by the caller, and the status must pass
      // it on unchanged.
      if (c.kind == api::ErrorKind::PasswordUnusable) {
        EXPECT_EQ(opened.status().reason, "the prompt was closed");
      }
    }
  }
}

TEST_F(LibraryTest, ItemsFactsAndLookup) {
  const api::Archive archive = open();
  std::vector<std::string> paths;
  // Listing order is by path in byte order, each folder right before its contents, which puts
  // cut.bin first.
  for (const api::ItemInfo& item : archive.items()) paths.push_back(item.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"cut.bin", "data", "data/big.bin", "docs", "docs/empty.txt", "docs/readme.txt"}));
  const api::ArchiveFacts& facts = archive.facts();
  // Four files (readme, big.bin, empty.txt, cut.bin) and two folders (docs, data).
  EXPECT_EQ(facts.fileCount, 4u);
  EXPECT_EQ(facts.folderCount, 2u);
  EXPECT_EQ(facts.keyBlockCipherName, "AES-CFB");
  EXPECT_EQ(facts.dataCipher, 1u);
  EXPECT_TRUE(facts.passwordProtected);
  EXPECT_EQ(facts.blockSize, kBlock);
  // Only a lower bound: the chains set up in SetUp reach block 51.
  EXPECT_GE(facts.blockCount, 52u);

  // Lookup must ignore case and accept backslashes, returning the item under its stored lowercase,
  // slash-separated path; "/docs/" below shows leading and trailing slashes are accepted too.
  const api::ItemInfo* readme = archive.find("DOCS\\ReadMe.TXT");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->path, "docs/readme.txt");
  // 13 is the length of "read me first".
  EXPECT_EQ(readme->size, 13u);
  EXPECT_EQ(readme->modified, 1700000000);
  EXPECT_FALSE(readme->readOnly());
  EXPECT_TRUE(archive.find("docs/empty.txt")->readOnly());
  EXPECT_TRUE(archive.find("/docs/")->isFolder());
  EXPECT_EQ(archive.find("docs/none.txt"), nullptr);

  const api::ItemInfo* cut = archive.find("cut.bin");
  ASSERT_NE(cut, nullptr);
  // size reports the recorded 49152 bytes, while readableSize reports the 32768 that its two-block
  // chain actually holds.
  EXPECT_TRUE(cut->damaged);
  EXPECT_EQ(cut->size, 3 * kBlock);
  EXPECT_EQ(cut->readableSize, 2 * kBlock);
}

TEST_F(LibraryTest, StreamReadsAndSeeksGiveTheExtractedBytes) {
  api::Archive archive = open();
  api::ExtractOptions options;
  // Extracting the folder "data" also brings its file; the extracted copy and the stream below are
  // both checked against bigContent_.
  options.items = {"data"};
  ASSERT_TRUE(archive.extract(dir_.file("out"), options));
  EXPECT_EQ(fileBytes(dir_.file("out/data/big.bin")), bigContent_);

  api::Result<api::Stream> stream = archive.openFile("data/big.bin");
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->size(), kBigSize);
  // A fixed seed keeps the 200 random reads the same on every run, so an offset printed on failure
  // can be reproduced.
  std::mt19937_64 random(11);
  Bytes got(3 * kBlock);
  for (int i = 0; i < 200; ++i) {
    // Offsets run up to 99 past the end so that seeking beyond the file is exercised; there the
    // read must return 0 rather than fail.
    const std::uint64_t offset = random() % (kBigSize + 100);
    const std::size_t length = random() % got.size();
    ASSERT_TRUE(stream->seek(static_cast<std::int64_t>(offset)).ok());
    const api::Result<std::size_t> n = stream->read(got.data(), length);
    ASSERT_TRUE(n.ok());
    // Example: offset 492700 with length 100 expects min(100, 492754 - 492700) = 54 bytes.
    const std::size_t expected = offset >= kBigSize ? 0 : std::min<std::size_t>(length, kBigSize - offset);
    ASSERT_EQ(n.value(), expected) << offset;
    ASSERT_TRUE(
        std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                   bigContent_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, kBigSize))));
    // The position moves by exactly what was read, so after a read past the end it stays at the
    // offset sought.
    EXPECT_EQ(stream->tell(), offset + expected);
  }
  // Small reads one after another, then from the end.
  ASSERT_TRUE(stream->seek(0).ok());
  Bytes whole;
  // 7-byte reads do not divide 492754: 70393 full reads leave 3 bytes for a short last read, and
  // the read after that returns 0, which ends the loop.
  for (std::uint8_t byte[7]; true;) {
    const api::Result<std::size_t> n = stream->read(byte, sizeof byte);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    whole.insert(whole.end(), byte, byte + n.value());
  }
  EXPECT_EQ(whole, bigContent_);
  // Seeking from the end returns the new position, 492754 - 10 = 492744.
  EXPECT_EQ(stream->seek(-10, api::Whence::End).value(), kBigSize - 10);
  // A position before the start is refused with InvalidArgument instead of being clamped to 0.
  EXPECT_EQ(stream->seek(-1, api::Whence::Begin).status().code, ErrorCode::InvalidArgument);
}

TEST_F(LibraryTest, ADamagedFileReadsToWhereItsChainEndsThenFails) {
  api::Archive archive = open();
  api::Result<api::Stream> stream = archive.openFile("cut.bin");
  ASSERT_TRUE(stream.ok());
  Bytes got(4 * kBlock);
  // The 65536-byte request gets only the 32768 bytes the two-block chain holds; index 16483 is the
  // last of the 16484 bytes written, so the file's real content comes through intact.
  const api::Result<std::size_t> first = stream->read(got.data(), got.size());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), 2 * kBlock);
  EXPECT_EQ(got[kBlock + 99], 0x5C);
  // The next read, at position 32768, fails instead of returning 0, which is how a caller tells a
  // damaged file from one that has ended.
  const api::Result<std::size_t> second = stream->read(got.data(), got.size());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().code, ErrorCode::DamagedItems);
  EXPECT_EQ(second.status().kind, api::ErrorKind::DamagedItem);
  EXPECT_EQ(second.status().toString(), "cut.bin: its chain is shorter than its size");

  // Opening a folder as a file has its own kind, NotAFile, but shares the exit code NotFound with
  // a missing item.
  EXPECT_EQ(archive.openFile("docs").status().kind, api::ErrorKind::NotAFile);
  EXPECT_EQ(archive.openFile("docs").status().code, ErrorCode::NotFound);
  EXPECT_EQ(archive.openFile("nothing").status().toString(), "nothing: no such item in archive");
}

// Four threads each open their own stream on one const Archive and read 100 random ranges with
// readAt; any failed open, failed or short read, or wrong byte is counted in an atomic checked
// once every thread has joined.
TEST_F(LibraryTest, StreamsOfOneArchiveReadInParallel) {
  const api::Archive archive = open();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      api::Result<api::Stream> stream = archive.openFile("data/big.bin");
      if (!stream.ok()) return void(++mismatches);
      // Each thread seeds with its own index, so the four read different offsets.
      std::mt19937_64 random(static_cast<std::uint64_t>(t));
      Bytes got(40000);
      for (int i = 0; i < 100; ++i) {
        const std::uint64_t offset = random() % kBigSize;
        // The length is cut at the file's end, so every read expects its full length; e.g. offset
        // 480000 reads 12754 bytes.
        const std::size_t length = std::min<std::size_t>(got.size(), kBigSize - offset);
        const api::Result<std::size_t> n = stream->readAt(offset, got.data(), length);
        if (!n.ok() || n.value() != length ||
            !std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(length),
                        bigContent_.begin() + static_cast<std::ptrdiff_t>(offset))) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches, 0);
}

TEST_F(LibraryTest, ExtractsChosenItemsAtTheirPaths) {
  api::Archive archive = open();
  api::ExtractOptions options;
  options.items = {"docs/readme.txt", "data"};
  std::vector<std::string> outcomes;  // "<path> <outcome>[: <reason>]"
  // The item callback is called for each item handled; outcomeLine turns its report into a string
  // the test can compare.
  options.item = [&](const api::ItemReport& report) { outcomes.push_back(outcomeLine(report)); };
  const api::Status status = archive.extract(dir_.file("chosen"), options);
  EXPECT_TRUE(status.ok()) << status.toString();
  // Folders are reported only when chosen: "data" is listed, while "docs", the parent of the
  // chosen readme, is not.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"data written", "data/big.bin written", "docs/readme.txt written"}));
  EXPECT_EQ(fileBytes(dir_.file("chosen/docs/readme.txt")), testing::bytesOf("read me first"));
  EXPECT_EQ(fileBytes(dir_.file("chosen/data/big.bin")), bigContent_);
  // Choosing one file of docs leaves its sibling and the unchosen cut.bin out of the output.
  EXPECT_FALSE(fs::exists(dir_.file("chosen/docs/empty.txt")));
  EXPECT_FALSE(fs::exists(dir_.file("chosen/cut.bin")));

  options.items = {"no/such"};
  // A named item not in the archive fails the call with NotFound.
  EXPECT_EQ(archive.extract(dir_.file("chosen"), options).code, ErrorCode::NotFound);

  // The whole archive: every item's outcome in listing order, the damaged file with why.
  outcomes.clear();
  // With no items and no patterns, the whole archive is extracted and the callback reports every
  // item.
  options.items.clear();
  const api::Status all = archive.extract(dir_.file("all"), options);
  EXPECT_EQ(all.code, ErrorCode::DamagedItems);
  EXPECT_EQ(all.kind, api::ErrorKind::ItemsFailed);
  EXPECT_EQ(all.toString(), path_ + ": archive extracted with errors");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"cut.bin damaged: its chain is shorter than its size", "data written",
                                                "data/big.bin written", "docs written", "docs/empty.txt written",
                                                "docs/readme.txt written"}));
  // The damaged file is still written at its full recorded size, 49152 bytes, though its chain
  // holds only 32768.
  EXPECT_EQ(fs::file_size(dir_.file("all/cut.bin")), 3 * kBlock);
}

// The files below `folder`, "/" between names, in name order.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  // A missing folder counts as empty, so cases that expect nothing written need no folder at all.
  if (!fs::exists(folder)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // generic_string gives "/" separators, matching the expected lists.
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(LibraryTest, ExtractChoosesItemsAsTheToolChoosesItsOperands) {
  api::Archive archive = open();
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> patterns;
    std::vector<std::string> exclude;
    bool slash;
    ErrorCode code;
    std::string message;
    std::vector<std::string> files;
  };
  const std::vector<std::string> docs = {"docs/empty.txt", "docs/readme.txt"};
  // In these cases patterns ignore case ("D?CS" matches docs); an exclude without a slash matches
  // a name at any depth; a leading slash anchors an exclude at the root; and without
  // wildcardsMatchSlash "*.txt" matches nothing nested. An operand matching nothing fails the call
  // with NotFound and nothing is written, even where another operand did match.
  const Case cases[] = {
      {{}, {"docs/*.txt"}, {}, false, ErrorCode::Success, "", docs},
      {{}, {"D?CS/[r]*"}, {}, false, ErrorCode::Success, "", {"docs/readme.txt"}},
      // Named twice, by item and by pattern: written once, no problem.
      {{"docs"}, {"docs/*", "*/readme.txt"}, {}, false, ErrorCode::Success, "", docs},
      {{}, {"*"}, {"docs", "cut.bin"}, false, ErrorCode::Success, "", {"data/big.bin"}},
      {{}, {"*/*.txt"}, {"empty.txt"}, false, ErrorCode::Success, "", {"docs/readme.txt"}},
      {{"docs"}, {}, {"/readme.txt"}, false, ErrorCode::Success, "", docs},
      {{"docs"}, {}, {"/docs/readme.txt"}, false, ErrorCode::Success, "", {"docs/empty.txt"}},
      {{}, {"*.txt"}, {}, true, ErrorCode::Success, "", docs},
      {{}, {"*.txt", "d*/b*"}, {}, false, ErrorCode::NotFound, "*.txt: no such item in archive", {}},
      {{"no/such", "docs"}, {"x*"}, {}, false, ErrorCode::NotFound, "no/such: no such item in archive; nor: x*", {}},
  };
  // run numbers each case's trace and names its own output folder, so no case sees another's
  // files.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(run);
    api::ExtractOptions options;
    options.items = c.items;
    options.patterns = c.patterns;
    options.exclude = c.exclude;
    options.wildcardsMatchSlash = c.slash;
    const std::string out = dir_.file("out" + std::to_string(run++));
    const api::Status status = archive.extract(out, options);
    EXPECT_EQ(status.code, c.code) << status.toString();
    EXPECT_EQ(status.toString(), c.message);
    EXPECT_EQ(filesBelow(out), c.files);
  }
}

// "[ab]" and "x*" given as items extract only the items of exactly those names; the same strings
// given as patterns also pick up "a" and "xy".
TEST(LibraryExtract, ItemsAreTakenAsTheyAreNotAsPatterns) {
  testing::TempDir dir;
  testing::ArchiveBuilder builder;
  builder.addFile(u"[ab]", "brackets");
  builder.addFile(u"a", "a");
  builder.addFile(u"x*", "star");
  builder.addFile(u"xy", "xy");
  const std::string path = dir.file("literal.sva");
  ASSERT_TRUE(builder.writeTo(path));
  // This archive was built without a password, so Password() opens it.
  api::Result<api::Archive> archive = api::Archive::open(path, api::Password());
  ASSERT_TRUE(archive.ok()) << archive.status().toString();
  api::ExtractOptions options;
  options.items = {"[ab]", "x*"};
  ASSERT_TRUE(archive->extract(dir.file("items"), options));
  EXPECT_EQ(filesBelow(dir.file("items")), (std::vector<std::string>{"[ab]", "x*"}));
  options.items.clear();
  options.patterns = {"[ab]", "x*"};
  ASSERT_TRUE(archive->extract(dir.file("patterns"), options));
  EXPECT_EQ(filesBelow(dir.file("patterns")), (std::vector<std::string>{"[ab]", "a", "x*", "xy"}));
}

TEST_F(LibraryTest, AProgressCallbackThatStopsLeavesNoPartFile) {
  api::Archive archive = open();
  // Two stopping points: 0 stops at the first progress call, before any byte counts as done, and
  // 100 << 10 = 102400 stops part way into the 492754-byte file.
  for (const std::uint64_t stopAfter : {std::uint64_t{0}, std::uint64_t{100} << 10}) {
    const std::string out = dir_.file("stopped" + std::to_string(stopAfter));
    api::ExtractOptions options;
    options.items = {"data/big.bin"};
    int calls = 0;
    options.progress = [&](const api::Progress& progress) {
      ++calls;
      EXPECT_LE(progress.bytesDone, progress.bytesTotal);
      // Returning false asks the extraction to stop; true lets it go on.
      return progress.bytesDone < stopAfter;
    };
    const api::Status status = archive.extract(out, options);
    // A stop reads as Interrupted, with the DamagedItems exit code.
    EXPECT_EQ(status.kind, api::ErrorKind::Interrupted);
    EXPECT_EQ(status.code, ErrorCode::DamagedItems);
    EXPECT_GE(calls, 1);
    std::vector<std::string> left;
    // Directories are ignored, so only a file left behind, partial or whole, fails the check.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_directory()) left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// Once stopped, a walk begins no further item, on one writer or two: what is left is neither
// written nor reported (each writer may fail the file it had begun).
TEST_F(LibraryTest, AStoppedWalkGoesNoFurther) {
  // 20 and then 400 files of 5000 bytes each, all in one folder.
  for (const int count : {20, 400}) {
    testing::ArchiveBuilder builder;
    for (int i = 0; i < count; ++i) builder.addFile(u"many\\f" + toUtf16(std::to_string(i)), Bytes(5000, 1));
    const std::string out = dir_.file("many" + std::to_string(count));
    ASSERT_TRUE(builder.writeTo(out + ".sva"));
    api::Result<api::Archive> archive = api::Archive::open(out + ".sva", api::Password());
    ASSERT_TRUE(archive.ok());
    api::ExtractOptions options;
    std::vector<std::string> problems;
    options.item = [&](const api::ItemReport& report) {
      if (!report.status.ok()) problems.push_back(report.status.toString());
    };
    // The walk is asked to stop once three items or 100000 bytes are done.
    options.progress = [](const api::Progress& progress) {
      return progress.itemsDone < 3 && progress.bytesDone < 100000;
    };
    const api::Status status = archive->extract(out, options);
    EXPECT_EQ(status.kind, api::ErrorKind::Interrupted);
    // At most two failure reports are allowed, one for the file each writer had begun.
    EXPECT_LE(problems.size(), 2u) << count << ": " << problems.back();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file();
    // Fewer than half the files, under 10 of 20 or 200 of 400, may stand afterwards.
    EXPECT_LT(files, static_cast<std::size_t>(count) / 2);
  }
}

// The three policies on what already stands at an item's place in the output folder: what is
// left there, and the item's outcome. Nothing outside the output folder is touched.
TEST(LibraryExistingFiles, EachPolicyDoesWhatItSays) {
  testing::TempDir dir;
  testing::ArchiveBuilder builder;
  builder.addFile(u"hello.txt", "new");
  builder.addFile(u"sub\\inner.txt", "inner");
  const std::string archivePath = dir.file("policies.sva");
  ASSERT_TRUE(builder.writeTo(archivePath));
  api::Result<api::Archive> archive = api::Archive::open(archivePath, api::Password());
  ASSERT_TRUE(archive.ok()) << archive.status().toString();
  // A file and a folder outside every output folder serve as link targets; their contents are
  // checked in each case to show nothing was written through a link.
  const std::string outside = dir.writeFile("outside.txt", "outside");
  const std::string outsideFolder = dir.makeDir("outside");

  enum class Obstacle { ReadOnlyFile, WritableFile, Folder, LinkToFile, LinkAsFolder };
  struct Case {
    api::ExistingFiles policy;
    Obstacle obstacle;
    std::string outcome;  // of the item the obstacle is in the way of
    std::string content;  // what its place holds afterwards ("" for a folder)
    bool writable;        // the file there has its owner's write bit
  };
  using P = api::ExistingFiles;
  // Across the policies: a folder in the way always fails the item, and a link standing as the
  // folder "sub" always fails "sub"; Keep leaves whatever file or link stands; ReplaceWritable
  // fails on a file without write permission; ReplaceAll replaces even that, leaving a writable
  // file.
  const Case cases[] = {
      {P::ReplaceWritable, Obstacle::ReadOnlyFile, "hello.txt not written: Permission denied", "old", false},
      {P::ReplaceWritable, Obstacle::WritableFile, "hello.txt written", "new", true},
      {P::ReplaceWritable, Obstacle::Folder, "hello.txt not written: a folder is in the way", "", true},
      {P::ReplaceWritable, Obstacle::LinkToFile, "hello.txt written", "new", true},
      {P::ReplaceWritable, Obstacle::LinkAsFolder, "sub not written: symbolic link in the way", "", true},
      {P::ReplaceAll, Obstacle::ReadOnlyFile, "hello.txt written", "new", true},
      {P::ReplaceAll, Obstacle::WritableFile, "hello.txt written", "new", true},
      {P::ReplaceAll, Obstacle::Folder, "hello.txt not written: a folder is in the way", "", true},
      {P::ReplaceAll, Obstacle::LinkToFile, "hello.txt written", "new", true},
      {P::ReplaceAll, Obstacle::LinkAsFolder, "sub not written: symbolic link in the way", "", true},
      {P::Keep, Obstacle::ReadOnlyFile, "hello.txt kept", "old", false},
      {P::Keep, Obstacle::WritableFile, "hello.txt kept", "old", true},
      {P::Keep, Obstacle::Folder, "hello.txt not written: a folder is in the way", "", true},
      {P::Keep, Obstacle::LinkToFile, "hello.txt kept", "outside", true},
      {P::Keep, Obstacle::LinkAsFolder, "sub not written: symbolic link in the way", "", true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(run);
    const std::string name = "out" + std::to_string(run++);
    // Each case gets its own output folder, so one case's obstacle is never in another's way.
    const std::string out = dir.makeDir(name);
    const std::string hello = out + "/hello.txt";
    switch (c.obstacle) {
      case Obstacle::ReadOnlyFile:
      case Obstacle::WritableFile:
        dir.writeFile(name + "/hello.txt", "old");
        // 0444 leaves no write bit and 0644 gives the owner one; the stat check below compares
        // this bit afterwards.
        ASSERT_EQ(::chmod(hello.c_str(), c.obstacle == Obstacle::ReadOnlyFile ? 0444 : 0644), 0);
        break;
      case Obstacle::Folder:
        fs::create_directory(hello);
        break;
      case Obstacle::LinkToFile:
        fs::create_symlink(outside, hello);
        break;
      case Obstacle::LinkAsFolder:
        fs::create_directory_symlink(outsideFolder, out + "/sub");
        break;
    }
    api::ExtractOptions options;
    options.existing = c.policy;
    std::vector<std::string> outcomes;
    options.item = [&](const api::ItemReport& report) { outcomes.push_back(outcomeLine(report)); };
    const api::Status status = archive->extract(out, options);

    // Only an item "not written" makes the whole call ItemsFailed; kept items are not problems.
    const bool problem = c.outcome.find("not written") != std::string::npos;
    EXPECT_EQ(status.kind, problem ? api::ErrorKind::ItemsFailed : api::ErrorKind::None) << status.toString();
    const std::string subject = c.obstacle == Obstacle::LinkAsFolder ? "sub" : "hello.txt";
    // The expected line is searched for among all outcomes, since hello.txt and sub/inner.txt are
    // both reported and their order is not what the case checks.
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), c.outcome), outcomes.end())
        << ::testing::PrintToString(outcomes);
    if (c.obstacle == Obstacle::LinkAsFolder) {
      EXPECT_TRUE(fs::is_symlink(out + "/sub"));
      // The folder behind the link stays empty: inner.txt was not written through it.
      EXPECT_TRUE(fs::is_empty(outsideFolder));
      continue;
    }
    if (c.obstacle == Obstacle::Folder) {
      EXPECT_TRUE(fs::is_directory(hello));
      continue;
    }
    // fileBytes follows a link, so under Keep with LinkToFile this reads the outside file's
    // "outside".
    EXPECT_EQ(fileBytes(hello), testing::bytesOf(c.content)) << subject;
    struct stat st {};
    ASSERT_EQ(::stat(hello.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.writable);
    // The link survives only when kept; under the replacing policies a file takes the link's
    // place, and the next line shows the link's target was not written to.
    EXPECT_EQ(fs::is_symlink(hello), c.obstacle == Obstacle::LinkToFile && c.policy == P::Keep);
    EXPECT_EQ(fileBytes(outside), testing::bytesOf("outside"));
  }
}

TEST_F(LibraryTest, TestReportsTheDamagedItems) {
  api::Archive archive = open();
  // test() succeeds even on an archive with damage; the damage is listed in problems, not in the
  // result's status.
  const api::Result<api::TestReport> report = archive.test();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->files, 4u);
  EXPECT_EQ(report->folders, 2u);
  EXPECT_EQ(report->firstDamaged, "cut.bin");
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0].kind, api::ErrorKind::DamagedItem);
  EXPECT_EQ(report->problems[0].toString(), "cut.bin: its chain is shorter than its size");
  // A progress callback that refuses at once makes test() itself fail, as Interrupted.
  EXPECT_EQ(archive.test([](const api::Progress&) { return false; }).status().kind, api::ErrorKind::Interrupted);
}

TEST_F(LibraryTest, InfoTellsTheFactsAndEveryProblem) {
  api::Archive archive = open();
  const api::Result<api::ArchiveInfo> info = archive.info();
  ASSERT_TRUE(info.ok()) << info.status().toString();
  EXPECT_EQ(info->blockSize, kBlock);
  EXPECT_EQ(info->authType, 1u);
  EXPECT_TRUE(info->passwordProtected);
  // Every table entry was read.
  EXPECT_EQ(info->tableEntries, info->tableEntriesRead);
  // Block 51 is the last of cut.bin's chain and the highest any item uses.
  EXPECT_EQ(info->blocks.highestUsed, 51u);
  EXPECT_EQ(info->blocksScanned, 50u);  // blocks 2 to 51
  ASSERT_EQ(info->problems.size(), 1u);
  const api::Problem& problem = info->problems[0];
  // problemName gives the stable name of a problem kind, here the recorded size exceeding what the
  // chain holds.
  EXPECT_EQ(std::string(api::problemName(problem.kind)), "size_exceeds_chain");
  EXPECT_EQ(problem.items, std::vector<std::string>{"cut.bin"});
  // The problem names block 50, the first block of cut.bin's chain.
  EXPECT_EQ(problem.blocks, std::vector<std::uint64_t>{50});
  EXPECT_EQ(problem.message, "cut.bin records 49152 bytes; its chain holds 32768");
  EXPECT_EQ(archive.info([](const api::Progress&) { return false; }).status().kind, api::ErrorKind::Interrupted);
}

// An archive whose root directory's table entry is gone: open() refuses it, openDamaged() opens
// it for info(), which tells why; the password is checked all the same.
TEST_F(LibraryTest, AnArchiveOpenRefusesOpensDamagedForInfo) {
  Bytes bytes = fileBytes(path_);
  // Four bytes at this fixed offset are zeroed; per the test's premise this is where SetUp's
  // archive holds the root directory's table entry, so if the builder's layout changed the write
  // would land elsewhere and the expected problems would not match.
  std::fill_n(bytes.begin() + 1024 + 4 * 2, 4, std::uint8_t{0});
  const std::string damaged = dir_.file("damaged.sva");
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(api::Archive::open(damaged, api::Password::text(kPassword)).status().kind, api::ErrorKind::DamagedArchive);
  // The damaged open still checks the password: a wrong one fails as WrongPassword, not as damage.
  EXPECT_EQ(api::Archive::openDamaged(damaged, api::Password::text("wrong")).status().kind,
            api::ErrorKind::WrongPassword);
  api::Result<api::Archive> opened = api::Archive::openDamaged(damaged, api::Password::text(kPassword));
  ASSERT_TRUE(opened.ok()) << opened.status().toString();
  // With the root's entry gone, no items are listed.
  EXPECT_TRUE(opened->items().empty());
  const api::Result<api::ArchiveInfo> info = opened->info();
  ASSERT_TRUE(info.ok());
  std::vector<std::string> found;
  for (const api::Problem& p : info->problems) {
    // Each problem becomes "<name> <first item>: <message>", with nothing for the item when the
    // problem names none, hence "entries_in_free_block :" below.
    found.push_back(std::string(api::problemName(p.kind)) + " " + (p.items.empty() ? "" : p.items[0]) + ": " +
                    p.message);
  }
  auto has = [&](const std::string& line) { return std::find(found.begin(), found.end(), line) != found.end(); };
  EXPECT_TRUE(has("chain_cut /: the root folder's directory chain is cut: block 2 is free"))
      << ::testing::PrintToString(found);
  EXPECT_TRUE(has("directory_unreadable /: the directory of the root folder cannot be read whole"));
  EXPECT_TRUE(has("entries_in_free_block : free block 2 holds 3 directory entries"));
}

// Salvage of the archive whose root directory's table entry is gone: the root's items come from
// its directory as found, each file by its own sound chain (big.bin's runs backwards), cut.bin
// with the bytes its chain lacks.
TEST_F(LibraryTest, SalvageBringsBackWhatOpenRefuses) {
  Bytes bytes = fileBytes(path_);
  std::fill_n(bytes.begin() + 1024 + 4 * 2, 4, std::uint8_t{0});
  const std::string damaged = dir_.file("damaged.sva");
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  api::Result<api::Archive> opened = api::Archive::openDamaged(damaged, api::Password::text(kPassword));
  ASSERT_TRUE(opened.ok()) << opened.status().toString();
  const std::string out = dir_.file("salvaged");
  // salvage writes what it recovers under out and reports each item's status with the byte ranges
  // it lacks.
  const api::Result<api::SalvageReport> report = opened->salvage(out);
  ASSERT_TRUE(report.ok()) << report.status().toString();
  std::map<std::string, std::string> statuses;
  for (const api::SalvagedItem& item : report->items) {
    std::string line = api::salvageStatusName(item.status);
    for (const api::ByteRange& range : item.missing)
      line += " " + std::to_string(range.first) + "-" + std::to_string(range.end);
    statuses[item.path] = line;
  }
  const std::map<std::string, std::string> expected = {
      {"cut.bin", "partial 32768-49152"}, {"data", "intact"},           {"data/big.bin", "intact"}, {"docs", "intact"},
      {"docs/empty.txt", "intact"},       {"docs/readme.txt", "intact"}};
  EXPECT_EQ(statuses, expected);
  // exact is false because one item came back only in part.
  EXPECT_FALSE(report->exact);
  EXPECT_EQ(report->partial, 1u);
  EXPECT_EQ(fileBytes(out + "/data/big.bin"), bigContent_);
  EXPECT_EQ(fileBytes(out + "/docs/readme.txt"), testing::bytesOf("read me first"));
  // Salvaging into a path whose parent does not exist fails with CannotWrite.
  EXPECT_EQ(opened->salvage(dir_.file("missing") + "/deeper").status().kind, api::ErrorKind::CannotWrite);
}

// The archive file changed after it was opened: a stream's next load fails with the damaged-item
// failure, which says why, and so do test and extraction; what was read before stands.
TEST_F(LibraryTest, ReadsAfterTheArchiveChangedFailAndSaySo) {
  using testing::ArchiveChange;
  const std::string why = ": the archive changed while it was read";
  // Two ways of changing the file, cutting it short and copying over it, each on its own copy of
  // test.sva.
  for (const ArchiveChange change : {ArchiveChange::CutShort, ArchiveChange::CopiedOver}) {
    SCOPED_TRACE(std::string(testing::nameOf(change)));
    const std::string path = dir_.file(std::string(testing::nameOf(change)) + ".sva");
    fs::copy_file(path_, path);
    ASSERT_TRUE(testing::ageFile(path));
    api::Result<api::Archive> opened = api::Archive::open(path, api::Password::text(kPassword));
    ASSERT_TRUE(opened.ok()) << opened.status().toString();
    api::Archive& archive = opened.value();
    api::Result<api::Stream> stream = archive.openFile("data/big.bin");
    ASSERT_TRUE(stream.ok());
    Bytes got(2 * kBlock);
    // The first 32768 bytes are read before the change and must match.
    ASSERT_EQ(stream->read(got.data(), got.size()).value(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bigContent_.begin()));
    // The change is made at half the file's size, after the stream has already delivered content.
    ASSERT_TRUE(testing::changeArchive(path, change, fs::file_size(path) / 2));

    const api::Result<std::size_t> next = stream->read(got.data(), got.size());
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.status().code, ErrorCode::DamagedItems);
    EXPECT_EQ(next.status().kind, api::ErrorKind::DamagedItem);
    EXPECT_EQ(next.status().toString(), "data/big.bin" + why);
    // readAt from offset 0, which read fine before, now fails too.
    EXPECT_EQ(stream->readAt(0, got.data(), 100).status().toString(), "data/big.bin" + why);

    const api::Result<api::TestReport> report = archive.test();
    ASSERT_TRUE(report.ok());
    // Every file with content, in listing order; cut.bin's own damage gives way to the change.
    const std::vector<std::string> damaged{"cut.bin" + why, "data/big.bin" + why, "docs/readme.txt" + why};
    std::vector<std::string> tested;
    for (const api::Status& problem : report->problems) tested.push_back(problem.toString());
    EXPECT_EQ(tested, damaged);
    std::vector<std::string> lines;
    api::ExtractOptions options;
    options.item = [&](const api::ItemReport& item) {
      if (item.outcome == api::ItemOutcome::Damaged) lines.push_back(item.status.toString());
    };
    const api::Status extracted = archive.extract(dir_.file("out"), options);
    EXPECT_EQ(extracted.kind, api::ErrorKind::ItemsFailed);
    // Extraction reports the same three damaged items with the same reasons as test().
    EXPECT_EQ(lines, damaged);
  }
}

}  // namespace
}  // namespace sorvel
