#pragma once
// The models the program offers, where their files live and where they are downloaded from.
// A model name that comes from outside is looked up here before any address is built from it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "whisper/model_path.h"

namespace hq {

// One row of the catalogue as the windows receive it.
struct ModelInfo {
  std::string name;
  std::string size;
  bool downloaded = false;
};

// {"name", "size", "downloaded"}, in that order.
void to_json(Json& out, const ModelInfo& info);

struct CatalogueEntry {
  std::string_view name;
  std::string_view size;
  // What a download must be: about this many bytes (the published size, rounded up to a MiB)
  // and exactly this SHA-1, as whisper.cpp's models README lists for the official files.
  std::uint64_t approx_bytes;
  std::string_view sha1;
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// English-only models first, then the multilingual ones, each from the smallest up. The large
// models are published as two or three files of the same model: "-q5_0" is the quantized one,
// smaller and faster at a little cost in accuracy. The sizes of the GiB-sized files are published
// with one decimal only, which the 10 % tolerance of a download covers.
inline constexpr std::array<CatalogueEntry, 11> kModelCatalogue{{
    {"tiny.en", "~75 MB", 75 * kMiB, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
    {"base.en", "~142 MB", 142 * kMiB, "137c40403d78fd54d454da0f9bd998f78703390c"},
    {"small.en", "~466 MB", 466 * kMiB, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
    {"medium.en", "~1.5 GB", 1536 * kMiB, "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"},
    {"tiny", "~75 MB", 75 * kMiB, "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {"base", "~142 MB", 142 * kMiB, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"small", "~466 MB", 466 * kMiB, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"medium", "~1.5 GB", 1536 * kMiB, "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
    {"large-v3-turbo-q5_0", "~547 MB", 547 * kMiB, "e050f7970618a659205450ad97eb95a18d69c9ee"},
    {"large-v3-turbo", "~1.5 GB", 1536 * kMiB, "4af2b29d7ec73d781377bfd1758ca957a807e941"},
    {"large-v3-q5_0", "~1.1 GB", 1127 * kMiB, "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
}};

// The catalogue row of `name`, if it is one.
const CatalogueEntry* find_catalogue_entry(std::string_view name);

// The public repository that serves every catalogue file under its "ggml-<name>.bin" name.
inline constexpr std::string_view kDefaultModelBaseUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";

// Exact, case-sensitive membership in the catalogue.
bool is_catalogue_model(std::string_view name);

// user_models_dir() (whisper/model_path.h), created with its parents on every call (errors
// ignored).
std::filesystem::path models_dir();

// $HUSHQUILL_MODEL_BASE_URL when set and not empty (a mirror, or a test server), else the public
// repository; never with a trailing slash.
std::string model_base_url();

// "<base>/ggml-<name>.bin" for a catalogue name; nothing for any other name.
std::optional<std::string> model_url(std::string_view name);

// The catalogue with each row's presence checked now: first in models_dir(), then in
// <resource_dir>/models when a resource folder is known.
std::vector<ModelInfo> list_models(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace hq
