#include "main/windows.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "main/modes.h"
#include "main/recording.h"
#include "store/paths.h"
#include "store/settings.h"

namespace hq {

void remember_pill_position(App& app, ScreenPoint place) {
  AppSettings settings = app.state.settings.get();
  if (settings.pill_position == place) return;
  settings.pill_position = place;
  // A file that did not read wholly waits for the user's next save, which sets it aside and says
  // so; a drag of the pill does not do that behind their back.
  if (app.state.settings_notice.get().empty()) {
    if (Status saved = save_settings(settings); !saved)
      log_line("app", "Could not keep the pill's position: " + saved.error());
  }
  // Kept for this run all the same, and saved with the next change of a setting.
  app.state.settings.set(settings);
}

std::string control_window_address(const std::optional<std::string>& tab) {
  return tab ? "index.html#settings?tab=" + *tab : "index.html#settings";
}

void open_control_inner(App& app, const std::optional<std::string>& tab) {
  if (app.shell.has_window("settings")) {
    // An open window keeps the tab it shows.
    app.shell.focus_window("settings");
    return;
  }
  (void)app.shell.create_control_window(control_window_address(tab));
}

namespace {

constexpr std::string_view kNextModeId = "next-mode";

}  // namespace

std::string next_mode_item_id(const std::optional<std::string>& mode) {
  return mode ? std::string(kNextModeId) + ":" + *mode : std::string(kNextModeId);
}

std::vector<TrayItem> tray_menu_items(RecorderPhase phase, bool pill_hidden,
                                      const NextModeChoice& modes) {
  std::vector<TrayItem> items;
  switch (phase) {
    case RecorderPhase::Idle:
      items.push_back({"start", "Start Dictation"});
      break;
    case RecorderPhase::Recording:
      items.push_back({"stop", "Stop Dictation"});
      items.push_back({"cancel", "Cancel Dictation"});
      break;
    case RecorderPhase::Transcribing:
      items.push_back({"transcribing", "Transcribing...", false});
      break;
  }
  // "Default" alone leaves nothing to pick.
  if (modes.modes.size() > 1) {
    TrayItem picker{"next-mode-menu", "Mode for Next Dictation"};
    picker.submenu.push_back({next_mode_item_id(std::nullopt), "Automatic", true, !modes.next});
    picker.submenu.push_back({"", ""});
    for (const std::string& mode : modes.modes)
      picker.submenu.push_back({next_mode_item_id(mode), mode, true, modes.next == mode});
    items.push_back(std::move(picker));
  }
  items.push_back({"", ""});
  items.push_back({"settings", "Hushquill Control..."});
  items.push_back({"", ""});
  items.push_back(pill_hidden ? TrayItem{"show", "Show Pill"} : TrayItem{"hide", "Hide Pill"});
  items.push_back({"", ""});
  items.push_back({"quit", "Quit"});
  return items;
}

namespace {

// The shell has no timers for the core: a sleeping thread hands the next look to the main thread.
void look_again_after(const AppHandle& app, std::chrono::steady_clock::duration delay) {
  try {
    std::thread([weak = std::weak_ptr<App>(app), delay] {
      std::this_thread::sleep_for(delay);
      if (const AppHandle locked = weak.lock())
        locked->shell.run_on_main([weak] {
          if (const AppHandle again = weak.lock()) show_recorder_state(again);
        });
    }).detach();
  } catch (const std::system_error&) {
    // The pill then stays until the next change of the recorder.
  }
}

// The user's own choice takes effect at once, even right after a dictation.
void set_pill_hidden(const AppHandle& app, bool hidden) {
  app->state.pill_hidden_by_user.set(hidden);
  show_recorder_state(app, false);
}

// The tray has no window to show a refusal in ("Transcription is still in progress."): it goes
// to the log and the pill as the shortcut's does.
void run_from_tray(const AppHandle& app, RecordingOp op) {
  run_recording_op(app, op, report_failure(app, "Tray dictation"));
}

// A mode deleted since the menu was built is refused as the pill's pick would be.
void pick_next_mode_from_tray(const AppHandle& app, const std::optional<std::string>& mode) {
  report_failure(app, "Tray mode choice")(set_next_mode(*app, mode));
}

TrayLook tray_look(RecorderPhase phase) {
  return phase == RecorderPhase::Recording      ? TrayLook::Recording
         : phase == RecorderPhase::Transcribing ? TrayLook::Transcribing
                                                : TrayLook::Idle;
}

}  // namespace

void on_tray_menu(const AppHandle& app, const std::string& id) {
  if (id == "settings") {
    open_control_inner(*app, std::nullopt);
  } else if (id == "show") {
    set_pill_hidden(app, false);
  } else if (id == "hide") {
    set_pill_hidden(app, true);
  } else if (id == "start") {
    run_from_tray(app, RecordingOp::Start);
  } else if (id == "stop") {
    run_from_tray(app, RecordingOp::Stop);
  } else if (id == "cancel") {
    run_from_tray(app, RecordingOp::Cancel);
  } else if (id == "quit") {
    app->shell.quit(0);
  } else if (id == next_mode_item_id(std::nullopt)) {
    pick_next_mode_from_tray(app, std::nullopt);
  } else if (const std::string prefix = next_mode_item_id(std::nullopt) + ":";
             id.starts_with(prefix)) {
    pick_next_mode_from_tray(app, id.substr(prefix.size()));
  }
}

void on_tray_click(const AppHandle& app, TrayClick click) {
  switch (click) {
    case TrayClick::Primary:
      open_control_inner(*app, std::nullopt);
      break;
    case TrayClick::Middle:
      on_tray_menu(app, app->state.pill_hidden_by_user.get() ? "show" : "hide");
      break;
  }
}

void show_tray_state(App& app) {
  const RecorderPhase phase = app.state.recorder.get().phase;
  app.shell.update_tray(
      tray_menu_items(phase, app.state.pill_hidden_by_user.get(), next_mode_choice(app.state.settings.get(), app.state.next_mode.get())),
      tray_look(phase));
}

void show_recorder_state(const AppHandle& handle, bool linger) {
  App& app = *handle;
  const RecorderState recorder = app.state.recorder.get();
  const bool hidden = app.state.pill_hidden_by_user.get();
  show_tray_state(app);

  bool shown = !hidden || recorder.phase != RecorderPhase::Idle;
  if (!shown && linger && recorder.ended_at && app.shell.is_window_visible("pill")) {
    const auto left =
        *recorder.ended_at + app.state.hidden_pill_linger - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      shown = true;
      look_again_after(handle, left);
    }
  }
  if (shown == app.shell.is_window_visible("pill")) return;
  if (shown) {
    app.shell.show_window("pill");
  } else {
    app.shell.hide_window("pill");
  }
}

}  // namespace hq
