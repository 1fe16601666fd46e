#include "tests/support/network/ap_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_deployment.h"
#include "tests/support/network/delayed_sends.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

using namespace rtc::protocol;

namespace {

std::string scrambled(const std::string& text) {
  std::string s = text;
  base::scrambleConfig(s, base::ap_deployment::kDescramblerKey);
  return s;
}

}  // namespace

struct ApStandIn::Impl {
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

  mutable std::mutex mutex;
  std::map<uint16_t, UriBehavior> behavior;
  std::string cds = "{\"cds\":1}";
  std::map<std::string, std::string> tds{{"N", "[\"S\",{\"O\":1}]"}};
  std::vector<ap_address_info> vur;
  std::vector<ap_address_info> lastmile;
  std::string stunIp;
  uint16_t stunPort = 0;
  std::string wanIp = "127.0.0.1";
  std::string ispName;
  uint32_t cid = 1;
  std::string workerAnswer = "{\"workerToken\":\"wt-secret-1\",\"ip\":\"127.0.0.1\"}";
  std::map<std::string, uint32_t> accountUids;
  std::vector<Request> record;

  std::vector<Listener> listeners;
  std::list<Connection> connections;
  std::list<Outgoing> outgoing;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  UriBehavior behaviorFor(uint16_t uri) const {
    auto it = behavior.find(uri);
    return it == behavior.end() ? UriBehavior() : it->second;
  }

  // Answers of one request, whole frames; under the lock.
  std::vector<std::string> answer(uint16_t uri, const char* data, size_t len, uint32_t code, uint32_t* flag) {
    std::vector<std::string> out;
    commons::unpacker u(data, len);
    switch (uri) {
      case kApCdsTdsReqUri: {
        PAPCdsTdsReq req;
        req.unmarshall(u);
        if (!u.ok()) break;
        *flag = req.flag;
        if (req.flag & 0x08) {
          PAPCdsRes res;
          res.code = code;
          res.config = scrambled(cds);
          out.push_back(commons::packed_bytes(res));
        }
        if (req.flag & 0x40) {
          PAPTdsRes res;
          res.code = code;
          for (const auto& e : tds) res.entries[scrambled(e.first)] = scrambled(e.second);
          out.push_back(commons::packed_bytes(res));
        }
        break;
      }
      case kApAddrsReq8Uri: {
        PGetAPAddrsReq8 req;
        req.unmarshall(u);
        if (!u.ok()) break;
        *flag = req.flag;
        auto make = [&](uint32_t f, const std::vector<ap_address_info>& addresses) {
          PGetAPAddrsRes8 res;
          res.code = code;
          res.flag = f;
          res.cid = cid;
          res.uid = req.uid;
          res.channel = req.channel;
          if (code == 0) res.addresses = addresses;
          res.details[kDetailWanIp] = wanIp;
          if (!ispName.empty()) res.details[kDetailIspName] = ispName;
          out.push_back(commons::packed_bytes(res));
        };
        const uint32_t others = req.flag & ~0x2u;
        if (others) make(others, vur);
        // STUN has no address unless a test configured a STUN stand-in.
        if ((req.flag & 0x2) && !stunIp.empty()) {
          ap_address_info a;
          a.ip.resize(4);
          inet_pton(AF_INET, stunIp.c_str(), a.ip.data());
          a.port = stunPort;
          a.ticket = "stun";
          make(0x2, {a});
        }
        break;
      }
      case kApAddrsReq7Uri: {
        PGetAPAddrsReq7 req;
        req.unmarshall(u);
        if (!u.ok()) break;
        *flag = req.flag;
        PGetAPAddrsRes7 res;
        res.code = code;
        res.flag = req.flag;
        if (code == 0) res.addresses = lastmile;
        out.push_back(commons::packed_bytes(res));
        break;
      }
      case kApAccountReqUri: {
        PGetAPAccountReq req;
        req.unmarshall(u);
        if (!u.ok()) break;
        PGetAPAccountRes res;
        res.code = code;
        res.serviceName = req.serviceName;
        res.response = workerAnswer;
        out.push_back(commons::packed_bytes(res));
        break;
      }
      case kApRegisterUserAccountReqUri: {
        PRegisterUserAccountReq req;
        req.unmarshall(u);
        if (!u.ok()) break;
        PRegisterUserAccountRes res;
        res.code = code;
        const auto given = accountUids.find(req.userAccount);
        res.uid = given != accountUids.end() ? given->second : uidFor(req.appId, req.userAccount);
        res.userAccount = req.userAccount;
        res.appId = req.appId;
        out.push_back(commons::packed_bytes(res));
        break;
      }
      default:
        break;
    }
    return out;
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
    const UriBehavior b = behaviorFor(uri);
    std::vector<std::string> answers = answer(uri, data, length, b.code, &r.flag);
    record.push_back(r);
    if (b.silent || (tcp && b.transport == kUdpOnly) || (!tcp && b.transport == kTcpOnly)) return;
    for (std::string a : answers) {
      if (b.truncateBy && a.size() > 6 + b.truncateBy) {
        a.resize(a.size() - b.truncateBy);
        const uint16_t n = static_cast<uint16_t>(a.size());
        memcpy(&a[0], &n, 2);
      }
      for (int i = 0; i <= b.duplicates; ++i) {
        Outgoing o;
        o.due = steady_ms() + b.delayMs;
        o.tcp = tcp;
        o.fd = fd;
        o.to = from;
        o.bytes = a;
        outgoing.push_back(o);
      }
    }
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
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "ApStandIn");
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

ApStandIn::ApStandIn(const std::vector<std::string>& extra) : impl_(new Impl) {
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
  ap_address_info self;
  self.ip = {127, 0, 0, 1};
  self.port = port_;
  self.ticket = "t";
  impl_->vur = {self};
  impl_->lastmile = {self};
  impl_->thread = std::thread([this] { impl_->loop(); });
}

ApStandIn::~ApStandIn() {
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

void ApStandIn::setBehavior(uint16_t uri, const UriBehavior& b) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->behavior[uri] = b;
}
void ApStandIn::setCdsConfig(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->cds = text;
}
void ApStandIn::setTdsEntries(const std::map<std::string, std::string>& entries) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->tds = entries;
}
void ApStandIn::setVurAddresses(const std::vector<ap_address_info>& addresses) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->vur = addresses;
}
void ApStandIn::setStunAddress(const std::string& ip, uint16_t port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stunIp = ip;
  impl_->stunPort = port;
}
void ApStandIn::setWanIp(const std::string& ip) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->wanIp = ip;
}
void ApStandIn::setIspName(const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ispName = name;
}
void ApStandIn::setCid(uint32_t cid) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->cid = cid;
}
void ApStandIn::setLastmileAddresses(const std::vector<ap_address_info>& addresses) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->lastmile = addresses;
}
void ApStandIn::setWorkerAnswer(const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->workerAnswer = text;
}

std::vector<ApStandIn::Request> ApStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}

void ApStandIn::setAccountUid(const std::string& account, uint32_t uid) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->accountUids[account] = uid;
}

size_t ApStandIn::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Request& r : impl_->record) n += r.uri == uri;
  return n;
}

uint32_t ApStandIn::uidFor(const std::string& appId, const std::string& account) {
  // FNV-1a over both texts: stable across runs, never 0.
  uint32_t h = 2166136261u;
  for (char c : appId + '\0' + account) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h ? h : 1;
}

bool ApStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
