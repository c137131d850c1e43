/*
 * Holds the tool's help texts as compile-time string views and prints one of them on request.
 * printToolHelp picks the general overview for an empty topic, or scans kCommandHelp for the entry
 * whose name equals the topic, and writes the chosen text unchanged to standard output.
 * printToolVersion prints a single version line. Nothing is built at run time and no state is kept
 * between calls, so both functions can be called in any order and any number of times.
 */
#include "sorvel/Help.h"

#include <cstdio>
#include <string_view>

#include "app/HelpText.h"
#include "app/MountHelp.h"

namespace sorvel::tool {
namespace {

// The general help, printed for an empty topic. Adjacent string literals join into one text at
// compile time, and the string_view carries its length, so the text is written byte for byte with
// no terminator. It lists the exit codes by number, and showInfo in Info.cpp returns
// ExitCode::ExtractedWithErrors for the 11 listed here. A change to the codes therefore needs this
// text changed in step.
constexpr std::string_view kOverview =
    "Usage: sorvel COMMAND [OPTION...] ARCHIVE [PATH|PATTERN...]\n"
    "Lists, tests, extracts and exports sorvel archives (.sva).\n"
    "\n"
    "Commands:\n"
    "  list    ARCHIVE [PATH...]           one line per item: type, attributes, size, time, path\n"
    "  test    ARCHIVE [PATH...]           read and decrypt everything, write nothing, report damage\n"
    "  extract ARCHIVE [-C DIR] [PATH...]  extract all, or the named items at their full paths\n"
    "  cat     ARCHIVE PATH...             files' content, one after another, to standard output\n"
    "  export  ARCHIVE [-o FILE.tar|-] [PATH...]  the tree, or the named items, as a pax tar\n"
    "  info    ARCHIVE [--json]            the header's facts, block use and every problem found\n"
    "  salvage ARCHIVE -C DIR              everything a damaged archive still holds, into DIR\n"
    "  mount   ARCHIVE MOUNTPOINT [-f]     the archive as a read-only file system (Linux, FUSE 3)\n"
    "  help    [COMMAND]                   this text, or a command's own\n"
    "\n"
    "Options (after the command, before or between the operands):\n"
    "      --password-file FILE  the password is the first line of FILE\n"
    "      --password-fd N       the password is the first line read from descriptor N\n"
    "      --exclude PATTERN     leave out the items PATTERN matches, and all below them\n"
    "                            (repeatable)\n"
    "      --wildcards-match-slash  '*', '?' and [...] match '/' too\n"
    "  -q, --quiet               no progress line, no listing of written items\n"
    "  -h, --help                help on the command\n"
    "      --version             the version\n"
    "Paths use '/' (or '\\') between names, relative to the archive's root; letter case of\n"
    "A-Z does not matter. A PATH may be a shell-style pattern: '*' any run of characters, '?'\n"
    "one character, [...] one of a set ([!...] one outside it; [*] a literal '*'); they do not\n"
    "match '/'. A pattern or path that names a folder takes everything below it; each item is\n"
    "taken once, in listing order (cat: in the order named). One that matches nothing is an\n"
    "error (exit code 2). --exclude patterns match the end of a path ('*.tmp', 'docs/old')\n"
    "unless they begin with '/'.\n"
    "\n"
    "ARCHIVE '-' reads the archive from standard input (not a terminal). A regular file is read\n"
    "where it is; anything else is copied, since the archive is read out of order, to an unnamed\n"
    "temporary file in $TMPDIR (else /tmp), or to memory (at most 1 GiB, else exit code 3). The\n"
    "copy ends where the archive does (its last block); input after it is not read.\n"
    "The password then can not come from standard input.\n"
    "\n"
    "Password, in this order: --password-file or --password-fd, the environment variable\n"
    "SORVEL_PASSWORD (the least safe: other programs of the same user may read it), a prompt on\n"
    "the terminal (/dev/tty), else the first line of standard input. Never on the command line.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage error\n"
    "  2  an item named is not in the archive\n"
    "  3  the archive not found, not a regular file, or unreadable\n"
    "  4  no password: its file or descriptor unreadable, none given, or not normalisable\n"
    "  5  the output not made or not written: the output folder, the tar file, standard output\n"
    "  6  not an archive (format error)\n"
    "  7  unknown archive version\n"
    "  8  unsupported authentication type\n"
    "  9  incorrect password\n"
    "  10 the archive can not be opened\n"
    "  11 damaged items, or items that could not be written; info: problems were found;\n"
    "     salvage: not everything came back exactly as stored\n"
    "  12 sorvel mount: the mount point refused, or the mount failed\n"
    "  130 Ctrl-C: the run ends by SIGINT, which shells show as 130 (SIGTERM as 143);\n"
    "      the file being written is removed. sorvel mount -f unmounts and ends with 0\n";

// One entry of the per-command help table. The name is compared exactly with the topic, and the
// text is written when they match. Both are views, so what they point at must outlive the table,
// as string literals do.
struct CommandHelp {
  std::string_view name;
  std::string_view text;
};

// The per-command texts, which printToolHelp searches from the top. The order of entries matters
// only if a name appears twice, and then the first entry wins. A command with no entry here makes
// printToolHelp return false. The mount text is not a literal here; it comes from kMountHelp,
// which is included from app/MountHelp.h.
constexpr CommandHelp kCommandHelp[] = {
    {"list",
     "Usage: sorvel list [--json|--json-lines] ARCHIVE [PATH...]\n"
     "Lists the items, or the named items and everything below named folders: type (d or -),\n"
     "attributes (r read-only, h hidden, s system, a archive), size, modified time (local), path;\n"
     "then \"N files, M folders, B bytes\" (and \", L left out\" for items extraction leaves out,\n"
     "marked \"(left out: ...)\"). -q leaves that line out. A \"/\" within a name shows as \\x2F.\n"
     "      --json        one JSON document: {\"archive\", \"items\": [...], \"totals\"}; each item\n"
     "                    with path, names, type, size, attributes and readOnly, hidden, system,\n"
     "                    archive, created/modified/accessed (Unix seconds) and ...Utc (ISO 8601),\n"
     "                    first_block, damaged, and leftOut with the reason (see sorvel(1))\n"
     "      --json-lines  the item objects alone, one per line\n"},
    {"test",
     "Usage: sorvel test ARCHIVE [PATH...]\n"
     "Reads and decrypts every file, writes nothing, and reports damaged items and folders as\n"
     "extraction does. Ends with \"N files, M folders, B bytes: OK\", or the number of errors\n"
     "(exit code 11).\n"},
    {"extract",
     "Usage: sorvel extract [-C DIR] [-k] [-v] ARCHIVE [PATH...]\n"
     "Extracts everything, or the named items (a folder with everything below it), each at its\n"
     "full path below DIR, its folders made as needed. An existing file is replaced, a read-only\n"
     "one too, by a new file under its name; a folder in the way is an error.\n"
     "  -C, --directory DIR  the output folder, made if missing (its parent must exist;\n"
     "                       default: the current folder)\n"
     "  -k, --keep           leave existing files as they are; ends with the count of files\n"
     "                       written and kept\n"
     "      --overwrite      replace existing files (the default)\n"
     "  -v, --verbose        list each item as it is written, a kept file marked \"(kept)\"\n"},
    {"cat",
     "Usage: sorvel cat ARCHIVE PATH...\n"
     "Writes the content of the named files, one after another in the order named, to standard\n"
     "output. A folder, or a damaged file, is an error (exit code 11); the others are written.\n"},
    {"export",
     "Usage: sorvel export [-o FILE.tar|-] ARCHIVE [PATH...]\n"
     "Writes the whole tree, or the named items with everything below them, as a POSIX (pax)\n"
     "tar stream, folders first.\n"
     "  -o, --output FILE  the tar file; '-' is standard output (the default when it is not a\n"
     "                     terminal; a terminal is refused)\n"},
    {"info",
     "Usage: sorvel info [--json] ARCHIVE\n"
     "Surveys the archive: the header's facts (version, authentication, ciphers, block size,\n"
     "chain table entries, last block), how the blocks are used (in use, free, beyond the end of\n"
     "the file) and every problem: chains that loop, cross, leave the table, are cut or run past\n"
     "the end of the file; directories that cannot be read; files whose size exceeds their\n"
     "chain; blocks in use that no item reaches; free blocks that hold directory entries. Every\n"
     "block is read and decrypted once, so the password is needed. Only the header and the key\n"
     "block must be sound: an archive the other commands refuse (exit code 10) is surveyed.\n"
     "On a terminal a progress line counts the blocks read (not with -q).\n"
     "Exit code 0 for a sound archive, 11 when problems were found.\n"
     "      --json  one JSON document: the facts with snake_case keys, \"blocks\" (used, free,\n"
     "              past_end, used_past_end, highest_used) and \"problems\", a list of {kind,\n"
     "              blocks, items, message}, empty for a sound archive (see sorvel(1))\n"},
    {"salvage",
     "Usage: sorvel salvage [-C DIR] [OPTION...] ARCHIVE\n"
     "Writes everything a damaged archive still holds below DIR (default: the current folder).\n"
     "Only the header and the key block must be sound; the password is checked as usual.\n"
     "Everything the archive's tree reaches is extracted as extract writes it. Every block no\n"
     "sound chain of the tree holds is read and decrypted once and searched for directory\n"
     "entries: a folder whose directory the tree could not read gets the items found there. A file whose chain is "
     "missing, cut,\n"
     "loops, crosses another or leaves the table takes the blocks that follow its first one,\n"
     "for the size its entry records (\"guessed\"), never more than the archive file holds. A\n"
     "folder whose place is lost lands in DIR/lost+found/BLOCK/ (its directory's first block)\n"
     "with its items below it; a chain that no directory names in DIR/lost+found/chain-BLOCK.\n"
     "Each item is intact, guessed, partial (the byte ranges missing are told) or lost; the\n"
     "items not intact are listed as they are done, and a summary ends the run.\n"
     "Exit code 0 only when everything came back exactly as stored, 11 otherwise.\n"
     "  -C, --directory DIR  the folder to write into (made if missing; its parent must exist)\n"
     "  -k, --keep           keep existing files\n"
     "      --overwrite      replace existing files (the default)\n"
     "  -v, --verbose        list every item, intact ones too\n"
     "      --deleted        also the entries found in free blocks (items deleted while the\n"
     "                       archive was in use), into DIR/lost+found/deleted/BLOCK/, marked\n"
     "                       \"deleted\"\n"
     "      --json-lines     one JSON object per item and line: path, type, status, size,\n"
     "                       missing ([{first, end}]), reason; no summary\n"},
    {"mount", kMountHelp},
    {"help",
     "Usage: sorvel help [COMMAND]\n"
     "Prints the overview of the commands, options, password sources and exit codes, or the\n"
     "help of COMMAND, the same as 'sorvel COMMAND --help'.\n"},
};

}  // namespace

// Returns true after writing either the overview or one command's text, and false after writing
// nothing, which leaves any message about the unknown topic to the caller. The match is exact and
// case-sensitive: "list" finds its entry, while "List" or "list " do not. The topic "help" finds
// its own entry rather than the overview.
bool printToolHelp(const std::string& topic) {
  // Only the empty string selects the overview; a topic made of spaces is looked up as a name and
  // fails.
  if (topic.empty()) {
    // The text is written with fwrite and the view's size rather than through a format call, so
    // any '%' in it is printed as itself and no terminating null is needed.
    std::fwrite(kOverview.data(), 1, kOverview.size(), stdout);
    return true;
  }
  // A linear scan over the table's nine entries that stops at the first entry whose name equals
  // the topic.
  for (const CommandHelp& help : kCommandHelp) {
    // Comparing a string_view with a std::string compares both length and bytes, so a prefix such
    // as "ext" does not select "extract".
    if (help.name == topic) {
      std::fwrite(help.text.data(), 1, help.text.size(), stdout);
      return true;
    }
  }
  // Reached for any non-empty topic that is not in the table; nothing has been written to standard
  // output.
  return false;
}

// The %s conversion needs kProgramVersion to be a null-terminated character string. The printed
// line is "sorvel ", then that string, then a newline.
void printToolVersion() { std::printf("sorvel %s\n", kProgramVersion); }

}  // namespace sorvel::tool
