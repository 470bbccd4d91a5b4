#pragma once
// A shell for tests whose own thread plays the main thread: what other threads hand to the main
// thread waits in a queue until the test pumps it, as in the program.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "support/fake_shell.h"

namespace hq::testing {

// A FakeShell whose main thread is the test's: run_on_main queues, pump runs the queue.
class MainLoopShell : public FakeShell {
 public:
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.notify_all();
  }
  // Runs queued work on this thread until `done` holds; false after `timeout`. `done` may turn
  // on other threads' doing, so it is looked at every few milliseconds too.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!queued_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); }))
          continue;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return true;
  }
  // Waits, running nothing, until another thread has queued work for the main thread.
  bool wait_until_queued(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
  }
  // Runs what is queued now and what that queues, for `span`.
  void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace hq::testing
