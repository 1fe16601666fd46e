#include "rtc_sdk/src/net_test/ping/ping_client.h"

namespace tavro {
namespace commons {

ping_client::ping_client(io_engine_factory* /*factory*/, io_engine_base* engine,
                         std::function<void(const std::string&, int, int)>&& callback, int interval_ms,
                         ping_options&& options)
    : impl_(new ping_client_libevent(engine, std::move(callback), interval_ms, std::move(options))) {}

ping_client::~ping_client() = default;

int ping_client::add_address(const std::string& host, int interval_ms, const std::string* /*label*/) {
  return impl_->add_address(host, interval_ms);
}

int ping_client::remove_address(const std::string& host) { return impl_->remove_address(host); }

int ping_client::remove_all_addresses() { return impl_->remove_all_addresses(); }

const char* ping_client::status_to_string(int status) {
  switch (status) {
    case 0: return "ok";
    case 1: return "host unreachable";
    case 2: return "net unreachable";
    case 3: return "timed out";
    default: return "unknown error";
  }
}

}  // namespace commons
}  // namespace tavro
