#pragma once
// Names of parameterized test cases made from their own text: stable from build to build (no
// bytes of the case object) and selectable with ctest -R. The case's index comes first, so texts
// that differ only in punctuation or spacing still get distinct names.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace hq::testing {

inline std::string case_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  bool gap = true;  // the index is followed by one underscore before the text
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

}  // namespace hq::testing
