// The Linux layer's choice of paths per desktop session, and the keymaps the Wayland typist
// hands to the compositor (compiled back with xkbcommon, as the receiving application does).
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/desktop_session.h"
#include "platform/linux/sway_ipc.h"
#include "platform/linux/text_keymap.h"

namespace hq {
namespace {

struct SessionCase {
  const char* name;
  SessionFacts facts;
  DesktopSession expected;
};

class SessionTable : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionTable, ChoosesPathsAndNotice) {
  const DesktopSession session = choose_session_paths(GetParam().facts);
  const DesktopSession& expected = GetParam().expected;
  EXPECT_EQ(session.type, expected.type);
  EXPECT_EQ(session.text_delivery, expected.text_delivery);
  EXPECT_EQ(session.shortcut, expected.shortcut);
  EXPECT_EQ(session.notice, expected.notice);
  EXPECT_EQ(session.cancel_key, expected.cancel_key);
  EXPECT_EQ(session.focused_app, expected.focused_app);
  EXPECT_EQ(session.remote_desktop_input, expected.remote_desktop_input);
}

constexpr const char* kBindHint = "bind \"hushquill toggle\" to a key in your desktop's settings";
const std::string kX11Only =
    std::string("the shortcut works only while an X11 window has focus; ") + kBindHint;

INSTANTIATE_TEST_SUITE_P(
    Linux, SessionTable,
    ::testing::Values(
        SessionCase{"X11",
                    {"x11", true, false, false, false},
                    {"x11", "xtest", "x11Grab", "", "everywhere", "wmClass"}},
        // A Wayland compositor's own facilities are not asked for on X11.
        SessionCase{"X11WithoutSessionType",
                    {"", true, false, true, true},
                    {"x11", "xtest", "x11Grab", "", "everywhere", "wmClass"}},
        SessionCase{
            "WlrootsWithoutPortal",
            {"wayland", true, true, true, false},
            {"wayland", "virtualKeyboard", "x11Grab", "Wayland: " + kX11Only + ".", "x11Windows"}},
        SessionCase{"WlrootsWithPortal",
                    {"wayland", true, true, true, true},
                    {"wayland", "virtualKeyboard", "portal", "", "none"}},
        SessionCase{"KdeLikeWithPortal",
                    {"wayland", true, true, false, true},
                    {"wayland", "clipboard", "portal",
                     "Wayland: typing unavailable here; text is copied to the clipboard.", "none"}},
        // Plasma: typing through the desktop's remote-desktop input.
        SessionCase{"KdePlasma",
                    {"wayland", true, true, false, true, false, false, false, "portal"},
                    {"wayland", "remoteDesktop", "portal", "", "none", "none", "portal"}},
        // GNOME: typing through mutter's (or the portal's) remote-desktop input, and no global
        // shortcuts before GNOME 48.
        SessionCase{
            "Gnome",
            {"wayland", true, true, false, false, false, false, false, "mutter"},
            {"wayland", "remoteDesktop", "x11Grab", "Wayland: " + kX11Only + ".", "x11Windows",
             "none", "mutter"}},
        // GNOME where only the portal's input is reached: its dialog, once per run, is told.
        SessionCase{"GnomeThroughThePortal",
                    {"wayland", true, true, false, false, false, false, false, "portal", true},
                    {"wayland", "remoteDesktop", "x11Grab",
                     "Wayland: typing asks you to allow remote interaction at the first dictation "
                     "of each run; " +
                         kX11Only + ".",
                     "x11Windows", "none", "portal"}},
        SessionCase{
            "GnomeLikeNeither",
            {"wayland", true, true, false, false},
            {"wayland", "clipboard", "x11Grab",
             "Wayland: typing unavailable here; text is copied to the clipboard; " + kX11Only + ".",
             "x11Windows"}},
        // Session type says Wayland though the socket variable is missing (a shell started oddly).
        SessionCase{
            "WaylandTypeOnly",
            {"wayland", true, false, false, false},
            {"wayland", "clipboard", "x11Grab",
             "Wayland: typing unavailable here; text is copied to the clipboard; " + kX11Only + ".",
             "x11Windows"}},
        // sway: the clipboard reaches Wayland applications through wl-copy, and not without it.
        SessionCase{"WlrootsWithDataControlAndWlCopy",
                    {"wayland", true, true, true, true, true, true},
                    {"wayland", "virtualKeyboard", "portal", "", "none"}},
        SessionCase{"WlrootsWithDataControlWithoutWlCopy",
                    {"wayland", true, true, true, true, true, false},
                    {"wayland", "virtualKeyboard", "portal",
                     "Wayland: text copied to the clipboard reaches Wayland applications only with "
                     "wl-clipboard installed.",
                     "none"}},
        // sway, told through its IPC: the pill floats where it was put, above tiled windows only.
        SessionCase{
            "SwayWithItsIpc",
            {"wayland", true, true, true, false, true, true, true},
            {"wayland", "virtualKeyboard", "x11Grab",
             "Wayland: " + kX11Only + "; floating and full-screen windows can cover the pill.",
             "x11Windows", "swayAppId"}},
        SessionCase{"WaylandWithoutXWayland",
                    {"wayland", false, true, true, false},
                    {"wayland", "virtualKeyboard", "none",
                     std::string("Wayland: no global shortcut here; ") + kBindHint + ".", "none"}},
        SessionCase{"NoDisplayAtAll",
                    {"tty", false, false, false, false},
                    {"none", "clipboard", "none",
                     "No desktop session: no typing and no global shortcut; text is copied to the "
                     "clipboard.",
                     "none"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nodes of sway's tree, trimmed to what identifies a window.
TEST(SwayWindowApp, NamesWaylandAndXWaylandWindowsAndNothingElse) {
  const auto app = [](const char* node) { return sway_window_app(Json::parse(node)); };
  EXPECT_EQ(app(R"({"type":"con","shell":"xdg_shell","app_id":"foot","name":"vim notes.txt",
                    "window_properties":null})"),
            (FocusedApp{{"foot"}, "vim notes.txt"}));
  // XWayland windows have no app_id: their WM_CLASS instance and class stand in.
  EXPECT_EQ(app(R"({"type":"floating_con","shell":"xwayland","app_id":null,"name":"~ - bash",
                    "window_properties":{"class":"XTerm","instance":"xterm","title":"~ - bash"}})"),
            (FocusedApp{{"xterm", "XTerm"}, "~ - bash"}));
  // A Wayland client that set no app_id is still a window, one that no rule names.
  EXPECT_EQ(app(R"({"type":"con","shell":"xdg_shell","name":null})"), FocusedApp{});
  EXPECT_EQ(app(R"({"type":"workspace","name":"1"})"), std::nullopt);
  EXPECT_EQ(app(R"({"type":"con","name":null,"layout":"splith","nodes":[{}]})"), std::nullopt);
  EXPECT_EQ(app(R"({"type":7,"shell":"xdg_shell","app_id":"foot"})"), std::nullopt);
  EXPECT_EQ(app("[]"), std::nullopt);
}

// A workspace with two tiled windows (the XWayland one focused last) and the pill floating over
// them, focused by a click.
TEST(SwayFocusedApp, ThePillStandsForTheWindowFocusedBeforeIt) {
  const Json tree = Json::parse(R"({"id":1,"type":"root","nodes":[{"id":2,"type":"output","nodes":[
    {"id":3,"type":"workspace","name":"1","focus":[10,5],"nodes":[
      {"id":5,"type":"con","layout":"splith","focus":[7,6],"nodes":[
        {"id":6,"type":"con","shell":"xdg_shell","app_id":"foot","name":"one","pid":100},
        {"id":7,"type":"con","shell":"xwayland","app_id":null,"name":"two","pid":101,
         "window_properties":{"class":"XTerm","instance":"xterm"}}]}],
     "floating_nodes":[
      {"id":10,"type":"floating_con","shell":"xwayland","name":"Hushquill","pid":42,"focused":true,
       "window_properties":{"class":"Hushquill","instance":"hushquill"}}]}]}]})");
  EXPECT_EQ(sway_focused_app(tree, 42), (FocusedApp{{"xterm", "XTerm"}, "two"}));
  // Another program's window is what it is.
  EXPECT_EQ(sway_focused_app(tree, 7), (FocusedApp{{"hushquill", "Hushquill"}, "Hushquill"}));

  Json foot_focused = tree;
  Json& workspace = foot_focused["nodes"][0]["nodes"][0];
  workspace["floating_nodes"][0]["focused"] = false;
  workspace["nodes"][0]["nodes"][0]["focused"] = true;
  EXPECT_EQ(sway_focused_app(foot_focused, 42), (FocusedApp{{"foot"}, "one"}));
  // Only the pill on the workspace: nothing else had the focus.
  Json alone = tree;
  alone["nodes"][0]["nodes"][0]["nodes"] = Json::array();
  alone["nodes"][0]["nodes"][0]["focus"] = Json::array({10});
  EXPECT_EQ(sway_focused_app(alone, 42), std::nullopt);
}

