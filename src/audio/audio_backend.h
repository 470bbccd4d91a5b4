#pragma once
// The audio-capture layer: default input device, its configuration, input streams.
namespace hq {
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
};
}  // namespace hq
