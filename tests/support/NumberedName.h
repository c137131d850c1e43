#pragma once
// The names of the benchmark's generated trees: "d007", "f042".
#include <cstddef>
#include <string>

namespace sorvel::testing {

// A letter and `n` in at least three digits, as many as the largest of `count` needs.
inline std::string numberedName(char letter, int n, int count) {
  int width = 3;
  for (int limit = 1000; limit < count; limit *= 10) ++width;
  std::string digits = std::to_string(n);
  if (digits.size() < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return letter + digits;
}

}  // namespace sorvel::testing
