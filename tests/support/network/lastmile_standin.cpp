#include "tests/support/network/lastmile_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/net_test/call/lastmile_packets.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {
// Bounds, so no test can make the stand-in run away.
constexpr size_t kMaxRequests = 500;
constexpr uint32_t kMaxDurationMs = 30000;
constexpr size_t kDataPayload = 1000;
constexpr int64_t kStatPeriodMs = 500;
}  // namespace

using namespace rtc::protocol;

namespace {
bool sameClient(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}
}  // namespace

struct LastmileStandIn::Impl {
  struct Outgoing {
    int64_t due = 0;
    sockaddr_in to{};
    std::string bytes;
  };
  // One accepted request's downlink stream and uplink count.
  struct Session {
    sockaddr_in client{};
    uint32_t version = 0;
    int64_t downStart = 0;
    int64_t downEnd = 0;
    uint32_t downKbps = 0;
    uint64_t downBytes = 0;
    uint32_t downSeq = 0;
    bool uplink = false;
    int64_t windowStart = 0;
    uint64_t windowBytes = 0;
    uint32_t statSeq = 0;
  };

  mutable std::mutex mutex;
  int fd = -1;
  std::vector<Request> record;
  size_t pingCount = 0;
  size_t uplinkCount = 0;
  size_t downlinkCount = 0;
  size_t fromClient = 0;
  uint32_t code = 0;
  std::map<unsigned char, unsigned int> values;
  uint32_t downCap = UINT32_MAX;
  uint32_t upCap = UINT32_MAX;
  int delayMs = 0;
  int dropNth = 0;
  bool silent[4] = {false, false, false, false};
  bool hasSession = false;
  Session session;
  std::list<Outgoing> outgoing;
  UdpServiceThread service;

  template <class P>
  void queue(const sockaddr_in& to, const P& p, int64_t now) {
    Outgoing o;
    o.due = now + delayMs;
    o.to = to;
    o.bytes = commons::packed_bytes(p);
    outgoing.push_back(std::move(o));
  }

