#pragma once
// The engine's CPU code. On Linux it is built once for each x86-64 (or arm64) instruction-set
// level, each a module of its own beside the program (lib/hushquill next to its bin folder),
// and the best one this CPU runs is loaded before the first model: a machine without AVX2 still
// transcribes, one with AVX-512 uses it. Builds with a single, linked-in CPU engine (macOS, the
// sanitizer and libc++ builds) have nothing to load.
//
// HUSHQUILL_ENGINE_CPU=<level> (e.g. "x64", "haswell", "zen4") loads that level alone: to rule
// the CPU code out when looking into a fault, and for the test of the lowest level.

#include <string>

#include "base/result.h"

namespace hq {

// Loads the CPU code once per process; later calls return the first call's outcome.
Status ensure_engine_cpu();

// What the loaded CPU code uses, for the log: "x86-64 level with AVX2 FMA F16C ...", or
// "built in" when the engine has its CPU code linked in.
std::string engine_cpu_description();

}  // namespace hq
