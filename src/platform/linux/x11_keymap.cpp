#include "platform/linux/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string_view>
#include <tuple>

namespace hq {
namespace {

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct XkbDescFree {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

bool is_keypad(xkb_keysym_t sym) {
  return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal;  // they follow Num Lock
}

// The character a keysym types, or 0. Of the control characters only line breaks and tabs are
// typed, as Return and Tab.
char32_t character_of(xkb_keysym_t sym) {
  if (sym == XKB_KEY_Return) return U'\n';
  if (sym == XKB_KEY_Tab) return U'\t';
  if (is_keypad(sym)) return 0;
  const char32_t cp = xkb_keysym_to_utf32(sym);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  return cp;
}

// The modifier keys the typist may hold: they only choose a level, never a shortcut.
bool is_level_key(xkb_keysym_t sym) {
  return sym == XKB_KEY_Shift_L || sym == XKB_KEY_Shift_R || sym == XKB_KEY_ISO_Level3_Shift ||
         sym == XKB_KEY_ISO_Level5_Shift;
}

std::unique_ptr<xkb_keymap, KeymapFree> keymap_of(Display* display, xkb_context* context) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  if (!connection) return nullptr;
  if (!xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  return std::unique_ptr<xkb_keymap, KeymapFree>(
      xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The key type with the most levels whose every level the keyboard's level keys reach
// (modifier_keys: the key that sets each real modifier bit). The server's standard types are
// looked up by name; ONE_LEVEL is the last resort.
SpareLevels spare_levels_of(Display* display, const std::array<KeyCode, 8>& modifier_keys) {
  SpareLevels one_level{XkbOneLevelIndex, {0}};
  std::unique_ptr<XkbDescRec, XkbDescFree> desc(XkbGetMap(display, XkbKeyTypesMask, XkbUseCoreKbd));
  if (!desc || !desc->map) return one_level;
  if (XkbGetNames(display, XkbKeyTypeNamesMask, desc.get()) != Success) return one_level;
  const auto reachable = [&](unsigned mask) {
    for (unsigned bit = 0; bit < 8; ++bit)
      if ((mask & (1u << bit)) && modifier_keys[bit] == 0) return false;
    return true;
  };
  for (const char* wanted : {"EIGHT_LEVEL", "FOUR_LEVEL", "TWO_LEVEL"}) {
    for (int index = 0; index < desc->map->num_types; ++index) {
      const XkbKeyTypeRec& type = desc->map->types[index];
      char* name = type.name != None ? XGetAtomName(display, type.name) : nullptr;
      const bool named = name && std::string_view(name) == wanted;
      if (name) XFree(name);
      if (!named || type.num_levels > kMaxSpareLevels) continue;
      SpareLevels levels{index, std::vector<unsigned>(type.num_levels, ~0u)};
      levels.masks[0] = 0;
      for (int e = 0; e < type.map_count; ++e) {
        const XkbKTMapEntryRec& entry = type.map[e];
        if (!entry.active || entry.level >= type.num_levels) continue;
        if (entry.mods.mask != 0 && reachable(entry.mods.mask) && levels.masks[entry.level] == ~0u)
          levels.masks[entry.level] = entry.mods.mask;
      }
      // A level nobody's keys reach would leave its characters untypable.
      if (std::none_of(levels.masks.begin(), levels.masks.end(),
                       [](unsigned mask) { return mask == ~0u; }))
        return levels;
    }
  }
  return one_level;
}

}  // namespace

std::optional<X11Keymap> X11Keymap::read(Display* display) {
  std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(static_cast<xkb_context_flags>(
      XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (!context) return std::nullopt;
  auto keymap = keymap_of(display, context.get());
  if (!keymap) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;

  X11Keymap result;
  result.current_group_ = state.group;
  xkb_keymap* map = keymap.get();
  const xkb_keycode_t min_code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(map), 8);
  const xkb_keycode_t max_code = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(map), 255);

  // The level keys and the real modifier each of them sets.
  XModifierKeymap* modmap = XGetModifierMapping(display);
  if (modmap) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      for (int i = 0; i < modmap->max_keypermod; ++i) {
        const KeyCode code = modmap->modifiermap[bit * modmap->max_keypermod + i];
        if (code == 0 || result.modifier_keys_[bit] != 0) continue;
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(map, code, 0, 0, &syms) == 1 && is_level_key(syms[0]))
          result.modifier_keys_[bit] = code;
      }
    }
    XFreeModifiermap(modmap);
  }
  unsigned reachable_mods = 0;
  for (unsigned bit = 0; bit < 8; ++bit)
    if (result.modifier_keys_[bit] != 0) reachable_mods |= 1u << bit;

