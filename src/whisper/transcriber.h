#pragma once
// The speech-recognition engine with its loaded whisper.cpp model.
namespace hq {
class Transcriber {
 public:
  Transcriber() = default;
};
}  // namespace hq
