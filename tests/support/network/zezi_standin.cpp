#include "tests/support/network/zezi_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "tests/support/network/delayed_sends.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

using namespace rtc::protocol;

namespace {

constexpr int64_t kCopyWindowMs = 2000;

uint32_t fnv(const std::string& text) {
  uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

struct ZeziStandIn::Impl {
  struct Listener {
    std::string ip;
    int udp = -1;
    int tcp = -1;
  };
  struct Connection {
    int fd = -1;
    std::string listener;
    uint16_t peerPort = 0;
    std::string in;
  };
  using Outgoing = DelayedSend;
  struct Join {
    std::string listener, key, channel;
    uint32_t uid = 0;
    int64_t atMs = 0;
  };

  mutable std::mutex mutex;
  std::map<uint16_t, Behavior> behavior;
  std::map<uint16_t, std::deque<Behavior>> scripts;
  uint16_t port = 0;
  uint16_t vurPort = 0;
  std::vector<std::pair<std::string, uint16_t>> vurServers;  // empty: 127.0.0.1 on vurPort
  std::string wanIp = "127.0.0.1";
  std::string ispName, country, loginHint;
  bool multiIp = true;
  uint32_t vid = 1;
  uint16_t findVurUri = 29;
  int closeFd = -1;  // a TCP connection to close after its request
  bool everyCopy = false;
  std::map<std::string, std::set<uint32_t>> uids;  // per channel
  uint32_t nextUid = 10000;
  std::list<Join> joins;
  std::vector<Request> record;
  std::vector<Answer> answers;

  std::vector<Listener> listeners;
  std::list<Connection> connections;
  std::list<Outgoing> outgoing;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  Behavior take(uint16_t uri) {
    auto s = scripts.find(uri);
    if (s != scripts.end() && !s->second.empty()) {
      Behavior b = s->second.front();
      s->second.pop_front();
      return b;
    }
    auto it = behavior.find(uri);
    return it == behavior.end() ? Behavior() : it->second;
  }

  std::vector<std::pair<std::string, uint16_t>> servers() const {
    if (!vurServers.empty()) return vurServers;
    return {{"127.0.0.1", vurPort ? vurPort : port}};
  }

  // The request's uid, or a fresh one unique in the channel.
  uint32_t uidFor(const std::string& channel, uint32_t asked) {
    std::set<uint32_t>& taken = uids[channel];
    if (asked != 0) {
      taken.insert(asked);
      return asked;
    }
    while (nextUid == 0 || taken.count(nextUid)) ++nextUid;
    taken.insert(nextUid);
    return nextUid++;
  }

  // A copy of a join this listener answered within the window.
  bool isCopy(const std::string& listener, const PCreateChannelAndGetAddrs_v5& req, int64_t now) {
    joins.remove_if([now](const Join& j) { return now - j.atMs >= kCopyWindowMs; });
    for (const Join& j : joins)
      if (j.listener == listener && j.key == req.key && j.channel == req.channelName && j.uid == req.uid) return true;
    joins.push_back({listener, req.key, req.channelName, req.uid, now});
    return false;
  }

  std::string createAnswer(const PCreateChannelAndGetAddrs_v5& req, const Behavior& b) {
    PCreateChannelAndGetAddrs_Res_v5 res;
    res.code = b.code;
    res.cid = cidFor(req.channelName);
    res.uid = uidFor(req.channelName, req.uid);
    res.serverTs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    if (!b.emptyList) {
      for (const auto& s : servers()) {
        vur_address_info_v2 a;
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, s.first.c_str(), &v4) == 1) {
          a.address.assign(reinterpret_cast<unsigned char*>(&v4), reinterpret_cast<unsigned char*>(&v4) + 4);
        } else if (inet_pton(AF_INET6, s.first.c_str(), &v6) == 1) {
          a.address.assign(v6.s6_addr, v6.s6_addr + 16);
        }
        a.port = s.second;
        a.ticket = buildLocalTicket(vid, req.channelName);
        res.addresses.push_back(a);
      }
    }
    res.details[1] = wanIp;
    if (!ispName.empty()) res.details[2] = ispName;
    if (!country.empty()) res.details[3] = country;
    if (!loginHint.empty()) res.details[4] = loginHint;
    if (multiIp) res.details[5] = "1";
    res.details[8] = std::to_string(vid);
    return commons::packed_bytes(res);
  }

