#pragma once
// Everything the core asks of an operating system, in one place: the services it calls (audio
// capture, keyboard events, clipboard, shortcut registrar, permission probe, launch-at-login
// entry, sound cues, the remote-control channel), what the desktop session allows, and (through
// platform/conventions.h) what differs per OS without asking it: its name, where files go, the
// launch-at-login file's format, the settings addresses and the texts that name its permissions.
//
// src/platform/linux and src/platform/macos implement it; tests run the core over an inspectable
// implementation of their own (tests/support/test_platform.h). The core includes this header and
// conventions.h, nothing else of src/platform; an implementation includes this header, src/base
// and the OS's libraries.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/conventions.h"

namespace hq {

class Shell;

// ---------------------------------------------------------------------------------------------
// Shortcuts

// Main keys, named after the W3C KeyboardEvent.code values ("KeyA", "Digit1", "ArrowUp"). The
// list lives in platform/keys.inc so that each platform maps the same set.
enum class Key : uint16_t {
#define HQ_KEY(id, ...) id,
#include "platform/keys.inc"
#undef HQ_KEY
};

// Modifier bits of a combination. "CommandOrControl" stands for the OS's own
// (PlatformConventions::command_or_control); "Command"/"Cmd"/"Super" is the Command key on Apple
// and the Super (Mod4) key on X11.
namespace mods {
inline constexpr uint8_t kShift = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kAlt = 4;
inline constexpr uint8_t kSuper = 8;
}  // namespace mods

// A parsed accelerator: a set of modifiers plus one main key.
struct HotKey {
  uint8_t modifiers = 0;
  Key key{};

  // The combination's identity: equal combinations have equal ids, whatever text produced them.
  uint32_t id() const { return (uint32_t{modifiers} << 16) | static_cast<uint16_t>(key); }
  bool operator==(const HotKey&) const = default;
};

// The key's code name, e.g. "KeyA", "F9", "NumpadAdd".
std::string_view key_code_name(Key key);
// Readable form of a combination for messages, e.g. "Control+Shift+Space".
std::string to_string(const HotKey& hotkey);

enum class KeyState { Pressed, Released };
using HotkeyHandler = std::function<void(const HotKey&, KeyState)>;

// Holds system-wide shortcuts in the OS. Every method runs on the main thread, and handlers are
// called there too. Errors are the registrar's own texts, such as
// "HotKey already registered: <combination>" or "Unable to register hotkey: <reason>".
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  // The handler hears the first press and the release of the key; a held key's repeats are not
  // reported, and the release counts even when the modifiers were let go first.
  virtual Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) = 0;
  // Releases one shortcut; one that is not held is no error.
  virtual Status unregister_hotkey(const HotKey& hotkey) = 0;
  // Releases every shortcut this registrar holds.
  virtual Status unregister_all() = 0;
  // The trigger the desktop bound for the last registration when it may differ from the one
  // asked for (a desktop portal may ask the user, who may choose another key); empty otherwise.
  virtual std::string bound_trigger() const { return {}; }
  // A line for the user when the last registration holds the shortcut less widely than the
  // session's path promises (the desktop did not bind it and a narrower grab stands in); empty
  // otherwise.
  virtual std::string notice() const { return {}; }

  // Holds a key only for a moment, such as Escape while a recording runs; released with
  // unregister_hotkey. Where the desktop binds shortcuts for good and may ask the user about each
  // (a portal), such a key is held another way or not at all.
  virtual Status grab_briefly(const HotKey& hotkey, HotkeyHandler handler) {
    return register_hotkey(hotkey, std::move(handler));
  }
};

// ---------------------------------------------------------------------------------------------
// Audio capture: the system's input devices, their own configuration, and input streams that
// hand interleaved blocks to a callback on the layer's audio thread.

// How the device stores samples. Only 16-bit and float streams are ever requested; any other
// device format is read as float, converted by the layer.
enum class SampleFormat { I16, F32, Other };

