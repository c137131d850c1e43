#pragma once
// `sorvel salvage ARCHIVE -C DIR`: everything a damaged archive still holds, written below DIR
// (app/Salvage), a line per item that did not come back as stored (every item with -v; one JSON
// object per item with --json-lines), a progress line on a terminal and a summary at the end.
#include "app/OutputPlan.h"
#include "archive/Archive.h"
#include "sorvel/Options.h"

namespace sorvel::tool {

// 0 when everything came back exactly as stored; ExitCode::ExtractedWithErrors (11) otherwise,
// or the code of a failure after its message.
int salvageItems(Archive& archive, const Options& options, const ExcludedItem& excluded);

}  // namespace sorvel::tool
