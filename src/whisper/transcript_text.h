#pragma once
// Text handling around the engine: its segment texts are raw bytes that are usually, but not
// always, UTF-8 (a multi-byte character can be split between tokens).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hq {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Leading and trailing Unicode white space removed (`text` must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// One line from the engine's segments, in order: each trimmed and joined by one space, then the
// whole trimmed. Broken UTF-8 is replaced by U+FFFD; a segment that could not be read (absent)
// is left out together with its separator.
std::string join_segments(std::span<const std::optional<std::string>> segments);

}  // namespace hq
