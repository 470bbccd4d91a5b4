#pragma once
// Starts a recording with the real controller and waits until the start has ended, for tests
// whose shell runs the main thread's work inline (FakeShell).

#include <future>
#include <memory>

#include "main/recording.h"

namespace hq::testing {

inline Status start_and_wait(const AppHandle& app) {
  auto outcome = std::make_shared<std::promise<Status>>();
  std::future<Status> answered = outcome->get_future();
  start_recording_inner(app, [outcome](const Status& started) { outcome->set_value(started); });
  return answered.get();
}

}  // namespace hq::testing
