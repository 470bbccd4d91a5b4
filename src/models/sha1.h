#pragma once
// SHA-1, the digest whisper.cpp publishes for its model files, from the system's crypto library.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace hq {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(const void* data, std::size_t length);
  // Lower-case hexadecimal, 40 characters. Ends the computation.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of `length` digest bytes.
std::string hex_of(const unsigned char* digest, std::size_t length);

// The digest of a whole file, or the system's error text.
Result<std::string> sha1_of_file(const std::filesystem::path& path);

}  // namespace hq
