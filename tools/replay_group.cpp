#include "tools/replay_group.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace tools {
namespace {

using namespace rtc::protocol;
using test_support::VurStandIn;
using test_support::client_cid_offset;

constexpr char kMagic[] = "replay capture 1\n";

struct QuitPayload : commons::packet {
  QuitPayload() : packet(5, 0) {}
};

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t read_u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void put(std::string* out, const void* data, size_t n) { out->append(static_cast<const char*>(data), n); }
void put_text(std::string* out, const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  put(out, &n, 4);
  out->append(text);
}

// Reads the file's fields, each checked against the bytes left.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T* v) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(v, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool text(std::string* out) {
    uint32_t n = 0;
    if (!get(&n) || bytes_.size() - at_ < n) return false;
    out->assign(bytes_, at_, n);
    at_ += n;
    return true;
  }
  bool skip(const char* literal) {
    const size_t n = std::strlen(literal);
    if (bytes_.compare(at_, n, literal) != 0) return false;
    at_ += n;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

}  // namespace

bool CaptureFromRecord(const std::vector<VurStandIn::Datagram>& record, uint32_t uid, SenderCapture* out) {
  SenderCapture c;
  int64_t loginAt = -1;
  bool left = false;
  for (const VurStandIn::Datagram& d : record) {
    if (d.direction != VurStandIn::kToServer || d.uid != uid || !d.dropped.empty() || left) continue;
    if (d.uri == PLoginVur_v7::kUri) {
      PLoginVur_v7 login;
      if (!commons::unpack_whole(d.bytes.data(), d.bytes.size(), login)) return false;
      // A login sent again is the same stay's.
      if (loginAt < 0) {
        loginAt = d.atMs;
        c.loginAtMs = d.atMs;
        c.cid = login.cid;
        c.uid = login.uid;
        c.loginDetail = login.detail;
      }
      continue;
    }
    if (loginAt < 0) continue;
    const size_t at = client_cid_offset(d.uri);
    if (d.bytes.size() < at + 8 || read_u32(d.bytes, at) != c.cid || read_u32(d.bytes, at + 4) != uid) return false;
    c.datagrams.push_back({d.atMs - loginAt, d.bytes});
    left = d.uri == PQuitVur::kUri;
  }
  if (loginAt < 0 || !left) return false;
  *out = std::move(c);
  return true;
}

std::string SerializeCapture(const SenderCapture& c) {
  std::string out = kMagic;
  put(&out, &c.cid, 4);
  put(&out, &c.uid, 4);
  const uint32_t details = static_cast<uint32_t>(c.loginDetail.size());
  put(&out, &details, 4);
  for (const auto& d : c.loginDetail) {
    put(&out, &d.first, 4);
    put_text(&out, d.second);
  }
  put_text(&out, c.report);
  put(&out, &c.loginAtMs, 8);
  put(&out, &c.joinedAfterLoginMs, 8);
  const uint32_t n = static_cast<uint32_t>(c.datagrams.size());
  put(&out, &n, 4);
  for (const SenderCapture::Datagram& d : c.datagrams) {
    put(&out, &d.atMs, 8);
    put_text(&out, d.bytes);
  }
  return out;
}

bool ParseCapture(const std::string& bytes, SenderCapture* out) {
  Reader r(bytes);
  SenderCapture c;
  uint32_t details = 0, n = 0;
  if (!r.skip(kMagic) || !r.get(&c.cid) || !r.get(&c.uid) || !r.get(&details)) return false;
  for (uint32_t i = 0; i < details; ++i) {
    int32_t key = 0;
    std::string value;
    if (!r.get(&key) || !r.text(&value)) return false;
    c.loginDetail[key] = value;
  }
  if (!r.text(&c.report) || !r.get(&c.loginAtMs) || !r.get(&c.joinedAfterLoginMs) || !r.get(&n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    SenderCapture::Datagram d;
    if (!r.get(&d.atMs) || !r.text(&d.bytes)) return false;
    // Each must carry the ids where a member's are written in.
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri) ||
        d.bytes.size() < client_cid_offset(uri) + 8 || (!c.datagrams.empty() && d.atMs < c.datagrams.back().atMs))
      return false;
    c.datagrams.push_back(std::move(d));
  }
  if (!r.done() || c.datagrams.empty()) return false;
  *out = std::move(c);
  return true;
}

std::string MemberReport(const SenderCapture& capture, uint32_t uid, int64_t joinedMs, int64_t sentMs, int fps) {
  const std::string& r = capture.report;
  std::string out = "{\"uid\":" + std::to_string(uid) + ",\"joined_ms\":" + std::to_string(joinedMs) +
                    ",\"video_sent\":[";
  // Picture n was pushed n / fps after the join, which came
  // joinedAfterLoginMs into the capture.
  const int64_t lastMs = sentMs - capture.joinedAfterLoginMs;
  const int64_t last = fps > 0 && lastMs >= 0 ? lastMs * fps / 1000 : -1;
  const size_t runs = r.find("\"video_sent\":[");
  size_t at = runs == std::string::npos ? std::string::npos : runs + 14;
  bool first = true;
  long from = 0, to = 0;
  int used = 0;
  while (at != std::string::npos && std::sscanf(r.c_str() + at, "[%ld,%ld]%n", &from, &to, &used) == 2) {
    if (from <= last) {
      out += (first ? "[" : ",[") + std::to_string(from) + "," + std::to_string(std::min<int64_t>(to, last)) + "]";
      first = false;
    }
    at += static_cast<size_t>(used);
    if (r.compare(at, 1, ",") != 0) break;
    ++at;
  }
  out += "]";
  // The rest of the sender's report as it was.
  const size_t close = runs == std::string::npos ? std::string::npos : r.find(']', at);
  if (close != std::string::npos && at != std::string::npos) out += r.substr(close + 1);
  else out += "}";
  return out;
}

