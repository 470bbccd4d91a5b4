#pragma once
// A temporary folder for one test, removed afterwards; optionally the configuration root.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hq::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hq-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HUSHQUILL_CONFIG_DIR at a fresh folder for the lifetime of the object.
class TempConfigRoot : public TempDir {
 public:
  TempConfigRoot() { ::setenv("HUSHQUILL_CONFIG_DIR", path().c_str(), 1); }
  ~TempConfigRoot() { ::unsetenv("HUSHQUILL_CONFIG_DIR"); }
};

// A configuration root whose models folder holds a file for the default model, so that a
// recording may start (the controller refuses one without a model). The file is empty: a
// transcription that loads it fails ("Failed to load model with ...").
class RecordingConfigRoot : public TempConfigRoot {
 public:
  explicit RecordingConfigRoot(const std::string& model = "tiny.en") {
    std::filesystem::create_directories(path() / "models");
    std::ofstream(path() / "models" / ("ggml-" + model + ".bin"));
  }
};

}  // namespace hq::testing
