#include "main/sound_cue.h"

namespace hq {

void play_sound_cue(App& app, SoundCue cue) {
  SoundCuePlayer* player = app.platform.sound_cues.get();
  if (!player || !app.state.settings.get().sound_cues) return;
  const auto resource_dir = app.state.resource_dir.get();
  if (!resource_dir) return;
  player->play(cue, *resource_dir / "sounds" / sound_cue_file(cue));
}

}  // namespace hq
