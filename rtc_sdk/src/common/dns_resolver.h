// One host-name lookup on a worker's event loop through libevent's evdns.
#pragma once

#include <string>
#include <vector>

#include "rtc_sdk/src/common/dns_parser.h"

struct event_base;
struct evdns_base;
struct evdns_getaddrinfo_request;
struct addrinfo;

namespace tavro {
namespace commons {
namespace libevent {

// Where each lookup's name servers come from. Process-wide; set by the
// service from its configuration before the first query.
struct dns_resolver_settings {
  // Load the host's own resolver configuration into every lookup.
  bool use_system_config = true;
  // Added after a caller's server list, in this order. Empty unless configured.
  std::vector<std::string> fallback_servers;
};
void set_dns_resolver_settings(const dns_resolver_settings& settings);
dns_resolver_settings get_dns_resolver_settings();

// A resolver on `base` with the given servers, then the settings' own; null
// when it would have no name server at all. The caller frees it with
// evdns_base_free.
evdns_base* new_evdns_base(event_base* base, const std::vector<std::string>* dns_servers);

class dns_parser_impl : public dns_parser_base {
 public:
  dns_parser_impl(dns_parser_manager* manager, unsigned id) : manager_(manager), id_(id) {}
  // A lookup still pending is dropped: no answer reaches the manager.
  ~dns_parser_impl() override;
  dns_parser_impl(const dns_parser_impl&) = delete;
  dns_parser_impl& operator=(const dns_parser_impl&) = delete;

  // The engine must be an event_engine.
  bool query(io_engine_base* engine, const std::string& host, const std::vector<std::string>* dns_servers,
             int family, int socktype, int protocol, int flags) override;
  void cancel() override;

  int nameserver_count() const;

 private:
  struct lookup;
  static void on_complete(int err, addrinfo* records, void* arg);

  lookup* lookup_ = nullptr;  // resolver instance and pending request; none before query
  dns_parser_manager* manager_;
  unsigned id_;
};

dns_parser_base* create_dns_parser(dns_parser_manager* manager, unsigned id);

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
