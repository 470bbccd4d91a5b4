#pragma once
// The key of the user's rewrite endpoint: file "rewrite-key" in the configuration root, readable
// by the owner only, never in "settings.json", never logged or shown.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hq {

inline constexpr std::size_t kMaxRewriteKeyBytes = 4096;

// The key as it is stored: the white space around a pasted key taken away. A key must be
// printable ASCII without spaces, as a bearer token is: anything else (a line break above all)
// would change the request's headers. The error never repeats the key.
Result<std::string> checked_rewrite_key(std::string_view key);

// The stored key; none when there is no file (or it is empty).
Result<std::optional<std::string>> load_rewrite_key();
// Writes the key (after checked_rewrite_key), or removes the file for an empty one.
Status save_rewrite_key(std::string_view key);

}  // namespace hq
