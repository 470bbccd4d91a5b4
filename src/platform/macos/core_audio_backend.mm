#include "platform/macos/core_audio_backend.h"

// Plain C APIs, a block and a dispatch queue; the two helpers below keep it right with and
// without ARC.
#include <AudioToolbox/AudioToolbox.h>
#include <AudioUnit/AudioUnit.h>
#include <Block.h>
#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace hq {
namespace {

// The main element, by number: its name changed in macOS 12 and the old one is deprecated.
constexpr AudioObjectPropertyElement kMainElement = 0;
// AUHAL's input side is element 1; element 0 is its output side, which stays off, and also
// where its global properties live.
constexpr AudioUnitElement kInputElement = 1;
constexpr AudioUnitElement kOutputElement = 0;
constexpr AudioUnitElement kGlobalElement = 0;

constexpr AudioObjectPropertyAddress kDeviceIsAlive = {
    kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, kMainElement};

// Under ARC the compiler retains and releases blocks and dispatch objects (dispatch_release and
// Block_release cannot be used there); without it they are released by hand.
template <class Block>
Block keep_block(Block block) {
#if __has_feature(objc_arc)
  return block;  // copied when stored in a strong variable
#else
  return Block_copy(block);
#endif
}

template <class Block>
void drop_block(Block& block) {
#if !__has_feature(objc_arc)
  Block_release(block);
#endif
  block = nullptr;
}

void drop_queue(dispatch_queue_t& queue) {
#if !__has_feature(objc_arc)
  dispatch_release(queue);
#endif
  queue = nullptr;
}

// Most Core Audio codes are four printable characters ('!dev', 'nope'); the rest are numbers.
std::string describe(OSStatus status) {
  const auto code = static_cast<uint32_t>(status);
  const char chars[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                         static_cast<char>(code >> 8), static_cast<char>(code)};
  bool printable = true;
  for (char c : chars) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) return "OSStatus '" + std::string(chars, 4) + "'";
  return "OSStatus " + std::to_string(status);
}

std::string failure(const std::string& what, OSStatus status) {
  return what + " (" + describe(status) + ")";
}

template <class T>
OSStatus get_property(AudioObjectID object, AudioObjectPropertySelector selector,
                      AudioObjectPropertyScope scope, T& value) {
  const AudioObjectPropertyAddress address = {selector, scope, kMainElement};
  UInt32 size = sizeof(T);
  return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
}

std::string to_utf8(CFStringRef text) {
  if (!text) return {};
  const CFIndex room =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(room), '\0');
  if (!CFStringGetCString(text, out.data(), room, kCFStringEncodingUTF8)) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A string property of a device (its UID, its name); empty when the device has none. The HAL
// hands out a string the caller releases.
std::string string_property(AudioObjectID device, AudioObjectPropertySelector selector) {
  CFStringRef text = nullptr;
  if (get_property(device, selector, kAudioObjectPropertyScopeGlobal, text) != noErr || !text)
    return {};
  std::string out = to_utf8(text);
  CFRelease(text);
  return out;
}

// The device as messages name it: its own name where it still has one.
std::string device_label(AudioDeviceID device) {
  const std::string name = string_property(device, kAudioObjectPropertyName);
  return name.empty() ? "input device " + std::to_string(device) : "\"" + name + "\"";
}

