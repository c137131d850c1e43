/*
 * Turns the archive survey into the output of `sorvel info`. showInfo runs lib::archiveInfo over
 * the opened archive and drives a progress line from the byte counts it reports. It then passes
 * the resulting ArchiveInfo to infoJson or infoText, chosen by options.json, and writes the
 * returned string in one piece. Both formatters read only the ArchiveInfo and return a complete
 * string, so they can be called without an archive.
 */
#include "sorvel/Info.h"

#include <string>

#include "app/ExitCode.h"
#include "platform/TerminalText.h"
#include "sorvel/JsonWriter.h"
#include "sorvel/Progress.h"
#include "sorvel/StandardOutput.h"
#include "sorvel/Tool.h"

namespace sorvel::tool {

// Keys are written in a fixed order, with the block counts nested under "blocks". Each problem
// becomes an object whose block numbers and item paths are arrays, and an empty problem list gives
// "problems":[].
std::string infoJson(const std::string& archiveName, const api::ArchiveInfo& info) {
  JsonWriter json;
  json.beginObject();
  json.key("archive").string(archiveName);
  json.key("file_size").unsignedNumber(info.fileSize);
  json.key("version").unsignedNumber(info.version);
  json.key("auth_type").unsignedNumber(info.authType);
  json.key("password_protected").boolean(info.passwordProtected);
  json.key("key_block_cipher").string(info.keyBlockCipherName);
  json.key("key_block_cipher_code").unsignedNumber(info.keyBlockCipher);
  json.key("data_cipher").string(info.dataCipherName);
  json.key("data_cipher_code").unsignedNumber(info.dataCipher);
  json.key("block_size").unsignedNumber(info.blockSize);
  json.key("table_entries").unsignedNumber(info.tableEntries);
  json.key("table_entries_read").unsignedNumber(info.tableEntriesRead);
  json.key("last_block").unsignedNumber(info.lastBlock);
  json.key("blocks").beginObject();
  json.key("used").unsignedNumber(info.blocks.used);
  json.key("free").unsignedNumber(info.blocks.free);
  json.key("past_end").unsignedNumber(info.blocks.pastEnd);
  json.key("used_past_end").unsignedNumber(info.blocks.usedPastEnd);
  json.key("highest_used").unsignedNumber(info.blocks.highestUsed);
  json.endObject();
  json.key("blocks_scanned").unsignedNumber(info.blocksScanned);
  json.key("directory_fragments").unsignedNumber(info.directoryFragments);
  json.key("problems").beginArray();
  for (const api::Problem& problem : info.problems) {
    json.beginObject();
    json.key("kind").string(api::problemName(problem.kind));
    json.key("blocks").beginArray();
    for (const std::uint64_t block : problem.blocks) json.unsignedNumber(block);
    json.endArray();
    json.key("items").beginArray();
    for (const std::string& item : problem.items) json.string(item);
    json.endArray();
    json.key("message").string(problem.message);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  // The added newline makes the document end as a complete line of output, since JsonWriter itself
  // writes none.
  return json.text() + "\n";
}

std::string infoText(const std::string& archiveName, const api::ArchiveInfo& info) {
  auto line = [](std::string_view label, const std::string& value) {
    std::string out(label);
    out += ':';
    // Pads the label and its colon to 20 characters so the values line up. "Archive:" has 8
    // characters and gets 12 spaces; a label of 20 or more characters still gets one space.
    out.append(out.size() < 20 ? 20 - out.size() : 1, ' ');
    return out + value + "\n";
  };
  auto n = [](std::uint64_t value) { return std::to_string(value); };
  std::string out;
  out += line("Archive", terminalSafe(archiveName));
  out += line("File size", n(info.fileSize) + " bytes");
  out += line("Version", n(info.version));
  out += line("Authentication", info.passwordProtected ? "password (type " + n(info.authType) + ")"
                                                       : "none (type " + n(info.authType) + ")");
  out += line("Key block cipher", info.keyBlockCipherName + " (" + n(info.keyBlockCipher) + ")");
  out += line("Data cipher", info.dataCipherName + " (" + n(info.dataCipher) + ")");
  out += line("Block size", n(info.blockSize) + " bytes");
  // The count read from the file is shown only when it differs from the header's count, for
  // example "100 (90 in the file)".
  out += line("Table entries", info.tableEntriesRead == info.tableEntries
                                   ? n(info.tableEntries)
                                   : n(info.tableEntries) + " (" + n(info.tableEntriesRead) + " in the file)");
  out += line("Last block", n(info.lastBlock) + " (highest in use: " + n(info.blocks.highestUsed) + ")");
  out += line("Blocks", n(info.blocks.used) + " in use, " + n(info.blocks.free) + " free, " + n(info.blocks.pastEnd) +
                            " beyond the end of the file (" + n(info.blocks.usedPastEnd) + " of them in use)");
  out +=
      line("Scanned", n(info.blocksScanned) + " blocks, " + n(info.directoryFragments) + " directory fragments found");
  // In text form each problem gets an indented line with its kind's name and its message. Its
  // blocks and items appear only in the JSON output.
  if (info.problems.empty()) {
    out += line("Problems", "none");
  } else {
    out += line("Problems", n(info.problems.size()));
    for (const api::Problem& problem : info.problems) {
      out += "  " + std::string(api::problemName(problem.kind)) + ": " + terminalSafe(problem.message) + "\n";
    }
  }
  return out;
}

int showInfo(api::Archive::Impl& archive, const Options& options) {
  // The progress line counts the bytes of the blocks read, of all the file stores.
  const std::uint64_t stored = archive.archive.container().archiveFile().firstBlockPastEnd() - kFirstDataBlock;
  // The progress total is the number of blocks from kFirstDataBlock up to the first block past the
  // file's end, multiplied by kBlockSize.
  Progress line(!options.quiet, 0, stored * kBlockSize);
  std::uint64_t counted = 0;
  // The callback receives a running total, but advance takes an increment, so counted keeps the
  // previous total. For example, totals of 4096 and then 12288 advance the line by 4096 and then
  // by 8192. The callback returns true on every call.
  const api::Result<api::ArchiveInfo> info = lib::archiveInfo(archive, [&](const api::Progress& now) {
    line.advance(0, now.bytesDone - counted);
    counted = now.bytesDone;
    return true;
  });
  // The progress line is finished before anything else is written, on failure as well as on
  // success.
  line.finish();
  if (!info) {
    reportProblem(options.archive + ": " + info.status().reason);
    // After the archive name and the reason are reported, the status code itself becomes the exit
    // code.
    return static_cast<int>(info.status().code);
  }
  writeOut(options.json ? infoJson(options.archive, info.value()) : infoText(options.archive, info.value()));
  // A survey that completed still ends with 11 when it found problems, and only after the full
  // report has been written.
  return info->sound() ? ExitCode::Success : ExitCode::ExtractedWithErrors;
}

}  // namespace sorvel::tool