  std::string findVurAnswer(const Behavior& b, bool v2) {
    if (v2 || findVurUri == 39) {
      PGetVur_Res_v2 res;
      res.code = b.code;
      if (!b.emptyList)
        for (const auto& s : servers()) {
          commons::address_info_v2 a;
          a.ip = s.first;
          a.ports = {s.second};
          res.entries.push_back(a);
        }
      return commons::packed_bytes(res);
    }
    PGetVur_Res_v1 res;
    res.code = b.code;
    if (!b.emptyList)
      for (const auto& s : servers()) {
        in_addr v4{};
        if (inet_pton(AF_INET, s.first.c_str(), &v4) != 1) continue;
        vur_ipv4_entry e;
        memcpy(&e.ip, &v4, 4);  // the wire's byte order as it stands
        e.port = s.second;
        res.entries.push_back(e);
      }
    return commons::packed_bytes(res);
  }

  // `atMs`: when it arrived (a datagram's kernel stamp), else now.
  void onRequest(bool tcp, int fd, const std::string& listener, const sockaddr_in& from, const char* data,
                 size_t len, int64_t atMs = steady_ms()) {
    uint16_t length = 0;
    if (commons::check_frame(data, len, &length) != commons::frame_check::whole) return;
    uint16_t service = 0, uri = 0;
    commons::peek_header(data, length, &service, &uri);
    std::lock_guard<std::mutex> lock(mutex);
    Request r;
    r.tcp = tcp;
    r.listener = listener;
    r.sourcePort = ntohs(from.sin_port);
    r.uri = uri;
    r.bytes.assign(data, length);
    r.atMs = atMs;
    std::string answer;
    Behavior b;
    commons::unpacker u(data, length);
    if (uri == PCreateChannelAndGetAddrs_v5::kUri) {
      r.create.unmarshall(u);
      r.decoded = u.ok();
      if (r.decoded && (everyCopy || !isCopy(listener, r.create, r.atMs))) {
        b = take(uri);
        if (!b.silent) answer = createAnswer(r.create, b);
      }
    } else if (uri == PGetVur_v1::kUri || uri == PGetVur_v2::kUri) {
      PGetVur_v1 req;  // both carry the one key
      req.unmarshall(u);
      r.decoded = u.ok();
      r.appId = req.appId;
      if (r.decoded) {
        b = take(uri);
        if (tcp && b.closeAtOnce) closeFd = fd;
        else if (!b.silent) answer = findVurAnswer(b, uri == PGetVur_v2::kUri);
      }
    }
    r.answered = !answer.empty();
    record.push_back(r);
    if (answer.empty()) return;
    if (b.truncateBy && answer.size() > 6 + b.truncateBy) {
      answer.resize(answer.size() - b.truncateBy);
      const uint16_t n = static_cast<uint16_t>(answer.size());
      memcpy(&answer[0], &n, 2);
    }
    if (!tcp) {
      uint16_t answerService = 0, answerUri = 0;
      commons::peek_header(answer.data(), answer.size(), &answerService, &answerUri);
      answers.push_back(Answer{listener, ntohs(from.sin_port), answerUri, answer});
    }
    Outgoing o;
    o.due = steady_ms() + b.delayMs;
    o.tcp = tcp;
    o.fd = fd;
    o.to = from;
    o.bytes = answer;
    outgoing.push_back(o);
  }

  void flushDue() {
    std::list<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(mutex);
      due = take_due(outgoing, steady_ms());
    }
    send_due(due, [this](int fd) {
      for (const Connection& c : connections)
        if (c.fd == fd) return true;
      return false;
    });
  }

  int nextTimeout() {
    std::lock_guard<std::mutex> lock(mutex);
    return poll_wait_ms(outgoing, steady_ms());
  }

  void readTcp(Connection& c, bool& closed) {
    if (read_ready(c.fd, c.in)) closed = true;
    sockaddr_in peer = loopback_address("127.0.0.1", c.peerPort);
    for (;;) {
      uint16_t length = 0;
      const commons::frame_check f = commons::check_frame(c.in.data(), c.in.size(), &length);
      if (f == commons::frame_check::malformed) {
        closed = true;
        return;
      }
      if (f != commons::frame_check::whole) return;
      onRequest(true, c.fd, c.listener, peer, c.in.data(), length);
      c.in.erase(0, length);
      if (closeFd == c.fd) {
        closeFd = -1;
        closed = true;
        return;
      }
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "ZeziStandIn");
    while (!stop.load()) {
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      for (const Listener& l : listeners) {
        fds.push_back({l.udp, POLLIN, 0});
        fds.push_back({l.tcp, POLLIN, 0});
      }
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), nextTimeout());
      if (fds[0].revents & POLLIN) {
        char b[64];
        (void)!read(wake[0], b, sizeof(b));
      }
      size_t i = 1;
      for (const Listener& l : listeners) {
        if (fds[i++].revents & POLLIN) {
          char buf[65536];
          for (int k = 0; k < 64; ++k) {
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            const ssize_t n = recvfrom(l.udp, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) break;
            onRequest(false, l.udp, l.ip, from, buf, static_cast<size_t>(n), arrival_ms(l.udp));
          }
        }
        if (fds[i++].revents & POLLIN) {
          sockaddr_in from{};
          socklen_t fl = sizeof(from);
          const int fd = accept4(l.tcp, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd >= 0) {
            Connection c;
            c.fd = fd;
            c.listener = l.ip;
            c.peerPort = ntohs(from.sin_port);
            connections.push_back(c);
          }
        }
      }
      // Connections accepted in this turn were not polled yet.
      for (auto it = connections.begin(); it != connections.end() && i < fds.size(); ++i) {
        bool closed = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readTcp(*it, closed);
        if (closed) {
          close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      flushDue();
    }
  }
};

