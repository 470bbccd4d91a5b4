#include "platform/linux/canberra_sound_cues.h"

#include <canberra.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace hq {
namespace {

const char* event_id(SoundCue cue) {
  switch (cue) {
    case SoundCue::Start:
      return "hushquill-recording-start";
    case SoundCue::Stop:
      return "hushquill-recording-stop";
    case SoundCue::Cancel:
      return "hushquill-recording-cancel";
  }
  return "hushquill-recording-cancel";
}

// One thread owns the canberra context and talks to the sound server, so a slow or absent server
// never holds up the caller: recording starts and stops without waiting for a cue.
class CanberraSoundCues final : public SoundCuePlayer {
 public:
  CanberraSoundCues() : worker_([this] { run(); }) {}

  ~CanberraSoundCues() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void play(SoundCue cue, const std::filesystem::path& file) override {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(cue, file);
    }
    wake_.notify_one();
  }

 private:
  void run() {
    ca_context* context = nullptr;
    for (;;) {
      std::pair<SoundCue, std::filesystem::path> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!context) context = open_context();
      if (!context) continue;
      // Cached in the server after the first play, so later cues start without reading the file.
      const int played =
          ca_context_play(context, 0, CA_PROP_EVENT_ID, event_id(next.first),
                          CA_PROP_MEDIA_FILENAME, next.second.c_str(), CA_PROP_MEDIA_ROLE, "event",
                          CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
      if (played < 0) report("Sound cue not played: " + std::string(ca_strerror(played)));
    }
    if (context) ca_context_destroy(context);
  }

  ca_context* open_context() {
    ca_context* context = nullptr;
    if (const int created = ca_context_create(&context); created < 0) {
      report("Sound cues unavailable: " + std::string(ca_strerror(created)));
      return nullptr;
    }
    ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Hushquill", CA_PROP_APPLICATION_ID,
                            "org.hushquill.Hushquill", CA_PROP_APPLICATION_ICON_NAME, "hushquill",
                            nullptr);
    if (const int opened = ca_context_open(context); opened < 0) {
      report("Sound cues unavailable: " + std::string(ca_strerror(opened)));
      ca_context_destroy(context);
      return nullptr;
    }
    return context;
  }

  // Once per problem kind is enough on standard error; a machine without sound stays quiet.
  void report(const std::string& line) {
    if (line == last_report_) return;
    last_report_ = line;
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<SoundCue, std::filesystem::path>> queue_;
  bool stopping_ = false;
  std::string last_report_;
  std::thread worker_;  // last: starts once everything above exists
};

}  // namespace

std::unique_ptr<SoundCuePlayer> make_canberra_sound_cues() {
  return std::make_unique<CanberraSoundCues>();
}

}  // namespace hq
