// Test double: a scripted DNS server on 127.0.0.1 for resolver tests.
#pragma once

#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

// A tiny authoritative server on 127.0.0.1 answering from a fixed table, on
// the engine's own loop. Unknown names get NXDOMAIN; names marked silent get
// no answer at all. Stops answering after a fixed number of queries.
class TestDnsServer {
 public:
  struct Entry {
    std::vector<std::string> a;
    std::vector<std::string> aaaa;
    bool silent = false;
  };

  TestDnsServer(event_base* base, int sockets) {
    for (int i = 0; i < sockets; ++i) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof(sin);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        if (fd >= 0) close(fd);
        continue;
      }
      evutil_make_socket_nonblocking(fd);
      fds_.push_back(fd);
      ports_.push_back(ntohs(sin.sin_port));
      events_.push_back(event_new(base, fd, EV_READ | EV_PERSIST, &TestDnsServer::on_read, this));
      event_add(events_.back(), nullptr);
    }
  }
  ~TestDnsServer() {
    for (event* ev : events_) event_free(ev);
    for (int fd : fds_) close(fd);
  }

  std::string address(size_t i = 0) const { return "127.0.0.1:" + std::to_string(ports_.at(i)); }
  size_t sockets() const { return fds_.size(); }
  int queries() const { return queries_; }
  std::map<std::string, Entry> table;

 private:
  static constexpr int kMaxQueries = 64;

  static void on_read(evutil_socket_t fd, short, void* arg) {
    auto* self = static_cast<TestDnsServer*>(arg);
    unsigned char buf[512];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0 || ++self->queries_ > kMaxQueries) return;
    std::vector<unsigned char> reply;
    if (self->answer(buf, static_cast<size_t>(n), reply))
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
  }

  bool answer(const unsigned char* q, size_t n, std::vector<unsigned char>& out) {
    if (n < 12 || q[4] != 0 || q[5] != 1) return false;
    size_t pos = 12;
    std::string name;
    while (pos < n && q[pos] != 0) {
      size_t len = q[pos];
      if (len > 63 || pos + 1 + len >= n) return false;
      if (!name.empty()) name += '.';
      for (size_t i = 0; i < len; ++i) name += static_cast<char>(std::tolower(q[pos + 1 + i]));
      pos += 1 + len;
    }
    if (pos + 5 > n) return false;
    size_t question_end = pos + 5;
    int qtype = (q[pos + 1] << 8) | q[pos + 2];
    auto it = table.find(name);
    if (it != table.end() && it->second.silent) return false;
    std::vector<std::vector<unsigned char>> rdata;
    if (it != table.end()) {
      for (const std::string& text : qtype == 28 ? it->second.aaaa : it->second.a) {
        unsigned char raw[16];
        if (inet_pton(qtype == 28 ? AF_INET6 : AF_INET, text.c_str(), raw) == 1)
          rdata.emplace_back(raw, raw + (qtype == 28 ? 16 : 4));
      }
    }
    out.assign(q, q + question_end);
    out[2] = 0x84;                                     // response, authoritative
    out[3] = it == table.end() ? 0x83 : 0x80;          // NXDOMAIN or no error
    out[6] = 0;
    out[7] = static_cast<unsigned char>(rdata.size());
    out[8] = out[9] = out[10] = out[11] = 0;
    for (const auto& rd : rdata) {
      const unsigned char rr[] = {0xc0, 0x0c, 0, static_cast<unsigned char>(qtype), 0, 1, 0, 0, 0, 60, 0,
                                  static_cast<unsigned char>(rd.size())};
      out.insert(out.end(), rr, rr + sizeof(rr));
      out.insert(out.end(), rd.begin(), rd.end());
    }
    return true;
  }

  std::vector<int> fds_;
  std::vector<unsigned short> ports_;
  std::vector<event*> events_;
  int queries_ = 0;
};

}  // namespace test_support
}  // namespace tavro