struct InputDevice {
  std::string name;  // the layer's own identifier of the device
};

// One input the user can choose, as listed for the microphone setting.
struct InputDeviceInfo {
  std::string id;    // the layer's identifier: InputDevice::name
  std::string name;  // what the user sees
  bool is_default = false;
};

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

// The callback decides the stream's sample type: 16-bit blocks or float blocks.
using I16Callback = std::function<void(std::span<const int16_t> interleaved)>;
using F32Callback = std::function<void(std::span<const float> interleaved)>;
using DataCallback = std::variant<I16Callback, F32Callback>;
using ErrorCallback = std::function<void(const std::string& error)>;

// A built input stream. Destroying it releases the stream: once the destructor has returned no
// callback runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Absent when the system has no input device (or no audio service to ask).
  virtual std::optional<InputDevice> default_input_device() = 0;
  // The inputs a user can record from (outputs' monitors left out). A layer that cannot list
  // them offers the default device alone.
  virtual Result<std::vector<InputDeviceInfo>> list_input_devices() {
    std::optional<InputDevice> device = default_input_device();
    if (!device) return std::vector<InputDeviceInfo>{};
    return std::vector<InputDeviceInfo>{{device->name, device->name, true}};
  }
  // The device's own channel count, rate and format; the error is the layer's description.
  virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  // A stream with `config`'s channels and rate, the layer's default buffering, and the sample
  // type of `on_data`. `on_error` also hears of the device going away while streaming.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  const InputConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;
  // The backend for one capture's questions and its stream. A layer that talks to an audio
  // server returns one that asks them all over a single connection, which the stream then keeps;
  // null (the default) means this backend serves the capture as it is.
  virtual std::unique_ptr<AudioBackend> open_capture_session() { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Text delivery (the order of events lives in the core: delivery/text_injector.h)

// A stretch of a text being delivered: `length` UTF-16 code units, typed by the keyboard
// (type_chunk) or, where the keyboard cannot type it exactly, pasted by the core (the stretch put
// on the clipboard, the paste chord, the user's clipboard put back after the last stretch).
struct TextPiece {
  std::size_t length = 0;
  bool paste = false;
  bool operator==(const TextPiece&) const = default;
};

// An application as the desktop names it: X11's WM_CLASS (its instance and its class), sway's
// app_id (or the X11 class of an Xwayland window), macOS's bundle identifier.
struct FocusedApp {
  std::vector<std::string> names;  // any of them identifies the application
  std::string title;               // its window's title; empty where the session does not show it
  bool operator==(const FocusedApp&) const = default;
};

// Synthetic keyboard events into whatever application has the keyboard focus.
class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;

  // Whether this process may post keyboard events into other applications. Never prompts.
  virtual bool is_trusted() = 0;
  // Whether the system may drop posted key events right now without telling anyone (macOS while
  // any app, in front or not, holds Secure Event Input).
  virtual bool input_is_secured() { return false; }
  // Whether the keyboard focus is on a window of this program that takes no text (the pill, where
  // a window manager gave it the focus anyway): keys typed or pasted now would be lost there.
  virtual bool focus_on_own_pill() { return false; }
  // The window that has the keyboard focus now, as an id that is the same for as long as that
  // window exists; none where the desktop does not tell (most Wayland desktops).
  virtual std::optional<uint64_t> focused_window() { return std::nullopt; }
  // The application that has the keyboard focus now, for choosing how its text is written; none
  // where the session does not tell (GNOME and KDE on Wayland). Called when a recording starts.
  virtual std::optional<FocusedApp> focused_app() { return std::nullopt; }
  // The delivery message when is_trusted() is false: the text was copied, why, and what to do.
  virtual std::string untrusted_message() const {
    return std::string(host_conventions().copied_untrusted_message);
  }

  // Opens an event source for typing `text`. False when no events can be made for it; nothing
  // has been posted then and the text goes down the paste path.
  virtual bool begin_typing(std::u16string_view text) = 0;
  // Posts one chunk (at most 20 code units, never a split surrogate pair). False when its events
  // could not be made; nothing of this chunk has been posted then.
  virtual bool type_chunk(std::u16string_view chunk) = 0;
  // Releases the source opened by begin_typing. Called once after every successful begin_typing.
  virtual void end_typing() = 0;
  // Called after a successful begin_typing with the same text: which stretches this keyboard
  // types exactly and which the core must paste. The pieces cover the text in order, none empty,
  // and no piece splits a surrogate pair. By default the whole text is typed.
  virtual std::vector<TextPiece> plan_pieces(std::u16string_view text) {
    if (text.empty()) return {};
    return {{text.size(), false}};
  }

  // Keys the user still holds that would change typed keys, turn them into commands (Shift,
  // Control, Alt, Super, a level key) or take them away (the shortcut's own key, whose grab
  // sends every key to us until it is let go): the core waits for them to be let go before it
  // types or posts the paste chord. False where that cannot be known.
  virtual bool keys_held() { return false; }

  // Posts the paste chord (Command+V on macOS, Control+V or Shift+Insert elsewhere: the
  // clipboard's write_for_paste puts the text where that chord reads it). False when its events
  // could not be made; nothing has been posted then.
  virtual bool post_paste() = 0;
};

