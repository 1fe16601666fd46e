#include "rtc_sdk/src/base/port_allocator.h"

#include <cstdlib>

namespace tavro {
namespace commons {

port_allocator::port_allocator(unsigned short first, unsigned short last)
    : first_(first), taken_(last >= first ? static_cast<size_t>(last - first) + 1 : 0, false) {}

bool port_allocator::alloc_port(unsigned short& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = taken_.size();
  // A random start spreads the ports of consecutive sockets over the range.
  const size_t r = static_cast<size_t>(rand());
  if (n < 1) return false;
  const size_t start = r % n;
  for (size_t i = 0; i < n; ++i) {
    const size_t index = (start + i) % n;
    if (!taken_[index]) {
      taken_[index] = true;
      port = static_cast<unsigned short>(first_ + index);
      return true;
    }
  }
  return false;
}

bool port_allocator::free_port(unsigned short port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (port < first_) return false;
  const size_t index = static_cast<size_t>(port - first_);
  if (index >= taken_.size()) return false;
  taken_[index] = false;
  return true;
}

}  // namespace commons
}  // namespace tavro
