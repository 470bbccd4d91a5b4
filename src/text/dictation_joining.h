#pragma once
// Consecutive dictations into one window read as one text: the next one is joined to the previous
// one by a space where the two would otherwise run together ("dictation.Hello").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hq {

// A dictation that reached a window: what was delivered there, when it was done, and the window
// that had the keyboard focus (none where the desktop does not say).
struct DeliveredDictation {
  std::string text;
  std::chrono::steady_clock::time_point delivered_at;
  std::optional<uint64_t> window;
};

// Longer than a pause to think of the next sentence, short enough that text typed by hand in
// between is unlikely.
inline constexpr std::chrono::seconds kJoinDictationsWithin{30};

// Whether the text `next` needs a space to follow `previous` in running text: not after a line
// break or other white space, an opening bracket or quote; not before white space or punctuation
// that attaches to the word before it (".", ",", ")", "…"); not beside Chinese or Japanese script,
// which is written without spaces.
bool needs_space_between(std::string_view previous, std::string_view next);

// What to put in front of `next`: " " when it continues `previous` (delivered within
// kJoinDictationsWithin before the new recording started at `started`, into the same window, where
// two unknown windows count as the same) and needs_space_between says so; otherwise nothing.
std::string_view joining_prefix(const std::optional<DeliveredDictation>& previous,
                                std::string_view next,
                                std::chrono::steady_clock::time_point started,
                                std::optional<uint64_t> window);

}  // namespace hq