// Whether an application read the clipboard's text: Unknown where the clipboard cannot see its
// readers (the core then waits fixed pauses instead).
enum class ReadSeen { Yes, No, Unknown };

// Plain text on the system clipboard. Every failure is a short text for the user.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;

  // Makes sure the clipboard can be reached for one operation.
  virtual Status open() = 0;
  // The clipboard's plain text; an error when it holds no text (an image, nothing).
  virtual Result<std::string> read_text() = 0;
  // Replaces everything on the clipboard with `text`.
  virtual Status write_text(std::string_view text) = 0;

  // What a paste replaces, kept to be put back: the clipboard's text and, where the paste chord
  // reads another selection too (X11's primary selection for Shift+Insert), that one's text.
  // Absent parts (no text there) are not put back.
  struct Kept {
    std::optional<std::string> clipboard;
    std::optional<std::string> selection;
  };
  virtual Kept keep_for_paste() {
    Kept kept;
    if (Result<std::string> text = read_text(); text) kept.clipboard = std::move(text.value());
    return kept;
  }
  // Puts `text` wherever the paste chord reads it.
  virtual Status write_for_paste(std::string_view text) { return write_text(text); }
  // Puts back what keep_for_paste kept; failures are ignored.
  virtual void put_back(const Kept& kept) {
    if (kept.clipboard) (void)write_text(*kept.clipboard);
  }

  // Waits until an application asks for the text written for a paste and has had its answer,
  // counting only requests that arrive after `since` (a clipboard manager reads right after every
  // change; `since` is when the paste chord was posted). Yes as soon as one did, No when none did
  // within `limit`, Unknown at once where the clipboard cannot see its readers. Any thread.
  virtual ReadSeen wait_for_read(std::chrono::steady_clock::time_point since,
                                 std::chrono::milliseconds limit) {
    (void)since;
    (void)limit;
    return ReadSeen::Unknown;
  }
};

// ---------------------------------------------------------------------------------------------
// Permissions

enum class PermissionState { Granted, Denied, NotDetermined, Unsupported };

// What the OS says; every call asks it again.
class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;

  // The microphone's authorization. The recording controller continues on Granted and
  // Unsupported (no way to ask), requests access on NotDetermined and refuses on Denied.
  virtual PermissionState microphone_authorization() = 0;
  // Whether this process may post keyboard events into other applications (Granted or Denied).
  virtual PermissionState accessibility_authorization() = 0;
  // Asks the OS to prompt for microphone access; returns at once, the answer is not awaited.
  virtual void request_microphone_access() = 0;
  // Asks the OS to prompt for the right to post keyboard events (macOS adds the program to the
  // Accessibility list); nothing where no such permission exists. Returns at once.
  virtual void request_accessibility_access() {}
  // Opens a system settings address (PlatformConventions) without waiting; failures are silent.
  virtual void open_settings_address(std::string_view address) = 0;
};

