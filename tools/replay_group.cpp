#include "tools/replay_group.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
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

bool WithForeignVideo(const SenderCapture& capture, const SenderCapture& video, SenderCapture* out) {
  const auto isVideoData = [](const SenderCapture::Datagram& d) {
    uint16_t service = 0, uri = 0;
    return commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri) && uri == PVideoData4::kUri;
  };
  const auto first = std::find_if(capture.datagrams.begin(), capture.datagrams.end(), isVideoData);
  PVideoData4 model;
  if (first == capture.datagrams.end() || !commons::unpack_whole(first->bytes.data(), first->bytes.size(), model))
    return false;
  SenderCapture c = capture;
  c.datagrams.clear();
  for (const SenderCapture::Datagram& d : capture.datagrams)
    if (!isVideoData(d)) c.datagrams.push_back(d);
  std::vector<SenderCapture::Datagram> added;
  for (const SenderCapture::Datagram& d : video.datagrams) {
    PVideoData4 v;
    if (!isVideoData(d) || !commons::unpack_whole(d.bytes.data(), d.bytes.size(), v)) continue;
    v.cid = model.cid;
    v.uid = model.uid;
    v.videoInfo1 = model.videoInfo1;
    v.videoInfo2 = model.videoInfo2;
    // On the sender's own clock, as its audio is.
    v.sentTs = static_cast<uint16_t>(model.sentTs + d.atMs);
    added.push_back({first->atMs + d.atMs, commons::packed_bytes(v)});
  }
  if (added.empty()) return false;
  std::vector<SenderCapture::Datagram> merged;
  std::merge(c.datagrams.begin(), c.datagrams.end(), added.begin(), added.end(), std::back_inserter(merged),
             [](const SenderCapture::Datagram& a, const SenderCapture::Datagram& b) { return a.atMs < b.atMs; });
  // Its own leave stays last.
  auto leave = std::find_if(merged.begin(), merged.end(), [](const SenderCapture::Datagram& d) {
    uint16_t service = 0, uri = 0;
    return commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri) && uri == PQuitVur::kUri;
  });
  if (leave != merged.end()) {
    SenderCapture::Datagram quit = *leave;
    merged.erase(leave);
    quit.atMs = std::max(quit.atMs, merged.empty() ? 0 : merged.back().atMs);
    merged.push_back(std::move(quit));
  }
  c.datagrams = std::move(merged);
  *out = std::move(c);
  return true;
}

void ForEachAudioFrame(const SenderCapture& capture, const AudioFrameVisitor& visit) {
  std::set<uint32_t> seen;
  const auto frame = [&](int64_t atMs, uint8_t codec, uint32_t mediaTs, const std::string& payload) {
    if (!payload.empty() && seen.insert(mediaTs).second) visit(atMs, codec, mediaTs, payload);
  };
  for (const SenderCapture::Datagram& d : capture.datagrams) {
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri)) continue;
    if (uri == PAudioData_v3::kUri) {
      PAudioData_v3 a;
      if (!commons::unpack_whole(d.bytes.data(), d.bytes.size(), a)) continue;
      for (const AudioFrame& f : a.frames) frame(d.atMs, f.codec, f.mediaTs, f.payload);
    } else if (uri == PAudioData_v2::kUri) {
      PAudioData_v2 a;
      if (!commons::unpack_whole(d.bytes.data(), d.bytes.size(), a)) continue;
      frame(d.atMs, a.codec, a.mediaTs, a.payload);
    }
  }
}

namespace {

// The sender's "audio_sent_ms" in `tail` scaled to the member's share of
// the capture's audio frames: those sent within its first `sentMs`.
void CutAudioSent(const SenderCapture& capture, int64_t sentMs, std::string* tail) {
  static const std::string kKey = "\"audio_sent_ms\":";
  const size_t at = tail->find(kKey);
  if (at == std::string::npos) return;
  const size_t from = at + kKey.size();
  size_t to = from;
  while (to < tail->size() && std::isdigit(static_cast<unsigned char>((*tail)[to]))) ++to;
  const int64_t all_ms = std::atoll(tail->c_str() + from);
  int64_t frames = 0, within = 0;
  ForEachAudioFrame(capture, [&](int64_t atMs, uint8_t, uint32_t, const std::string&) {
    ++frames;
    within += atMs <= sentMs;
  });
  const int64_t ms = frames == 0 ? 0 : all_ms * within / frames;
  tail->replace(from, to - from, std::to_string(ms));
}

}  // namespace

