// Typing speed of the XTest keyboard into real applications (a Qt line edit, a Chromium
// textarea, an xterm) on several keyboard layouts, exact arrival checked.
// Run under a display: tests/support/with-xvfb.sh build/bench/bench_typing [LAYOUT...] [-t
// TARGET...] (layouts default to us de ru; targets to field chromium xterm). Prints, for each
// layout, text and target, characters per second until the whole text had arrived, and the keymap
// changes the dictation made; exits 1 when a text arrives altered.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/xtest_keyboard.h"
#include "support/text_field_client.h"
#include "text_injector.h"
// Xlib last: its macros clash with the rest.
#include "support/typing_targets.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Typing never touches the clipboard; any use of it here is a fault.
class NoClipboard : public hq::ClipboardAccess {
 public:
  hq::Status open() override { return hq::Error{"not in this benchmark"}; }
  hq::Result<std::string> read_text() override { return hq::Error{"not in this benchmark"}; }
  hq::Status write_text(std::string_view) override { return hq::Error{"not in this benchmark"}; }
};

std::string repeat_to(const std::string& piece, std::size_t code_points) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0;; i = (i + 1) % piece.size()) {
    const unsigned char byte = static_cast<unsigned char>(piece[i]);
    if ((byte & 0xC0) != 0x80 && ++count > code_points) break;
    out += piece[i];
  }
  return out;
}

struct Sample {
  const char* label;
  std::string text;
  std::size_t code_points;
};

std::vector<Sample> samples() {
  return {
      {"ASCII", repeat_to("The quick brown fox jumps over the lazy dog, 1234567890! ", 600), 600},
      {"German", repeat_to("Grüße aus Köln: Änderungen für große Straßen übermorgen. ", 600), 600},
      {"Russian",
       repeat_to("Привет! Сегодня хорошая погода, и мы идём гулять в парк с друзьями. ", 600), 600},
      {"Greek", repeat_to("Καλημέρα σας! Σήμερα ο καιρός είναι πολύ ωραίος στην Αθήνα. ", 600),
       600},
      {"Japanese",
       repeat_to("今日はとても良い天気ですね。明日は雨が降るそうなので、傘を持って行きましょう。",
                 300),
       300},
      {"emoji", repeat_to("Great 😀 work 🎉 team 👍 see you 🚀 soon ❤️ ", 300), 300},
      {"mixed", repeat_to("Hello wörld — ✓ 日本語 Ελληνικά русский 한국어 😀 €100 çñ ", 600), 600},
  };
}

struct Outcome {
  double chars_per_s = 0;
  int keymap_changes = 0;
  bool exact = false;
};

// Types `text` on a worker thread while this thread watches for the whole text to arrive.
template <class Arrived>
Outcome type_and_time(const Sample& sample, hq::testing::KeymapChangeCounter& counter,
                      Arrived arrived) {
  auto keyboard = hq::make_xtest_keyboard();
  NoClipboard clipboard;
  counter.take();
  std::atomic<bool> typed_ok{false};
  const auto start = Clock::now();
  std::thread typist([&] {
    typed_ok =
        hq::inject_text(sample.text, hq::OutputMode::AutoPaste, false, *keyboard, clipboard).ok();
  });
  const bool exact = arrived();
  const auto done = Clock::now();
  typist.join();
  Outcome outcome;
  outcome.exact = exact && typed_ok;
  outcome.chars_per_s = sample.code_points / std::chrono::duration<double>(done - start).count();
  keyboard.reset();  // its spare keycodes are given back by now
  outcome.keymap_changes = counter.take();
  return outcome;
}

bool report(const char* layout, const char* target, const Sample& sample, const Outcome& o) {
  std::printf("%-6s %-9s %-9s %4zu chars %7.0f chars/s  %2d keymap changes  %s\n", layout, target,
              sample.label, sample.code_points, o.chars_per_s, o.keymap_changes,
              o.exact ? "exact" : "ALTERED");
  std::fflush(stdout);
  return o.exact;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> layouts, targets;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      targets.push_back(argv[++i]);
    else
      layouts.push_back(argv[i]);
  }
  if (layouts.empty()) layouts = {"us", "de", "ru"};
  if (targets.empty()) targets = {"field", "chromium", "xterm"};
  const auto wants = [&](const char* t) {
    return std::find(targets.begin(), targets.end(), t) != targets.end();
  };

  char pattern[] = "/tmp/hq-bench-typing-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const fs::path dir = pattern;
  hq::testing::Display11 display;  // also keeps the layout set below from being reset
  hq::testing::KeymapChangeCounter counter;
  bool all_exact = true;
  const std::vector<Sample> texts = samples();
  constexpr auto kArrival = std::chrono::seconds(60);

  for (const std::string& layout : layouts) {
    if (!display.set_layout(layout)) {
      std::printf("%s: setxkbmap failed\n", layout.c_str());
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    counter.take();  // the layout's own change
    if (wants("field")) {
      for (const Sample& sample : texts) {
        hq::testing::TextField field(HQ_TEXT_FIELD);
        if (!field.ok()) {
          std::printf("hq_text_field did not start\n");
          return 2;
        }
        const Outcome o = type_and_time(
            sample, counter, [&] { return field.wait_for(sample.text, kArrival) == sample.text; });
        all_exact &= report(layout.c_str(), "field", sample, o);
      }
    }
    if (wants("chromium")) {
      hq::testing::ChromiumField chromium(display, dir / ("chromium-" + layout));
      if (!chromium.ok()) {
        std::printf("chromium did not start\n");
        return 2;
      }
      for (const Sample& sample : texts) {
        if (!chromium.clear()) std::printf("chromium: the textarea did not empty\n");
        const std::string expected = hq::testing::text_digest(hq::utf8_to_utf16(sample.text));
        const Outcome o =
            type_and_time(sample, counter, [&] { return chromium.wait_for(expected, kArrival); });
        if (!o.exact)
          std::printf("  expected %s, got %s\n", expected.c_str(), chromium.title().c_str());
        all_exact &= report(layout.c_str(), "chromium", sample, o);
      }
    }
    if (wants("xterm")) {
      hq::testing::XtermField xterm(display, dir);
      if (!xterm.ok()) {
        std::printf("xterm did not start\n");
        return 2;
      }
      for (const Sample& sample : texts) {
        xterm.clear();
        const Outcome o =
            type_and_time(sample, counter, [&] { return xterm.wait_for(sample.text, kArrival); });
        all_exact &= report(layout.c_str(), "xterm", sample, o);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return all_exact ? 0 : 1;
}
