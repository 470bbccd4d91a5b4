#pragma once
// How well a recording contains a reference signal: the normalized cross-correlation at the
// best lag, found coarsely on 10-ms energy envelopes and then sample by sample.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hq::testing {

inline double correlation_at(const std::vector<int16_t>& ref, const std::vector<int16_t>& rec,
                             size_t lag) {
  double dot = 0, ref_energy = 0, rec_energy = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double a = ref[i], b = rec[lag + i];
    dot += a * b;
    ref_energy += a * a;
    rec_energy += b * b;
  }
  if (ref_energy == 0 || rec_energy == 0) return 0;
  return dot / std::sqrt(ref_energy * rec_energy);
}

// 1.0 when `recording` holds `reference` unchanged somewhere (at any gain); 0 when it is too
// short to hold it.
inline double best_correlation(const std::vector<int16_t>& reference,
                               const std::vector<int16_t>& recording) {
  if (reference.empty() || recording.size() < reference.size()) return 0;
  constexpr size_t kFrame = 160;
  auto envelope = [](const std::vector<int16_t>& x) {
    std::vector<double> e(x.size() / kFrame);
    for (size_t j = 0; j < e.size(); ++j) {
      for (size_t i = 0; i < kFrame; ++i) e[j] += std::abs(double(x[j * kFrame + i]));
    }
    return e;
  };
  const std::vector<double> ref_env = envelope(reference), rec_env = envelope(recording);
  size_t coarse = 0;
  double coarse_best = -1;
  for (size_t lag = 0; lag + ref_env.size() <= rec_env.size(); ++lag) {
    double dot = 0, energy = 0;
    for (size_t j = 0; j < ref_env.size(); ++j) {
      dot += ref_env[j] * rec_env[lag + j];
      energy += rec_env[lag + j] * rec_env[lag + j];
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > coarse_best) coarse_best = score, coarse = lag;
  }
  const size_t max_lag = recording.size() - reference.size();
  const size_t from = coarse * kFrame > 3 * kFrame ? coarse * kFrame - 3 * kFrame : 0;
  const size_t to = std::min(max_lag, coarse * kFrame + 3 * kFrame);
  double best = 0;
  for (size_t lag = from; lag <= to; ++lag) best = std::max(best, correlation_at(reference, recording, lag));
  return best;
}

}  // namespace hq::testing