// The device's input channels over all its input streams.
Result<uint16_t> input_channels(AudioDeviceID device) {
  const AudioObjectPropertyAddress address = {kAudioDevicePropertyStreamConfiguration,
                                              kAudioObjectPropertyScopeInput, kMainElement};
  UInt32 size = 0;
  OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
  // The list holds pointers and a size of the HAL's choosing: malloc's alignment suits it.
  std::unique_ptr<AudioBufferList, decltype(&std::free)> list(
      static_cast<AudioBufferList*>(
          std::malloc(std::max<std::size_t>(size, sizeof(AudioBufferList)))),
      &std::free);
  if (status == noErr && !list) return Error{"out of memory"};
  if (status == noErr)
    status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list.get());
  if (status != noErr)
    return Error{failure("cannot read the channels of " + device_label(device), status)};
  constexpr std::size_t kHeader = offsetof(AudioBufferList, mBuffers);
  uint64_t total = 0;
  if (size >= kHeader) {
    const std::size_t room = (size - kHeader) / sizeof(AudioBuffer);
    const std::size_t buffers = std::min<std::size_t>(list->mNumberBuffers, room);
    for (std::size_t i = 0; i < buffers; ++i) total += list->mBuffers[i].mNumberChannels;
  }
  if (total == 0) return Error{device_label(device) + " has no input channels"};
  if (total > std::numeric_limits<uint16_t>::max())
    return Error{device_label(device) + " reports " + std::to_string(total) + " input channels"};
  return static_cast<uint16_t>(total);
}

Result<uint32_t> nominal_rate(AudioDeviceID device) {
  Float64 rate = 0;
  const OSStatus status = get_property(device, kAudioDevicePropertyNominalSampleRate,
                                       kAudioObjectPropertyScopeGlobal, rate);
  if (status != noErr)
    return Error{failure("cannot read the sample rate of " + device_label(device), status)};
  if (!(rate >= 1.0 && rate <= std::numeric_limits<uint32_t>::max()))
    return Error{device_label(device) + " reports no usable sample rate"};
  return static_cast<uint32_t>(std::lround(rate));
}

SampleFormat to_sample_format(const AudioStreamBasicDescription& format) {
  if (format.mFormatID != kAudioFormatLinearPCM) return SampleFormat::Other;
  if ((format.mFormatFlags & kAudioFormatFlagIsFloat) && format.mBitsPerChannel == 32)
    return SampleFormat::F32;
  if ((format.mFormatFlags & kAudioFormatFlagIsSignedInteger) && format.mBitsPerChannel == 16)
    return SampleFormat::I16;
  return SampleFormat::Other;
}

// The format the HAL presents to clients for the device's first input stream.
Result<SampleFormat> input_format(AudioDeviceID device) {
  const AudioObjectPropertyAddress address = {kAudioDevicePropertyStreams,
                                              kAudioObjectPropertyScopeInput, kMainElement};
  UInt32 size = 0;
  OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
  std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
  size = static_cast<UInt32>(streams.size() * sizeof(AudioStreamID));
  if (status == noErr && size > 0)
    status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, streams.data());
  if (status != noErr)
    return Error{failure("cannot read the input streams of " + device_label(device), status)};
  if (size < sizeof(AudioStreamID)) return Error{device_label(device) + " has no input stream"};
  AudioStreamBasicDescription format = {};
  status = get_property(streams.front(), kAudioStreamPropertyVirtualFormat,
                        kAudioObjectPropertyScopeGlobal, format);
  if (status != noErr)
    return Error{failure("cannot read the sample format of " + device_label(device), status)};
  return to_sample_format(format);
}

// Devices are known by their UID (kAudioDevicePropertyDeviceUID), which stays the same across
// reboots and reconnections, unlike the AudioDeviceID the HAL hands out for the session.
Result<AudioDeviceID> parse_device(const InputDevice& device) {
  CFStringRef uid = CFStringCreateWithBytes(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(device.name.data()),
      static_cast<CFIndex>(device.name.size()), kCFStringEncodingUTF8, false);
  if (!uid) return Error{"unknown input device '" + device.name + "'"};
  // The UID goes in as the qualifier; an unknown one answers kAudioObjectUnknown, not an error.
  const AudioObjectPropertyAddress address = {kAudioHardwarePropertyTranslateUIDToDevice,
                                              kAudioObjectPropertyScopeGlobal, kMainElement};
  AudioDeviceID id = kAudioObjectUnknown;
  UInt32 size = sizeof id;
  const OSStatus status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address,
                                                     sizeof uid, &uid, &size, &id);
  CFRelease(uid);
  if (status != noErr || id == kAudioObjectUnknown)
    return Error{"unknown input device '" + device.name + "'"};
  return id;
}

