/*
 * Builds one error line for an extraction problem: a message chosen by its kind, then the path in
 * the given style.
 */
#include "extractor/ExtractorLines.h"

#include "app/Messages.h"

namespace sorvel {

std::string extractorLine(const Extractor::Problem& problem, PathStyle style) {
  using Kind = Extractor::Problem::Kind;
  const bool damaged = problem.written();
  std::string line = std::string(problem.kind == Kind::Damaged         ? Message::DamagedItem
                                 : problem.kind == Kind::DamagedFolder ? Message::DamagedFolder
                                                                       : Message::CannotExtract) +
                     shownPath(problem.path, style);
  // For a written item the reason is dropped unless it is the archive-changed message.
  if (!damaged || problem.reason == Message::ArchiveChanged) line += ": " + problem.reason;
  return line;
}

}  // namespace sorvel