// ---------------------------------------------------------------------------------------------
// Launch at login: one entry per user whose existence means "enabled". The file's place and
// format are the OS's (PlatformConventions::login_item); the logic is the core's
// (main/autostart.h writes the file).

class LoginItemRegistrar {
 public:
  virtual ~LoginItemRegistrar() = default;
  virtual Result<bool> is_enabled() = 0;
  // Writes the entry, creating its folder when missing.
  virtual Status enable() = 0;
  // Removes the entry; an entry that does not exist is not an error.
  virtual Status disable() = 0;
};

// ---------------------------------------------------------------------------------------------
// Sound cues: short sounds when a recording starts, stops, or is cancelled or fails. The files
// ship with the program (audio/sound_cues.h names them); each OS plays them its own way.

enum class SoundCue { Start, Stop, Cancel };

class SoundCuePlayer {
 public:
  virtual ~SoundCuePlayer() = default;
  // Queues the cue and returns at once; it is handed to the sound server on the player's own
  // thread. Failures are dropped (a missing sound must never hold up a dictation). Any thread.
  virtual void play(SoundCue cue, const std::filesystem::path& file) = 0;
};

// ---------------------------------------------------------------------------------------------
// The program's own windows, where a desktop needs more than the toolkit's window hints: a window
// manager that gives the keyboard to a window that asked not to take it, a compositor that ignores
// an X11 window's place and stacking.

// A window's place on the desktop, in logical pixels.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The pill's window (`native_id`: the toolkit's id of it), made but not yet shown: it must never
  // take the keyboard, whatever a click on it makes the window manager do. Main thread.
  virtual void prepare_pill(uint64_t native_id) = 0;
  // The pill was shown (again) at `place`: it is to stay there, above the other windows. Returns
  // at once. Main thread.
  virtual void pill_shown(uint64_t native_id, const WindowPlace& place) = 0;
  // The control window was shown at `place`, beside the pill. Returns at once. Main thread.
  virtual void control_shown(uint64_t native_id, const WindowPlace& place) = 0;
  // The user asked for the control window (opened or focused again): it is to come in front of
  // the active application, with the keyboard. Where raising and activating the window is not
  // enough for that (an agent app on macOS is not activated by it), the program itself comes
  // forward here. Main thread.
  virtual void bring_forward(uint64_t native_id) { (void)native_id; }
};

// ---------------------------------------------------------------------------------------------
// The desktop session: which path delivers text and which holds the global shortcut, and one
// line for the user when something is limited. "get_capabilities" reports it.

struct DesktopSession {
  // Linux: "x11", "wayland" or "none".
  std::string type = "native";
  // Linux: "xtest", "virtualKeyboard", "remoteDesktop" (the desktop's remote-desktop input) or
  // "clipboard".
  std::string text_delivery = "keyboardEvents";
  // Linux: "x11Grab", "portal" or "none".
  std::string shortcut = "systemHotKeys";
  // Empty when nothing is limited.
  std::string notice;
  // Where Escape cancels a running recording: "everywhere", "x11Windows" (only while an X11
  // window has focus) or "none".
  std::string cancel_key = "everywhere";
  // How the application that has the focus is known, for the modes' rules: "wmClass" (X11),
  // "swayAppId", "bundleId" (macOS) or "none" (the session does not tell).
  std::string focused_app = "none";
  // With text_delivery "remoteDesktop", whose input types: "mutter" (GNOME's own) or "portal"
  // (the desktop portal's); empty otherwise.
  std::string remote_desktop_input = {};
};

// ---------------------------------------------------------------------------------------------
// Remote control: verbs from a new launch of the program to the running one (what they do lives
// in main/remote_control.h), carried over the OS's own channel (the D-Bus session bus on Linux).

