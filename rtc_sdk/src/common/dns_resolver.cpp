#include "rtc_sdk/src/common/dns_resolver.h"

#include <event2/dns.h>
#include <event2/util.h>

#include <mutex>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {
namespace libevent {

namespace {
std::mutex g_settings_mutex;
dns_resolver_settings& settings_storage() {
  static dns_resolver_settings s;
  return s;
}
}  // namespace

void set_dns_resolver_settings(const dns_resolver_settings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  settings_storage() = settings;
}

dns_resolver_settings get_dns_resolver_settings() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  return settings_storage();
}

evdns_base* new_evdns_base(event_base* base, const std::vector<std::string>* dns_servers) {
  const dns_resolver_settings settings = get_dns_resolver_settings();
  evdns_base* dns = evdns_base_new(base, settings.use_system_config ? EVDNS_BASE_INITIALIZE_NAMESERVERS : 0);
  if (!dns) return nullptr;
  if (dns_servers) {
    for (const std::string& server : *dns_servers) {
      if (!server.empty() && evdns_base_nameserver_ip_add(dns, server.c_str()) != 0)
        log(LOG_FILTER_WARN, "[dns] bad dns server %s", server.c_str());
    }
    for (const std::string& server : settings.fallback_servers) {
      if (!server.empty()) evdns_base_nameserver_ip_add(dns, server.c_str());
    }
  }
  if (evdns_base_count_nameservers(dns) <= 0) {
    evdns_base_free(dns, 0);
    return nullptr;
  }
  return dns;
}

// Outlives its owner when the owner is destroyed mid-lookup: the resolver
// delivers the cancellation later and only then can its instance be freed.
struct dns_parser_impl::lookup {
  evdns_base* dns = nullptr;
  evdns_getaddrinfo_request* request = nullptr;
  dns_parser_impl* owner = nullptr;
};

dns_parser_impl::~dns_parser_impl() {
  if (!lookup_) return;
  lookup* l = lookup_;
  lookup_ = nullptr;
  if (l->request) {
    l->owner = nullptr;
    evdns_getaddrinfo_cancel(l->request);
    return;
  }
  if (l->dns) evdns_base_free(l->dns, 0);
  delete l;
}

bool dns_parser_impl::query(io_engine_base* engine, const std::string& host,
                            const std::vector<std::string>* dns_servers, int family, int socktype, int protocol,
                            int flags) {
  auto* ev = dynamic_cast<event_engine*>(engine);
  if (lookup_ || !ev || !ev->base()) {
    log(LOG_FILTER_WARN, "[dns] cannot create evdns for query");
    return false;
  }
  evdns_base* dns = new_evdns_base(ev->base(), dns_servers);
  if (!dns) {
    log(LOG_FILTER_WARN, "[dns] cannot find dns server");
    return false;
  }
  lookup_ = new lookup;
  lookup_->dns = dns;
  lookup_->owner = this;
  dns_parser_manager* manager = manager_;
  unsigned id = id_;
  lookup* l = lookup_;
  evutil_addrinfo hints = {};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_protocol = protocol;
  evdns_getaddrinfo_request* req = evdns_getaddrinfo(dns, host.c_str(), nullptr, &hints, &on_complete, l);
  // A numeric host completes inside the call and this object is gone then.
  if (req && manager && manager->is_pending(id)) l->request = req;
  return true;
}

void dns_parser_impl::cancel() {
  if (lookup_ && lookup_->request) evdns_getaddrinfo_cancel(lookup_->request);
}

int dns_parser_impl::nameserver_count() const {
  return lookup_ && lookup_->dns ? evdns_base_count_nameservers(lookup_->dns) : 0;
}

void dns_parser_impl::on_complete(int err, addrinfo* records, void* arg) {
  lookup* l = static_cast<lookup*>(arg);
  l->request = nullptr;
  dns_parser_impl* self = l->owner;
  if (self) {
    if (self->manager_) self->manager_->on_parse(self->id_, err, records);
    if (records) evutil_freeaddrinfo(records);
    delete self;  // frees the lookup too
    return;
  }
  if (records) evutil_freeaddrinfo(records);
  if (l->dns) evdns_base_free(l->dns, 0);
  delete l;
}

dns_parser_base* create_dns_parser(dns_parser_manager* manager, unsigned id) {
  return new dns_parser_impl(manager, id);
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
