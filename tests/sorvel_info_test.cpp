// sorvel info: the header's facts, block use and every problem, as text or one JSON document;
// exit 0 for a sound archive, 11 when problems were found, the open failures' codes otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace sorvel {
namespace {

using testing::runTool;

// The sample archive, a damaged archive and a copy of the sample with most of its chain table
// zeroed are written first. Then info runs over each of them and over inputs it must refuse.
TEST(ToolInfo, SoundDamagedAndRefusedArchives) {
  testing::TempDir dir;
  const std::string sound = dir.file("sound.sva");
  const std::string damaged = dir.file("damaged.sva");
  const std::string zeroed = dir.file("zeroed.sva");
  ASSERT_TRUE(testing::sampleArchive().writeTo(sound));
  ASSERT_TRUE(testing::damagedArchive().writeTo(damaged));
  testing::ArchiveBuilder zeroedBuilder = testing::sampleArchive();
  // The layout is copied out of the builder before its settings change, and its chainEntryCount
  // bounds the loop below.
  const testing::ArchiveLayout layout = *zeroedBuilder.layout();
  // Entries 0 and 1 keep their built values; every later entry is overridden with 0. The info case
  // below expects this to show 0 blocks in use, an unreadable root directory and a free block 2
  // that still holds entries.
  for (std::uint32_t b = 2; b < layout.chainEntryCount; ++b) zeroedBuilder.settings.chainOverrides[b] = 0;
  ASSERT_TRUE(zeroedBuilder.writeTo(zeroed));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int exitCode;
    std::vector<std::string> out, err;
  };
  // Every case but the wrong-password one unlocks the archive with this environment entry.
  const std::string password = std::string("SORVEL_PASSWORD=") + testing::kToolPassword;
  // Each case gives the operands after "info", the environment, the exit code, and texts that must
  // appear in standard output and standard error.
  const Case cases[] = {
      {"sound archive, text",
       {sound},
       {password},
       0,
       {"Data cipher:", "Block size:         16384 bytes", "Problems:           none"},
       {}},
      {"sound archive, JSON",
       {sound, "--json"},
       {password},
       0,
       {"\"block_size\":16384", "\"problems\":[]", "\"blocks\":{\"used\":"},
       {}},
      {"a size beyond the chain",
       {damaged, "--json"},
       {password},
       11,
       {"{\"kind\":\"size_exceeds_chain\",\"blocks\":[", "\"items\":[\"bad.bin\"]",
        "bad.bin records 40000 bytes; its chain holds 16384"},
       {}},
      // Every other command refuses this archive (exit 10); info surveys it.
      {"chain table zeroed",
       {zeroed},
       {password},
       11,
       {"Blocks:             0 in use", "directory_unreadable: the directory of the root folder cannot be read whole",
        "entries_in_free_block: free block 2 holds"},
       {}},
      {"wrong password", {sound}, {"SORVEL_PASSWORD=nope"}, 9, {}, {"incorrect password"}},
      {"not an archive", {dir.file("missing.sva")}, {password}, 3, {}, {"missing.sva"}},
      {"paths are refused", {sound, "docs"}, {password}, 1, {}, {"info takes the archive alone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProcessResult result = runTool(args, c.environment, {}, dir.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << result.stdoutText << result.stderrText;
    // Each text only has to occur somewhere in the stream, not as a whole line. On failure the
    // message shows both the text and the full output.
    for (const std::string& text : c.out)
      EXPECT_NE(result.stdoutText.find(text), std::string::npos) << text << "\n" << result.stdoutText;
    for (const std::string& text : c.err)
      EXPECT_NE(result.stderrText.find(text), std::string::npos) << text << "\n" << result.stderrText;
    // Standard error must be empty only when the case lists no error texts. Standard output is
    // never checked for emptiness.
    if (c.err.empty()) {
      EXPECT_EQ(result.stderrText, "");
    }
  }
  // The other commands refuse the zeroed table as before.
  EXPECT_EQ(runTool({"test", zeroed}, {password}).exitCode, 10);
}

}  // namespace
}  // namespace sorvel
