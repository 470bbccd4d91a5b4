#include "models/recommendation.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace hq {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// One decimal for a few GB, none for more: "7.8 GB", "31 GB".
std::string gigabytes(std::uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / static_cast<double>(kGiB);
  char text[32];
  std::snprintf(text, sizeof text, gb < 10 ? "%.1f GB" : "%.0f GB", gb);
  return text;
}

std::string machine_words(const Machine& machine) {
  std::string words;
  if (machine.cores > 0)
    words += std::to_string(machine.cores) +
             (machine.cores == 1 ? " processor core" : " processor cores");
  if (machine.memory_bytes > 0) {
    if (!words.empty()) words += " and ";
    words += gigabytes(machine.memory_bytes) + " of memory";
  }
  return words.empty() ? "This computer" : "This computer has " + words;
}

}  // namespace

Machine this_machine() {
  Machine machine;
  machine.cores = std::thread::hardware_concurrency();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0)
    machine.memory_bytes =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return machine;
}

// Each step up roughly triples the work of a transcription; the steps are where a short
// dictation still comes back within a second or two on that many cores, with room in memory for
// the model beside everything else the user runs (a loaded model takes about twice its file).
//
// A graphics card runs even the large models within moments, so there only the memory limits.
ModelRecommendation recommend_model(const Machine& machine) {
  const unsigned cores = machine.cores == 0 ? 2 : machine.cores;
  const std::uint64_t memory = machine.memory_bytes == 0 ? 4 * kGiB : machine.memory_bytes;
  ModelRecommendation pick;
  std::string fit;
  if (!machine.gpu.empty()) {
    if (memory < 2 * kGiB) {
      pick = {"tiny.en", "tiny", {}};
    } else if (memory < 4 * kGiB) {
      pick = {"base.en", "base", {}};
    } else if (memory < 8 * kGiB) {
      pick = {"small.en", "small", {}};
    } else {
      pick = {"large-v3-turbo-q5_0", "large-v3-turbo-q5_0", {}};
    }
    fit = pick.multilingual == "large-v3-turbo-q5_0"
              ? "large-v3-turbo in its compact form is close to the most accurate model and "
                "answers within moments there."
              : pick.english + " is the largest model that leaves enough memory for everything "
                               "else you run.";
    pick.reason = machine_words(machine) + ", and Hushquill transcribes on its graphics card, " +
                  machine.gpu + ": " + fit;
    return pick;
  }
  if (cores < 2 || memory < 2 * kGiB) {
    pick = {"tiny.en", "tiny", {}};
    fit = "the smallest model keeps dictation quick; the larger ones would make you wait.";
  } else if (cores < 4 || memory < 6 * kGiB) {
    pick = {"base.en", "base", {}};
    fit =
        "base is the most accurate model that still answers within moments here; small is more "
        "accurate but takes about three times as long.";
  } else if (cores < 16 || memory < 16 * kGiB) {
    pick = {"small.en", "small", {}};
    fit =
        "small is clearly more accurate than base and still quick with this many cores; the "
        "larger models would make you wait.";
  } else {
    pick = {"large-v3-turbo-q5_0", "large-v3-turbo-q5_0", {}};
    fit =
        "this is enough for large-v3-turbo in its compact form: close to the most accurate "
        "model, in about the time small takes on a smaller computer.";
  }
  pick.reason =
      machine_words(machine) +
      ", and Hushquill transcribes on the processor (it uses no graphics card here): " + fit;
  return pick;
}

}  // namespace hq
