// libFuzzer target: see scanBlocks in entries/FuzzEntries.h.
#include <cstdlib>

#include "entries/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!sorvel::fuzz::scanBlocks(data, size)) std::abort();
  return 0;
}
