#pragma once
// The checks opening makes on the archive's header before it asks for a password.
#include "archive/ArchiveHeader.h"
#include "platform/ReadOnlyFile.h"

namespace sorvel {

// The first bytes of the file, zero where the file is shorter.
ArchiveHeader preReadHeader(const ReadOnlyFile& file);

// 0 when the header lets the run go on to the password, else the exit code of what is wrong
// with it: ExitCode::FormatError, UnknownVersion or UnsupportedAuth.
int headerVerdict(const ArchiveHeader& header);

}  // namespace sorvel
