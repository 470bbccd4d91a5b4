#pragma once
// The instruction a rewrite sends as its system message: a preset's, or the user's own.

#include <array>
#include <string>
#include <string_view>

#include "base/input_limits.h"  // kMaxRewritePromptBytes
#include "base/result.h"

namespace hq {

// The names the settings give the presets, "custom" being the user's own instruction.
inline constexpr std::array<std::string_view, 4> kRewritePresets = {"cleanUp", "email",
                                                                    "bulletList", "custom"};

bool is_rewrite_preset(std::string_view preset);

// The system message for `preset`; `custom_prompt` is used (and must hold some text) only for
// "custom".
Result<std::string> rewrite_instruction(std::string_view preset, std::string_view custom_prompt);

}  // namespace hq
