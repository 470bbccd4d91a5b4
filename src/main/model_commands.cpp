#include "main/model_commands.h"

#include "main/status.h"
#include "models/catalogue.h"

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

  const DownloadProgress progress = [&app, &model_name](std::uint32_t percent) {
    Json payload = Json::object();
    payload["model"] = model_name;
    payload["progress"] = percent;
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

void cancel_download(App& app) {
  if (app.state.download_in_progress.get()) download_cancel().cancel();
}

}  // namespace hq