// Every device the HAL knows, inputs and outputs.
Result<std::vector<AudioDeviceID>> all_devices() {
  const AudioObjectPropertyAddress address = {kAudioHardwarePropertyDevices,
                                              kAudioObjectPropertyScopeGlobal, kMainElement};
  UInt32 size = 0;
  OSStatus status =
      AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
  size = static_cast<UInt32>(devices.size() * sizeof(AudioDeviceID));
  if (status == noErr && size > 0)
    status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                        devices.data());
  if (status != noErr) return Error{failure("cannot list the audio devices", status)};
  devices.resize(size / sizeof(AudioDeviceID));
  return devices;
}

AudioDeviceID default_input_id() {
  AudioDeviceID device = kAudioObjectUnknown;
  if (get_property(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                   kAudioObjectPropertyScopeGlobal, device) != noErr)
    return kAudioObjectUnknown;
  return device;
}

// Trouble is reported once, and never after the stream is released. The I/O thread and the
// HAL's notification queue both report here; nothing promises that a notification already on
// its way is dropped when its listener is removed, so the listener shares this with the stream.
class ErrorReporter {
 public:
  explicit ErrorReporter(ErrorCallback on_error) : on_error_(std::move(on_error)) {}

  void report(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (closed_ || reported_) return;
    reported_ = true;
    try {
      on_error_(error);
    } catch (...) {
      // Nowhere left to tell; the callers are C callbacks.
    }
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  ErrorCallback on_error_;
  bool reported_ = false;
  bool closed_ = false;
};

class CoreAudioInputStream final : public InputStream {
 public:
  CoreAudioInputStream(AudioDeviceID device, uint16_t channels, DataCallback on_data,
                       ErrorCallback on_error)
      : device_(device),
        channels_(channels),
        on_data_(std::move(on_data)),
        is_float_(std::holds_alternative<F32Callback>(on_data_)),
        errors_(std::make_shared<ErrorReporter>(std::move(on_error))) {}

  ~CoreAudioInputStream() override {
    errors_->close();
    if (unit_) {
      // Stopping from another thread waits for a render cycle in progress; disposing ends the
      // unit's I/O thread, so no data callback runs once this returns.
      AudioOutputUnitStop(unit_);
      if (initialized_) AudioUnitUninitialize(unit_);
      AudioComponentInstanceDispose(unit_);
    }
    if (alive_listener_) {
      AudioObjectRemovePropertyListenerBlock(device_, &kDeviceIsAlive, listener_queue_,
                                             alive_listener_);
      drop_block(alive_listener_);
    }
    if (listener_queue_) drop_queue(listener_queue_);
  }

  CoreAudioInputStream(const CoreAudioInputStream&) = delete;
  CoreAudioInputStream& operator=(const CoreAudioInputStream&) = delete;

