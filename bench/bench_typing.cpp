// Typing speed into a real X11 text field with the XTest keyboard, exact arrival checked.
// Run under a display: tests/support/with-xvfb.sh build/bench/bench_typing
// Prints characters per second for each text; exits 1 when a text arrives altered.

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/xtest_keyboard.h"
#include "support/text_field_client.h"
#include "text_injector.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  for (std::size_t i = 0; count < code_points; i = (i + 1) % piece.size()) {
    const unsigned char byte = static_cast<unsigned char>(piece[i]);
    if ((byte & 0xC0) != 0x80) {
      ++count;
      if (count > code_points) break;
    }
    out += piece[i];
  }
  // Finish a character cut at the end.
  std::size_t i = out.size() % piece.size();
  while (i < piece.size() && (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80)
    out += piece[i++];
  return out;
}

bool run(const char* label, const std::string& text, std::size_t code_points) {
  hq::testing::TextField field(HQ_TEXT_FIELD);
  if (!field.ok()) {
    std::printf("%-34s text field did not start\n", label);
    return false;
  }
  auto keyboard = hq::make_xtest_keyboard();
  NoClipboard clipboard;
  const auto start = Clock::now();
  const hq::InjectOutcome outcome =
      hq::inject_text(text, hq::OutputMode::AutoPaste, false, *keyboard, clipboard);
  const auto posted = Clock::now();
  const std::string arrived = field.wait_for(text, std::chrono::seconds(30));
  const auto done = Clock::now();
  const bool exact = outcome.ok() && arrived == text;
  const double post_s = std::chrono::duration<double>(posted - start).count();
  const double arrive_s = std::chrono::duration<double>(done - start).count();
  std::printf(
      "%-34s %4zu chars  posted in %6.3f s (%6.0f chars/s)  arrived in %6.3f s "
      "(%6.0f chars/s)  %s\n",
      label, code_points, post_s, code_points / post_s, arrive_s, code_points / arrive_s,
      exact ? "exact" : "ALTERED");
  return exact;
}

}  // namespace

int main() {
  const std::string ascii = "The quick brown fox jumps over the lazy dog, 1234567890! ";
  const std::string german = "Grüße aus Köln: Änderungen für große Straßen übermorgen. ";
  const std::string russian =
      "Привет! Сегодня хорошая погода, и мы идём гулять в парк с друзьями. ";
  const std::string mixed =
      "Hello wörld — ✓ 𝄞 日本語 Ελληνικά русский 한국어 😀 ∑∞≠ €100 ÆØÅ çñ עברית ไทย ";
  bool all_exact = true;
  all_exact &= run("ASCII", repeat_to(ascii, 1000), 1000);
  all_exact &= run("German (4 off-keymap letters)", repeat_to(german, 500), 500);
  all_exact &= run("Russian (Cyrillic, rebinding)", repeat_to(russian, 300), 300);
  all_exact &= run("mixed Unicode (many scripts)", repeat_to(mixed, 300), 300);
  return all_exact ? 0 : 1;
}
