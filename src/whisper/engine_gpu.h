#pragma once
// The compute backend a model runs on, and the GPU the engine may use for it: whisper.cpp's
// Metal backend on macOS and its Vulkan backend on Linux, where the build has them and a device
// starts. Everything else runs on the CPU, which always works.

#include <string>

namespace hq {

enum class Backend { cpu, vulkan, metal };

// "cpu", "vulkan", "metal": the name in perf.log and in the transcriber's messages.
const char* backend_label(Backend backend);

struct GpuDevice {
  Backend backend = Backend::cpu;  // cpu: no GPU to use, see `why_none`
  int index = 0;                   // among the engine's GPU devices (whisper's gpu_device)
  std::string description;         // "AMD Radeon RX 6600 (Vulkan0)": the card and its device
  std::string why_none;
};

// The first GPU device that starts, looked for once per process (the engine's CPU code is
// loaded first, with its GPU modules); the outcome goes into app.log on that first call.
const GpuDevice& engine_gpu();

// Whether this build has the Vulkan backend, and whether a Vulkan device works here.
bool engine_built_with_vulkan();
bool engine_has_vulkan_device();

}  // namespace hq
