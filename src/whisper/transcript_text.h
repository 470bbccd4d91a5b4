#pragma once
// Text handling around the engine: its segment texts are raw bytes that are usually, but not
// always, UTF-8 (a multi-byte character can be split between tokens).

#include <optional>
#include <span>
#include <string>

namespace hq {

// One line from the engine's segments, in order: each trimmed and joined by one space, then the
// whole trimmed. Broken UTF-8 is replaced by U+FFFD; a segment that could not be read (absent)
// is left out together with its separator.
std::string join_segments(std::span<const std::optional<std::string>> segments);

}  // namespace hq
