// Pings a set of IPv4 addresses and reports each round-trip time or missing
// reply: (host, status, rtt ms). Owner of its libevent implementation.
#pragma once

#include <memory>
#include <string>

#include "rtc_sdk/src/net_test/ping/ping_client_libevent.h"

namespace tavro {
namespace commons {

class ping_client {
 public:
  ping_client(io_engine_factory* factory, io_engine_base* engine,
              std::function<void(const std::string&, int, int)>&& callback, int interval_ms,
              ping_options&& options = ping_options());
  ~ping_client();

  // 0; -22 for a text neither dotted-quad IPv4 nor containing ':'; -19
  // without a socket. The label is not used.
  int add_address(const std::string& host, int interval_ms, const std::string* label = nullptr);
  // 0 when listed and removed, -1 otherwise.
  int remove_address(const std::string& host);
  int remove_all_addresses();
  static const char* status_to_string(int status);

  ping_client_libevent& impl() { return *impl_; }

 private:
  std::unique_ptr<ping_client_libevent> impl_;
};

}  // namespace commons
}  // namespace tavro
