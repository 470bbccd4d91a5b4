// hq_make_test_model: writes a small whisper.cpp model file for tests and benchmarks.
//
//   hq_make_test_model --rigged "Hello from the test model." [--english] out.bin
//   hq_make_test_model --empty [--english] out.bin
//   hq_make_test_model --random [--seed N] [--english] out.bin
//   add --dims tiny|base|small|medium|large-v3|large-v3-turbo for a real model's dimensions
//   (benchmarks: they cost what the real model costs), --q5_0 for its quantized form
//   add --any-prompt to a rigged model for its text whatever the prompt (pieces of a dictation)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "test_model.h"

namespace {

int usage(const char* message) {
  std::fprintf(
      stderr,
      "hq_make_test_model: %s\n"
      "usage: hq_make_test_model (--rigged TEXT | --empty | --random) [--english]\n"
      "                          [--any-prompt] [--q5_0] [--seed N]\n"
      "                          [--dims test|tiny|base|small|medium|large-v3|large-v3-turbo]\n"
      "                          OUT.bin\n",
      message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using hq::test_model::Weights;
  hq::test_model::ModelSpec spec;
  bool kind_given = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rigged" && has_value) {
      spec.weights = Weights::rigged;
      spec.text = argv[++i];
      kind_given = true;
    } else if (arg == "--empty") {
      spec.weights = Weights::empty;
      kind_given = true;
    } else if (arg == "--random") {
      spec.weights = Weights::random;
      kind_given = true;
    } else if (arg == "--any-prompt") {
      spec.any_prompt = true;
    } else if (arg == "--q5_0") {
      spec.q5_0 = true;
    } else if (arg == "--english") {
      spec.english_only = true;
    } else if (arg == "--dims" && has_value) {
      const std::string_view dims = argv[++i];
      if (dims != "test") {
        spec.dims = hq::test_model::real_dims(dims);
        if (!spec.dims) return usage("--dims takes test or a model size (tiny ... large-v3-turbo)");
      }
    } else if (arg == "--seed" && has_value) {
      spec.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      return usage(("unexpected argument: " + std::string(arg)).c_str());
    }
  }
  if (!kind_given) return usage("choose one of --rigged TEXT, --empty, --random");
  if (out.empty()) return usage("no output file given");

  const hq::Status written = hq::test_model::write_model(spec, out);
  if (!written) {
    std::fprintf(stderr, "hq_make_test_model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
