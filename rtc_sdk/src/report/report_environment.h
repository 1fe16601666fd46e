// What the report link manager, the server selector and the load-balancer
// client run on. Filled from the service context in the product; a test
// fills it with a manual clock, a seeded source and a fixed network kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace commons {
struct io_engine_factory;
class io_engine_base;
}  // namespace commons

namespace base {

struct ReportEnvironment {
  typedef std::function<void(int, const std::vector<std::string>&)> dns_callback;
  // Starts a lookup; releasing the handle cancels it.
  typedef std::function<std::shared_ptr<void>(const std::string& host, dns_callback callback)> dns_query;

  IRtcClock* clock = nullptr;
  // Sockets are made with these (null: no sockets).
  commons::io_engine_base* engine = nullptr;
  const commons::io_engine_factory* factory = nullptr;
  // Empty reads as an IPv4 network.
  std::function<bool()> ipv6Only;
  // The network monitor's IP type (0 to 3); empty reads as 0.
  std::function<int()> ipType;
  // The monitor's decision from an address text (IP type 1 only).
  std::function<void(const std::string&)> decideIpType;
  // Uniform source of the shuffles and host choices.
  std::function<uint32_t()> random;
  std::function<std::string()> appId;
  dns_query queryDns;

  bool isIpv6Only() const { return ipv6Only && ipv6Only(); }
  int currentIpType() const { return ipType ? ipType() : 0; }
};

}  // namespace base
}  // namespace tavro