  // Another group is only used when no group key is held or latched: then locking it for a
  // moment gives exactly that group, and locking the old one back restores the user's.
  const xkb_layout_index_t groups = xkb_keymap_num_layouts(map);
  const bool other_groups = state.base_group == 0 && state.latched_group == 0;

  using Rank = std::tuple<bool, int, KeyCode>;  // other group, modifier count, keycode
  std::unordered_map<char32_t, Rank> best;
  for (xkb_layout_index_t group = 0; group < groups; ++group) {
    const bool other = group != result.current_group_;
    if (other && !other_groups) continue;
    for (xkb_keycode_t code = min_code; code <= max_code; ++code) {
      const xkb_layout_index_t key_groups = xkb_keymap_num_layouts_for_key(map, code);
      if (key_groups == 0) continue;
      const xkb_layout_index_t layout = group % key_groups;  // keys with fewer groups wrap
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map, code, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        xkb_mod_mask_t masks[16];
        const std::size_t mask_count =
            xkb_keymap_key_get_mods_for_level(map, code, layout, level, masks, std::size(masks));
        std::optional<unsigned> mods;
        for (std::size_t i = 0; i < mask_count; ++i) {
          if ((masks[i] & ~reachable_mods) != 0) continue;
          if (!mods || std::popcount(masks[i]) < std::popcount(*mods)) mods = masks[i];
        }
        if (!mods) continue;
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(map, code, layout, level, &syms);
        if (count != 1) continue;  // several keysyms on one level type a sequence
        const char32_t cp = character_of(syms[0]);
        if (cp == 0) continue;
        const Rank rank{other, std::popcount(*mods), static_cast<KeyCode>(code)};
        auto [it, inserted] = best.try_emplace(cp, rank);
        if (!inserted && !(rank < it->second)) continue;
        it->second = rank;
        result.places_[cp] = KeyPlace{static_cast<KeyCode>(code), group, *mods};
      }
    }
  }

  for (xkb_keycode_t code = min_code; code <= max_code; ++code)
    if (xkb_keymap_num_layouts_for_key(map, code) == 0)
      result.spares_.push_back(static_cast<KeyCode>(code));
  result.spare_levels_ = spare_levels_of(display, result.modifier_keys_);
  return result;
}

std::optional<KeyPlace> X11Keymap::find(char32_t cp) const {
  if (auto it = places_.find(cp); it != places_.end()) return it->second;
  return std::nullopt;
}

KeySym X11Keymap::keysym_for(char32_t cp) {
  const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
  return sym != XKB_KEY_NoSymbol ? sym : 0x01000000 | cp;
}

bool X11Keymap::change_spares(Display* display, const SpareLevels& levels,
                              const std::vector<SpareBinding>& bind,
                              const std::vector<KeyCode>& clear) {
  if (bind.empty() && clear.empty()) return true;
  std::unique_ptr<XkbDescRec, XkbDescFree> desc(
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!desc || !desc->map) return false;
  XkbDescPtr xkb = desc.get();
  KeyCode first = 255, last = 0;
  const int width = static_cast<int>(levels.masks.size());
  for (const SpareBinding& binding : bind) {
    // Room first, while the key still counts as empty: the size check reads width and groups.
    KeySym* syms = XkbResizeKeySyms(xkb, binding.code, width);
    if (!syms) return false;
    XkbSymMapPtr entry = &xkb->map->key_sym_map[binding.code];
    entry->kt_index[0] = static_cast<unsigned char>(levels.type_index);
    entry->group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    entry->width = static_cast<unsigned char>(width);
    std::copy_n(binding.levels.begin(), width, syms);
    first = std::min(first, binding.code);
    last = std::max(last, binding.code);
  }
  for (KeyCode code : clear) {
    XkbSymMapPtr entry = &xkb->map->key_sym_map[code];
    entry->group_info = XkbSetGroupInfo(0, XkbWrapIntoRange, 0);
    entry->width = 0;
    first = std::min(first, code);
    last = std::max(last, code);
  }
  // One request for the whole range: the keys between the spares go back exactly as they were.
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = first;
  changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
  const bool sent = XkbChangeMap(display, xkb, &changes);
  XSync(display, False);
  return sent;
}

}  // namespace hq
