// Hands out local UDP ports from the range the application configured, so
// every UDP socket of a call stays inside it. Shared by sockets living on
// different worker threads, hence the lock.
#pragma once

#include <mutex>
#include <vector>

namespace tavro {
namespace commons {

class port_allocator {
 public:
  // An inverted range (last < first) holds no port.
  port_allocator(unsigned short first, unsigned short last);

  // A random free port, marked taken; false (port untouched) when none is free.
  bool alloc_port(unsigned short& port);
  // Clears the port's bit whether or not it was taken; false outside the range.
  bool free_port(unsigned short port);

 private:
  const unsigned short first_;
  std::vector<bool> taken_;
  std::mutex mutex_;
};

}  // namespace commons
}  // namespace tavro