// What an application makes of a key of `keymap`// What an application makes of a key of `keymap`: compiles the keymap text as it receives it.
class CompiledKeymap {
 public:
  explicit CompiledKeymap(const TextKeymap& keymap) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    compiled_ = xkb_keymap_new_from_string(context_, keymap.xkb_text.c_str(),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (compiled_) state_ = xkb_state_new(compiled_);
  }
  ~CompiledKeymap() {
    if (state_) xkb_state_unref(state_);
    if (compiled_) xkb_keymap_unref(compiled_);
    xkb_context_unref(context_);
  }
  bool ok() const { return state_ != nullptr; }
  uint32_t keysym(uint32_t evdev_code) const {
    return xkb_state_key_get_one_sym(state_, evdev_code + 8);
  }
  char32_t character(uint32_t evdev_code) const {
    return xkb_state_key_get_utf32(state_, evdev_code + 8);
  }

 private:
  xkb_context* context_ = nullptr;
  xkb_keymap* compiled_ = nullptr;
  xkb_state* state_ = nullptr;
};

TEST(TextKeymap, EveryCharacterIsOneUnmodifiedKeyGivingExactlyIt) {
  const std::u32string text = U"Héllo, Wörld! Привет 東京 €5 𝄞 é\tend\n";
  const TextKeymap keymap = make_text_keymap(text);
  const CompiledKeymap compiled(keymap);
  ASSERT_TRUE(compiled.ok()) << keymap.xkb_text;
  for (char32_t c : text) {
    ASSERT_TRUE(keymap.key_of.contains(c)) << static_cast<uint32_t>(c);
    const uint32_t code = keymap.key_of.at(c);
    if (c == U'\n') {
      EXPECT_EQ(compiled.keysym(code), uint32_t{XKB_KEY_Return});
    } else if (c == U'\t') {
      EXPECT_EQ(compiled.keysym(code), uint32_t{XKB_KEY_Tab});
    } else {
      EXPECT_EQ(compiled.character(code), c) << static_cast<uint32_t>(c);
    }
  }
  // Repeated characters share their key: "é" appears twice.
  EXPECT_EQ(keymap.key_of.size(), std::u32string(U"Hélo, Wörd!Привет東京€5𝄞\ten\n").size());
}

TEST(TextKeymap, ControlCharactersHaveNoKeyAndLargeAlphabetsNeedSeveralKeymaps) {
  EXPECT_FALSE(keysym_for(U'\x07'));
  EXPECT_FALSE(keysym_for(U'\r'));
  EXPECT_TRUE(make_text_keymap(U"\x01\x02").key_of.empty());

  std::u32string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + kMaxTextKeys + 10; ++c) many.push_back(c);
  const TextKeymap first = make_text_keymap(many);
  EXPECT_EQ(first.key_of.size(), kMaxTextKeys);
  EXPECT_FALSE(first.key_of.contains(many.back()));
  const TextKeymap next = make_text_keymap(std::u32string_view(many).substr(kMaxTextKeys));
  EXPECT_EQ(next.key_of.size(), 10u);
  const CompiledKeymap compiled(first);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled.character(first.key_of.at(many[kMaxTextKeys - 1])), many[kMaxTextKeys - 1]);
}

}  // namespace
}  // namespace hq
