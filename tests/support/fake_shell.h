#pragma once
// A Shell for unit tests: records events, runs "main thread" work inline, counts window calls, and
// can hold the thread that sends a chosen event (to stop a job at a known step).

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/shell.h"

namespace hq::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class FakeShell : public Shell {
 public:
  void emit_event(std::string_view name, const Json& payload) override {
    std::unique_lock lock(mutex_);
    events_.push_back({std::string(name), payload});
    changed_.notify_all();
    if (held_event_ != name) return;
    ++held_threads_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_event_ != name; });
    --held_threads_;
  }
  void run_on_main(std::function<void()> task) override { task(); }
  void run_on_main_and_wait(std::function<void()> task) override { task(); }
  void spawn_async(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  std::optional<std::filesystem::path> resource_dir() override { return resource_dir_value; }
  void quit(int code) override { quit_code = code; }

  bool has_window(std::string_view label) override { return label == "pill" || control_open; }
  void focus_window(std::string_view label) override { focused.emplace_back(label); }
  void show_window(std::string_view label) override {
    shown.emplace_back(label);
    if (label == "pill") pill_visible = true;
  }
  void hide_window(std::string_view label) override {
    hidden.emplace_back(label);
    if (label == "pill") pill_visible = false;
  }
  bool is_window_visible(std::string_view label) override {
    return label == "pill" ? pill_visible : control_open;
  }
  bool create_control_window(std::string_view address) override {
    control_open = true;
    created.emplace_back(address);
    return true;
  }
  Status build_tray(const std::vector<TrayItem>& items,
                    std::function<void(const std::string&)> on_select,
                    std::function<void(TrayClick)> on_click) override {
    tray_items = items;
    tray_select = std::move(on_select);
    tray_click = std::move(on_click);
    return {};
  }
  void update_tray(const std::vector<TrayItem>& items, TrayLook look) override {
    std::lock_guard lock(mutex_);
    tray_items = items;
    tray_look = look;
  }
  std::vector<TrayItem> current_tray_items() const {
    std::lock_guard lock(mutex_);
    return tray_items;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until `pred(events)` holds or the timeout passes; returns whether it held.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  // From now on every thread that sends `name` waits, once the event is recorded, until
  // release_held().
  void hold_event(std::string name) {
    std::lock_guard lock(mutex_);
    held_event_ = std::move(name);
  }
  // Waits until a thread is held; returns whether one is.
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_threads_ > 0; });
  }
  void release_held() {
    std::lock_guard lock(mutex_);
    held_event_.clear();
    changed_.notify_all();
  }

  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::optional<std::filesystem::path> resource_dir_value;
  std::optional<int> quit_code;
  bool control_open = false;
  bool pill_visible = true;
  std::vector<std::string> focused, shown, hidden, created;
  std::vector<TrayItem> tray_items;
  TrayLook tray_look = TrayLook::Idle;
  std::function<void(const std::string&)> tray_select;
  std::function<void(TrayClick)> tray_click;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::string held_event_;  // empty: nothing is held
  int held_threads_ = 0;
};

}  // namespace hq::testing
