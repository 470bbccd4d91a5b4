#include "support/recording_standin.h"

#include "main/recording.h"

namespace hq {

testing::RecordingStandIn& testing::recording_standin() {
  static RecordingStandIn instance;
  return instance;
}

void start_recording_inner(const AppHandle& app, StartDone done) {
  auto& standin = testing::recording_standin();
  ++standin.starts;
  if (standin.failure) return done(Error{*standin.failure});
  app->state.is_recording.set(true);
  done({});
}

Status stop_recording_inner(const AppHandle& app) {
  auto& standin = testing::recording_standin();
  ++standin.stops;
  if (standin.failure) return Error{*standin.failure};
  app->state.is_recording.set(false);
  return {};
}

Status cancel_recording_inner(const AppHandle& app) {
  ++testing::recording_standin().cancels;
  app->state.is_recording.set(false);
  return {};
}

}  // namespace hq
