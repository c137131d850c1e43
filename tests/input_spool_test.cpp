/*
 * Tests InputSpool, which takes in an input descriptor, either a pipe or a file, and keeps a
 * readable copy of it. The copy goes to a temporary file under TMPDIR or, when TMPDIR names no
 * folder, into memory up to a limit. A table of cases drives open, fillTo and take in that order.
 * Each case checks how much is held, whether the input ended, and that the bytes left unread stay
 * on the descriptor.
 */
#include "platform/InputSpool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace sorvel {
namespace {

// Byte i is i*7 mod 251, so byte 36 is 252 mod 251 = 1; an offset error shows up as changed
// content.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// TMPDIR set for the scope; a folder that does not exist leaves the copy in memory.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    // An old value that was unset or empty leaves TMPDIR unset once the scope ends.
    if (old_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  // Not copyable, so the old value is put back only once.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

 private:
  std::string old_;
};

std::string readAll(int fd) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  // Stops at end of input (0) or on an error (-1), so a failed read gives a short string.
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes.append(buffer.data(), n);
  return bytes;
}

// What is taken in, where it is kept, and where the reading stops.
TEST(InputSpool, TakesInNoMoreThanAskedAndHoldsNoMoreMemoryThanAllowed) {
  enum class Source { Pipe, File };
  // The fields after limit are what each case expects: whether fillTo succeeds, how much is held,
  // whether the input ended, and whether a file is used directly.
  struct Case {
    const char* name;
    Source source;
    std::size_t length;   // of the input
    off_t offset;         // where a file is read from
    bool inMemory;        // TMPDIR names no folder, so the copy is held in memory
    std::uint64_t limit;  // of that memory
    std::uint64_t fillTo;
    bool filled;
    std::uint64_t held;
    bool ended;
    bool direct;
  };
  // For example, "in memory, past the limit" asks for 1000 bytes of a 150-byte pipe with a
  // 100-byte limit, so fillTo fails and exceedsMemoryLimit is set.
  const Case cases[] = {
      {"a pipe, in part", Source::Pipe, 100, 0, false, 10, 40, true, 40, false, false},
      {"a pipe, to its end", Source::Pipe, 100, 0, false, 10, 1000, true, 100, true, false},
      {"in memory, within the limit", Source::Pipe, 100, 0, true, 100, 1000, true, 100, true, false},
      {"in memory, up to the limit", Source::Pipe, 150, 0, true, 100, 100, true, 100, false, false},
      {"in memory, past the limit", Source::Pipe, 150, 0, true, 100, 1000, false, 0, false, false},
      {"a file from its start", Source::File, 100, 0, true, 10, 1000, true, 100, true, true},
      {"a file from past its start", Source::File, 100, 30, false, 10, 1000, true, 70, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The path names a folder that is never made.
    const TemporaryFolder folder(c.inMemory ? dir.file("none") : dir.path());
    const std::string bytes = pattern(c.length);
    int input = -1;
    if (c.source == Source::Pipe) {
      std::array<int, 2> ends{};
      ASSERT_EQ(::pipe(ends.data()), 0);
      ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(ends[1]);
      input = ends[0];
    } else {
      input = ::open(dir.writeFile("input", bytes).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(input, 0);
      ASSERT_EQ(::lseek(input, c.offset, SEEK_SET), c.offset);
    }

    InputSpool spool;
    ASSERT_TRUE(spool.open(input, c.limit));
    EXPECT_EQ(spool.isDirect(), c.direct);
    // A file used directly is never copied, so it counts as not in memory even when TMPDIR names
    // no folder.
    EXPECT_EQ(spool.inMemory(), c.inMemory && !c.direct);
    EXPECT_EQ(spool.fillTo(c.fillTo), c.filled);
    EXPECT_EQ(spool.exceedsMemoryLimit(), !c.filled);
    if (c.filled) {
      EXPECT_EQ(spool.held(), c.held);
      EXPECT_EQ(spool.ended(), c.ended);
      // Held from where the input stood, and the rest left unread on it.
      const std::string from = bytes.substr(static_cast<std::size_t>(c.offset));
      const ReadOnlyFile file = spool.take();
      // A direct file keeps its whole length. A copy is as long as what was held: a file read from
      // offset 30 gives 70 bytes.
      EXPECT_EQ(file.size(), c.direct ? c.length : c.held);
      std::string held(c.held, '\0');
      EXPECT_EQ(file.readAt(0, reinterpret_cast<std::uint8_t*>(held.data()), held.size()), c.held);
      EXPECT_EQ(held, from.substr(0, c.held));
      if (!c.direct) {
        // For example, a pipe filled to 40 of 100 bytes leaves the last 60 to be read.
        EXPECT_EQ(readAll(input), from.substr(c.held));
      }
    }
    ::close(input);
  }
}

TEST(InputSpool, RefusesAnInputThatCannotBeRead) {
  testing::TempDir dir;
  const int input = ::open(dir.writeFile("input", pattern(10)).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  InputSpool spool;
  // The descriptor is write-only, so open fails with EBADF.
  EXPECT_FALSE(spool.open(input, 10));
  EXPECT_EQ(errno, EBADF);
  ::close(input);
}

}  // namespace
}  // namespace sorvel
