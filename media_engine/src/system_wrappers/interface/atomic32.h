// The media engine's 32-bit counter: every operation is one sequentially
// consistent atomic step, so it serves as a reference count on any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace TavroRTC {

class Atomic32 {
 public:
  explicit Atomic32(int32_t initialValue = 0) : value_(initialValue) {}
  ~Atomic32() = default;
  Atomic32(const Atomic32&) = delete;
  Atomic32& operator=(const Atomic32&) = delete;

  int32_t operator++() { return value_.fetch_add(1) + 1; }
  int32_t operator--() { return value_.fetch_sub(1) - 1; }
  int32_t operator+=(int32_t value) { return value_.fetch_add(value) + value; }
  int32_t operator-=(int32_t value) { return value_.fetch_sub(value) - value; }
  bool CompareExchange(int32_t newValue, int32_t compareValue) {
    return value_.compare_exchange_strong(compareValue, newValue);
  }
  int32_t Value() const { return value_.fetch_add(0); }

 private:
  mutable std::atomic<int32_t> value_;
};

}  // namespace TavroRTC
