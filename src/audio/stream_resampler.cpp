#include "audio/stream_resampler.h"

#include "audio/conditioning.h"

namespace hq {

StreamResampler::StreamResampler(uint32_t device_rate)
    : ratio_(double(device_rate) / double(kTargetSampleRate)) {}

std::vector<float> StreamResampler::push(std::span<const float> x) {
  std::vector<float> out;
  if (ratio_ <= 0.0 || x.empty()) return out;
  const uint64_t total = received_ + x.size();
  // Only the sample just before this piece is ever needed from earlier pieces: the previous
  // call stopped at the first position whose right neighbour had not arrived.
  auto at = [&](uint64_t k) { return k < received_ ? last_ : x[k - received_]; };
  out.reserve(size_t(double(x.size()) / ratio_) + 1);
  for (;;) {
    const double pos = double(next_) * ratio_;
    const auto k = uint64_t(pos);
    if (k + 1 >= total) break;
    const auto f = float(pos - double(k));
    out.push_back((1.0f - f) * at(k) + at(k + 1) * f);
    ++next_;
  }
  last_ = x.back();
  received_ = total;
  return out;
}

}  // namespace hq