  void onDatagram(const sockaddr_in& from, const char* data, size_t len) {
    uint16_t length = 0;
    if (commons::check_frame(data, len, &length) != commons::frame_check::whole) return;
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(data, length, &service, &uri) || service != kLastmileService) return;
    const int64_t now = steady_ms();
    std::lock_guard<std::mutex> lock(mutex);
    if (uri == PLastmileDetectionReq::kUri) {
      PLastmileDetectionReq req;
      commons::unpacker u(data, length);
      req.unmarshall(u);
      if (!u.ok() || record.size() >= kMaxRequests) return;
      Request r;
      r.version = req.version;
      r.downlinkKbps = req.downlinkKbps;
      r.downlinkDuration = req.downlinkDuration;
      r.ticket = req.ticket;
      r.uplinkSetting = req.uplinkSetting;
      r.sendTs = req.sendTs;
      r.atMs = now;
      record.push_back(r);
      if (silent[kResponses]) return;
      PLastmileDetectionRes res;
      res.version = req.version;
      res.code = code;
      res.values = values;
      queue(from, res, now);
      // A repetition of the running request changes nothing; a new client
      // (another socket) starts afresh at version 1.
      if (code != 0 || (hasSession && session.version == req.version && sameClient(session.client, from))) return;
      hasSession = true;
      session = Session();
      session.client = from;
      session.version = req.version;
      session.downStart = now + delayMs;
      session.downEnd = session.downStart + std::min(req.downlinkDuration, kMaxDurationMs);
      session.downKbps = std::min(req.downlinkKbps, downCap);
      session.uplink = req.uplinkSetting != 0;
      session.windowStart = now;
      return;
    }
    if (uri != PLastmileDetectionPing::kUri && uri != PLastmileDetectionData::kUri) return;
    ++fromClient;
    if (dropNth > 0 && fromClient % static_cast<size_t>(dropNth) == 0) return;
    if (uri == PLastmileDetectionPing::kUri) {
      PLastmileDetectionPing ping;
      commons::unpacker u(data, length);
      ping.unmarshall(u);
      if (!u.ok() || pingCount >= 100000) return;
      ++pingCount;
      if (silent[kPongs]) return;
      PLastmileDetectionPong pong;
      pong.seq = ping.seq;
      pong.pingTs = ping.sendTs;
      pong.serverTs = static_cast<uint64_t>(now);
      pong.payload = ping.payload;
      queue(from, pong, now);
      return;
    }
    ++uplinkCount;
    if (hasSession && session.uplink) session.windowBytes += length;
  }

  // Downlink data owed by now, and the uplink statistic of a full window.
  void pace(int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!hasSession) return;
    Session& s = session;
    if (s.downKbps > 0 && now >= s.downStart && !silent[kDownlink]) {
      const int64_t until = std::min(now, s.downEnd);
      const uint64_t owed = static_cast<uint64_t>(until - s.downStart) * s.downKbps / 8;
      while (s.downBytes < owed) {
        PLastmileDetectionData d;
        d.seq = s.downSeq++;
        d.version = s.version;
        d.payload.assign(kDataPayload, '\0');
        Outgoing o;
        o.due = now;
        o.to = s.client;
        o.bytes = commons::packed_bytes(d);
        s.downBytes += o.bytes.size();
        outgoing.push_back(std::move(o));
        ++downlinkCount;
      }
    }
    if (s.uplink && now - s.windowStart >= kStatPeriodMs) {
      const uint64_t kbps = s.windowBytes * 8 / static_cast<uint64_t>(now - s.windowStart);
      if (s.windowBytes > 0 && !silent[kStats]) {
        PLastmileDetectionStat st;
        st.seq = s.statSeq++;
        st.version = s.version;
        st.values[2] = static_cast<unsigned int>(std::min<uint64_t>(kbps, upCap));
        queue(s.client, st, now);
      }
      s.windowStart = now;
      s.windowBytes = 0;
    }
  }

  void flushDue(int64_t now) {
    std::list<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = outgoing.begin(); it != outgoing.end();) {
        if (it->due <= now) {
          due.push_back(std::move(*it));
          it = outgoing.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Outgoing& o : due)
      sendto(fd, o.bytes.data(), o.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&o.to), sizeof(o.to));
  }

};

LastmileStandIn::LastmileStandIn() : impl_(new Impl) {
  if (!impl_->service.open()) return;
  impl_->fd = impl_->service.fd();
  port_ = impl_->service.port();
  ok_ = true;
  impl_->service.run(
      "LastmileStandIn", 1,
      [this](const sockaddr_in& from, const char* data, size_t n) { impl_->onDatagram(from, data, n); },
      [this] {
        const int64_t now = steady_ms();
        impl_->pace(now);
        impl_->flushDue(now);
      });
}

LastmileStandIn::~LastmileStandIn() { impl_->service.stop(); }

void LastmileStandIn::setResponse(uint32_t code, const std::map<unsigned char, unsigned int>& values) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->code = code;
  impl_->values = values;
}
void LastmileStandIn::setDownlinkCapKbps(uint32_t kbps) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->downCap = kbps;
}
void LastmileStandIn::setUplinkCapKbps(uint32_t kbps) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->upCap = kbps;
}
void LastmileStandIn::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->delayMs = std::max(0, ms);
}
void LastmileStandIn::dropEveryNth(int n) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->dropNth = std::max(0, n);
}
void LastmileStandIn::setSilent(Phase phase, bool silent) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->silent[phase] = silent;
}

std::vector<LastmileStandIn::Request> LastmileStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}
size_t LastmileStandIn::pings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pingCount;
}
size_t LastmileStandIn::uplinkData() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->uplinkCount;
}
size_t LastmileStandIn::downlinkDataSent() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->downlinkCount;
}

bool LastmileStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
