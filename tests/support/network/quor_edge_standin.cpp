#include "tests/support/network/quor_edge_standin.h"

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
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "rtc_sdk/src/quor/quor_protocol.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace qp = quor::protocol;

namespace {

int listenOn(const char* ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, ip, &sin.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct QuorEdgeStandIn::Impl {
  struct Conn {
    int fd = -1;
    int listener = 0;
    int id = 0;
    std::string in;
    bool loggedIn = false;
    std::string userId;
  };

  mutable std::mutex lock;
  int listeners[2] = {-1, -1};
  uint16_t port = 0;
  std::map<int, Conn> conns;  // by id
  int nextId = 1;
  std::vector<Frame> frames;
  std::string wantUser, wantTicket;
  uint64_t wantIns = 0;
  uint32_t loginCode = 0;
  bool silent = false;
  uint32_t messageCode = 0;
  bool withheld = false;
  int copies = 1;
  uint64_t pushSeq = 0;
  std::vector<std::string> outbox;  // raw pushes to every connection, sent by the thread
  std::vector<std::pair<std::string, std::string>> userPushes;  // (user, bytes)
  std::vector<uint32_t> kicks;
  std::atomic<bool> running{true};
  std::thread thread;

  void sendTo(Conn& c, const std::string& bytes) {
    size_t off = 0;
    for (int tries = 0; off < bytes.size() && tries < 1000; ++tries) {
      ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += static_cast<size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Under the lock.
  void handle(Conn& c, uint16_t uri, const std::string& f) {
    frames.push_back(Frame{c.listener, c.id, uri, f});
    if (silent) return;
    switch (uri) {
      case qp::kUriLoginReq: {
        qp::PLoginReq req;
        qp::PLoginRes res;
        const bool read = qp::readFrame(f.data(), f.size(), req);
        res.seq = req.seq;
        const bool fits = read && (wantUser.empty() || req.user_id == wantUser) &&
                          (wantTicket.empty() || req.ticket == wantTicket) && (!wantIns || req.ins == wantIns);
        res.code = fits ? loginCode : 1;
        if (res.code == 0) {
          c.loggedIn = true;
          c.userId = req.user_id;
        }
        sendTo(c, commons::packed_bytes(res));
        break;
      }
      case qp::kUriPing: {
        qp::PPing ping;
        if (!qp::readFrame(f.data(), f.size(), ping)) break;
        qp::PPong pong;
        pong.ts_ms = ping.ts_ms;
        sendTo(c, commons::packed_bytes(pong));
        break;
      }
      case qp::kUriMessage: {
        qp::PMessage m;
        if (!qp::readFrame(f.data(), f.size(), m)) break;
        if (!withheld) {
          qp::PMessageRes res;
          res.ins = m.ins, res.dial = m.dial, res.seq = m.seq, res.code = messageCode;
          sendTo(c, commons::packed_bytes(res));
        }
        const std::string bytes = commons::packed_bytes(m);
        for (auto& other : conns)
          if (other.second.loggedIn && other.second.userId == m.to)
            for (int i = 0; i < copies; ++i) sendTo(other.second, bytes);
        break;
      }
      case qp::kUriJoinChannelReq: {
        qp::PJoinChannelReq req;
        if (!qp::readFrame(f.data(), f.size(), req)) break;
        qp::PJoinChannelRes res;
        res.seq = req.seq;
        res.channel_id = req.channel_id;
        sendTo(c, commons::packed_bytes(res));
        break;
      }
      default:
        break;
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "QuorEdgeStandIn");
    while (running) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> g(lock);
        for (int l : listeners) fds.push_back(pollfd{l, POLLIN, 0});
        for (auto& c : conns) fds.push_back(pollfd{c.second.fd, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 20);
      std::lock_guard<std::mutex> g(lock);
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int fd = accept4(listeners[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        Conn c;
        c.fd = fd, c.listener = i, c.id = nextId++;
        conns[c.id] = c;
      }
      for (auto it = conns.begin(); it != conns.end();) {
        Conn& c = it->second;
        char buf[4096];
        bool closed = false;
        for (int reads = 0; reads < 64; ++reads) {
          ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
          if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
          break;
        }
        while (c.in.size() >= 6) {
          uint16_t len = 0, uri = 0;
          std::memcpy(&len, c.in.data(), 2);
          std::memcpy(&uri, c.in.data() + 4, 2);
          if (len < 6) {
            closed = true;
            break;
          }
          if (c.in.size() < len) break;
          handle(c, uri, c.in.substr(0, len));
          c.in.erase(0, len);
        }
        if (closed) {
          ::close(c.fd);
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      if (!silent) {
        for (const std::string& raw : outbox)
          for (auto& c : conns) sendTo(c.second, raw);
        for (uint32_t code : kicks) {
          qp::PKickedOff k;
          k.code = code;
          for (auto& c : conns)
            if (c.second.loggedIn) sendTo(c.second, commons::packed_bytes(k));
        }
        for (const auto& p : userPushes)
          for (auto& c : conns)
            if (c.second.loggedIn && c.second.userId == p.first) sendTo(c.second, p.second);
      }
      outbox.clear();
      kicks.clear();
      userPushes.clear();
    }
  }
};

QuorEdgeStandIn::QuorEdgeStandIn() : impl_(new Impl) {
  std::mt19937 rng(static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  for (int attempt = 0; attempt < 200 && impl_->port == 0; ++attempt) {
    const uint16_t p = static_cast<uint16_t>(20000 + 10 * (rng() % 4000));
    int a = listenOn("127.0.0.1", p);
    if (a < 0) continue;
    int b = listenOn("127.0.0.2", static_cast<uint16_t>(p + 1));
    if (b < 0) {
      close(a);
      continue;
    }
    impl_->listeners[0] = a, impl_->listeners[1] = b, impl_->port = p;
  }
  if (impl_->port) impl_->thread = std::thread([this] { impl_->loop(); });
}

QuorEdgeStandIn::~QuorEdgeStandIn() {
  impl_->running = false;
  if (impl_->thread.joinable()) impl_->thread.join();
  for (auto& c : impl_->conns) close(c.second.fd);
  for (int l : impl_->listeners)
    if (l >= 0) close(l);
}

bool QuorEdgeStandIn::ok() const { return impl_->port != 0; }
uint16_t QuorEdgeStandIn::port() const { return impl_->port; }

void QuorEdgeStandIn::expectLogin(const std::string& userId, const std::string& ticket, uint64_t ins) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->wantUser = userId, impl_->wantTicket = ticket, impl_->wantIns = ins;
}
void QuorEdgeStandIn::setLoginCode(uint32_t code) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->loginCode = code;
}
void QuorEdgeStandIn::setSilent(bool silent) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->silent = silent;
}
void QuorEdgeStandIn::setMessageResult(uint32_t code, bool withheld) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->messageCode = code, impl_->withheld = withheld;
}
void QuorEdgeStandIn::setForwardCopies(int copies) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->copies = copies;
}
void QuorEdgeStandIn::kickOff(uint32_t code) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->kicks.push_back(code);
}
void QuorEdgeStandIn::pushServerCommand(const std::string& from, const std::string& to, const std::string& payload) {
  qp::PMessage m;
  m.flags = 100;
  m.from = from, m.to = to, m.payload = payload;
  std::lock_guard<std::mutex> g(impl_->lock);
  m.seq = ++impl_->pushSeq;  // each push is a new message to the receiver
  impl_->userPushes.emplace_back(to, commons::packed_bytes(m));
}
void QuorEdgeStandIn::sendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->outbox.push_back(bytes);
}

std::vector<QuorEdgeStandIn::Frame> QuorEdgeStandIn::frames() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->frames;
}
size_t QuorEdgeStandIn::count(uint16_t uri) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  size_t n = 0;
  for (const auto& f : impl_->frames) n += f.uri == uri;
  return n;
}
size_t QuorEdgeStandIn::loggedInConnections() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  size_t n = 0;
  for (const auto& c : impl_->conns) n += c.second.loggedIn;
  return n;
}

bool QuorEdgeStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
