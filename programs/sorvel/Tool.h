#pragma once
// The sorvel tool's run: the command line, the archive's checks and password, then the command.
// Returns the process exit code.
#include <string>

namespace sorvel::tool {

struct Options;

// A problem, "sorvel: <text>" on standard error (made safe for a terminal), and a usage error,
// the same followed by where to find help.
void reportProblem(const std::string& text);
void reportUsageError(const std::string& text);

// The archive as lines about it name it, "sorvel: <archive>: <reason>", as tar names the file a
// failure is about: its path as given, or "standard input" for "-".
std::string archiveName(const Options& options);

int runTool(int argc, char** argv);

}  // namespace sorvel::tool