  Status open(uint32_t sample_rate) {
    AudioComponentDescription description = {};
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = kAudioUnitSubType_HALOutput;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (!component) return Error{"the system offers no audio input unit"};
    OSStatus status = AudioComponentInstanceNew(component, &unit_);
    if (status != noErr) {
      unit_ = nullptr;
      return Error{failure("cannot create an audio input unit", status)};
    }

    const UInt32 on = 1, off = 0;
    status = AudioUnitSetProperty(unit_, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                                  kInputElement, &on, sizeof on);
    if (status == noErr)
      status = AudioUnitSetProperty(unit_, kAudioOutputUnitProperty_EnableIO,
                                    kAudioUnitScope_Output, kOutputElement, &off, sizeof off);
    if (status != noErr) return Error{failure("cannot switch the audio unit to input", status)};

    status = AudioUnitSetProperty(unit_, kAudioOutputUnitProperty_CurrentDevice,
                                  kAudioUnitScope_Global, kGlobalElement, &device_, sizeof device_);
    if (status != noErr) return Error{failure("cannot open " + device_label(device_), status)};

    // What the unit hands us: interleaved, at the device's own rate and channel count.
    const UInt32 sample_bytes = is_float_ ? sizeof(float) : sizeof(int16_t);
    AudioStreamBasicDescription format = {};
    format.mSampleRate = sample_rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = (is_float_ ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                          kAudioFormatFlagIsPacked | kAudioFormatFlagsNativeEndian;
    format.mBitsPerChannel = 8 * sample_bytes;
    format.mChannelsPerFrame = channels_;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sample_bytes * channels_;
    format.mBytesPerPacket = format.mBytesPerFrame;
    status = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                  kInputElement, &format, sizeof format);
    if (status != noErr)
      return Error{failure("the device refuses " + std::to_string(channels_) + " channels at " +
                               std::to_string(sample_rate) + " Hz",
                           status)};

    const AURenderCallbackStruct callback = {&CoreAudioInputStream::on_input, this};
    status =
        AudioUnitSetProperty(unit_, kAudioOutputUnitProperty_SetInputCallback,
                             kAudioUnitScope_Global, kGlobalElement, &callback, sizeof callback);
    if (status != noErr) return Error{failure("cannot set the input callback", status)};

    status = AudioUnitInitialize(unit_);
    if (status != noErr) return Error{failure("cannot prepare " + device_label(device_), status)};
    initialized_ = true;

    // Sized once here so that the I/O thread normally never allocates.
    UInt32 max_frames = 0;
    UInt32 size = sizeof max_frames;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                             kAudioUnitScope_Global, kGlobalElement, &max_frames, &size) == noErr) {
      const std::size_t samples = std::size_t{max_frames} * channels_;
      if (is_float_)
        f32_.resize(samples);
      else
        i16_.resize(samples);
    }
    return watch_device();
  }

  Status play() override {
    const OSStatus status = AudioOutputUnitStart(unit_);
    if (status != noErr) return Error{failure("cannot start " + device_label(device_), status)};
    return {};
  }

 private:
  // An unplugged microphone only stops delivering; the HAL says so through this property.
  Status watch_device() {
    listener_queue_ = dispatch_queue_create("hushquill.audio-device", DISPATCH_QUEUE_SERIAL);
    if (!listener_queue_) return Error{"cannot create a queue for device notifications"};
    const AudioDeviceID device = device_;
    const std::shared_ptr<ErrorReporter> errors = errors_;
    alive_listener_ = keep_block(^(UInt32, const AudioObjectPropertyAddress*) {
      UInt32 alive = 1;
      const OSStatus status = get_property(device, kAudioDevicePropertyDeviceIsAlive,
                                           kAudioObjectPropertyScopeGlobal, alive);
      if (status != noErr || alive == 0)
        errors->report(device_label(device) + " is no longer available");
    });
    const OSStatus status = AudioObjectAddPropertyListenerBlock(device_, &kDeviceIsAlive,
                                                                listener_queue_, alive_listener_);
    if (status != noErr) {
      drop_block(alive_listener_);
      return Error{failure("cannot watch " + device_label(device_), status)};
    }
    return {};
  }

  static OSStatus on_input(void* self_pointer, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                           AudioBufferList*) {
    auto* self = static_cast<CoreAudioInputStream*>(self_pointer);
    try {
      self->render(flags, time, bus, frames);
    } catch (const std::exception& e) {
      self->errors_->report(std::string("the audio callback failed: ") + e.what());
    } catch (...) {
      self->errors_->report("the audio callback failed");
    }
    return noErr;
  }

  // Runs on the unit's I/O thread: pulls the block the unit announced and hands it on.
  void render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus,
              UInt32 frames) {
    const std::size_t samples = std::size_t{frames} * channels_;
    const std::size_t sample_bytes = is_float_ ? sizeof(float) : sizeof(int16_t);
    AudioBufferList list = {};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels_;
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(samples * sample_bytes);
    if (is_float_) {
      if (f32_.size() < samples) f32_.resize(samples);
      list.mBuffers[0].mData = f32_.data();
    } else {
      if (i16_.size() < samples) i16_.resize(samples);
      list.mBuffers[0].mData = i16_.data();
    }
    const OSStatus status = AudioUnitRender(unit_, flags, time, bus, frames, &list);
    if (status != noErr) {
      errors_->report(failure("cannot read from " + device_label(device_), status));
      return;
    }
    // Whole frames only, however many bytes the unit says it wrote.
    std::size_t delivered =
        std::min<std::size_t>(list.mBuffers[0].mDataByteSize / sample_bytes, samples);
    delivered -= delivered % channels_;
    if (delivered == 0) return;
    if (is_float_)
      std::get<F32Callback>(on_data_)(std::span<const float>(f32_.data(), delivered));
    else
      std::get<I16Callback>(on_data_)(std::span<const int16_t>(i16_.data(), delivered));
  }

  const AudioDeviceID device_;
  const uint16_t channels_;
  DataCallback on_data_;
  const bool is_float_;
  std::shared_ptr<ErrorReporter> errors_;
  AudioUnit unit_ = nullptr;
  bool initialized_ = false;
  dispatch_queue_t listener_queue_ = nullptr;
  AudioObjectPropertyListenerBlock alive_listener_ = nullptr;
  std::vector<float> f32_;
  std::vector<int16_t> i16_;
};

