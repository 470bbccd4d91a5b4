#pragma once
// The platform of the tests: every service of platform/platform.h as a scripted, inspectable
// stand-in for an OS, so that tests run the real core (recording controller, transcription job,
// shortcut handler, delivery) and look at what reached the "OS": what was typed, copied,
// registered, played and opened. A test presses the shortcut (press) and feeds the microphone
// (audio->f32_blocks, i16_blocks).
//
//   testing::TestPlatform os;
//   auto app = std::make_shared<App>(shell, AppSettings{}, os.services());
//   os.audio->device.reset();          // script: no microphone
//   os.press(KeyState::Pressed);       // the user presses the registered shortcut
//   EXPECT_EQ(os.keyboard->typed(), u"hello");  // inspect
//
// The pointers stay valid while the App that received the services lives.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound_cues.h"
#include "platform/platform.h"
#include "support/fake_audio_backend.h"
#include "support/fake_hotkey_registrar.h"

namespace hq::testing {

// Keyboard events into a pretend focused application (which a test names): what was typed and
// how often the paste chord came.
class TestKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override {
    std::lock_guard lock(mutex_);
    return trusted_;
  }
  bool begin_typing(std::u16string_view) override { return true; }
  bool type_chunk(std::u16string_view chunk) override {
    std::lock_guard lock(mutex_);
    typed_.append(chunk);
    return true;
  }
  void end_typing() override {}
  bool post_paste() override {
    std::lock_guard lock(mutex_);
    ++pastes_;
    return true;
  }

  std::optional<FocusedApp> focused_app() override {
    std::lock_guard lock(mutex_);
    return focused_app_;
  }

  void set_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
  }
  void set_focused_app(std::optional<FocusedApp> app) {
    std::lock_guard lock(mutex_);
    focused_app_ = std::move(app);
  }
  std::u16string typed() const {
    std::lock_guard lock(mutex_);
    return typed_;
  }
  int pastes() const {
    std::lock_guard lock(mutex_);
    return pastes_;
  }

 private:
  mutable std::mutex mutex_;
  bool trusted_ = true;
  std::optional<FocusedApp> focused_app_;
  std::u16string typed_;
  int pastes_ = 0;
};

// A clipboard that holds plain text, or nothing (like an image).
class TestClipboard : public ClipboardAccess {
 public:
  Status open() override { return {}; }
  Result<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    if (!text_) return Error{"no text"};
    return *text_;
  }
  Status write_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
    return {};
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// Permissions as scripted (set before the recording starts); every request and settings pane
// opened is logged.
class TestPermissionProbe : public PermissionProbe {
 public:
  PermissionState microphone_authorization() override { return microphone; }
  PermissionState accessibility_authorization() override { return accessibility; }
  void request_microphone_access() override { calls.push_back("request microphone"); }
  void request_accessibility_access() override { calls.push_back("request accessibility"); }
  void open_settings_address(std::string_view address) override {
    calls.push_back("open " + std::string(address));
  }

  PermissionState microphone = PermissionState::Unsupported;
  PermissionState accessibility = PermissionState::Granted;
  std::vector<std::string> calls;
};

// The cues played, by file name; "(elsewhere)" marks one not taken from a "sounds" folder.
class TestSoundCues : public SoundCuePlayer {
 public:
  void play(SoundCue cue, const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    played_.push_back(std::string(sound_cue_file(cue)) +
                      (file.parent_path().filename() == "sounds" ? "" : " (elsewhere)"));
  }
  // The cues played since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(played_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> played_;
};

// Launch at login as one flag, failing with `failure` when set.
class TestLoginItems : public LoginItemRegistrar {
 public:
  Result<bool> is_enabled() override {
    if (failure) return Error{*failure};
    return enabled;
  }
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }

  bool enabled = false;
  std::optional<std::string> failure;

 private:
  Status set(bool value) {
    if (failure) return Error{*failure};
    enabled = value;
    return {};
  }
};

class TestPlatform {
 public:
  TestPlatform()
      : audio_(std::make_unique<FakeAudioBackend>()),
        keyboard_(std::make_unique<TestKeyboard>()),
        clipboard_(std::make_unique<TestClipboard>()),
        hotkeys_(std::make_unique<FakeHotkeyRegistrar>()),
        login_items_(std::make_unique<TestLoginItems>()),
        permissions_(std::make_unique<TestPermissionProbe>()),
        sound_cues_(std::make_unique<TestSoundCues>()),
        audio(audio_.get()),
        keyboard(keyboard_.get()),
        clipboard(clipboard_.get()),
        hotkeys(hotkeys_.get()),
        login_items(login_items_.get()),
        permissions(permissions_.get()),
        sound_cues(sound_cues_.get()) {}

  // Hands every service over, once.
  PlatformServices services() {
    PlatformServices services;
    services.audio = std::move(audio_);
    services.keyboard = std::move(keyboard_);
    services.clipboard = std::move(clipboard_);
    services.hotkeys = std::move(hotkeys_);
    services.login_items = std::move(login_items_);
    services.permissions = std::move(permissions_);
    services.sound_cues = std::move(sound_cues_);
    return services;
  }

  // The user presses or releases the registered shortcut. The handler runs on the calling thread,
  // which stands for the main thread.
  void press(KeyState state) { hotkeys->fire(state); }

 private:
  std::unique_ptr<FakeAudioBackend> audio_;
  std::unique_ptr<TestKeyboard> keyboard_;
  std::unique_ptr<TestClipboard> clipboard_;
  std::unique_ptr<FakeHotkeyRegistrar> hotkeys_;
  std::unique_ptr<TestLoginItems> login_items_;
  std::unique_ptr<TestPermissionProbe> permissions_;
  std::unique_ptr<TestSoundCues> sound_cues_;

 public:
  FakeAudioBackend* const audio;
  TestKeyboard* const keyboard;
  TestClipboard* const clipboard;
  FakeHotkeyRegistrar* const hotkeys;
  TestLoginItems* const login_items;
  TestPermissionProbe* const permissions;
  TestSoundCues* const sound_cues;
};

}  // namespace hq::testing