ZeziStandIn::ZeziStandIn(const std::vector<std::string>& extra) : impl_(new Impl) {
  if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
  // One port for UDP and TCP on every listener address; a few tries when
  // the ephemeral UDP port's TCP twin is taken.
  for (int attempt = 0; attempt < 8 && !ok_; ++attempt) {
    for (Impl::Listener& l : impl_->listeners) {
      if (l.udp >= 0) close(l.udp);
      if (l.tcp >= 0) close(l.tcp);
    }
    impl_->listeners.clear();
    uint16_t port = 0;
    const int udp = open_loopback_udp(&port);
    if (udp < 0) continue;
    const int tcp = open_bound_socket(SOCK_STREAM, "127.0.0.1", port);
    impl_->listeners.push_back({"127.0.0.1", udp, tcp});
    bool all = tcp >= 0;
    for (const std::string& ip : extra) {
      const int u = open_bound_socket(SOCK_DGRAM, ip, port);
      const int t = open_bound_socket(SOCK_STREAM, ip, port);
      impl_->listeners.push_back({ip, u, t});
      all = all && u >= 0 && t >= 0;
    }
    if (all) {
      ok_ = true;
      port_ = port;
    }
  }
  if (!ok_) return;
  impl_->port = port_;
  impl_->thread = std::thread([this] { impl_->loop(); });
}

ZeziStandIn::~ZeziStandIn() {
  impl_->stop = true;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  for (Impl::Listener& l : impl_->listeners) {
    if (l.udp >= 0) close(l.udp);
    if (l.tcp >= 0) close(l.tcp);
  }
  for (Impl::Connection& c : impl_->connections) close(c.fd);
  for (int fd : impl_->wake)
    if (fd >= 0) close(fd);
}

void ZeziStandIn::setBehavior(uint16_t uri, const Behavior& b) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->behavior[uri] = b;
}
void ZeziStandIn::script(uint16_t uri, const std::vector<Behavior>& steps) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scripts[uri].assign(steps.begin(), steps.end());
}
void ZeziStandIn::setVurPort(uint16_t port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->vurPort = port;
}
void ZeziStandIn::setVurAddresses(const std::vector<std::pair<std::string, uint16_t>>& servers) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->vurServers = servers;
}
void ZeziStandIn::setWanIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->wanIp = ip;
}
void ZeziStandIn::setIspName(const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ispName = name;
}
void ZeziStandIn::setCountry(const std::string& code) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->country = code;
}
void ZeziStandIn::setLoginHint(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->loginHint = text;
}
void ZeziStandIn::setMultiIpDetail(bool present) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->multiIp = present;
}
void ZeziStandIn::setVid(uint32_t vid) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->vid = vid;
}
void ZeziStandIn::setFindVurAnswerUri(uint16_t uri) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->findVurUri = uri;
}
void ZeziStandIn::answerEveryCopy(bool every) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->everyCopy = every;
}

bool ZeziStandIn::sendFrom(const std::string& listener, uint16_t toPort, const std::string& bytes) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const Impl::Listener& l : impl_->listeners)
      if (l.ip == listener) fd = l.udp;
  }
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(bytes.size());
}

std::vector<ZeziStandIn::Answer> ZeziStandIn::answers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->answers;
}

std::vector<ZeziStandIn::Request> ZeziStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}

size_t ZeziStandIn::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Request& r : impl_->record) n += r.uri == uri;
  return n;
}

uint32_t ZeziStandIn::cidFor(const std::string& channel) {
  const uint32_t h = fnv(channel);
  return h ? h : 1;
}

bool ZeziStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
