#pragma once
// The audio-capture layer: the system's default input device, its own configuration, and input
// streams that hand interleaved blocks to a callback on the layer's audio thread. One
// implementation per OS (src/platform/<os>); tests use fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace hq {

// How the device stores samples. Only 16-bit and float streams are ever requested; any other
// device format is read as float, converted by the layer.
enum class SampleFormat { I16, F32, Other };

struct InputDevice {
  std::string name;  // the layer's own identifier of the device
};

// One input the user can choose, as listed for the microphone setting.
struct InputDeviceInfo {
  std::string id;    // the layer's identifier: InputDevice::name
  std::string name;  // what the user sees
  bool is_default = false;
};

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

// The callback decides the stream's sample type: 16-bit blocks or float blocks.
using I16Callback = std::function<void(std::span<const int16_t> interleaved)>;
using F32Callback = std::function<void(std::span<const float> interleaved)>;
using DataCallback = std::variant<I16Callback, F32Callback>;
using ErrorCallback = std::function<void(const std::string& error)>;

// A built input stream. Destroying it releases the stream: once the destructor has returned no
// callback runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Absent when the system has no input device (or no audio service to ask).
  virtual std::optional<InputDevice> default_input_device() = 0;
  // The inputs a user can record from (outputs' monitors left out). A layer that cannot list
  // them offers the default device alone.
  virtual Result<std::vector<InputDeviceInfo>> list_input_devices() {
    std::optional<InputDevice> device = default_input_device();
    if (!device) return std::vector<InputDeviceInfo>{};
    return std::vector<InputDeviceInfo>{{device->name, device->name, true}};
  }
  // The device's own channel count, rate and format; the error is the layer's description.
  virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  // A stream with `config`'s channels and rate, the layer's default buffering, and the sample
  // type of `on_data`. `on_error` also hears of the device going away while streaming.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  const InputConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;
};

}  // namespace hq
