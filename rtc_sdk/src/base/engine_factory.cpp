#include "rtc_sdk/src/base/engine_factory.h"

#include "rtc_sdk/src/base/http_client.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/common/dns_resolver.h"

namespace tavro {
namespace commons {

namespace {

libevent::event_engine* event_engine_of(io_engine_base* engine) {
  return dynamic_cast<libevent::event_engine*>(engine);
}

http_client_settings http_settings(const dns_server_source& dns_servers) {
  http_client_settings s;
  if (dns_servers) s.dns_servers = dns_servers();
  return s;
}

}  // namespace

io_engine_factory create_io_engine_factory(io_engine_factory::EngineType type, dns_server_source dns_servers) {
  io_engine_factory f;
  f.engine_type = type;
  if (type != io_engine_factory::kEventEngine) return f;
  f.engine_creator = [] { return new libevent::event_engine(false); };
  f.dns_parser_creator = &libevent::create_dns_parser;
  f.udp_server_creator = [](io_engine_base* engine, udp_server_callbacks&& callbacks) -> udp_server_base* {
    libevent::event_engine* e = event_engine_of(engine);
    return e ? new libevent::udp_server(*e, std::move(callbacks)) : nullptr;
  };
  f.tcp_client_creator = [](io_engine_base* engine, const ip::sockaddr_t& remote, tcp_client_callbacks&& callbacks,
                            bool check_timeout) -> tcp_client_base* {
    libevent::event_engine* e = event_engine_of(engine);
    return e ? new libevent::tcp_client(*e, remote, std::move(callbacks), check_timeout) : nullptr;
  };
  f.http_client_creator = [dns_servers](io_engine_base* engine, const std::string& url,
                                        http_client_callbacks&& callbacks,
                                        const std::string& host) -> http_client_base* {
    libevent::event_engine* e = event_engine_of(engine);
    return e ? new libevent::http_client(*e, url, std::move(callbacks), host, http_settings(dns_servers)) : nullptr;
  };
  f.http_client2_creator = [dns_servers](io_engine_base* engine, const std::string& path,
                                         http_client2_callbacks&& callbacks, const std::string& host,
                                         unsigned port) -> http_client_base2* {
    libevent::event_engine* e = event_engine_of(engine);
    return e ? new libevent::http_client2(*e, path, std::move(callbacks), host, static_cast<unsigned short>(port),
                                          http_settings(dns_servers))
             : nullptr;
  };
  return f;
}

}  // namespace commons
}  // namespace tavro
