#pragma once
// Which model suits the machine the program runs on. Transcription runs on the processor (no
// graphics card is used), so the cores and the memory decide how large a model still answers
// within moments of the stop.

#include <cstdint>
#include <string>

namespace hq {

struct Machine {
  std::uint64_t memory_bytes = 0;  // 0: unknown
  unsigned cores = 0;              // logical processors; 0: unknown
};

// What this process may use: the logical processors and the physical memory.
Machine this_machine();

struct ModelRecommendation {
  std::string english;       // for dictation in English
  std::string multilingual;  // for any other language, or automatic detection
  std::string reason;        // why, in words, naming the machine
};

ModelRecommendation recommend_model(const Machine& machine);

}  // namespace hq