void SendLeave(test_support::ScriptedVurClient& link, uint16_t broadcastSeq) {
  for (int i = 0; i < 4; ++i) {
    PBroadcastPacket3 b;
    b.cid = link.cid();
    b.uid = link.uid();
    b.seq = broadcastSeq++;
    b.sentTs = static_cast<uint16_t>(now_us() / 1000);
    b.payload = commons::packed_bytes(QuitPayload());
    link.send(b);
  }
  PQuitVur quit;
  quit.cid = link.cid();
  quit.uid = link.uid();
  link.send(quit);
  link.send(quit);
}

struct ReplayGroup::Member {
  Member(const commons::ip::sockaddr_t& server, uint32_t cid, uint32_t uid) : link(server, cid, uid) {}
  test_support::ScriptedVurClient link;
  int64_t startUs = 0;
  size_t next = 0;  // the capture's next datagram
  bool in = false;
  uint16_t broadcastSeq = 0;  // the one after the last broadcast sent
};

ReplayGroup::ReplayGroup(std::shared_ptr<const SenderCapture> capture, const commons::ip::sockaddr_t& server,
                         uint32_t cid, uint32_t firstUid, uint32_t count)
    : capture_(std::move(capture)), server_(server), cid_(cid), firstUid_(firstUid), count_(count) {}

ReplayGroup::~ReplayGroup() { stop(); }

void ReplayGroup::start() {
  if (thread_.joinable() || !capture_) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&ReplayGroup::run, this);
}

void ReplayGroup::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int64_t ReplayGroup::startMs(uint32_t i) const {
  const int64_t t0 = t0Us_.load();
  if (t0 == 0 || count_ == 0) return 0;
  return (t0 + static_cast<int64_t>(i) * kSpreadMs * 1000 / static_cast<int64_t>(count_)) / 1000;
}

int64_t ReplayGroup::sentMs(uint32_t i) const {
  const int64_t start = startMs(i);
  if (start == 0) return 0;
  const int64_t end = endUs_.load();
  return std::max<int64_t>(0, (end != 0 ? end : now_us()) / 1000 - start);
}

void ReplayGroup::run() {
  const SenderCapture& c = *capture_;
  std::vector<std::unique_ptr<Member>> members;
  for (uint32_t i = 0; i < count_ && !stop_; ++i) {
    members.emplace_back(new Member(server_, cid_, firstUid_ + i));
    Member& m = *members.back();
    m.in = m.link.ok() && m.link.login(c.loginDetail);
    if (m.in) ++joined_;
  }
  t0Us_ = now_us();
  for (size_t i = 0; i < members.size(); ++i) members[i]->startUs = startMs(static_cast<uint32_t>(i)) * 1000;
  const int64_t t0 = t0Us_.load();
  std::string bytes;
  int64_t nextDrain = t0;
  bool anyIn = true;
  while (!stop_ && anyIn) {
    const int64_t now = now_us();
    int64_t wake = now + 50000;
    anyIn = false;
    for (auto& p : members) {
      Member& m = *p;
      if (!m.in) continue;
      while (m.next < c.datagrams.size() && m.startUs + c.datagrams[m.next].atMs * 1000 <= now) {
        const std::string& captured = c.datagrams[m.next++].bytes;
        uint16_t service = 0, uri = 0;
        commons::peek_header(captured.data(), captured.size(), &service, &uri);
        bytes = captured;
        const uint32_t ids[2] = {cid_, m.link.uid()};
        std::memcpy(&bytes[client_cid_offset(uri)], ids, sizeof ids);
        m.link.sendBytes(bytes);
        if (uri == PBroadcastPacket3::kUri && bytes.size() >= 16) {
          uint16_t seq = 0;
          std::memcpy(&seq, bytes.data() + 14, 2);
          m.broadcastSeq = static_cast<uint16_t>(seq + 1);
        }
      }
      // The capture ends with the sender's own leave.
      m.in = m.next < c.datagrams.size();
      if (!m.in) continue;
      anyIn = true;
      wake = std::min(wake, m.startUs + c.datagrams[m.next].atMs * 1000);
    }
    // What comes back is not looked at; it must not fill the sockets.
    if (now >= nextDrain) {
      for (auto& m : members) m->link.takeAll();
      nextDrain = now + 100000;
    }
    wake = std::min(wake, nextDrain);
    const int64_t wait = wake - now_us();
    if (wait > 0) {
      const timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  endUs_ = now_us();
  for (auto& m : members)
    if (m->in) SendLeave(m->link, m->broadcastSeq);
  running_ = false;
}

}  // namespace tools
}  // namespace tavro
