#include "tests/support/network/dns_standin.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace tavro {
namespace test_support {

DnsStandin::DnsStandin(event_base* base, int sockets) {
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
    events_.push_back(event_new(base, fd, EV_READ | EV_PERSIST, &DnsStandin::on_read, this));
    event_add(events_.back(), nullptr);
  }
}

DnsStandin::~DnsStandin() {
  for (event* ev : events_) event_free(ev);
  for (int fd : fds_) close(fd);
}

void DnsStandin::set(const std::string& name, const Entry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_[name] = entry;
}

void DnsStandin::erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_.erase(name);
}

int DnsStandin::queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(arrivals_.size());
}

std::vector<DnsStandin::Arrival> DnsStandin::arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

int DnsStandin::queriesFor(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Arrival& a : arrivals_) n += a.name == name;
  return n;
}

void DnsStandin::on_read(int fd, short, void* arg) {
  auto* self = static_cast<DnsStandin*>(arg);
  unsigned char buf[512];
  sockaddr_storage from{};
  socklen_t from_len = sizeof(from);
  ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n <= 0) return;
  std::vector<unsigned char> reply;
  if (self->answer(buf, static_cast<size_t>(n), reply))
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
}

bool DnsStandin::answer(const unsigned char* q, size_t n, std::vector<unsigned char>& out) {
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
  const size_t question_end = pos + 5;
  const int qtype = (q[pos + 1] << 8) | q[pos + 2];
  std::lock_guard<std::mutex> lock(mutex_);
  if (arrivals_.size() >= static_cast<size_t>(kMaxQueries)) return false;
  arrivals_.push_back(Arrival{name, qtype});
  auto it = table_.find(name);
  if (it != table_.end() && it->second.silent) return false;
  std::vector<std::vector<unsigned char>> rdata;
  if (it != table_.end()) {
    for (const std::string& text : qtype == 28 ? it->second.aaaa : it->second.a) {
      unsigned char raw[16];
      if (inet_pton(qtype == 28 ? AF_INET6 : AF_INET, text.c_str(), raw) == 1)
        rdata.emplace_back(raw, raw + (qtype == 28 ? 16 : 4));
    }
  }
  out.assign(q, q + question_end);
  out[2] = 0x84;                             // response, authoritative
  out[3] = it == table_.end() ? 0x83 : 0x80;  // NXDOMAIN or no error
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

}  // namespace test_support
}  // namespace tavro
