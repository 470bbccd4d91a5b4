#include "audio/sound_cues.h"

namespace hq {

std::string_view sound_cue_file(SoundCue cue) {
  switch (cue) {
    case SoundCue::Start:
      return "hushquill-start.wav";
    case SoundCue::Stop:
      return "hushquill-stop.wav";
    case SoundCue::Cancel:
      return "hushquill-cancel.wav";
  }
  return "hushquill-cancel.wav";
}

}  // namespace hq
