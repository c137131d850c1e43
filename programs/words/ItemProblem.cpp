/*
 * Formats each item problem as one line and prints it on standard error. A line is the tool
 * prefix, then the item's path with "/" between names, then an optional kind and an optional
 * reason. The three public line builders differ only in the kind they pass to lineOf. problemLine
 * picks one of them from an extraction problem's state.
 */
#include "words/ItemProblem.h"

#include <cstdio>

#include "app/Messages.h"
#include "app/ShownPath.h"
#include "platform/TerminalText.h"

namespace sorvel::words {
namespace {

constexpr std::string_view kDamaged = "damaged item";
constexpr std::string_view kCannotWrite = "can not write";

std::string lineOf(std::string_view shown, std::string_view kind, std::string_view reason) {
  std::string line = std::string(Message::ToolPrefix) + std::string(shown) + ": ";
  line += kind;
  // The separator goes in only between two non-empty parts. A left-out line (empty kind) ends in
  // the bare reason, and a damaged line with an empty why ends in "damaged item".
  if (!kind.empty() && !reason.empty()) line += ": ";
  line += reason;
  return line;
}

}  // namespace

std::string leftOutLine(std::u16string_view path, std::string_view reason) {
  return lineOf(shownPath(path, PathStyle::Slash), {}, reason);
}

std::string damagedLine(std::u16string_view path, std::string_view why) {
  return lineOf(shownPath(path, PathStyle::Slash), kDamaged, why);
}

std::string damagedLine(std::string_view shownPath, std::string_view why) { return lineOf(shownPath, kDamaged, why); }

std::string cannotWriteLine(std::u16string_view path, std::string_view reason) {
  return lineOf(shownPath(path, PathStyle::Slash), kCannotWrite, reason);
}

std::string problemLine(const Extractor::Problem& problem) {
  // Written is tested first, so a written problem counts as damaged whatever leftOut says.
  if (problem.written()) return damagedLine(problem.path, problem.reason);
  if (problem.leftOut()) return leftOutLine(problem.path, problem.reason);
  return cannotWriteLine(problem.path, problem.reason);
}

void reportItemProblem(const std::string& line) { std::fprintf(stderr, "%s\n", terminalSafe(line).c_str()); }

}  // namespace sorvel::words
