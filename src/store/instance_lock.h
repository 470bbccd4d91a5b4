#pragma once
// One Hushquill per configuration root, with or without a session bus: the running program holds
// a lock on "instance.lock" in the root for as long as it runs, and the system lets the lock go
// when the process ends, however it ends. The file holds the holder's PID, for the message of a
// second launch.

#include <filesystem>
#include <optional>
#include <string>

namespace hq {

struct InstanceLock {
  enum class State { Held, HeldElsewhere, Unavailable };
  State state = State::Unavailable;
  std::optional<long> holder_pid;  // HeldElsewhere: the PID the holder wrote, when it did
  std::string problem;             // Unavailable: why (the program then runs unguarded)
};

// Takes the lock of `root` for the rest of this process's life (never released, never waited
// for).
InstanceLock lock_instance(const std::filesystem::path& root);

}  // namespace hq
