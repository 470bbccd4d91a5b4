#include "whisper/transcript_text.h"

#include "base/utf8.h"

namespace hq {

std::string join_segments(std::span<const std::optional<std::string>> segments) {
  std::string text;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::optional<std::string>& segment = segments[i];
    if (!segment) continue;
    // A character broken across tokens must not cost the whole transcript.
    text.append(trim_unicode_space(utf8_lossy(*segment)));
    if (i + 1 < segments.size()) text.push_back(' ');
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace hq
