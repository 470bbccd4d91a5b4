#include "main/model_commands.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "main/status.h"
#include "models/catalogue.h"
#include "models/recommendation.h"
#include "store/paths.h"
#include "whisper/engine_gpu.h"

namespace hq {
namespace {

// The running download's; downloads never overlap (the guard in AppState), so one token serves.
CancelToken& download_cancel() {
  static CancelToken token;
  return token;
}

// Clears the guard however the transfer ends, exceptions included.
class GuardRelease {
 public:
  explicit GuardRelease(App& app) : app_(app) {}
  ~GuardRelease() { app_.state.download_in_progress.set(false); }
  GuardRelease(const GuardRelease&) = delete;
  GuardRelease& operator=(const GuardRelease&) = delete;

 private:
  App& app_;
};

}  // namespace

Json get_models(const AppHandle& app) {
  const auto resource_dir = app->state.resource_dir.get();
  Json rows = Json::array();
  for (const ModelInfo& info : list_models(resource_dir)) rows.push_back(info);
  return rows;
}

Status download_model(const AppHandle& app, const std::string& model_name,
                      const TransferOptions& options) {
  if (app->state.download_in_progress.exchange(true))
    return Error{"Another model download is already in progress."};
  download_cancel().reset();

  const DownloadProgress progress =
      [&app, &model_name](std::uint32_t percent, std::uint64_t received, std::uint64_t total) {
        Json payload = Json::object();
        payload["model"] = model_name;
        payload["progress"] = percent;
        payload["receivedBytes"] = received;
        payload["totalBytes"] = total;
        app->shell.emit_event("model-download-progress", payload);
      };
  Status result = [&]() -> Status {
    GuardRelease release(*app);
    emit_status(*app, StatusKind::Idle, "Downloading model '" + model_name + "'...");
    return fetch_model(models_dir(), model_name, progress, download_cancel(), options);
  }();

  if (result) {
    emit_status(*app, StatusKind::Idle, "Model '" + model_name + "' downloaded.");
  } else {
    emit_status(*app, StatusKind::Error, result.error());
  }
  return result;
}

Status delete_model(const AppHandle& app, const std::string& model_name) {
  if (!is_catalogue_model(model_name)) return Error{"Unknown model: " + model_name};
  const std::filesystem::path file = models_dir() / model_file_name(model_name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    if (resolve_model_path(model_name, app->state.resource_dir.get()))
      return Error{"Model '" + model_name + "' came with Hushquill and cannot be deleted."};
    return Error{"Model '" + model_name + "' is not installed."};
  }
  // A link is removed, not what it points to.
  if (!std::filesystem::remove(file, error) && error)
    return Error{"Failed to delete model '" + model_name + "': " + error.message()};
  log_line("app", "Model '" + model_name + "' deleted");
  // The model in use goes from memory too: the next press finds it missing like any other.
  if (app->state.transcriber.unload(utf8_lossy(file.native())))
    log_line("app", "Model '" + model_name + "' unloaded");
  return {};
}

Json get_model_advice(App& app) {
  Machine machine = this_machine();
  if (app.state.settings.get().use_gpu) {
    const GpuDevice& gpu = engine_gpu();
    if (gpu.backend != Backend::cpu) machine.gpu = gpu.description;
  }
  const ModelRecommendation pick = recommend_model(machine);
  Json advice = Json::object();
  advice["modelsDir"] = models_dir().string();
  advice["recommended"] = pick.english;
  advice["recommendedMultilingual"] = pick.multilingual;
  advice["reason"] = pick.reason;
  advice["cores"] = machine.cores;
  advice["memoryBytes"] = machine.memory_bytes;
  return advice;
}

void cancel_download(App& app) {
  if (app.state.download_in_progress.get()) download_cancel().cancel();
}

}  // namespace hq
