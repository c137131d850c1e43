#pragma once
// What the run does with the archive file the front end opened: the archive opened through the
// library (its header judged, the password read only when it needs one, checked, its tables
// read), each failure told in this program's words; then extracted into the output folder.
// Returns the exit code.
#include <string>

#include "platform/Console.h"
#include "platform/KeySource.h"
#include "platform/ReadOnlyFile.h"

namespace sorvel {

// `archive` is the archive file as the front end opened it, once for the whole run; `name` its
// absolute path. The password is read from `keys`, its prompt on `promptConsole`.
int runArchiveSteps(Console& console, ReadOnlyFile archive, const std::string& name, const std::string& outputFolder,
                    KeySource& keys, Console& promptConsole);

}  // namespace sorvel
