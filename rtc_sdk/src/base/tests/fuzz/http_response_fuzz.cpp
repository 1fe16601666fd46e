// HTTP responses come from servers we do not run: any bytes. A GET through
// the real client against a loopback server that answers with the fuzz
// bytes ends with exactly one answer, and a body read never passes the
// configured limit. Names in redirects go to a loopback resolver that knows
// none (never the system's), so only this server is ever reached.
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

#include "rtc_sdk/src/base/http_client.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/common/dns_resolver.h"

namespace {

namespace tc = tavro::commons;

constexpr size_t kMaxBody = 4096;

struct Server {
  Server() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
      std::abort();
    }
    url = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/r";
  }
  // Answers every waiting connection with the reply and closes it.
  void serve(const std::string& reply) const {
    for (;;) {
      const int c = ::accept4(fd, nullptr, nullptr, 0);
      if (c < 0) return;
      char request[4096];
      timeval tv{0, 200000};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      (void)::recv(c, request, sizeof(request), 0);
      size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }
  int fd = -1;
  std::string url;
};

// Answers every name with NXDOMAIN at once.
struct Resolver {
  Resolver() {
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
  void serve() const {
    unsigned char q[512];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    ssize_t n;
    while ((n = ::recvfrom(fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &from_len)) >= 12) {
      q[2] = 0x84;
      q[3] = 0x83;
      ::sendto(fd, q, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      from_len = sizeof(from);
    }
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
  static Resolver resolver;
  const std::string reply(reinterpret_cast<const char*>(data), size);

  tc::http_client_settings settings;
  settings.dns_servers = {resolver.address};
  settings.timeout_ms = 3000;
  settings.max_body_size = kMaxBody;
  settings.max_redirects = 3;
  int answers = 0;
  tc::libevent::http_client* client = nullptr;
  tc::http_client_callbacks callbacks;
  callbacks.response_handler = [&answers, &client](int code) {
    ++answers;
    if (code != 0) return;
    char buffer[512];
    size_t total = 0;
    for (int n; (n = client->get_data(buffer, sizeof buffer)) > 0;) {
      if (static_cast<size_t>(n) > sizeof buffer) std::abort();
      total += static_cast<size_t>(n);
    }
    if (total > kMaxBody) std::abort();
  };
  client = new tc::libevent::http_client(engine, server.url, std::move(callbacks), "127.0.0.1", settings);
  client->initialize();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answers == 0 && std::chrono::steady_clock::now() < end) {
    event_base_loop(engine.base(), EVLOOP_NONBLOCK);
    server.serve(reply);
    resolver.serve();
  }
  delete client;
  if (answers != 1) std::abort();
  return 0;
}
