#include "whisper/engine_gpu.h"

#include <mutex>
#include <string_view>

#include "ggml-backend.h"
#include "store/paths.h"
#include "whisper/engine_cpu.h"
#include "whisper/engine_log.h"

namespace hq {
namespace {

// The engine's backend registries by the names ggml gives them (Metal's is "MTL").
Backend backend_of_registry(std::string_view name) {
  if (name == "Vulkan") return Backend::vulkan;
  if (name == "MTL") return Backend::metal;
  return Backend::cpu;
}

bool is_gpu(ggml_backend_dev_t device) {
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(device);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

// "AMD Radeon RX 6600 (Vulkan0)": the card as its driver names it, and the engine's device.
std::string device_text(ggml_backend_dev_t device) {
  return std::string(ggml_backend_dev_description(device)) + " (" + ggml_backend_dev_name(device) +
         ")";
}

GpuDevice find_gpu() {
  GpuDevice found;
  if (Status cpu = ensure_engine_cpu(); !cpu) {
    found.why_none = cpu.error();
    return found;
  }
  install_engine_log();
  // Counted as whisper.cpp counts them for its gpu_device: every GPU and integrated GPU.
  int gpu_index = 0;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (!is_gpu(device)) continue;
    const int index = gpu_index++;
    const Backend backend =
        backend_of_registry(ggml_backend_reg_name(ggml_backend_dev_backend_reg(device)));
    if (backend == Backend::cpu) continue;
    // Started once here, so that a driver that cannot run the engine is found before a model is
    // loaded for it rather than during a dictation.
    EngineErrorCapture capture;
    ggml_backend_t started = ggml_backend_dev_init(device, nullptr);
    if (!started) {
      found.why_none = "the GPU " + device_text(device) +
                       " does not start: " + capture.first_error_or("no reason given");
      continue;
    }
    ggml_backend_free(started);
    return GpuDevice{backend, index, device_text(device), ""};
  }
  if (!found.why_none.empty()) return found;
  if (ggml_backend_reg_by_name("Vulkan") || ggml_backend_reg_by_name("MTL"))
    found.why_none = "no GPU device found";
  else if (engine_built_with_vulkan())
    found.why_none = "the engine's Vulkan code cannot be loaded (is the Vulkan loader installed?)";
  else
    found.why_none = "this build has no GPU backend";
  return found;
}

}  // namespace

const char* backend_label(Backend backend) {
  switch (backend) {
    case Backend::vulkan:
      return "vulkan";
    case Backend::metal:
      return "metal";
    case Backend::cpu:
      break;
  }
  return "cpu";
}

const GpuDevice& engine_gpu() {
  static std::once_flag once;
  static GpuDevice device;
  std::call_once(once, [] {
    device = find_gpu();
    if (device.backend != Backend::cpu)
      log_line("app", "Speech engine GPU: " + device.description);
    else
      log_line("app", "Speech engine GPU: none, models run on the CPU (" + device.why_none + ")");
  });
  return device;
}

bool engine_built_with_vulkan() {
#if HQ_ENGINE_VULKAN
  return true;
#else
  return false;
#endif
}

bool engine_has_vulkan_device() {
  return engine_built_with_vulkan() && engine_gpu().backend == Backend::vulkan;
}

}  // namespace hq