std::string MemberReport(const SenderCapture& capture, uint32_t uid, int64_t joinedMs, int64_t sentMs, int fps,
                         const SkippedSpans& skipped) {
  const std::string& r = capture.report;
  std::string out = "{\"uid\":" + std::to_string(uid) + ",\"joined_ms\":" + std::to_string(joinedMs) +
                    ",\"video_sent\":[";
  // Picture n was pushed n / fps after the join, which came
  // joinedAfterLoginMs into the capture; the jumps took the video ahead.
  int64_t reachMs = sentMs;
  for (const auto& s : skipped) reachMs += s.second - s.first;
  const int64_t j = capture.joinedAfterLoginMs;
  const int64_t lastMs = reachMs - j;
  const int64_t last = fps > 0 && lastMs >= 0 ? lastMs * fps / 1000 : -1;
  // The first picture pushed at or after a capture time.
  const auto pictureFrom = [&](int64_t atMs) {
    const int64_t n = (atMs - j) * fps;
    return n <= 0 ? 0 : (n + 999) / 1000;
  };
  std::vector<std::pair<int64_t, int64_t>> cuts;  // pictures [first, end)
  for (const auto& s : skipped) cuts.emplace_back(pictureFrom(s.first), pictureFrom(s.second));
  std::sort(cuts.begin(), cuts.end());
  const size_t runs = r.find("\"video_sent\":[");
  size_t at = runs == std::string::npos ? std::string::npos : runs + 14;
  bool first = true;
  long from = 0, to = 0;
  int used = 0;
  const auto emit = [&](int64_t a, int64_t b) {
    if (a > b) return;
    out += (first ? "[" : ",[") + std::to_string(a) + "," + std::to_string(b) + "]";
    first = false;
  };
  while (at != std::string::npos && std::sscanf(r.c_str() + at, "[%ld,%ld]%n", &from, &to, &used) == 2) {
    int64_t a = from;
    const int64_t b = std::min<int64_t>(to, last);
    for (const auto& c : cuts) {
      if (c.second <= a || c.first > b) continue;
      emit(a, c.first - 1);
      a = std::max(a, c.second);
    }
    emit(a, b);
    at += static_cast<size_t>(used);
    if (r.compare(at, 1, ",") != 0) break;
    ++at;
  }
  out += "]";
  // The rest of the sender's report as it was.
  const size_t close = runs == std::string::npos ? std::string::npos : r.find(']', at);
  if (close != std::string::npos && at != std::string::npos) {
    std::string tail = r.substr(close + 1);
    CutAudioSent(capture, sentMs, &tail);
    out += tail;
  } else {
    out += "}";
  }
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
  size_t next = 0;       // the capture's next datagram other than video
  size_t nextVideo = 0;  // its next video datagram
  int64_t leadMs = 0;    // how far its video jumped ahead of its time
  // Added to the capture's video sequence numbers since its last jump, so
  // that they go on from the last one sent; resends of pictures from before
  // that jump (captured below `shiftFrom`) are not sent again.
  uint16_t seqShift = 0;
  uint16_t shiftFrom = 0;
  bool sentVideo = false;
  uint16_t lastVideoSeq = 0;  // as sent
  bool keyWanted = false;
  int64_t lastKeyUs = 0;  // when it last sent the start of a key frame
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

SkippedSpans ReplayGroup::skipped(uint32_t i) const {
  std::lock_guard<std::mutex> guard(skippedLock_);
  return i < skipped_.size() ? skipped_[i] : SkippedSpans{};
}

namespace {

// Where a client's video packet keeps its send stamp, its packet index and
// its stream info (frame type in the high nibble, 0 a key frame).
constexpr size_t kVideoSeqAt = 14, kVideoSentTsAt = 16, kVideoPacketIndexAt = 24, kVideoStreamInfoAt = 26;

bool isVideo(uint16_t uri) {
  return uri == PVideoData4::kUri || uri == PVideo4RexferRes::kUri || uri == PVideoData4::kLegacyUri;
}

bool startsKeyFrame(uint16_t uri, const std::string& bytes) {
  if (uri != PVideoData4::kUri || bytes.size() <= kVideoStreamInfoAt) return false;
  uint16_t index = 0;
  std::memcpy(&index, bytes.data() + kVideoPacketIndexAt, 2);
  return index == 0 && (static_cast<uint8_t>(bytes[kVideoStreamInfoAt]) >> 4) == 0;
}

// A back-channel intra request: marker 0xAAAA, then type 3.
bool isIntraRequest(const uint8_t* d, size_t n) {
  constexpr uint8_t kIntraRequest = 3;
  return n >= 5 && d[0] == 0xAA && d[1] == 0xAA && (d[2] & 0x7F) == kIntraRequest;
}

// A receiver's intra request for `uid`, in a broadcast (communication) or a
// video feedback packet (live), or the server's request on a newcomer's
// behalf.
bool asksForKeyFrame(uint16_t uri, const std::string& bytes, uint32_t uid) {
  if (uri == PVideoSwitchStreamReq::kUri) return true;
  if (uri == PVideoRtcpFeedback::kUri) {
    PVideoRtcpFeedback feedback;
    return commons::unpack_whole(bytes.data(), bytes.size(), feedback) && feedback.toUid == uid &&
           isIntraRequest(feedback.data.data(), feedback.data.size());
  }
  PBroadcastPacket3 carrier;
  broadcast::PVideoRtcp rtcp;
  uint16_t service = 0, inner = 0;
  if (uri != PBroadcastPacket3::kUri || !commons::unpack_whole(bytes.data(), bytes.size(), carrier) ||
      !commons::peek_header(carrier.payload.data(), carrier.payload.size(), &service, &inner) ||
      service != broadcast::PVideoRtcp::kKind || inner != 0 ||
      !commons::unpack_whole(carrier.payload.data(), carrier.payload.size(), rtcp))
    return false;
  return (rtcp.targetUid == uid || rtcp.targetUid == 0) &&
         isIntraRequest(reinterpret_cast<const uint8_t*>(rtcp.payload.data()), rtcp.payload.size());
}

// A key frame that went out this recently answers a request too, as a real
// sender's encoder does not make one per repeated request.
constexpr int64_t kKeyAnswersForUs = 500000;
// How often what came back is read: a key-frame request waits at most this.
constexpr int64_t kDrainUs = 50000;

}  // namespace

void ReplayGroup::run() {
  const SenderCapture& c = *capture_;
  std::vector<uint16_t> uris(c.datagrams.size());
  std::vector<size_t> keyStarts;
  for (size_t i = 0; i < c.datagrams.size(); ++i) {
    uint16_t service = 0;
    commons::peek_header(c.datagrams[i].bytes.data(), c.datagrams[i].bytes.size(), &service, &uris[i]);
    if (startsKeyFrame(uris[i], c.datagrams[i].bytes)) keyStarts.push_back(i);
  }
  const auto nextOf = [&](size_t i, bool video) {
    while (i < uris.size() && isVideo(uris[i]) != video) ++i;
    return i;
  };
  {
    std::lock_guard<std::mutex> guard(skippedLock_);
    skipped_.assign(count_, SkippedSpans{});
  }
  std::vector<std::unique_ptr<Member>> members;
  for (uint32_t i = 0; i < count_ && !stop_; ++i) {
    members.emplace_back(new Member(server_, cid_, firstUid_ + i));
    Member& m = *members.back();
    m.in = m.link.ok() && m.link.login(c.loginDetail);
    m.next = nextOf(0, false);
    m.nextVideo = nextOf(0, true);
    if (m.in) ++joined_;
  }
  t0Us_ = now_us();
  for (size_t i = 0; i < members.size(); ++i) members[i]->startUs = startMs(static_cast<uint32_t>(i)) * 1000;
  const int64_t t0 = t0Us_.load();
  std::string bytes;
  int64_t nextDrain = t0;
  bool anyIn = true;
  const auto send = [&](Member& m, size_t i, int64_t now) {
    const std::string& captured = c.datagrams[i].bytes;
    const uint16_t uri = uris[i];
    bytes = captured;
    const uint32_t ids[2] = {cid_, m.link.uid()};
    std::memcpy(&bytes[client_cid_offset(uri)], ids, sizeof ids);
    if (isVideo(uri) && m.leadMs != 0 && bytes.size() >= kVideoSentTsAt + 2) {
      uint16_t sentTs = 0;
      std::memcpy(&sentTs, bytes.data() + kVideoSentTsAt, 2);
      sentTs = static_cast<uint16_t>(sentTs - m.leadMs);
      std::memcpy(&bytes[kVideoSentTsAt], &sentTs, 2);
    }
    if (isVideo(uri) && bytes.size() >= kVideoSeqAt + 2) {
      uint16_t seq = 0;
      std::memcpy(&seq, bytes.data() + kVideoSeqAt, 2);
      if (uri == PVideo4RexferRes::kUri && m.seqShift != 0 && static_cast<int16_t>(seq - m.shiftFrom) < 0) return;
      seq = static_cast<uint16_t>(seq + m.seqShift);
      std::memcpy(&bytes[kVideoSeqAt], &seq, 2);
      if (uri != PVideo4RexferRes::kUri) {
        m.lastVideoSeq = seq;
        m.sentVideo = true;
      }
    }
    if (startsKeyFrame(uri, captured)) m.lastKeyUs = now;
    m.link.sendBytes(bytes);
    if (uri == PBroadcastPacket3::kUri && bytes.size() >= 16) {
      uint16_t seq = 0;
      std::memcpy(&seq, bytes.data() + 14, 2);
      m.broadcastSeq = static_cast<uint16_t>(seq + 1);
    }
  };
  while (!stop_ && anyIn) {
    const int64_t now = now_us();
    int64_t wake = now + 50000;
    anyIn = false;
    for (size_t k = 0; k < members.size(); ++k) {
      Member& m = *members[k];
      if (!m.in) continue;
      const int64_t atMs = (now - m.startUs) / 1000;
      if (m.keyWanted) {
        m.keyWanted = false;
        const auto key = std::upper_bound(keyStarts.begin(), keyStarts.end(), m.nextVideo);
        const bool keyDue = m.nextVideo < uris.size() && startsKeyFrame(uris[m.nextVideo], c.datagrams[m.nextVideo].bytes);
        if (!keyDue && now - m.lastKeyUs >= kKeyAnswersForUs && key != keyStarts.end() && m.nextVideo < uris.size()) {
          const int64_t from = atMs + m.leadMs, to = c.datagrams[*key].atMs;
          if (to > from) {
            m.leadMs += to - from;
            std::lock_guard<std::mutex> guard(skippedLock_);
            skipped_[k].emplace_back(from, to);
          }
          // A real sender's key frame takes the next sequence number: a leap
          // of dozens at once is what a damaged or forged record looks like.
          uint16_t keySeq = 0;
          std::memcpy(&keySeq, c.datagrams[*key].bytes.data() + kVideoSeqAt, 2);
          if (m.sentVideo) m.seqShift = static_cast<uint16_t>(m.lastVideoSeq + 1 - keySeq);
          m.shiftFrom = keySeq;
          m.nextVideo = *key;
        }
      }
      while (m.next < uris.size() && c.datagrams[m.next].atMs <= atMs) {
        send(m, m.next, now);
        m.next = nextOf(m.next + 1, false);
      }
      while (m.nextVideo < uris.size() && c.datagrams[m.nextVideo].atMs <= atMs + m.leadMs) {
        send(m, m.nextVideo, now);
        m.nextVideo = nextOf(m.nextVideo + 1, true);
      }
      // The capture ends with the sender's own leave.
      m.in = m.next < uris.size();
      if (!m.in) continue;
      anyIn = true;
      wake = std::min(wake, m.startUs + c.datagrams[m.next].atMs * 1000);
      if (m.nextVideo < uris.size())
        wake = std::min(wake, m.startUs + (c.datagrams[m.nextVideo].atMs - m.leadMs) * 1000);
    }
    // What comes back must not fill the sockets; of it only a key-frame
    // request is answered.
    if (now >= nextDrain) {
      for (auto& m : members)
        for (const std::string& in : m->link.takeAll()) {
          uint16_t service = 0, uri = 0;
          if (commons::peek_header(in.data(), in.size(), &service, &uri) && asksForKeyFrame(uri, in, m->link.uid()))
            m->keyWanted = true;
        }
      nextDrain = now + kDrainUs;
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
