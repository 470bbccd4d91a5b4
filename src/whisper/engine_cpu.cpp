#include "whisper/engine_cpu.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "ggml-backend.h"
#include "store/paths.h"

namespace hq {
namespace {

#ifdef GGML_BACKEND_DL
namespace fs = std::filesystem;

// Where the modules are: lib/hushquill beside the folder of the program (the build tree and an
// installed program have the same layout). Only this folder is searched, never the current one.
fs::path module_dir() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return program.parent_path().parent_path() / "lib" / "hushquill";
}

// A level name is a file name's middle part: letters, digits, '_' and '.', so no '/' that could
// leave the folder.
bool is_level_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Status load_cpu_modules() {
  const fs::path dir = module_dir();
  const char* forced = std::getenv("HUSHQUILL_ENGINE_CPU");
  if (forced && *forced) {
    if (!is_level_name(forced))
      return Error{"HUSHQUILL_ENGINE_CPU must name a CPU level such as x64 or haswell"};
    const fs::path module = dir / ("libggml-cpu-" + std::string(forced) + ".so");
    if (!ggml_backend_load(module.c_str()))
      return Error{"HUSHQUILL_ENGINE_CPU names the CPU level '" + std::string(forced) +
                   "', whose speech engine code cannot be loaded from " + module.string()};
    // The GPU module is no CPU level: it stays available whichever level is asked for.
    const fs::path vulkan = dir / "libggml-vulkan.so";
    std::error_code missing;
    if (fs::exists(vulkan, missing)) ggml_backend_load(vulkan.c_str());
  } else {
    ggml_backend_load_all_from_path(dir.c_str());
  }
  if (!ggml_backend_reg_by_name("CPU"))
    return Error{
        "The speech engine's CPU code is missing or does not run on this processor "
        "(looked in " +
        dir.string() + ")"};
  log_line("app", "Speech engine CPU code: " + engine_cpu_description());
  return {};
}
#endif

}  // namespace

Status ensure_engine_cpu() {
#ifdef GGML_BACKEND_DL
  static std::once_flag once;
  static Status outcome;
  std::call_once(once, [] { outcome = load_cpu_modules(); });
  return outcome;
#else
  return {};
#endif
}

std::string engine_cpu_description() {
  ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
  if (!cpu) return "none loaded";
  const auto get_features = reinterpret_cast<ggml_backend_get_features_t>(
      ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
  std::string features;
  if (get_features) {
    for (const ggml_backend_feature* f = get_features(cpu); f && f->name; ++f) {
      const std::string_view name = f->name;
      // The level's instruction sets; the build's own switches are listed too, and say nothing.
      if (name == "ACCELERATE" || name == "OPENMP" || name == "REPACK" || name == "LLAMAFILE" ||
          name == "KLEIDIAI" || name == "CPU_HBM")
        continue;
      if (std::string_view(f->value) != "1") continue;
      features += features.empty() ? "" : " ";
      features += name;
    }
  }
#ifdef GGML_BACKEND_DL
  return features.empty() ? "baseline instructions only" : features;
#else
  return "built in" + (features.empty() ? std::string() : " (" + features + ")");
#endif
}

}  // namespace hq
