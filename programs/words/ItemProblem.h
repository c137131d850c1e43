#pragma once
// The words of `sorvel` and `sorvel mount` for an item left out, found damaged or not written,
// the same in every command (test, extract, cat, export, mount): "sorvel: <item>: <reason>", the item named as
// `sorvel list` shows it ("/" between names), one reason text per kind:
//   left out, with why:              sorvel: docs/a\x2Fb: unsafe name
//   damaged (file or folder):        sorvel: big.bin: damaged item: its chain is shorter than its size
//                                    (or sorvel: big.bin: damaged item, where why is not known)
//   refused by the output folder:    sorvel: docs/x: can not write: a folder is in the way
// Each line is whole, its prefix included. The extractor program keeps its own lines
// (programs/extractor/ExtractorLines.h).
#include <string>
#include <string_view>

#include "app/Extractor.h"

namespace sorvel::words {

// An item not written as the archive has it: an unsafe name, a name taken by another item,
// content that can not be read.
std::string leftOutLine(std::u16string_view path, std::string_view reason);
// A file written with its content cut short (a zero tail), or a folder whose directory is
// damaged; `why` may be empty.
std::string damagedLine(std::u16string_view path, std::string_view why);
// The same for an item whose path is already shown as `sorvel list` shows it.
std::string damagedLine(std::string_view shownPath, std::string_view why);
// An item the output folder refused: the system's error text, or ours ("a folder is in the way").
std::string cannotWriteLine(std::u16string_view path, std::string_view reason);

// Extraction's problem in the line of its kind.
std::string problemLine(const Extractor::Problem& problem);

// Prints a line made above on standard error, made safe for a terminal.
void reportItemProblem(const std::string& line);

}  // namespace sorvel::words
