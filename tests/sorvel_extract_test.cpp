// sorvel extract and sorvel cat: the items named, at their full paths below the output folder,
// what happens to files already there, and one file's content on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ArchiveBuilder.h"
#include "support/ArchiveChanges.h"
#include "support/ContentGenerator.h"
#include "support/FileState.h"
#include "support/FileTree.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::listTree;
using testing::readText;
using testing::runTool;

class ToolExtract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::damagedArchive().writeTo(archive_)); }
  testing::TempDir dir_;
  std::string archive_ = dir_.file("a.sva");
};

TEST_F(ToolExtract, NamedItemsLandAtTheirFullPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "extract"; OUT stands for the output folder
    std::vector<std::string> tree;
  };
  const Case cases[] = {
      {"a file deep down", {"-C", "OUT", "A", "docs/notes/a.txt"}, {"docs/", "docs/notes/", "docs/notes/a.txt"}},
      {"a folder: its subtree", {"A", "-C", "OUT", "DOCS/notes"}, {"docs/", "docs/notes/", "docs/notes/a.txt"}},
      {"two items, options between", {"A", "top.txt", "--directory", "OUT", "empty"}, {"empty/", "top.txt"}},
      {"patterns, less an exclusion",
       {"-C", "OUT", "A", "*.txt", "d*/n*", "--exclude", "a.txt"},
       {"docs/", "docs/notes/", "top.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.file(std::string("out-") + c.name);
    std::vector<std::string> args = {"extract"};
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? out : arg == "A" ? archive_ : arg);
    const testing::ProcessResult result = runTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(listTree(out), c.tree);
  }
  EXPECT_EQ(readText(dir_.file("out-a file deep down/docs/notes/a.txt")), "note a");
}

