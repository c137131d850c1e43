#pragma once
// This program's line for an item extraction did not write as the archive has it, or wrote
// damaged: "Error: can not extract: \docs\x: <reason>", "Error: damaged item: \docs\x" and
// "Error: damaged folder: \docs" (the why of a damage is kept, not printed, except that the
// archive changed while it was read).
#include <string>

#include "app/Extractor.h"
#include "app/ShownPath.h"

namespace sorvel {

std::string extractorLine(const Extractor::Problem& problem, PathStyle style = PathStyle::Archive);

}  // namespace sorvel
