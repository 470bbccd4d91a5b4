// Typing speed of the XTest keyboard into real applications (a Qt line edit, a Chromium
// textarea, an xterm) on several keyboard layouts, exact arrival checked.
// Run under a display: tests/support/with-xvfb.sh build/bench/bench_typing [LAYOUT...] [-t
// TARGET...] [-s TEXT...] [-n RUNS] [-l] (layouts default to us de ru; targets to field chromium
// xterm; texts to all of ASCII German Russian Greek Japanese emoji mixed many Japanese2000
// pieces; each
// text is typed RUNS times, default 1, to show that it stays exact; -l keeps every core busy with
// a loop meanwhile). Prints, for each layout, text and target, characters per second until the
// whole text had arrived, the keymap changes the dictation made, when the last key was sent and
// the CPU time the target spent per character; for Chromium first the fastest it takes keys at
// all (its ceiling). Texts with more characters than the spare keycodes hold have pieces pasted
// through this process's clipboard. Ends with the exact runs out of runs of each text and target.
// Exits 1 when a text arrives altered.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <map>

#include "base/utf8.h"
#include "delivery/text_injector.h"
#include "platform/linux/xtest_keyboard.h"
#include "shell/qt_clipboard.h"
#include "support/qt_shells.h"
#include "support/text_field_client.h"
// Xlib last: its macros clash with the rest.
#include "support/typing_targets.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// CPU time (user and system) spent so far by the processes whose name starts with `prefix`: what
// a target itself costs for each character, whatever the load on the machine.
double cpu_ms_of(const std::string& prefix) {
  double ticks = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::ifstream file(entry.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.compare(open + 1, prefix.size(), prefix) != 0) continue;
    // After the name: state, then 10 fields, then utime and stime.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    unsigned long user = 0, system = 0;
    rest >> user >> system;
    ticks += static_cast<double>(user + system);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
      {"many", hq::testing::many_characters_text(),
       hq::utf16_to_code_points(hq::utf8_to_utf16(hq::testing::many_characters_text())).size()},
      {"Japanese2000", hq::testing::japanese_text(2000), 2000},
      {"pieces", hq::testing::pieces_text(),
       hq::utf16_to_code_points(hq::utf8_to_utf16(hq::testing::pieces_text())).size()},
  };
}

struct Outcome {
  double chars_per_s = 0;
  double sent_ms = 0;  // until the last key was sent
  double target_cpu_ms_per_char = 0;
  int keymap_changes = 0;
  bool exact = false;
};

// Types `text` on a worker thread while this thread watches for the whole text to arrive.
// Types `text` on a worker thread while another watches for the whole text to arrive; this
// (main) thread answers the targets' requests for pasted pieces meanwhile. Anything but "typed"
// counts as not exact.
template <class Arrived>
Outcome type_and_time(const Sample& sample, hq::testing::KeymapChangeCounter& counter,
                      const char* process, hq::ClipboardAccess& clipboard, Arrived arrived) {
  auto keyboard = hq::make_xtest_keyboard();
  (void)clipboard.write_text("untouched");  // the user's text, put back after a pasted piece
  counter.take();
  const double cpu_before = cpu_ms_of(process);
  std::atomic<bool> typed_ok{false}, typing{true}, watching{true};
  const auto wake = [] {
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
  };
  const auto start = Clock::now();
  Clock::time_point sent, done;
  bool exact = false;
  std::thread typist([&] {
    const hq::InjectOutcome outcome =
        hq::inject_text(sample.text, hq::OutputMode::AutoPaste, false, *keyboard, clipboard);
    typed_ok = outcome.ok() && outcome.value() == std::string(hq::kTypedMessage);
    if (!typed_ok)
      std::printf("  %s\n",
                  outcome.ok() ? outcome.value().value_or("").c_str() : outcome.error().c_str());
    sent = Clock::now();
    typing = false;
    wake();
  });
  std::thread watcher([&] {
    exact = arrived();
    done = Clock::now();
    watching = false;
    wake();
  });
  while (typing || watching) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  typist.join();
  watcher.join();
  Outcome outcome;
  outcome.target_cpu_ms_per_char = (cpu_ms_of(process) - cpu_before) / sample.code_points;
  outcome.exact = exact && typed_ok;
  outcome.chars_per_s = sample.code_points / std::chrono::duration<double>(done - start).count();
  outcome.sent_ms = std::chrono::duration<double, std::milli>(sent - start).count();
  keyboard.reset();  // its spare keycodes are given back by now
  outcome.keymap_changes = counter.take();
  return outcome;
}

bool report(const char* layout, const char* target, const Sample& sample, const Outcome& o) {
  std::printf(
      "%-6s %-9s %-9s %4zu chars %7.0f chars/s  %2d keymap changes  %-7s  sent in %4.0f ms  "
      "target CPU %4.2f ms/char\n",
      layout, target, sample.label, sample.code_points, o.chars_per_s, o.keymap_changes,
      o.exact ? "exact" : "ALTERED", o.sent_ms, o.target_cpu_ms_per_char);
  std::fflush(stdout);
  return o.exact;
}

