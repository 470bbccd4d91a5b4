#pragma once
// An AudioBackend for unit tests: a scripted device whose stream, once played, hands its blocks
// to the data callback from its own thread, then waits to be released.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace hq::testing {

class FakeAudioBackend : public AudioBackend {
 public:
  explicit FakeAudioBackend(InputConfig device_config = {1, 16000, SampleFormat::F32})
      : config(device_config) {}

  // The script.
  std::optional<InputDevice> device = InputDevice{"fake-mic"};
  Result<InputConfig> config;
  std::optional<std::string> build_error, play_error, stream_error;
  std::vector<std::vector<float>> f32_blocks;
  std::vector<std::vector<int16_t>> i16_blocks;

  // What happened.
  std::atomic<int> devices_asked{0}, streams_built{0}, streams_released{0};
  std::atomic<bool> all_delivered{false};
  std::optional<InputConfig> built_config;
  bool built_float = false;

  // While true, asking for the device waits: an audio server that does not answer.
  std::atomic<bool> unanswered{false};

  std::optional<InputDevice> default_input_device() override {
    ++devices_asked;
    while (unanswered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return device;
  }
  Result<InputConfig> default_input_config(const InputDevice&) override { return config; }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice&,
                                                          const InputConfig& stream_config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override {
    if (build_error) return Error{*build_error};
    ++streams_built;
    built_config = stream_config;
    built_float = std::holds_alternative<F32Callback>(on_data);
    return std::unique_ptr<InputStream>(
        std::make_unique<Stream>(*this, std::move(on_data), std::move(on_error)));
  }

  bool wait_until_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!all_delivered && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return all_delivered;
  }

 private:
  class Stream : public InputStream {
   public:
    Stream(FakeAudioBackend& owner, DataCallback on_data, ErrorCallback on_error)
        : owner_(owner), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}
    ~Stream() override {
      if (thread_.joinable()) thread_.join();
      ++owner_.streams_released;
    }
    Status play() override {
      if (owner_.play_error) return Error{*owner_.play_error};
      thread_ = std::thread([this] {
        if (auto* cb = std::get_if<F32Callback>(&on_data_)) {
          for (auto& b : owner_.f32_blocks) (*cb)(b);
        } else {
          for (auto& b : owner_.i16_blocks) std::get<I16Callback>(on_data_)(b);
        }
        if (owner_.stream_error) on_error_(*owner_.stream_error);
        owner_.all_delivered = true;
      });
      return {};
    }

   private:
    FakeAudioBackend& owner_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::thread thread_;
  };
};

}  // namespace hq::testing
