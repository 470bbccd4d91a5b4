#include "platform/macos/nssound_cues.h"

#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <string>

namespace hq {
namespace {

// Each file is read once and its NSSound kept for the life of the program (three short cues).
// Everything touches the sounds on the main queue, so one cue cut short by the next is stopped
// and played again there rather than from two threads at once.
NSSound* sound_for(const std::string& path) {
  static NSMutableDictionary<NSString*, NSSound*>* sounds = [[NSMutableDictionary alloc] init];
  NSString* key = [NSString stringWithUTF8String:path.c_str()];
  if (!key) return nil;
  if (NSSound* known = sounds[key]) return known;
  // byReference:YES: NSSound keeps the path and reads the file itself.
  NSSound* sound = [[NSSound alloc] initWithContentsOfFile:key byReference:YES];
  if (!sound) return nil;
  sounds[key] = sound;
#if !__has_feature(objc_arc)
  [sound release];  // the dictionary holds it
#endif
  return sound;
}

class NSSoundCues final : public SoundCuePlayer {
 public:
  // NSSound plays asynchronously: -play returns at once and the sound goes on by itself.
  void play(SoundCue, const std::filesystem::path& file) override {
    const std::string path = file.string();
    dispatch_async(dispatch_get_main_queue(), ^{
      NSSound* sound = sound_for(path);
      if (!sound) return;  // a missing cue never holds up a dictation
      if (sound.playing) [sound stop];
      [sound play];
    });
  }
};

}  // namespace

std::unique_ptr<SoundCuePlayer> make_nssound_cues() {
  return std::make_unique<NSSoundCues>();
}

}  // namespace hq
