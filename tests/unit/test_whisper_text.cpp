// Turning the engine's segment texts into one dictated line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "whisper/transcript_text.h"

namespace hq {
namespace {

using Segments = std::vector<std::optional<std::string>>;

struct JoinCase {
  const char* name;
  Segments segments;
  std::string expected;
};

class JoinSegments : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinSegments, GivesOneTrimmedLine) {
  EXPECT_EQ(join_segments(GetParam().segments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinSegments,
    testing::Values(
        JoinCase{"none", {}, ""},
        JoinCase{"engine_style_leading_spaces", {" Hello.", " World."}, "Hello. World."},
        // A character broken across tokens becomes U+FFFD; the rest of the text stays.
        JoinCase{"broken_utf8_replaced",
                 {" Hello.", std::string(" caf\xC3", 5), " World."},
                 "Hello. caf\xEF\xBF\xBD World."},
        JoinCase{"broken_utf8_inside_the_only_segment",
                 {" Gr\xC3\xBC\xC3 Tsch\xFF\xFEss"},
                 "Gr\xC3\xBC\xEF\xBF\xBD Tsch\xEF\xBF\xBD\xEF\xBF\xBDss"},
        JoinCase{"unreadable_left_out", {" Hello.", std::nullopt, " World."}, "Hello. World."},
        JoinCase{"invalid_last_replaced", {" Hello.", std::string("\xFF")}, "Hello. \xEF\xBF\xBD"},
        // A blank segment still brings its separator: two spaces between the neighbours.
        JoinCase{"blank_segment_keeps_two_spaces", {" Hello.", "   ", " World."}, "Hello.  World."},
        JoinCase{"unicode_space_trimmed",
                 {"\xE3\x80\x80\xC2\xA0Gr\xC3\xBC\xC3\x9F"
                  "e\xE2\x80\xA8",
                  "\xE2\x80\x83Tsch\xC3\xBCss\n"},
                 "Gr\xC3\xBC\xC3\x9F"
                 "e Tsch\xC3\xBCss"},
        JoinCase{"only_blank", {" ", "\t\n"}, ""}),
    [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hq
