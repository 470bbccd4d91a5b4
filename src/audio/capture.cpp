#include "audio/capture.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace hq {
namespace {

// Audio errors go to standard error only; one write per line keeps threads from interleaving.
void print_error_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

struct CaptureJob {
  AudioBackend* backend;
  std::unique_ptr<AudioBackend> session;  // owns `backend` when the layer opened a session
  InputDevice device;
  InputConfig config;
  size_t channels;
  uint64_t cap;
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<LevelCell> level;
  std::shared_ptr<CaptureLife> life;
};

DataCallback make_data_callback(const CaptureJob& job) {
  auto samples = job.samples;
  auto level = job.level;
  const size_t channels = job.channels;
  const uint64_t cap = job.cap;
  if (job.config.format == SampleFormat::I16) {
    return I16Callback([=](std::span<const int16_t> block) {
      std::vector<float> floats(block.size());
      for (size_t i = 0; i < block.size(); ++i)
        floats[i] = static_cast<float>(block[i]) / kI16Scale;
      process_samples(floats, channels, *samples, *level, cap);
    });
  }
  // Float devices, and every other format, which the layer converts to float for us.
  return F32Callback([=](std::span<const float> block) {
    process_samples(block, channels, *samples, *level, cap);
  });
}

Status build_and_run_stream(const CaptureJob& job) {
  auto built = job.backend->build_input_stream(
      job.device, job.config, make_data_callback(job),
      [life = job.life](const std::string& error) {
        print_error_line("Audio stream error: " + error);
        std::lock_guard lock(life->mutex);
        if (!life->failure) life->failure = error;
      });
  if (!built) return Error{"Failed to build stream: " + built.error()};
  std::unique_ptr<InputStream> stream = std::move(built.value());

  if (Status played = stream->play(); !played) {
    stream.reset();
    return Error{"Failed to start stream: " + played.error()};
  }
  {
    std::unique_lock lock(job.life->mutex);
    job.life->changed.wait(lock, [&] { return job.life->stop_requested; });
  }
  stream.reset();  // no callback runs after this
  return {};
}

void mark_ended(CaptureLife& life) {
  {
    std::lock_guard lock(life.mutex);
    life.running = false;
  }
  life.changed.notify_all();
}

void capture_thread(CaptureJob job) {
  Status result = build_and_run_stream(job);
  if (!result) print_error_line("Audio capture thread error: " + result.error());
  mark_ended(*job.life);
}

}  // namespace

AudioHandle::AudioHandle()
    : samples_(std::make_shared<SampleBuffer>()),
      level_(std::make_shared<LevelCell>()),
      life_(std::make_shared<CaptureLife>()) {}

bool AudioHandle::running() const {
  std::lock_guard lock(life_->mutex);
  return life_->running;
}

std::optional<std::string> AudioHandle::failure() const {
  std::lock_guard lock(life_->mutex);
  return life_->failure;
}

float AudioHandle::get_level() const {
  std::lock_guard lock(level_->mutex);
  return level_->value;
}

std::vector<int16_t> AudioHandle::samples_so_far(size_t first) const {
  uint32_t rate;
  {
    std::lock_guard rate_lock(sample_rate_mutex_);
    rate = sample_rate_;
  }
  std::lock_guard samples_lock(samples_->mutex);
  return to_16khz_i16_from(samples_->data, rate, first);
}

void AudioHandle::stop() {
  std::unique_lock lock(life_->mutex);
  life_->stop_requested = true;
  life_->changed.notify_all();
  // Once the capture thread has released its stream no append can happen.
  life_->changed.wait(lock, [&] { return !life_->running; });
}

std::vector<int16_t> AudioHandle::stop_and_get_samples() {
  stop();

  std::lock_guard samples_lock(samples_->mutex);
  uint32_t rate;
  {
    std::lock_guard rate_lock(sample_rate_mutex_);
    rate = sample_rate_;
  }
  return to_16khz_i16(samples_->data, rate);
}

uint32_t AudioHandle::sample_rate() const {
  std::lock_guard lock(sample_rate_mutex_);
  return sample_rate_;
}

size_t AudioHandle::copy_samples_since(size_t from, std::vector<float>& out) const {
  std::lock_guard lock(samples_->mutex);
  const std::vector<float>& data = samples_->data;
  if (from < data.size()) out.insert(out.end(), data.begin() + from, data.end());
  return data.size();
}

Result<std::shared_ptr<AudioHandle>> start_capture(AudioBackend& backend, uint32_t max_seconds,
                                                   const std::optional<std::string>& device_id) {
  auto handle = std::make_shared<AudioHandle>();
  // One capture asks its questions and builds its stream over one connection where the layer
  // has connections.
  std::unique_ptr<AudioBackend> session = backend.open_capture_session();
  AudioBackend& asked = session ? *session : backend;

  std::optional<InputDevice> device;
  if (device_id) {
    // Only a listed input counts: a device that went away is as good as unknown.
    auto listed = asked.list_input_devices();
    if (listed) {
      for (const InputDeviceInfo& info : listed.value())
        if (info.id == *device_id) device = InputDevice{info.id};
    }
    if (!device) handle->unavailable_device_ = InputDeviceInfo{*device_id, *device_id, false};
  }
  if (!device) device = asked.default_input_device();
  if (!device) return Error{"No input device available"};

  Result<InputConfig> config = asked.default_input_config(*device);
  if (!config) return Error{"No input config: " + config.error()};
  // Neither can be captured from: no frames to split a block into, nothing to resample from.
  if (config.value().channels == 0) return Error{"No input config: the device has no channels"};
  if (config.value().sample_rate == 0) {
    return Error{"No input config: the device has no sample rate"};
  }

  {
    std::lock_guard lock(handle->sample_rate_mutex_);
    handle->sample_rate_ = config.value().sample_rate;
  }
  const uint64_t cap = uint64_t{config.value().sample_rate} * uint64_t{max_seconds};
  // Room for the whole recording up front: the buffer never moves while it grows, so a long
  // recording needs its samples' size and no more (untouched pages cost nothing).
  try {
    handle->samples_->data.reserve(cap);
  } catch (const std::exception&) {
    // Then it grows as it goes.
  }

  CaptureJob job{&asked,           std::move(session),      *device,
                 config.value(),   config.value().channels, cap,
                 handle->samples_, handle->level_,          handle->life_};
  try {
    std::thread(capture_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // Without a capture thread nothing will ever clear the flag.
    print_error_line(std::string("Audio capture thread error: Failed to start thread: ") +
                     e.what());
    mark_ended(*handle->life_);
  }
  return handle;
}

}  // namespace hq
