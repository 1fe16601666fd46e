// DNS answers come from the network: any bytes. A lookup through the real
// resolver on the engine's loop, against a server on 127.0.0.1 that answers
// first with the fuzz bytes (under the query's id) and then properly, ends
// with exactly one answer, and every address it hands out is an address.
#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/common/dns_resolver.h"

namespace {

namespace tc = tavro::commons;

struct Server {
  Server() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
      std::abort();
    }
    address = "127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
  }
  // One waiting query, answered with `first` (when given) and then with a
  // proper answer of one A record.
  bool answer(const std::string* first) {
    unsigned char q[512];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    const ssize_t n = ::recvfrom(fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 12) return false;
    auto send = [&](const std::string& d) {
      ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    };
    if (first != nullptr) {
      std::string d = *first;
      if (d.size() >= 2) d.replace(0, 2, reinterpret_cast<const char*>(q), 2);
      send(d);
    }
    std::string ok(reinterpret_cast<const char*>(q), static_cast<size_t>(n));
    ok[2] = static_cast<char>(0x84);
    ok[3] = static_cast<char>(0x80);
    ok[7] = 1;  // one answer
    ok += std::string("\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4\xc0\0\2\1", 16);
    send(ok);
    return true;
  }
  int fd = -1;
  std::string address;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tc::libevent::dns_resolver_settings s;
  s.use_system_config = false;  // never the host's resolver
  tc::libevent::set_dns_resolver_settings(s);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tc::libevent::event_engine engine(false);
  static Server server;
  static tc::dns_parser_manager manager;
  static bool ready = false;
  if (!ready) {
    manager.set_parser_creator(&tc::libevent::create_dns_parser);
    ready = true;
  }
  const std::string reply(reinterpret_cast<const char*>(data), size > 512 ? 512 : size);
  const std::vector<std::string> servers = {server.address};
  int answers = 0;
  manager.create_parser(
      [&answers](int, const std::vector<std::string>& addresses) {
        ++answers;
        for (const std::string& a : addresses) {
          if (!tc::is_address_text(a)) std::abort();
        }
      },
      &engine, "fuzz.example", &servers, AF_INET, SOCK_STREAM, 0, 0);
  bool first = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answers == 0 && std::chrono::steady_clock::now() < end) {
    event_base_loop(engine.base(), EVLOOP_NONBLOCK);
    // Every query (a retry after a failure reply too) gets answered.
    while (server.answer(first ? &reply : nullptr)) first = false;
  }
  if (answers != 1) std::abort();
  return 0;
}
