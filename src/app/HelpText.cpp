/*
 * Prints the program's help and version through a Console: the help shows the version line between
 * two rules, then the host's usage lines, then a line saying that running with no argument shows
 * this help.
 */
#include "app/HelpText.h"

#include <string>

namespace sorvel {
namespace {

// The usage lines name the program as it is called on its host.
#ifdef _WIN32
constexpr const char* kUsageLines[] = {
    "  sorvelExtractorWin.exe <archive_path_name> <out_dir>",
    "Example:",
    "  sorvelExtractorWin.exe virt.sva export_out",
    "  sorvelExtractorWin.exe .\\virt.sva .\\out",
};
#else
// The examples on this host use forward-slash paths with no extension; the Windows lines above use
// ".exe" and backslashes.
constexpr const char* kUsageLines[] = {
    "  sorvelExtractorWin <archive_path_name> <out_dir>",
    "Example:",
    "  sorvelExtractorWin virt.sva export_out",
    "  sorvelExtractorWin ./virt.sva ./out",
};
#endif

}  // namespace

void printVersion(Console& console) { console.line(std::string("Sorvel Extractor v") + kProgramVersion); }

void printHelp(Console& console) {
  const char* const rule = "=====================================";
  console.line(rule);
  printVersion(console);
  console.line(rule);
  console.line("Usage:");
  for (const char* line : kUsageLines) console.line(line);
  console.line("No argument -> show this help.");
}

}  // namespace sorvel
