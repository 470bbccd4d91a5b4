#include "models/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "store/paths.h"
#include "whisper/model_path.h"

namespace fs = std::filesystem;

namespace hq {
void to_json(Json& out, const ModelInfo& info) {
  out = Json::object();
  out["name"] = info.name;
  out["size"] = info.size;
  out["downloaded"] = info.downloaded;
}

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
  for (const CatalogueEntry& entry : kModelCatalogue)
    if (entry.name == name) return &entry;
  return nullptr;
}

bool is_catalogue_model(std::string_view name) {
  return find_catalogue_entry(name) != nullptr;
}

fs::path models_dir() {
  fs::path dir = user_models_dir();
  create_private_directories(dir);
  return dir;
}

std::string model_base_url() {
  std::string base(kDefaultModelBaseUrl);
  if (const char* env = std::getenv("HUSHQUILL_MODEL_BASE_URL"); env && *env) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> model_url(std::string_view name) {
  if (!is_catalogue_model(name)) return std::nullopt;
  return model_base_url() + "/" + model_file_name(name);
}

std::vector<ModelInfo> list_models(const std::optional<fs::path>& resource_dir) {
  models_dir();  // the folder exists once the models have been listed
  std::vector<ModelInfo> rows;
  rows.reserve(kModelCatalogue.size());
  for (const CatalogueEntry& entry : kModelCatalogue) {
    const bool present = resolve_model_path(std::string(entry.name), resource_dir).has_value();
    rows.push_back({std::string(entry.name), std::string(entry.size), present});
  }
  return rows;
}

}  // namespace hq