class CoreAudioBackend final : public AudioBackend {
 public:
  std::optional<InputDevice> default_input_device() override {
    const AudioDeviceID device = default_input_id();
    if (device == kAudioObjectUnknown) return std::nullopt;
    std::string uid = string_property(device, kAudioDevicePropertyDeviceUID);
    if (uid.empty()) return std::nullopt;
    return InputDevice{std::move(uid)};
  }

  // The devices with input channels, by UID and name; outputs have no input streams.
  Result<std::vector<InputDeviceInfo>> list_input_devices() override {
    Result<std::vector<AudioDeviceID>> devices = all_devices();
    if (!devices) return Error{devices.error()};
    const AudioDeviceID default_id = default_input_id();
    std::vector<InputDeviceInfo> inputs;
    for (AudioDeviceID device : devices.value()) {
      if (!input_channels(device)) continue;
      std::string uid = string_property(device, kAudioDevicePropertyDeviceUID);
      if (uid.empty()) continue;  // nothing to find it by again
      std::string name = string_property(device, kAudioObjectPropertyName);
      if (name.empty()) name = uid;
      inputs.push_back({std::move(uid), std::move(name), device == default_id});
    }
    return inputs;
  }

  Result<InputConfig> default_input_config(const InputDevice& device) override {
    Result<AudioDeviceID> id = parse_device(device);
    if (!id) return Error{id.error()};
    Result<uint16_t> channels = input_channels(id.value());
    if (!channels) return Error{channels.error()};
    Result<uint32_t> rate = nominal_rate(id.value());
    if (!rate) return Error{rate.error()};
    Result<SampleFormat> format = input_format(id.value());
    if (!format) return Error{format.error()};
    return InputConfig{channels.value(), rate.value(), format.value()};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                          const InputConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override {
    Result<AudioDeviceID> id = parse_device(device);
    if (!id) return Error{id.error()};
    if (config.channels == 0 || config.sample_rate == 0)
      return Error{"unusable stream configuration (" + std::to_string(config.channels) +
                   " channels, " + std::to_string(config.sample_rate) + " Hz)"};
    auto stream = std::make_unique<CoreAudioInputStream>(id.value(), config.channels,
                                                         std::move(on_data), std::move(on_error));
    if (Status opened = stream->open(config.sample_rate); !opened) return Error{opened.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

std::unique_ptr<AudioBackend> make_core_audio_backend() {
  return std::make_unique<CoreAudioBackend>();
}

}  // namespace hq
