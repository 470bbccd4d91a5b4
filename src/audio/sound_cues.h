#pragma once
// Short sounds that tell the ear when a recording starts, stops, or is cancelled or fails (the
// pill may be hidden). The cue files ship with the program ("sounds" in its resource folder,
// written at build time by tools/make_sound_cues.cpp); each OS plays them its own way.

#include <filesystem>
#include <string_view>

namespace hq {

enum class SoundCue { Start, Stop, Cancel };

// The cue's file name inside the "sounds" folder, e.g. "hushquill-start.wav".
std::string_view sound_cue_file(SoundCue cue);

class SoundCuePlayer {
 public:
  virtual ~SoundCuePlayer() = default;
  // Queues the cue and returns at once; it is handed to the sound server on the player's own
  // thread. Failures are dropped (a missing sound must never hold up a dictation). Any thread.
  virtual void play(SoundCue cue, const std::filesystem::path& file) = 0;
};

}  // namespace hq
