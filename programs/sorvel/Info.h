#pragma once
// `sorvel info`: the header's facts, how the blocks are used and every problem a survey of the
// archive finds, as text or as one JSON document (--json).
#include "lib/LibraryParts.h"
#include "sorvel/Options.h"
#include "sorvel/sorvel.h"

namespace sorvel::tool {

// Surveys the opened archive and prints what it found: 0 for a sound archive,
// ExitCode::ExtractedWithErrors (11) when problems were found, or the code of a failure (the
// archive changed while it was read) after its message.
int showInfo(api::Archive::Impl& archive, const Options& options);

// The survey as one JSON document (snake_case keys; "problems" empty for a sound archive).
std::string infoJson(const std::string& archiveName, const api::ArchiveInfo& info);
// The survey as lines of text.
std::string infoText(const std::string& archiveName, const api::ArchiveInfo& info);

}  // namespace sorvel::tool
