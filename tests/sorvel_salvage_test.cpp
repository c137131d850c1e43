// sorvel salvage: what a damaged archive still holds written below -C, the items not as stored
// told, a summary, --json-lines, and the exit code: 0 only when everything came back as stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace sorvel {
namespace {

using testing::runTool;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, since the
// stream then yields no characters.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds three archives in one temporary folder (a sound sample, a damaged one, and the sample
// with its chain table mostly zeroed), then runs salvage on them case by case with its own output
// folder each.
TEST(ToolSalvage, SoundDamagedAndRefusedArchives) {
  testing::TempDir dir;
  const std::string sound = dir.file("sound.sva");
  const std::string damaged = dir.file("damaged.sva");
  const std::string zeroed = dir.file("zeroed.sva");
  ASSERT_TRUE(testing::sampleArchive().writeTo(sound));
  ASSERT_TRUE(testing::damagedArchive().writeTo(damaged));
  testing::ArchiveBuilder zeroedBuilder = testing::sampleArchive();
  const testing::ArchiveLayout layout = *zeroedBuilder.layout();
  // Every chain entry from index 2 up to the table's length is overridden with 0; entries 0 and 1
  // stay as the sample builds them.
  for (std::uint32_t b = 2; b < layout.chainEntryCount; ++b) zeroedBuilder.settings.chainOverrides[b] = 0;
  ASSERT_TRUE(zeroedBuilder.writeTo(zeroed));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int exitCode;
    std::vector<std::string> out, err;
    const char* written;  // a file that must be there below the output folder, "" for none
  };
  // The password reaches the tool only through the environment, so the wrong-password case
  // replaces this entry with its own.
  const std::string password = std::string("SORVEL_PASSWORD=") + testing::kToolPassword;
  // Exit codes used here: 0 when all came back as stored, 11 when anything is partial or guessed,
  // 9 for a wrong password, 1 for refused arguments.
  const Case cases[] = {
      {"sound archive",
       {sound},
       {password},
       0,
       {"salvaged: 8 intact, 0 guessed, 0 partial, 0 lost"},
       {},
       "docs/notes/a.txt"},
      {"sound archive, every item", {sound, "-v"}, {password}, 0, {"docs/readme.txt: intact\n"}, {}, "top.txt"},
      {"sound archive, deleted entries asked for",
       {sound, "--deleted"},
       {password},
       0,
       {"salvaged: 8 intact, 0 guessed, 0 partial, 0 lost, 0 deleted\n"},
       {},
       "top.txt"},
      {"a size beyond the chain",
       {damaged},
       {password},
       11,
       {"bad.bin: partial (missing bytes 16384-40000)", " 1 partial, 0 lost"},
       {},
       "bad.bin"},
      {"a size beyond the chain, JSON lines",
       {damaged, "--json-lines"},
       {password},
       11,
       {"{\"path\":\"bad.bin\",\"type\":\"file\",\"status\":\"partial\",\"size\":40000,"
        "\"missing\":[{\"first\":16384,\"end\":40000}]}\n"},
       {},
       "bad.bin"},
      // Every other command refuses this archive (exit 10): salvage brings everything back.
      {"chain table zeroed",
       {zeroed},
       {password},
       11,
       {"big.bin: guessed\n", " 0 partial, 0 lost"},
       {},
       "docs/notes/a.txt"},
      {"quiet", {zeroed, "-q"}, {password}, 11, {}, {}, "big.bin"},
      {"wrong password", {sound}, {"SORVEL_PASSWORD=nope"}, 9, {}, {"incorrect password"}, ""},
      {"paths are refused", {sound, "docs"}, {password}, 1, {}, {"salvage takes the archive alone"}, ""},
  };
  // Numbers the output folders out0, out1, …; the zeroed-table case is the sixth entry, so its
  // files land in out5.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("out" + std::to_string(run++));
    // -C and its folder come before the case's own arguments, so the archive path follows them.
    std::vector<std::string> args = {"salvage", "-C", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProcessResult result = runTool(args, c.environment, {}, dir.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << result.stdoutText << result.stderrText;
    // Each expected text need only appear somewhere in the output, not make up the whole of it.
    for (const std::string& text : c.out)
      EXPECT_NE(result.stdoutText.find(text), std::string::npos) << text << "\n" << result.stdoutText;
    for (const std::string& text : c.err)
      EXPECT_NE(result.stderrText.find(text), std::string::npos) << text << "\n" << result.stderrText;
    // With no expected error text, standard error must be exactly empty, not merely lacking the
    // listed texts.
    if (c.err.empty()) {
      EXPECT_EQ(result.stderrText, "");
    }
    // Every case has at least one argument, so back() is defined; only the quiet case ends in -q
    // and must print nothing.
    if (c.args.back() == "-q") {
      EXPECT_EQ(result.stdoutText, "");
    }
    // An empty `written` skips the check, as for the wrong password and refused-path cases, which
    // write nothing.
    if (*c.written != '\0') {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(out) / c.written)) << c.written;
    }
  }
  // The zeroed table's files come back whole.
  EXPECT_EQ(readFile(dir.file("out5") + "/docs/notes/a.txt"), "note a");
}

}  // namespace
}  // namespace sorvel