TEST_F(ToolExtract, EverythingByDefaultIntoTheCurrentFolderWithDamageReported) {
  const std::string out = dir_.makeDir("here");
  const testing::ProcessResult result = runTool({"extract", "-v", archive_}, {"SORVEL_PASSWORD=tool-pass"}, {}, out);
  EXPECT_EQ(result.exitCode, 11);
  EXPECT_EQ(result.stderrLines(),
            (std::vector<std::string>{"sorvel: bad.bin: damaged item: its chain is shorter than its size",
                                      "sorvel: " + archive_ + ": archive extracted with errors"}));
  EXPECT_EQ(result.stdoutLines(),
            (std::vector<std::string>{"bad.bin", "big.bin", "docs/", "docs/notes/", "docs/notes/a.txt",
                                      "docs/readme.txt", "docs/ro.txt", "empty/", "top.txt"}));
  EXPECT_EQ(fs::file_size(fs::path(out) / "bad.bin"), 40000u);
  const Bytes big = testing::sampleBigContent();
  EXPECT_EQ(readText(fs::path(out) / "big.bin"), std::string(big.begin(), big.end()));
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(out) / "docs/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000300);
  // Folders get their times once their contents are written, as tar gives them.
  ASSERT_EQ(::stat((fs::path(out) / "docs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

// A path that names nothing ends the run before anything is written (exit code 2). Where the one
// such path is the last operand and no -C was given, it was likely meant as the output folder,
// and a second line says how to name one; extract alone says so.
TEST_F(ToolExtract, APathThatNamesNothingAndTheHintForAnOutputFolder) {
  auto missing = [](const std::string& path) { return "sorvel: " + path + ": no such item in archive\n"; };
  const std::string hint = "sorvel: to extract into a folder, name it with -C out_dir\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // A stands for the archive
    std::string err;
  };
  const Case cases[] = {
      {"the folder alone", {"extract", "A", "out_dir"}, missing("out_dir") + hint},
      {"after an item found", {"extract", "A", "top.txt", "out_dir"}, missing("out_dir") + hint},
      {"options after it", {"extract", "A", "out_dir", "-q"}, missing("out_dir") + hint},
      {"not the last operand", {"extract", "A", "out_dir", "top.txt"}, missing("out_dir")},
      {"two paths name nothing", {"extract", "A", "nope", "out_dir"}, missing("nope") + missing("out_dir")},
      {"-C given", {"extract", "-C", "elsewhere", "A", "out_dir"}, missing("out_dir")},
      {"-C . given", {"extract", "A", "out_dir", "-C", "."}, missing("out_dir")},
      {"list", {"list", "A", "out_dir"}, missing("out_dir")},
      {"test", {"test", "A", "out_dir"}, missing("out_dir")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string here = dir_.makeDir(std::string("here-") + c.name);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "A" ? archive_ : arg);
    const testing::ProcessResult result = runTool(args, {"SORVEL_PASSWORD=tool-pass"}, {}, here);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(result.stderrText, c.err);
    EXPECT_EQ(listTree(here), std::vector<std::string>{});
  }
}

// Items named twice, or within a folder also named, are written and listed once.
TEST_F(ToolExtract, OverlappingOperandsWriteEachItemOnce) {
  const std::string out = dir_.file("out");
  const testing::ProcessResult result =
      runTool({"extract", "-v", "-C", out, archive_, "docs/notes/a.txt", "DOCS/notes"});
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(result.stdoutLines(), (std::vector<std::string>{"docs/notes/", "docs/notes/a.txt"}));
}

// Files already there are replaced, read-only ones too, by a new file under their name; --keep
// leaves them as they are, which is no error, and counts them.
TEST_F(ToolExtract, FilesAlreadyThere) {
  struct Case {
    std::vector<std::string> options;
    std::string writable, readOnly;  // the two files afterwards
    std::string out;                 // standard output
  };
  const std::string keptCount = "1 files written, 2 existing files kept\n";
  const Case cases[] = {
      {{}, "read me first\n", "frozen", ""},
      {{"--overwrite"}, "read me first\n", "frozen", ""},
      {{"--keep"}, "old", "old", keptCount},
      {{"-k", "-v"}, "old", "old", "docs/readme.txt (kept)\ndocs/ro.txt (kept)\ntop.txt\n" + keptCount},
      {{"-kq"}, "old", "old", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string name = "out" + std::to_string(round++);
    SCOPED_TRACE(name);
    const std::string out = dir_.makeDir(name);
    const std::string writable = dir_.writeFile(name + "/docs/readme.txt", "old");
    const std::string readOnly = dir_.writeFile(name + "/docs/ro.txt", "old");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    std::vector<std::string> args = {"extract", "-C", out, archive_, "docs/readme.txt", "docs/ro.txt", "top.txt"};
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    const testing::ProcessResult result = runTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(result.stdoutText, c.out);
    EXPECT_EQ(readText(writable), c.writable);
    EXPECT_EQ(readText(readOnly), c.readOnly);
    EXPECT_EQ(readText(out + "/top.txt"), "top");
    struct stat st {};
    ASSERT_EQ(::stat(readOnly.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);  // the archive's item is read-only too
  }
}

// Running the same extraction again replaces what the first run wrote, the read-only files too.
TEST_F(ToolExtract, ASecondRunReplacesWhatTheFirstWroteReadOnly) {
  const std::string out = dir_.file("again");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const testing::ProcessResult result = runTool({"extract", "-C", out, archive_, "docs"});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(readText(out + "/docs/ro.txt"), "frozen");
  }
}

// A folder where a file should go is never replaced, kept or not: the file is reported.
TEST_F(ToolExtract, AFolderInTheWayIsReported) {
  for (const char* option : {"--overwrite", "--keep"}) {
    SCOPED_TRACE(option);
    const std::string out = dir_.makeDir(std::string("in-the-way") + option + "/docs/readme.txt/inside");
    const std::string base = dir_.file(std::string("in-the-way") + option);
    const testing::ProcessResult result = runTool({"extract", option, "-C", base, archive_, "docs/readme.txt"});
    EXPECT_EQ(result.exitCode, 11);
    EXPECT_NE(result.stderrText.find("sorvel: docs/readme.txt: can not write: a folder is in the way\n"),
              std::string::npos)
        << result.stderrText;
    EXPECT_TRUE(fs::is_directory(out));
  }
}

// A file where a folder above a named item should be: the item is reported with why, and the
// file stays as it was.
TEST_F(ToolExtract, AFileInTheWayOfTheFoldersAboveIsReportedWithWhy) {
  const std::string base = dir_.makeDir("file-above");
  dir_.writeFile("file-above/docs", "plain");
  const testing::ProcessResult result = runTool({"extract", "-C", base, archive_, "docs/readme.txt"});
  EXPECT_EQ(result.exitCode, 11);
  const std::string line = "sorvel: docs/readme.txt: can not write: ";
  EXPECT_NE(result.stderrText.find(line), std::string::npos) << result.stderrText;
  if (!testing::toolIsWindowsProgram()) {
    EXPECT_NE(result.stderrText.find(line + "Not a directory\n"), std::string::npos) << result.stderrText;
  }
  EXPECT_EQ(readText(base + "/docs"), "plain");
}

// An output folder that cannot be made is named, and nothing is written.
TEST_F(ToolExtract, AnOutputFolderThatCanNotBeMadeIsNamed) {
  const std::string file = dir_.writeFile("plain", "plain");
  struct Case {
    std::string folder;
    std::string why;
  };
  const Case cases[] = {
      {dir_.file("x3/deeper"), "No such file or directory"},
      // Windows reports a file in the way of a path as a path not found.
      {file + "/below", testing::toolIsWindowsProgram() ? "No such file or directory" : "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const testing::ProcessResult result = runTool({"extract", "-C", c.folder, archive_});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.stderrText, "sorvel: can not create " + c.folder + ": " + c.why + "\n");
    EXPECT_EQ(result.stdoutText, "");
  }
  EXPECT_FALSE(fs::exists(dir_.file("x3")));
}

// A hard link in the output folder to a read-only file outside: whatever the option, the file
// outside keeps its mode, owner, content and times; replacing takes the name from it (one link
// fewer), --keep leaves the name to it.
TEST_F(ToolExtract, AHardLinkToAReadOnlyFileOutsideLeavesThatFileAsItWas) {
  SORVEL_SKIP_FOR_WINDOWS_TOOL();  // hard links and modes
  struct Case {
    const char* option;
    std::string atName;    // what the name in the output folder holds afterwards
    std::uintmax_t links;  // of the file outside afterwards
  };
  const Case cases[] = {
      {nullptr, "frozen", 1},
      {"--overwrite", "frozen", 1},
      {"--keep", "outside", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "default");
    const std::string suffix = c.option != nullptr ? c.option : "";
    const std::string outside = dir_.writeFile("outside" + suffix, "outside");
    ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
    const std::string out = dir_.makeDir("out" + suffix + "/docs");
    ASSERT_EQ(::link(outside.c_str(), (out + "/ro.txt").c_str()), 0);
    const testing::FileState before = testing::fileStateOf(outside);
    std::vector<std::string> args = {"extract", "-C", dir_.file("out" + suffix), archive_, "docs/ro.txt"};
    if (c.option != nullptr) args.insert(args.begin() + 1, c.option);
    const testing::ProcessResult result = runTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;

    EXPECT_EQ(testing::fileStateOf(outside), before);
    EXPECT_EQ(fs::hard_link_count(outside), c.links);
    EXPECT_EQ(readText(outside), "outside");
    EXPECT_EQ(readText(out + "/ro.txt"), c.atName);
  }
}

// Several paths or patterns: each file once, in the order named, the others written when one
// fails.
TEST_F(ToolExtract, CatWritesSeveralFilesInTheOrderNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> operands;
    int exitCode;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"two files", {"top.txt", "docs/notes/a.txt"}, 0, "topnote a", ""},
      {"the other order", {"docs/notes/a.txt", "top.txt"}, 0, "note atop", ""},
      {"a pattern, its files in listing order", {"docs/*.txt"}, 0, "read me first\nfrozen", ""},
      {"a file named twice", {"top.txt", "t*", "top.txt"}, 0, "top", ""},
      {"a folder among them",
       {"top.txt", "docs/notes", "docs/ro.txt"},
       11,
       "topfrozen",
       "sorvel: docs/notes: not a file\n"},
      {"a path not found: nothing written", {"top.txt", "nope"}, 2, "", "sorvel: nope: no such item in archive\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"cat", archive_};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    const testing::ProcessResult result = runTool(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.stdoutText, c.out);
    EXPECT_EQ(result.stderrText, c.err);
  }
}

// `sorvel cat` of each case's path: its exit code, standard output and standard error.
struct CatCase {
  const char* path;
  int exitCode;
  std::string out;
  std::string err;
};
void expectCatOutputs(const std::string& archive, const std::vector<CatCase>& cases) {
  for (const CatCase& c : cases) {
    SCOPED_TRACE(c.path);
    const testing::ProcessResult result = runTool({"cat", archive, c.path});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(result.stdoutText == c.out) << result.stdoutText.size() << " bytes";
    EXPECT_EQ(result.stderrText, c.err);
  }
}

TEST_F(ToolExtract, CatWritesExactlyTheContent) {
  const Bytes big = testing::sampleBigContent();
  expectCatOutputs(archive_, {
                                 {"docs/notes/a.txt", 0, "note a", ""},
                                 {"big.bin", 0, std::string(big.begin(), big.end()), ""},
                                 {"docs", 11, "", "sorvel: docs: not a file\n"},
                                 {"bad.bin", 11, std::string(100, 'B') + std::string(16384 - 100, '\0'),
                                  "sorvel: bad.bin: damaged item: its chain is shorter than its size\n"},
                                 {"docs/none", 2, "", "sorvel: docs/none: no such item in archive\n"},
                             });
}

// Files of more than one batch of blocks are decrypted ahead on other threads: whole, and cut
// short by their chain, they come out as those read on the calling thread do.
TEST(ToolCat, FilesBeyondOneBatchComeOutWhole) {
  constexpr std::size_t kBlock = 16384;
  testing::TempDir dir;
  testing::ArchiveBuilder builder;
  builder.settings.password = testing::bytesOf(testing::kToolPassword);
  builder.settings.dataCipher = 3;
  const Bytes whole = testing::generateContent(testing::seededContent(21), 0, 90 * kBlock + 123);
  const Bytes shortContent = testing::generateContent(testing::seededContent(22), 0, 70 * kBlock + 5);
  builder.addFile(u"whole.bin", whole);
  builder.addFile(u"short.bin", shortContent).storedSize = 100 * kBlock;
  const std::string archive = dir.file("big.sva");
  ASSERT_TRUE(builder.writeTo(archive));
  std::string cutShort(shortContent.begin(), shortContent.end());
  cutShort.resize(71 * kBlock, '\0');  // the stored blocks, the last one to its end
  expectCatOutputs(
      archive, {
                   {"whole.bin", 0, std::string(whole.begin(), whole.end()), ""},
                   {"short.bin", 11, cutShort, "sorvel: short.bin: damaged item: its chain is shorter than its size\n"},
               });
}

// The archive file changes while `sorvel cat` runs, held up by a reader that has stopped taking
// its output: what it writes is the content as stored, up to where the blocks loaded after the
// change begin, and it ends with the damaged item's line, which says why, and a failing code.
// cat and export alike: what they wrote of the file is what the archive stored, and the line
// says why it stops.
TEST(ToolCat, TheArchiveChangingWhileCatOrExportRunsEndsTheFileWithTheReason) {
  SORVEL_SKIP_FOR_WINDOWS_TOOL();
  constexpr std::size_t kBlock = 16384;
  using testing::ArchiveChange;
  const Bytes big = testing::generateContent(testing::seededContent(23), 0, 2048 * kBlock + 77);
  struct Case {
    std::vector<std::string> args;  // after the program's name; the archive is "{}"
    ArchiveChange change;
  };
  const Case cases[] = {
      {{"cat", "{}", "big.bin"}, ArchiveChange::CutShort},
      {{"cat", "{}", "big.bin"}, ArchiveChange::CopiedOver},
      {{"export", "{}", "-o", "-"}, ArchiveChange::CutShort},
  };
  for (const Case& c : cases) {
    const ArchiveChange change = c.change;
    SCOPED_TRACE(c.args[0] + " " + std::string(testing::nameOf(change)));
    testing::TempDir dir;
    testing::ArchiveBuilder builder;
    builder.settings.password = testing::bytesOf(testing::kToolPassword);
    builder.addFile(u"big.bin", big);
    const std::string archive = dir.file("t.sva");
    ASSERT_TRUE(builder.writeTo(archive));
    ASSERT_TRUE(testing::ageFile(archive));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string errors = dir.file("stderr");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::close(out[0]);
      ::setenv("SORVEL_PASSWORD", testing::kToolPassword, 1);
      std::vector<std::string> args = {SORVEL_TOOL_EXE};
      for (const std::string& arg : c.args) args.push_back(arg == "{}" ? archive : arg);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(SORVEL_TOOL_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    Bytes got;
    auto readOn = [&](std::size_t until) {
      std::uint8_t buffer[65536];
      while (got.size() < until) {
        const ssize_t n = ::read(out[0], buffer, std::min(sizeof buffer, until - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
    };
    readOn(kBlock * 64);  // then the reader stops: the tool waits on the pipe, its read-ahead soon full
    ASSERT_EQ(got.size(), kBlock * 64);
    ASSERT_TRUE(testing::changeArchive(archive, change, fs::file_size(archive) / 2));
    readOn(SIZE_MAX);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    // The file's content is the output of cat, and follows its tar headers in export's.
    const auto start = std::search(got.begin(), got.end(), big.begin(), big.begin() + 4096);
    ASSERT_NE(start, got.end());
    const auto span = std::min<std::ptrdiff_t>(got.end() - start, static_cast<std::ptrdiff_t>(big.size()));
    const auto differ = std::mismatch(start, start + span, big.begin()).first;
    EXPECT_LT(differ - start, static_cast<std::ptrdiff_t>(big.size())) << "the whole file came";
    // Past what was stored: nothing from cat, zeros to the member's size from export.
    EXPECT_TRUE(std::all_of(differ, start + span, [](std::uint8_t byte) { return byte == 0; }))
        << "bytes other than those stored were written";
    if (c.args[0] == "cat") {
      EXPECT_EQ(start, got.begin());
      EXPECT_EQ(differ, got.end());
    }
    EXPECT_EQ(readText(errors), "sorvel: big.bin: damaged item: the archive changed while it was read\n");
  }
}

// Every command words a problem with an item alike, "sorvel: <item>: <reason>", one reason text
// per kind: an item left out says why, a damaged file or folder "damaged item" and why, an item
// the output folder refuses "can not write" and why. Extraction ends with its closing line.
TEST(ToolItemLines, EachKindOfProblemHasItsLineInEveryCommand) {
  testing::TempDir dir;
  testing::ArchiveBuilder builder;
  builder.settings.password = testing::bytesOf(testing::kToolPassword);
  builder.addFile(u"d\\ok.txt", "fine");
  builder.addFile(u"d\\dots", "up").storedName = u"..";
  builder.addFile(u"short.bin", Bytes(100, 0x42)).storedSize = 40000;
  builder.addFolder(u"loop").firstBlock = 2;  // its directory is the root's
  builder.addFile(u"wall.txt", "blocked");
  const std::string archive = dir.file("lines.sva");
  ASSERT_TRUE(builder.writeTo(archive));
  const std::string out = dir.makeDir("out");
  dir.makeDir("out/wall.txt/inside");  // a folder where the file goes
  const std::string leftOut = "sorvel: d/..: unsafe name";
  const std::string damagedFile = "sorvel: short.bin: damaged item: its chain is shorter than its size";
  const std::string damagedFolder = "sorvel: loop: damaged item: its directory is damaged";
  const std::string refused = "sorvel: wall.txt: can not write: a folder is in the way";
  const std::string closing = "sorvel: " + archive + ": archive extracted with errors";
  struct Case {
    std::vector<std::string> args;  // A stands for the archive
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {{"test", "-q", "A", "d"}, {leftOut}},
      {{"extract", "-q", "-C", out, "A", "d"}, {leftOut, closing}},
      {{"export", "-q", "-o", dir.file("d.tar"), "A", "d"}, {leftOut}},
      {{"test", "-q", "A", "short.bin"}, {damagedFile}},
      {{"extract", "-q", "-C", out, "A", "short.bin"}, {damagedFile, closing}},
      {{"cat", "-q", "A", "short.bin"}, {damagedFile}},
      {{"export", "-q", "-o", dir.file("short.tar"), "A", "short.bin"}, {damagedFile}},
      {{"test", "-q", "A", "loop"}, {damagedFolder}},
      {{"extract", "-q", "-C", out, "A", "loop"}, {damagedFolder, closing}},
      {{"export", "-q", "-o", dir.file("loop.tar"), "A", "loop"}, {damagedFolder}},
      {{"extract", "-q", "-C", out, "A", "wall.txt"}, {refused, closing}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "A" ? archive : arg);
    SCOPED_TRACE(args.front() + " " + args.back());
    const testing::ProcessResult result = runTool(args);
    EXPECT_EQ(result.exitCode, 11);
    EXPECT_EQ(result.stderrLines(), c.err);
  }
}

}  // namespace
}  // namespace sorvel
