#pragma once
// Which model suits the machine the program runs on. On the processor the cores and the memory
// decide how large a model still answers within moments of the stop; with a graphics card doing
// the work (whisper/engine_gpu.h), the memory alone.

#include <cstdint>
#include <string>

namespace hq {

struct Machine {
  std::uint64_t memory_bytes = 0;  // 0: unknown
  unsigned cores = 0;              // logical processors; 0: unknown
  std::string gpu;                 // the graphics card models run on; empty: none
};

// What this process may use: the logical processors and the physical memory (no GPU: which one
// models run on depends on the settings too).
Machine this_machine();

struct ModelRecommendation {
  std::string english;       // for dictation in English
  std::string multilingual;  // for any other language, or automatic detection
  std::string reason;        // why, in words, naming the machine
};

ModelRecommendation recommend_model(const Machine& machine);

}  // namespace hq