// Chromium's own limit: lower-case letters and spaces sent back to back, with no pacing and no
// keymap change, until all have arrived. No typing can be faster in it. Empty when the layout has
// no plain Latin letters.
struct Ceiling {
  double chars_per_s;
  double cpu_ms_per_char;
};

std::optional<Ceiling> chromium_ceiling(hq::testing::Display11& display,
                                        hq::testing::ChromiumField& chromium) {
  const std::string text = repeat_to("the quick brown fox jumps over the lazy dog ", 600);
  Display* d = display.get();
  std::vector<KeyCode> codes;
  for (char c : text) {
    const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(c);
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0 || XkbKeycodeToKeysym(d, code, 0, 0) != sym) return std::nullopt;
    codes.push_back(code);
  }
  if (!chromium.clear()) return std::nullopt;
  const std::string expected = hq::testing::text_digest(hq::utf8_to_utf16(text));
  const double cpu_before = cpu_ms_of("chrom");
  const auto start = Clock::now();
  for (KeyCode code : codes) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
  if (!chromium.wait_for(expected, std::chrono::seconds(60))) return std::nullopt;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return Ceiling{text.size() / seconds, (cpu_ms_of("chrom") - cpu_before) / text.size()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> layouts, targets, labels;
  int runs = 1;
  bool loaded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-l") == 0)
      loaded = true;
    else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      targets.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc)
      labels.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      layouts.push_back(argv[i]);
  }
  if (layouts.empty()) layouts = {"us", "de", "ru"};
  if (targets.empty()) targets = {"field", "chromium", "xterm"};
  const auto wants = [&](const char* t) {
    return std::find(targets.begin(), targets.end(), t) != targets.end();
  };

  qputenv("QT_QPA_PLATFORM", "xcb");
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  hq::testing::MainThreadShell shell;
  std::unique_ptr<hq::ClipboardAccess> clipboard = hq::make_qt_clipboard(shell);
  std::optional<hq::testing::BusyCores> busy;
  if (loaded) busy.emplace();
  // Exact runs and runs, per text and target.
  std::map<std::string, std::pair<int, int>> tally;
  const auto count = [&](const std::string& target, const Sample& sample, bool exact) {
    auto& [exact_runs, all_runs] = tally[std::string(sample.label) + " " + target];
    exact_runs += exact;
    ++all_runs;
    return exact;
  };

  char pattern[] = "/tmp/hq-bench-typing-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const fs::path dir = pattern;
  hq::testing::Display11 display;  // also keeps the layout set below from being reset
  hq::testing::KeymapChangeCounter counter;
  bool all_exact = true;
  std::vector<Sample> texts;
  for (Sample& sample : samples())
    for (int run = 0; run < runs; ++run)
      if (labels.empty() || std::find(labels.begin(), labels.end(), sample.label) != labels.end())
        texts.push_back(sample);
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
        const Outcome o = type_and_time(sample, counter, "hq_text_field", *clipboard, [&] {
          return field.wait_for(sample.text, kArrival) == sample.text;
        });
        all_exact &= count("field", sample, report(layout.c_str(), "field", sample, o));
      }
    }
    if (wants("chromium")) {
      hq::testing::ChromiumField chromium(display, dir / ("chromium-" + layout));
      if (!chromium.ok()) {
        std::printf("chromium did not start\n");
        return 2;
      }
      if (const std::optional<Ceiling> ceiling = chromium_ceiling(display, chromium))
        std::printf(
            "%-6s %-9s %-9s %4d chars %7.0f chars/s  keys back to back, no pacing   "
            "target CPU %4.2f ms/char\n",
            layout.c_str(), "chromium", "ceiling", 600, ceiling->chars_per_s,
            ceiling->cpu_ms_per_char);
      for (const Sample& sample : texts) {
        if (!chromium.clear()) std::printf("chromium: the textarea did not empty\n");
        const std::string expected = hq::testing::text_digest(hq::utf8_to_utf16(sample.text));
        const Outcome o = type_and_time(sample, counter, "chrom", *clipboard,
                                        [&] { return chromium.wait_for(expected, kArrival); });
        if (!o.exact)
          std::printf("  expected %s, got %s\n", expected.c_str(), chromium.title().c_str());
        all_exact &= count("chromium", sample, report(layout.c_str(), "chromium", sample, o));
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
        const Outcome o = type_and_time(sample, counter, "xterm", *clipboard,
                                        [&] { return xterm.wait_for(sample.text, kArrival); });
        all_exact &= count("xterm", sample, report(layout.c_str(), "xterm", sample, o));
      }
    }
  }
  std::printf("exact runs%s:\n", loaded ? " (every core busy)" : "");
  for (const auto& [cell, runs_of] : tally)
    std::printf("  %-24s %d of %d\n", cell.c_str(), runs_of.first, runs_of.second);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return all_exact ? 0 : 1;
}