enum class RemoteVerb { Toggle, Start, Stop, Cancel, Show, Quit };

// The verbs' names on the command line and on the channel ("toggle", "start", ...).
std::optional<RemoteVerb> remote_verb_named(std::string_view name);
std::string_view remote_verb_name(RemoteVerb verb);

// How a verb ended: success or the error text.
using RemoteReply = std::function<void(const Status&)>;

class RemoteChannel {
 public:
  virtual ~RemoteChannel() = default;

  // A verb sent to the running program, answered within a short limit: done; not delivered (no
  // program runs, or the channel is unreachable); failed with the program's error text; not
  // answered (the program is stopped, hung or too busy: the verb will not run); or the channel's
  // place is held by another program than Hushquill. Except for Done and Failed, the message
  // says who holds the place when the channel can tell.
  struct Outcome {
    enum class Kind { Done, NotRunning, Failed, NotAnswering, NotHushquill };
    Kind kind = Kind::Done;
    // NotRunning: why (may be empty); NotHushquill: "the bus name ... is held by ..."; the
    // others: the whole message.
    std::string message;
  };
  virtual Outcome send(RemoteVerb verb) = 0;

  // Makes this process the running program: from now on each verb reaches `handler` on the main
  // thread, which answers the sender through the reply it is given (at once or later). A verb
  // whose sender had stopped waiting for it before it could run (the sender gave up and reported
  // a failure) is not run: `dropped` hears of it instead. AlreadyRunning when another process
  // holds the place; Unavailable (with the reason) when there is no channel, in which case the
  // program runs on without a remote control.
  enum class Claim { Claimed, AlreadyRunning, Unavailable };
  using Handler = std::function<void(RemoteVerb, RemoteReply)>;
  using Dropped = std::function<void(RemoteVerb)>;
  virtual Claim claim(Handler handler, Dropped dropped, std::string& reason) = 0;
};

// The text for a verb that did not reach a running program.
inline constexpr std::string_view kNotRunningMessage = "Hushquill is not running.";

// For a platform without a channel yet: nothing to reach, nothing to claim.
std::unique_ptr<RemoteChannel> make_unavailable_remote_channel(std::string reason);

// ---------------------------------------------------------------------------------------------
// The services of the running OS

struct PlatformServices {
  std::unique_ptr<AudioBackend> audio;
  std::unique_ptr<KeyboardEvents> keyboard;
  // Lives on the desktop shell's toolkit: filled in by start-up, not by the platform.
  std::unique_ptr<ClipboardAccess> clipboard;
  // None where the session offers no global shortcut.
  std::unique_ptr<HotkeyRegistrar> hotkeys;
  // A file per user written by the core (main/autostart.h), filled in by start-up, unless the OS
  // layer has one of its own (macOS: a login item through ServiceManagement).
  std::unique_ptr<LoginItemRegistrar> login_items;
  std::unique_ptr<PermissionProbe> permissions;
  DesktopSession session;
  // None where the OS has no way to play them.
  std::unique_ptr<SoundCuePlayer> sound_cues;
  // None where the toolkit's window hints are all a desktop needs.
  std::unique_ptr<DesktopWindows> windows;
};

// Implemented once per OS.
// The services, created once the application (and its display) exists: the shortcut registrar
// attaches to it.
PlatformServices make_platform_services(Shell& shell);
// The clipboard the program uses: the toolkit's, with what the desktop session needs besides.
std::unique_ptr<ClipboardAccess> make_session_clipboard(std::unique_ptr<ClipboardAccess> toolkit,
                                                        const DesktopSession& session);
// A fatal problem that stops the program before any window: empty when the program can start.
std::string platform_startup_problem();
// The program file this process runs, which the launch-at-login entry names.
std::filesystem::path running_executable();
// Chooses the window system for the application; before the application exists.
void choose_window_system();
// The channel of the remote control (verbs from a new launch to the running program). Needs the
// application object.
std::unique_ptr<RemoteChannel> make_remote_channel();

}  // namespace hq
