#pragma once
// Guarded<T>: one value behind its own lock. Callers copy or replace the value; the lock is never
// held while anything else happens.

#include <mutex>
#include <utility>

namespace hq {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value and returns the previous one (used to "take" optionals).
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  T take() { return exchange(T{}); }
  // Changes the value in place under the lock, for a change that reads what it replaces.
  template <class F>
  void update(F change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace hq
