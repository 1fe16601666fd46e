#include "tests/support/network/stun_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/stun_packets.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

using namespace rtc::protocol;

namespace {
// Bounds, so no test can make the stand-in run away.
constexpr size_t kMaxArrivals = 20000;

bool sameSource(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}
}  // namespace

struct StunStandIn::Impl {
  struct Member {
    uint32_t cid = 0;
    uint32_t uid = 0;
    uint32_t lanIp = 0;
    uint16_t lanPort = 0;
    sockaddr_in wan{};
    size_t nextOther = 0;  // round robin over the others
  };

  mutable std::mutex mutex;
  int fd = -1;
  std::vector<Arrival> record;
  std::vector<Member> members;
  std::map<uint32_t, uint16_t> wanPorts;
  uint32_t loginCode = 0;
  uint32_t threshold = 10;
  std::string label = "standin";
  bool ack = true;
  bool silent = false;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  void sendTo(const sockaddr_in& to, const commons::packet& pk) {
    const std::string b = commons::packed_bytes(pk);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  Member* bySource(const sockaddr_in& from) {
    for (Member& m : members)
      if (sameSource(m.wan, from)) return &m;
    return nullptr;
  }

  // The next other member of `m`'s channel, or null.
  const Member* nextOther(Member& m) {
    std::vector<const Member*> others;
    for (const Member& o : members)
      if (o.cid == m.cid && o.uid != m.uid) others.push_back(&o);
    if (others.empty()) return nullptr;
    return others[m.nextOther++ % others.size()];
  }

  template <class P>
  bool decode(const char* data, size_t len, P& p) {
    commons::unpacker u(data, len);
    p.unmarshall(u);
    return u.ok();
  }

  void onDatagram(const sockaddr_in& from, const char* data, size_t len) {
    uint16_t length = 0;
    if (commons::check_frame(data, len, &length) != commons::frame_check::whole) return;
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(data, length, &service, &uri) || service != kStunService) return;
    std::lock_guard<std::mutex> lock(mutex);
    Arrival a;
    a.uri = uri;
    a.atMs = steady_ms();
    Member* m = bySource(from);
    if (uri == PStunLoginReq::kUri) {
      PStunLoginReq req;
      if (!decode(data, length, req)) return;
      a.uid = req.uid;
      a.ip = req.ip;
      a.port = req.port;
      a.ticket = req.ticket;
      if (!m) {
        for (Member& o : members)
          if (o.uid == req.uid && o.cid == req.cid) m = &o;
      }
      if (!m) {
        members.emplace_back();
        m = &members.back();
      }
      m->cid = req.cid;
      m->uid = req.uid;
      m->lanIp = req.ip;
      m->lanPort = req.port;
      m->wan = from;
      if (record.size() < kMaxArrivals) record.push_back(a);
      if (silent) return;
      PStunLoginRes res;
      res.code = loginCode;
      sendTo(from, res);
      if (loginCode != 0) members.pop_back();
      return;
    }
    if (m) a.uid = m->uid;
    if (uri == PStunTouchV2::kUri) {
      PStunTouchV2 t;
      if (!decode(data, length, t)) return;
      a.seq = t.seq;
      if (record.size() < kMaxArrivals) record.push_back(a);
      if (silent || !m) return;
      PStunNotifyV2 n;
      n.seq = ack ? t.seq : 0;
      const Member* o = nextOther(*m);
      if (!o) {
        n.type = 3;
      } else {
        n.type = 1;
        n.uid = o->uid;
        n.lanIp = o->lanIp;
        n.lanPort = o->lanPort;
        n.wanIp = o->wan.sin_addr.s_addr;
        auto w = wanPorts.find(o->uid);
        n.wanPort = w != wanPorts.end() && w->second != 0 ? htons(w->second) : o->wan.sin_port;
      }
      sendTo(from, n);
      return;
    }
    if (uri == PStunStartReq::kUri) {
      PStunStartReq r;
      if (!decode(data, length, r)) return;
      a.ip = r.ip;
      a.port = r.port;
      if (record.size() < kMaxArrivals) record.push_back(a);
      if (silent || !m) return;
      PStunStartRes res;
      res.threshold = threshold;
      res.label = label;
      sendTo(from, res);
      return;
    }
    if (uri == PStunQuitReq::kUri) {
      if (record.size() < kMaxArrivals) record.push_back(a);
      for (auto it = members.begin(); it != members.end(); ++it)
        if (sameSource(it->wan, from)) {
          members.erase(it);
          break;
        }
      return;
    }
    if (record.size() < kMaxArrivals) record.push_back(a);
  }

  void loop() {
    pthread_setname_np(pthread_self(), "StunStandIn");
    while (!stop.load()) {
      pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
      poll(fds, 2, 50);
      if (fds[0].revents & POLLIN) {
        char b[64];
        (void)!::read(wake[0], b, sizeof(b));
      }
      if (fds[1].revents & POLLIN) {
        char buf[65536];
        for (int k = 0; k < 64; ++k) {
          sockaddr_in from{};
          socklen_t fl = sizeof(from);
          const ssize_t n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
          if (n <= 0) break;
          onDatagram(from, buf, static_cast<size_t>(n));
        }
      }
    }
  }
};

StunStandIn::StunStandIn() : impl_(new Impl) {
  if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
  impl_->fd = open_loopback_udp(&port_);
  if (impl_->fd < 0) return;
  ok_ = true;
  impl_->thread = std::thread([this] { impl_->loop(); });
}

StunStandIn::~StunStandIn() {
  impl_->stop = true;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->fd >= 0) close(impl_->fd);
  for (int w : impl_->wake)
    if (w >= 0) close(w);
}

commons::ip::sockaddr_t StunStandIn::address() const { return commons::ip::to_address("127.0.0.1", port_); }

void StunStandIn::setLoginCode(uint32_t code) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->loginCode = code;
}
void StunStandIn::setStart(uint32_t threshold, const std::string& label) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->threshold = threshold;
  impl_->label = label;
}
void StunStandIn::setTouchAck(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ack = on;
}
void StunStandIn::setReportedWanPort(uint32_t uid, uint16_t port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->wanPorts[uid] = port;
}
void StunStandIn::setSilent(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->silent = on;
}
bool StunStandIn::push(uint32_t uid, uint16_t type) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->silent) return false;
  for (const Impl::Member& m : impl_->members)
    if (m.uid == uid) {
      PStunNotifyV2 n;
      n.type = type;
      impl_->sendTo(m.wan, n);
      return true;
    }
  return false;
}

std::vector<StunStandIn::Arrival> StunStandIn::arrivals() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}
size_t StunStandIn::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Arrival& a : impl_->record) n += a.uri == uri;
  return n;
}
std::vector<uint32_t> StunStandIn::members() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<uint32_t> out;
  for (const Impl::Member& m : impl_->members) out.push_back(m.uid);
  return out;
}
bool StunStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) { return wait_until(done, timeoutMs); }

}  // namespace test_support
}  // namespace tavro
