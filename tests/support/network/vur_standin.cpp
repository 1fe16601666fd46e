#include "tests/support/network/vur_standin.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

using namespace rtc::protocol;  // NOLINT: the packet classes
using commons::ip::sockaddr_t;

namespace {

constexpr int64_t kLatelyMs = 3000;       // "published lately"
constexpr int64_t kCapabilityRetryMs = 200;
constexpr int64_t kLoneReorderMs = 100;
constexpr size_t kCacheEntries = 1024;    // per kind, oldest evicted
constexpr size_t kPendingEntries = 256;
constexpr size_t kRecordLimit = 20000;
constexpr uint32_t kAllStreams = 7;
constexpr size_t kMaxDatagram = 65536;

uint64_t wall_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A FIFO-bounded map.
template <typename K, typename V>
struct bounded_map {
  std::map<K, V> items;
  std::deque<K> order;
  size_t limit;
  explicit bounded_map(size_t n) : limit(n) {}
  void put(const K& k, V v) {
    if (items.count(k) == 0) {
      order.push_back(k);
      if (order.size() > limit) {
        items.erase(order.front());
        order.pop_front();
      }
    }
    items[k] = std::move(v);
  }
  const V* find(const K& k) const {
    auto it = items.find(k);
    return it == items.end() ? nullptr : &it->second;
  }
};

// Capability-set text: u16 length, u16 count, entries of type and bytes.
bool parse_capabilities(const std::string& text, std::map<uint8_t, std::string>* sets) {
  sets->clear();
  if (text.empty()) return true;
  uint16_t len = 0;
  if (text.size() < 4) return false;
  std::memcpy(&len, text.data(), 2);
  if (len != text.size()) return false;
  commons::unpacker u(text.data(), text.size());
  std::vector<Capability> entries;
  u >> entries;
  if (!u.ok()) return false;
  for (const Capability& c : entries) (*sets)[c.type] = c.bytes;
  return true;
}

std::string build_capabilities(const std::map<uint8_t, std::string>& sets) {
  std::vector<Capability> entries;
  for (const auto& s : sets) {
    std::string b = s.second;
    while (!b.empty() && b.back() == 0) b.pop_back();
    if (!b.empty()) entries.push_back({s.first, b});
  }
  commons::packer p;
  p << entries;
  p.finish();
  return std::string(p.buffer(), p.length());
}

struct Impair {
  double loss = 0;
  int delayMs = 0;
  bool reorder = false;
  double burstRate = 0;
  int burstLength = 1;
  int burstLeft = 0;
  int reorderMs = 0;
  double reorderFraction = 0;
  std::mt19937 rng{1};
};

}  // namespace

size_t client_cid_offset(uint16_t uri) {
  return uri == PSyncCapabilitySetReq::kUri || uri == PSyncCapabilitySetRes::kUri ? 14 : 6;
}

std::vector<std::vector<PUserStreamInfo>> users_list_parts(const std::vector<PUserStreamInfo>& entries) {
  const size_t room = (kUsersListPartBytes - commons::packed_bytes(PUsersStreamInfoRes{}).size()) / 16;
  const size_t parts = std::max<size_t>(1, (entries.size() + room - 1) / room);
  std::vector<std::vector<PUserStreamInfo>> out(parts);
  for (size_t i = 0; i < entries.size(); ++i) out[i * parts / entries.size()].push_back(entries[i]);
  return out;
}

struct VurStandIn::Impl {
  struct Member {
    uint32_t cid = 0;
    uint32_t uid = 0;
    sockaddr_t address{};
    uint32_t sync = 0;
    uint32_t defaultStreams = kAllStreams;
    std::map<uint32_t, uint32_t> peerStreams;
    int64_t lastActivity = 0;
    int64_t lastAudio = -1;
    int64_t lastVideo[3] = {-1, -1, -1};
    std::map<uint8_t, std::string> capabilities;
    // Logged in with the communication profile (login detail 12 "0").
    bool communication = false;
    uint64_t capabilityPending = 0;  // version not yet acknowledged, 0 none
    int64_t capabilityDue = 0;
    uint32_t audioArrived = 0, audioAccepted = 0, videoArrived = 0, videoAccepted = 0, videoSent = 0;
  };
  struct Pending {
    int64_t due;
    Direction direction;
    sockaddr_t peer;
    uint32_t uid;
    std::string bytes;
    bool toMember = false;  // to the member uid's address at the time it goes
  };

  VurStandIn& owner;
  mutable std::mutex m;
  int fd = -1;
  int sendFd = -1;
  uint16_t sendPort = 0;
  std::vector<int> oldFds;
  // Guards the sockets' list (fd, sendFd, oldFds) for the reader, which
  // never takes `m`: a long turn of the handler must not keep it from
  // draining the sockets. Writers of the list hold both.
  std::mutex fdLock;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> stallUntil{0};
  std::thread thread;

  uint32_t loginResult = 0;
  std::map<uint32_t, uint32_t> loginResults;
  std::set<uint32_t> blackholed;
  std::map<uint32_t, int64_t> heldUntil;  // members on hold, to when
  struct Damage {
    int copies = 0;  // flipped copies per datagram
    bool ahead = false;  // sent before the datagram, not after it
  };
  std::map<uint32_t, Damage> damage;
  std::set<uint32_t> forgedLists;  // members whose users lists a forger answers first
  std::function<int(uint32_t)> usersListHook;
  std::set<uint32_t> misplaced;    // members sent copies of video packets in slots to come
  std::set<uint32_t> misplacedLose;  // ... and not the packets those copies name, until asked
  std::set<uint32_t> misplacedNoCopy;  // ... those packets lost, no copy sent
  // (member, sender, stream type, number): a packet named by a copy, not relayed.
  std::set<std::tuple<uint32_t, uint32_t, uint8_t, uint16_t>> withheld;
  std::map<std::pair<uint32_t, uint8_t>, PVideoData4> lastVideoOf;  // publisher and type
  // The newest number each publisher sent: audio by uid, video by uid and
  // type (audio as type 255).
  std::map<std::pair<uint32_t, uint8_t>, uint16_t> newestSent;
  static constexpr uint8_t kAudioNumbers = 255;
  void sent_number(uint32_t uid, uint8_t type, uint16_t seq) {
    auto it = newestSent.emplace(std::make_pair(uid, type), seq).first;
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - it->second)) > 0) it->second = seq;
  }
  void count_unsent(uint32_t uid, uint8_t type, uint16_t seq) {
    auto it = newestSent.find(std::make_pair(uid, type));
    if (it == newestSent.end() || static_cast<int16_t>(static_cast<uint16_t>(seq - it->second)) > 0)
      ++counters.rexferUnsent;
  }
  std::mt19937 damageRng{7};
  // What each member was sent, by uri: a sample of up to kCapturedPerUri of
  // each uri's datagrams, every one equally likely kept.
  static constexpr size_t kCapturedPerUri = 256;
  struct Captured {
    uint64_t seen = 0;
    std::vector<std::string> kept;
  };
  std::map<uint32_t, std::map<uint16_t, Captured>> captured;
  std::mt19937 captureRng{11};
  struct Replay {
    int copies = 0;
    std::mt19937 rng;
    int exact = 0;  // copies of broadcasts as they were sent
  };
  std::map<uint32_t, Replay> replays;
  struct Stranger {
    int count = 0;  // datagrams per datagram to the member
    uint64_t sent = 0;
    std::deque<std::string> lately;  // the last datagrams to the member (some seconds of them)
  };
  std::map<uint32_t, Stranger> strangers;
  int strangerFd = -1;
  Impair impair[2];
  bool rexferRelay = false;
  std::map<uint32_t, uint8_t> audioCodecs;
  std::string relabelled;  // the datagram being handled, with its codec relabelled
  std::map<uint32_t, Member> members;
  std::vector<Pending> pending;
  std::map<uint32_t, uint64_t> mediaSent;
  std::unique_ptr<Pending> held[2];  // reorder partner waiting
  Counters counters;
  std::vector<Datagram> record;
  uint64_t capabilityVersion = 0;
  std::string capabilityText;

  // Caches of relayed media for retransmissions.
  bounded_map<std::tuple<uint32_t, uint8_t, uint16_t>, std::string> videoCache{kCacheEntries};
  bounded_map<std::pair<uint32_t, uint16_t>, std::string> audioCache{kCacheEntries};
  bounded_map<std::pair<uint32_t, uint16_t>, std::string> audio3Cache{kCacheEntries};  // by frame seq
  // Where answers go back to.
  bounded_map<std::tuple<uint32_t, uint16_t, uint32_t>, uint32_t> nakRequesters{kPendingEntries};
  // Who asked, and when.
  bounded_map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, int64_t>> videoRequesters{kPendingEntries};
  std::map<uint32_t, VurStandIn::VideoAnswers> videoAnswers;
  // By (owner, frame seq): the answer names no requester, so its frames do.
  bounded_map<std::pair<uint32_t, uint16_t>, std::set<uint32_t>> audioRequesters{kCacheEntries};

  PacketDispatcher dispatcher;
  // The member and datagram being handled.
  const sockaddr_t* from = nullptr;
  const std::string* current = nullptr;

  explicit Impl(VurStandIn& o) : owner(o) {}

  // ---- sending ----
  void add_record(Datagram d) {
    if (record.size() < kRecordLimit) record.push_back(std::move(d));
  }

  void record_out(uint32_t uid, const sockaddr_t& to, const std::string& bytes, const char* dropped) {
    if (record.size() >= kRecordLimit) return;
    Datagram d;
    d.direction = kToClient;
    d.atMs = steady_ms();
    d.uid = uid;
    d.peer = to;
    commons::peek_header(bytes.data(), bytes.size(), &d.service, &d.uri);
    d.bytes = bytes;
    d.dropped = dropped ? dropped : "";
    add_record(std::move(d));
  }

  void transmit(const Pending& p) {
    if (p.direction == kToServer) {
      process(p.peer, p.bytes);
      return;
    }
    const auto member = p.toMember ? members.find(p.uid) : members.end();
    const sockaddr_t& to = member != members.end() ? member->second.address : p.peer;
    ssize_t n = sendto(sendFd, p.bytes.data(), p.bytes.size(), 0, &to.sa, sizeof(to.sin));
    if (n == static_cast<ssize_t>(p.bytes.size())) {
      ++counters.sent;
      record_out(p.uid, to, p.bytes, nullptr);
    } else {
      record_out(p.uid, to, p.bytes, "send failed");
    }
  }

  // When the member's hold ends; 0 when it is not on hold.
  int64_t held_until(uint32_t uid) {
    auto it = heldUntil.find(uid);
    if (it == heldUntil.end()) return 0;
    if (it->second > steady_ms()) return it->second;
    heldUntil.erase(it);
    return 0;
  }

  // Through the direction's loss, delay and reorder.
  bool lose(Direction d) {
    Impair& im = impair[d];
    std::uniform_real_distribution<double> roll(0, 1);
    if (im.burstLeft > 0 || (im.burstRate > 0 && roll(im.rng) < im.burstRate / im.burstLength)) {
      im.burstLeft = im.burstLeft > 0 ? im.burstLeft - 1 : im.burstLength - 1;
      ++counters.lost[d];
      ++counters.burstLost[d];
      return true;
    }
    if (im.loss <= 0 || roll(im.rng) >= im.loss) return false;
    ++counters.lost[d];
    return true;
  }

  // After the loss roll: delay and reorder.
  void impaired(Pending p) {
    Impair& im = impair[p.direction];
    const int64_t now = steady_ms();
    // The clock counts whole ms: one more keeps a delay from ending early.
    p.due = now + im.delayMs + (im.delayMs > 0 ? 1 : 0);
    if (im.reorderMs > 0 && std::uniform_real_distribution<double>(0, 1)(im.rng) < im.reorderFraction) {
      p.due += im.reorderMs;
      ++counters.reordered[p.direction];
    }
    if (im.reorder) {
      if (!held[p.direction]) {
        p.due = now + kLoneReorderMs + im.delayMs;
        held[p.direction].reset(new Pending(std::move(p)));
        return;
      }
      Pending first = std::move(*held[p.direction]);
      held[p.direction].reset();
      first.due = p.due;
      queue(std::move(p));
      queue(std::move(first));
      return;
    }
    queue(std::move(p));
  }

  void queue(Pending p) {
    if (p.due <= steady_ms() && pending.empty()) {
      transmit(p);
      return;
    }
    pending.push_back(std::move(p));
  }

  void send_to(uint32_t uid, const std::string& bytes) {
    auto it = members.find(uid);
    if (it != members.end() && !bytes.empty()) send_to_address(it->second.address, uid, bytes);
  }

  void send_packet(uint32_t uid, const commons::packet& pk) { send_to(uid, commons::packed_bytes(pk)); }

  void send_to_address(const sockaddr_t& to, uint32_t uid, const std::string& bytes) {
    if (const int64_t until = held_until(uid)) {
      pending.push_back({until, kToClient, to, uid, bytes, true});
      return;
    }
    const char* dropped = nullptr;
    if (blackholed.count(uid) || blackholed.count(0)) {
      ++counters.blackholed;
      dropped = "blackholed";
    } else if (lose(kToClient)) {
      dropped = "lost";
    }
    auto d = damage.find(uid);
    if (d != damage.end() && d->second.ahead) damaged_copies(to, bytes, d->second.copies);
    if (dropped)
      record_out(uid, to, bytes, dropped);
    else
      impaired({0, kToClient, to, uid, bytes});
    stranger_copies(uid, to, bytes);
    if (d != damage.end() && !d->second.ahead) damaged_copies(to, bytes, d->second.copies);
    capture(uid, bytes);
    replayed_copies(uid, to);
  }

  void capture(uint32_t uid, const std::string& bytes) {
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(bytes.data(), bytes.size(), &service, &uri)) return;
    Captured& c = captured[uid][uri];
    ++c.seen;
    if (c.kept.size() < kCapturedPerUri) {
      c.kept.push_back(bytes);
      return;
    }
    const uint64_t at = std::uniform_int_distribution<uint64_t>(0, c.seen - 1)(captureRng);
    if (at < kCapturedPerUri) c.kept[at] = bytes;
  }

  void replayed_copies(uint32_t uid, const sockaddr_t& to) {
    auto r = replays.find(uid);
    auto c = captured.find(uid);
    if (r == replays.end() || c == captured.end() || c->second.empty()) return;
    std::mt19937& rng = r->second.rng;
    for (int i = 0; i < r->second.copies; ++i) {
      auto kind = c->second.begin();
      std::advance(kind, std::uniform_int_distribution<size_t>(0, c->second.size() - 1)(rng));
      const std::vector<std::string>& kept = kind->second.kept;
      std::string copy = kept[std::uniform_int_distribution<size_t>(0, kept.size() - 1)(rng)];
      const size_t bit = std::uniform_int_distribution<size_t>(0, copy.size() * 8 - 1)(rng);
      copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
      send_forged(to, copy);
    }
    auto b = c->second.find(PBroadcastPacket3::kUri);
    if (b == c->second.end()) return;
    for (int i = 0; i < r->second.exact; ++i)
      send_forged(to, b->second.kept[std::uniform_int_distribution<size_t>(0, b->second.kept.size() - 1)(rng)]);
  }

  void damaged_copies(const sockaddr_t& to, const std::string& bytes, int copies) {
    for (int i = 0; i < copies; ++i) {
      std::string copy = bytes;
      const size_t bit = std::uniform_int_distribution<size_t>(0, copy.size() * 8 - 1)(damageRng);
      copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
      send_forged(to, copy);
    }
  }

  void stranger_copies(uint32_t uid, const sockaddr_t& to, const std::string& bytes) {
    auto it = strangers.find(uid);
    if (it == strangers.end() || strangerFd < 0) return;
    Stranger& st = it->second;
    st.lately.push_back(bytes);
    if (st.lately.size() > 1024) st.lately.pop_front();
    for (int i = 0; i < st.count; ++i) {
      std::string out;
      switch (st.sent++ % 4) {
        case 0: {
          // The head of one of the member's records, its body random.
          out = st.lately[std::uniform_int_distribution<size_t>(0, st.lately.size() - 1)(damageRng)];
          for (size_t b = 6; b < out.size(); ++b) out[b] = static_cast<char>(damageRng());
          break;
        }
        case 1: {
          if (bytes.size() < 7) continue;
          out = bytes.substr(0, std::uniform_int_distribution<size_t>(6, bytes.size() - 1)(damageRng));
          const uint16_t length = static_cast<uint16_t>(out.size());
          std::memcpy(&out[0], &length, 2);
          break;
        }
        case 2: {
          out = bytes;
          const size_t bit = std::uniform_int_distribution<size_t>(0, out.size() * 8 - 1)(damageRng);
          out[bit / 8] = static_cast<char>(out[bit / 8] ^ (1 << (bit % 8)));
          break;
        }
        default:
          out = st.lately[std::uniform_int_distribution<size_t>(0, st.lately.size() - 1)(damageRng)];
      }
      if (sendto(strangerFd, out.data(), out.size(), 0, &to.sa, sizeof(to.sin)) == static_cast<ssize_t>(out.size()))
        ++counters.strangerDatagrams;
    }
  }

  // Past the impairments and the record, as a forger on the path sends.
  void send_forged(const sockaddr_t& to, const std::string& bytes) {
    if (sendto(sendFd, bytes.data(), bytes.size(), 0, &to.sa, sizeof(to.sin)) == static_cast<ssize_t>(bytes.size()))
      ++counters.damagedCopies;
  }

  // ---- members ----
  Member* member(uint32_t uid) {
    auto it = members.find(uid);
    if (it == members.end()) return nullptr;
    it->second.address = *from;  // follows a client's new source port
    it->second.lastActivity = steady_ms();
    return &it->second;
  }

  uint32_t streams_for(const Member& subscriber, uint32_t publisher) const {
    auto it = subscriber.peerStreams.find(publisher);
    return it == subscriber.peerStreams.end() ? subscriber.defaultStreams : it->second;
  }

  uint32_t published_lately(const Member& m, int64_t now) const {
    uint32_t bits = 0;
    if (m.lastAudio >= 0 && now - m.lastAudio <= kLatelyMs) bits |= 1;
    if (m.lastVideo[1] >= 0 && now - m.lastVideo[1] <= kLatelyMs) bits |= 2;
    if ((m.lastVideo[0] >= 0 && now - m.lastVideo[0] <= kLatelyMs) ||
        (m.lastVideo[2] >= 0 && now - m.lastVideo[2] <= kLatelyMs))
      bits |= 4;
    return bits;
  }

  int video_types_lately(const Member& m, int64_t now) const {
    int n = 0;
    for (int64_t t : m.lastVideo)
      if (t >= 0 && now - t <= kLatelyMs) ++n;
    return n;
  }

  void apply_dataset(Member& m, const std::string& text) {
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root) return;
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "streamType");
    if (cJSON_IsNumber(type) && type->valuedouble >= 0) m.defaultStreams = static_cast<uint32_t>(type->valuedouble);
    m.peerStreams.clear();
    const cJSON* peers = cJSON_GetObjectItemCaseSensitive(root, "peers");
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, peers) {
      const cJSON* uid = cJSON_GetArrayItem(entry, 0);
      const cJSON* bits = cJSON_GetArrayItem(entry, 1);
      if (cJSON_IsNumber(uid) && cJSON_IsNumber(bits))
        m.peerStreams[static_cast<uint32_t>(uid->valuedouble)] = static_cast<uint32_t>(bits->valuedouble);
    }
    cJSON_Delete(root);
  }

  template <typename F>
  void for_others(const Member& sender, F f) {
    for (auto& e : members)
      if (e.first != sender.uid && e.second.cid == sender.cid) f(e.second);
  }

  void relay_to_others(const Member& sender) {
    for_others(sender, [&](Member& m) { send_to(m.uid, *current); });
  }

  // ---- handlers ----
  template <typename P>
  void on(std::function<void(P&)> f) {
    dispatcher.add(std::move(f));
  }

  void install() {
    on<PLoginVur_v7>([this](PLoginVur_v7& p) { login(p); });
    on<PPing1_v7>([this](PPing1_v7& p) { ping(p); });
    on<PPing2_v2>([this](PPing2_v2& p) { member(p.uid); });
    on<PQuitVur>([this](PQuitVur& p) { members.erase(p.uid); });
    on<PSynchronizeStatus>([this](PSynchronizeStatus& p) {
      if (Member* m = member(p.uid)) {
        m->sync = p.sync;
        apply_dataset(*m, p.dataset);
      }
    });
    on<PUsersStreamInfoReq>([this](PUsersStreamInfoReq& p) {
      Member* m = member(p.uid);
      if (!m) return;
      const int late = usersListHook ? usersListHook(p.uid) : 0;
      std::vector<PUserStreamInfo> entries;
      const int64_t now = steady_ms();
      for (auto& e : members)
        if (e.second.cid == m->cid)
          entries.push_back({e.first, published_lately(e.second, now), static_cast<uint64_t>(e.second.lastActivity)});
      for (std::vector<PUserStreamInfo>& part : users_list_parts(entries)) {
        PUsersStreamInfoRes res;
        res.streams = std::move(part);
        if (forgedLists.count(p.uid) && !res.streams.empty()) {
          PUsersStreamInfoRes copy = res;
          const size_t bit = std::uniform_int_distribution<size_t>(0, copy.streams.size() * 32 - 1)(damageRng);
          copy.streams[bit / 32].uid ^= 1u << (bit % 32);
          send_forged(m->address, commons::packed_bytes(copy));
        }
        if (late > 0)
          pending.push_back({steady_ms() + late, kToClient, m->address, p.uid, commons::packed_bytes(res), true});
        else
          send_packet(p.uid, res);
      }
    });
    on<PClientRoleChangeReq>([this](PClientRoleChangeReq& p) {
      if (!member(p.uid)) return;
      PClientRoleChangeRes res;
      res.cid = p.cid;
      res.uid = p.uid;
      res.seq = p.seq;
      res.role = p.role;
      send_packet(p.uid, res);
    });
    on<PRenewTokenReq>([this](PRenewTokenReq& p) {
      if (!member(p.uid)) return;
      PRenewTokenRes res;
      res.token = p.token;
      send_packet(p.uid, res);
    });
    on<PVideoStreamSwitchReq>([this](PVideoStreamSwitchReq& p) {
      if (!member(p.uid)) return;
      PVideoStreamSwitchRes res;
      res.value1 = p.cid;
      res.peerUid = p.peerUid;
      res.requestId = p.requestId;
      res.streamType = p.streamType;
      send_packet(p.uid, res);
    });
    on<PVideoBitrateReq>([this](PVideoBitrateReq& p) {
      if (!member(p.uid)) return;
      send_key_frame_request(p.cid, p.uid, p.peerUid, static_cast<uint32_t>(p.streamType));
    });
    on<PSyncCapabilitySetReq>([this](PSyncCapabilitySetReq& p) { capability_set(p); });
    on<PSyncCapabilitySetRes>([this](PSyncCapabilitySetRes& p) {
      Member* m = member(p.uid);
      if (m && m->capabilityPending == p.seq) m->capabilityPending = 0;
    });
    on<PUserReport>([this](PUserReport& p) { member(p.uid); });
    on<PVideoDownlinkStat>([this](PVideoDownlinkStat& p) { member(p.uid); });
    on<PTavroRTCPToVur>([this](PTavroRTCPToVur& p) {
      Member* m = member(p.uid);
      if (!m) return;
      std::string as115 = *current;
      const uint16_t uri = PTavroRTCPToClient::kUri;
      std::memcpy(&as115[4], &uri, 2);
      for_others(*m, [&](Member& o) { send_to(o.uid, as115); });
    });
    // Relayed unchanged to everyone else in the channel.
    auto to_all = [this](uint32_t uid) {
      if (Member* m = member(uid)) relay_to_others(*m);
    };
    on<PBroadcastPacket3>([to_all](PBroadcastPacket3& p) { to_all(p.uid); });
    on<PBroadcastPacket>([to_all](PBroadcastPacket& p) { to_all(p.uid); });
    on<PStreamMessage>([to_all](PStreamMessage& p) { to_all(p.uid); });
    on<PStreamMessageUnreliable>([to_all](PStreamMessageUnreliable& p) { to_all(p.uid); });
    on<PStreamMessageSync>([to_all](PStreamMessageSync& p) { to_all(p.uid); });
    on<PStreamMessageNak>([this](PStreamMessageNak& p) {
      if (!member(p.uid) || !members.count(p.peerUid)) return;
      nakRequesters.put(std::make_tuple(p.peerUid, p.streamId, p.requestTs), p.uid);
      send_to(p.peerUid, *current);
    });
    on<PStreamMessageRexferred>([this](PStreamMessageRexferred& p) {
      if (!member(p.uid)) return;
      if (const uint32_t* r = nakRequesters.find(std::make_tuple(p.uid, p.streamId, p.nakTs))) send_to(*r, *current);
    });
    on<PVideoRtcpFeedback>([this](PVideoRtcpFeedback& p) {
      if (member(p.uid)) send_to(p.toUid, *current);
    });
    dispatcher.onAudioData = [this](PAudioData_v2& p) {
      const auto relabel = audioCodecs.find(p.uid);
      if (relabel != audioCodecs.end()) {
        p.codec = relabel->second;
        relabelled = commons::packed_bytes(p);
        current = &relabelled;
      }
      audio(p.uid, p.seq, nullptr);
    };
    on<PAudioData_v3>([this](PAudioData_v3& p) {
      const auto relabel = audioCodecs.find(p.uid);
      if (relabel != audioCodecs.end()) {
        for (AudioFrame& f : p.frames) f.codec = relabel->second;
        relabelled = commons::packed_bytes(p);
        current = &relabelled;
      }
      audio(p.uid, p.seq, &p);
    });
    on<PVideoData4>([this](PVideoData4& p) { video(p); });
    on<PVideoRexferReq4>([this](PVideoRexferReq4& p) { video_rexfer(p); });
    on<PAudioRexferReq_v3>([this](PAudioRexferReq_v3& p) { audio_rexfer(p); });
    dispatcher.onVideo4RexferRes = [this](PVideo4RexferRes& p) {
      if (!member(p.uid)) return;
      if (const auto* r = videoRequesters.find(std::make_pair(p.uid, p.echoTs))) {
        send_to(r->first, *current);
        ++counters.rexferAnswered;
        VurStandIn::VideoAnswers& a = videoAnswers[p.uid];
        const int64_t ms = steady_ms() - r->second;
        ++a.answered;
        if (ms <= 200) ++a.within200Ms;
        a.latestMs = std::max(a.latestMs, ms);
      }
    };
    on<PAudioRexferRes_v4>([this](PAudioRexferRes_v4& p) {
      if (!member(p.uid)) return;
      std::set<uint32_t> to;
      for (const AudioFrame& f : p.frames)
        if (const std::set<uint32_t>* r = audioRequesters.find(std::make_pair(p.uid, f.seq)))
          to.insert(r->begin(), r->end());
      for (uint32_t uid : to) send_to(uid, *current);
      counters.rexferAnswered += to.size();
    });
  }

  void login(PLoginVur_v7& p) {
    auto r = loginResults.find(p.uid);
    const uint32_t res = r == loginResults.end() ? loginResult : r->second;
    PLoginVurRes_v3 answer;
    answer.res = res;
    answer.ts = wall_ms();
    std::string ip = commons::ip::to_string(*from);
    answer.detail[1] = ip.substr(0, ip.rfind(':'));
    send_to_address(*from, p.uid, commons::packed_bytes(answer));
    if (res != 0) return;
    Member& m = members[p.uid];
    const bool fresh = m.uid == 0;
    auto profile = p.detail.find(12);
    m.communication = profile != p.detail.end() && profile->second == "0";
    m.cid = p.cid;
    m.uid = p.uid;
    m.address = *from;
    m.lastActivity = steady_ms();
    if (fresh) {
      auto sync = p.detail.find(18);
      if (sync != p.detail.end()) m.sync = static_cast<uint32_t>(std::strtoul(sync->second.c_str(), nullptr, 10));
      auto dataset = p.detail.find(19);
      auto streams = p.detail.find(11);
      if (dataset != p.detail.end())
        apply_dataset(m, dataset->second);
      else if (streams != p.detail.end())
        m.defaultStreams = static_cast<uint32_t>(std::strtoul(streams->second.c_str(), nullptr, 10));
    }
    // A key frame for the newcomer from every video publisher it takes
    // video from; one that takes none costs the publishers nothing.
    const int64_t now = steady_ms();
    for_others(m, [&](Member& o) {
      const uint32_t wanted = streams_for(m, o.uid);
      if ((published_lately(o, now) & 6) && (wanted & 6))
        send_key_frame_request(m.cid, m.uid, o.uid, (wanted & 4) ? 0 : 1);
    });
  }

  void send_key_frame_request(uint32_t cid, uint32_t fromUid, uint32_t toUid, uint32_t streamType) {
    PVideoSwitchStreamReq req;
    req.value1 = cid;
    req.fromUid = fromUid;
    req.toUid = toUid;
    req.streamType = streamType;
    send_packet(toUid, req);
  }

  void ping(PPing1_v7& p) {
    Member* m = member(p.uid);
    if (!m) return;
    PPong1_v7 pong;
    pong.cid = p.cid;
    pong.uid = p.uid;
    pong.seq = p.seq;
    pong.sync = m->sync;
    pong.audioCounters = {{0, m->audioArrived}, {1, m->audioAccepted}};
    pong.videoCounters = {{3, m->videoArrived}, {5, m->videoAccepted}, {7, m->videoSent}};
    pong.ts = p.ts;
    pong.serverTs = static_cast<uint64_t>(steady_ms());
    const uint16_t delay = static_cast<uint16_t>(impair[0].delayMs + impair[1].delayMs);
    for_others(*m, [&](Member& o) { pong.peerDelays[o.uid] = delay; });
    send_packet(p.uid, pong);
  }

  void audio(uint32_t uid, uint16_t seq, PAudioData_v3* multi) {
    Member* m = member(uid);
    if (!m) return;
    m->lastAudio = steady_ms();
    if (multi) {
      for (const AudioFrame& f : multi->frames) {
        audio3Cache.put(std::make_pair(uid, f.seq), *current);
        sent_number(uid, kAudioNumbers, f.seq);
      }
    } else {
      audioCache.put(std::make_pair(uid, seq), *current);
      sent_number(uid, kAudioNumbers, seq);
    }
    for_others(*m, [&](Member& o) {
      if (!(streams_for(o, uid) & 1)) return;
      ++mediaSent[o.uid];
      send_to(o.uid, *current);
    });
  }

  void video(PVideoData4& p) {
    Member* m = member(p.uid);
    if (!m) return;
    const uint8_t type = p.streamInfo & 0x0F;
    const int64_t now = steady_ms();
    if (type < 3) m->lastVideo[type] = now;
    videoCache.put(std::make_tuple(p.uid, type, p.seq), *current);
    sent_number(p.uid, type, p.seq);
    const bool lone = video_types_lately(*m, now) <= 1;
    const uint32_t wanted = type == 0 ? 4 : type == 1 ? 2 : 6;
    for_others(*m, [&](Member& o) {
      const uint32_t bits = streams_for(o, p.uid);
      if ((bits & 6) && (lone || (bits & wanted))) {
        if (withheld.erase(std::make_tuple(o.uid, p.uid, type, p.seq))) return;
        ++o.videoSent;
        ++mediaSent[o.uid];
        send_to(o.uid, *current);
        if (misplaced.count(o.uid)) misplaced_copy(o, p, type);
      }
    });
    lastVideoOf[std::make_pair(p.uid, type)] = p;
  }

  // After a frame's first packet, the previous frame's last one again with
  // the number of the packet that comes next.
  void misplaced_copy(const Member& to, const PVideoData4& p, uint8_t type) {
    auto last = lastVideoOf.find(std::make_pair(p.uid, type));
    if (p.packetIndex != 0 || last == lastVideoOf.end()) return;
    const PVideoData4& before = last->second;
    if (before.frameId == p.frameId || before.packetCount < 2 || before.packetIndex + 1 != before.packetCount ||
        static_cast<uint16_t>(before.seq + 1) != p.seq)
      return;
    PVideoData4 copy = before;
    copy.seq = static_cast<uint16_t>(p.seq + 1);
    if (!misplacedNoCopy.count(to.uid)) send_forged(to.address, commons::packed_bytes(copy));
    if (misplacedLose.count(to.uid)) withheld.insert(std::make_tuple(to.uid, p.uid, type, copy.seq));
  }

  void video_rexfer(PVideoRexferReq4& p) {
    if (!member(p.uid)) return;
    ++counters.rexferRequests;
    for (uint16_t seq : p.seqs) count_unsent(p.toUid, p.streamType, seq);
    if (rexferRelay) {
      videoRequesters.put(std::make_pair(p.toUid, p.echoTs), std::make_pair(p.uid, steady_ms()));
      videoAnswers[p.toUid].asked += p.seqs.size();
      send_to(p.toUid, *current);
      return;
    }
    for (uint16_t seq : p.seqs) {
      const std::string* cached = videoCache.find(std::make_tuple(p.toUid, p.streamType, seq));
      PVideoData4 v;
      if (!cached || !commons::unpack_whole(cached->data(), cached->size(), v)) continue;
      PVideo4RexferRes res;
      static_cast<PVideoData4Body&>(res) = v;
      res.uri = PVideo4RexferRes::kUri;
      res.echoTs = p.echoTs;
      send_packet(p.uid, res);
      ++counters.rexferAnswered;
    }
  }

  void audio_rexfer(PAudioRexferReq_v3& p) {
    if (!member(p.uid)) return;
    ++counters.rexferRequests;
    for (uint16_t seq : p.seqs) count_unsent(p.toUid, kAudioNumbers, seq);
    if (rexferRelay) {
      for (uint16_t seq : p.seqs) {
        const auto key = std::make_pair(p.toUid, seq);
        const std::set<uint32_t>* had = audioRequesters.find(key);
        std::set<uint32_t> requesters = had ? *had : std::set<uint32_t>();
        requesters.insert(p.uid);
        audioRequesters.put(key, std::move(requesters));
      }
      PAudioRexferReq_v2 req;
      req.cid = p.cid;
      req.uid = p.uid;
      req.toUid = p.toUid;
      req.seqs = p.seqs;
      send_packet(p.toUid, req);
      return;
    }
    PAudioRexferRes_v3 res;
    std::set<std::string> multi;
    for (uint16_t seq : p.seqs) {
      if (const std::string* one = audioCache.find(std::make_pair(p.toUid, seq)))
        res.items.push_back({p.echoTs, *one});
      else if (const std::string* many = audio3Cache.find(std::make_pair(p.toUid, seq)))
        multi.insert(*many);
    }
    if (!res.items.empty()) send_packet(p.uid, res);
    counters.rexferAnswered += res.items.size() + multi.size();
    for (std::string as145 : multi) {
      const uint16_t uri = PAudioRexferRes_v4::kUri;
      std::memcpy(&as145[4], &uri, 2);
      send_to(p.uid, as145);
    }
  }

  void capability_set(PSyncCapabilitySetReq& p) {
    Member* m = member(p.uid);
    if (!m) return;
    PSyncCapabilitySetRes ack;
    ack.seq = p.seq;
    ack.cid = p.cid;
    ack.uid = p.uid;
    send_packet(p.uid, ack);
    std::map<uint8_t, std::string> sets;
    if (!parse_capabilities(p.capabilities, &sets)) return;
    // A communication channel is no live broadcast: engine mode 1 (type 0,
    // item 1) is not the channel's, whatever the engine offers.
    auto modes = sets.find(0);
    if (m->communication && modes != sets.end() && !modes->second.empty())
      modes->second[0] = static_cast<char>(modes->second[0] & ~0x02);
    m->capabilities = sets;
    // Per type, the items every member that offers that type has: a member
    // without video (no video types) takes no video feature from the others.
    std::map<uint8_t, std::string> common = sets;
    for_others(*m, [&](Member& o) {
      for (const auto& theirs : o.capabilities) {
        if (common.find(theirs.first) == common.end()) common.insert(theirs);
      }
    });
    for_others(*m, [&](Member& o) {
      for (auto it = common.begin(); it != common.end(); ++it) {
        auto theirs = o.capabilities.find(it->first);
        if (theirs == o.capabilities.end()) continue;
        std::string& mine = it->second;
        mine.resize(std::min(mine.size(), theirs->second.size()));
        for (size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<char>(mine[i] & theirs->second[i]);
      }
    });
    capabilityText = build_capabilities(common);
    ++capabilityVersion;
    const int64_t now = steady_ms();
    for_others(*m, [&](Member& o) {
      o.capabilityPending = capabilityVersion;
      o.capabilityDue = now;
    });
    // The sender learns the channel's set when it is not what it offered.
    if (!p.capabilities.empty() && capabilityText != p.capabilities) {
      m->capabilityPending = capabilityVersion;
      m->capabilityDue = now;
    }
    resend_capabilities(now);
  }

  void resend_capabilities(int64_t now) {
    for (auto& e : members) {
      Member& o = e.second;
      if (o.capabilityPending == 0 || o.capabilityDue > now) continue;
      o.capabilityDue = now + kCapabilityRetryMs;
      PSyncCapabilitySetReq req;
      req.seq = o.capabilityPending;
      req.cid = o.cid;
      req.capabilities = capabilityText;
      send_packet(o.uid, req);
    }
  }

  // ---- receiving ----
  void count_media(uint32_t uid, uint16_t uri, bool accepted) {
    auto it = members.find(uid);
    if (it == members.end()) return;
    const bool audio = uri == PAudioData_v2::kUri || uri == PAudioData_v3::kUri;
    const bool video = uri == PVideoData4::kUri;
    if (audio) ++(accepted ? it->second.audioAccepted : it->second.audioArrived);
    if (video) ++(accepted ? it->second.videoAccepted : it->second.videoArrived);
  }

  static uint32_t uid_of(const std::string& bytes, uint16_t uri) {
    const size_t at = client_cid_offset(uri) + 4;
    uint32_t uid = 0;
    if (bytes.size() >= at + 4) std::memcpy(&uid, bytes.data() + at, 4);
    return uid;
  }

  void arrive(const sockaddr_t& peer, std::string bytes) {
    ++counters.received;
    Datagram d;
    d.direction = kToServer;
    d.atMs = steady_ms();
    d.peer = peer;
    // Once the record is full only the counters go on: no copy per datagram.
    if (record.size() < kRecordLimit) d.bytes = bytes;
    commons::peek_header(bytes.data(), bytes.size(), &d.service, &d.uri);
    d.uid = uid_of(bytes, d.uri);
    uint16_t len = 0;
    if (commons::check_frame(bytes.data(), bytes.size(), &len) != commons::frame_check::whole || len != bytes.size()) {
      ++counters.lengthMismatch;
      d.dropped = "length mismatch";
    } else if (d.service != kVurService) {
      ++counters.serviceMismatch;
      d.dropped = "service mismatch";
    } else if (d.uri == PUserReport::kUri) {
      PUserReport report;
      if (commons::unpack_whole(bytes.data(), bytes.size(), report)) {
        d.innerUri = report.reportUri();
        d.inner = report.report;
      }
    }
    if (d.dropped.empty()) {
      count_media(d.uid, d.uri, false);
      if (lose(kToServer)) d.dropped = "lost";
    }
    const bool drop = !d.dropped.empty();
    const int64_t heldTo = drop ? 0 : held_until(d.uid);
    add_record(std::move(d));
    if (drop) return;
    if (heldTo > 0) {
      pending.push_back({heldTo, kToServer, peer, 0, std::move(bytes)});
      return;
    }
    impaired({0, kToServer, peer, 0, std::move(bytes)});
  }

  void process(const sockaddr_t& peer, const std::string& bytes) {
    from = &peer;
    current = &bytes;
    uint16_t service = 0, uri = 0;
    commons::peek_header(bytes.data(), bytes.size(), &service, &uri);
    count_media(uid_of(bytes, uri), uri, true);
    switch (dispatcher.dispatch(bytes.data(), bytes.size(), &peer)) {
      case PacketDispatcher::Result::refused:
        ++counters.malformed;
        break;
      case PacketDispatcher::Result::unknown:
        ++counters.unknownUri;
        break;
      default:
        break;
    }
    from = nullptr;
    current = nullptr;
  }

  void run_due(int64_t now) {
    for (int d = 0; d < 2; ++d) {
      if (held[d] && held[d]->due <= now) {
        Pending p = std::move(*held[d]);
        held[d].reset();
        pending.push_back(std::move(p));
      }
    }
    // In order of arrival among those due.
    std::vector<Pending> due;
    auto keep = std::stable_partition(pending.begin(), pending.end(), [now](const Pending& p) { return p.due > now; });
    std::move(keep, pending.end(), std::back_inserter(due));
    pending.erase(keep, pending.end());
    for (const Pending& p : due) transmit(p);
    resend_capabilities(now);
  }

  int64_t next_due() const {
    int64_t next = steady_ms() + 50;
    for (const Pending& p : pending) next = std::min(next, p.due);
    for (int d = 0; d < 2; ++d)
      if (held[d]) next = std::min(next, held[d]->due);
    for (const auto& e : members)
      if (e.second.capabilityPending) next = std::min(next, e.second.capabilityDue);
    return next;
  }

  // ---- threads ----
  // The reader only drains the sockets, in batches, into the inbox: a slow
  // turn of the handler never leaves datagrams waiting in a socket buffer.
  struct Arrival {
    sockaddr_t peer;
    std::string bytes;
  };
  static constexpr int kBatch = 64;

  void read_batch(int sock, std::vector<Arrival>* out) {
    static thread_local std::vector<char> space(static_cast<size_t>(kBatch) * kMaxDatagram);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_t peers[kBatch];
    for (int round = 0; round < 16; ++round) {
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {space.data() + static_cast<size_t>(i) * kMaxDatagram, kMaxDatagram};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &peers[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(peers[i]);
      }
      const int n = recvmmsg(sock, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;
      for (int i = 0; i < n; ++i)
        out->push_back({peers[i], std::string(static_cast<const char*>(iov[i].iov_base), msgs[i].msg_len)});
      if (n < kBatch) return;
    }
  }

  // Sleeps out a stall; false once stopping.
  bool wait_out_stall() {
    for (;;) {
      if (stopping) return false;
      const int64_t left = stallUntil - steady_ms();
      if (left <= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(left));
    }
  }

  void read_loop() {
    pthread_setname_np(pthread_self(), "VurStandInRx");
    std::vector<Arrival> got;
    for (;;) {
      if (!wait_out_stall()) return;
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> lock(fdLock);
        fds.push_back({wake, POLLIN, 0});
        fds.push_back({fd, POLLIN, 0});
        for (int old : oldFds) fds.push_back({old, POLLIN, 0});
        if (sendFd != fd) fds.push_back({sendFd, POLLIN, 0});
      }
      // Bounded, so that a stall set meanwhile is seen.
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        if (read(wake, &v, sizeof(v)) < 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) read_batch(fds[i].fd, &got);
      if (got.empty()) continue;
      {
        std::lock_guard<std::mutex> lock(inboxMutex);
        for (Arrival& a : got) inbox.push_back(std::move(a));
      }
      got.clear();
      inboxReady.notify_one();
    }
  }

  void handle_loop() {
    pthread_setname_np(pthread_self(), "VurStandIn");
    std::vector<Arrival> batch;
    uint64_t seenWakes = 0;
    for (;;) {
      if (!wait_out_stall()) return;
      int64_t next;
      {
        std::lock_guard<std::mutex> lock(m);
        next = next_due();
      }
      {
        std::unique_lock<std::mutex> lock(inboxMutex);
        inboxReady.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(
                                                                           std::max<int64_t>(0, next - steady_ms())),
                              [&] { return !inbox.empty() || wakes != seenWakes || inboxStop; });
        if (inboxStop) return;
        seenWakes = wakes;
        batch.assign(std::make_move_iterator(inbox.begin()), std::make_move_iterator(inbox.end()));
        inbox.clear();
      }
      std::lock_guard<std::mutex> lock(m);
      if (stopping) return;
      for (Arrival& a : batch) arrive(a.peer, std::move(a.bytes));
      batch.clear();
      run_due(steady_ms());
    }
  }

  // Wakes both threads: new sockets, settings that change what is due.
  void poke() {
    uint64_t one = 1;
    if (write(wake, &one, sizeof(one)) < 0) {
    }
    {
      std::lock_guard<std::mutex> lock(inboxMutex);
      ++wakes;
    }
    inboxReady.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(inboxMutex);
      inboxStop = true;
    }
    poke();
    if (reader.joinable()) reader.join();
    if (thread.joinable()) thread.join();
  }

  std::mutex inboxMutex;
  std::condition_variable inboxReady;
  std::deque<Arrival> inbox;
  uint64_t wakes = 0;
  bool inboxStop = false;
  std::thread reader;
};

VurStandIn::VurStandIn() : impl_(new Impl(*this)) {
  fd_ = open_loopback_udp(&port_);
  if (fd_ >= 0) enlarge_socket_buffers(fd_);
  impl_->fd = impl_->sendFd = fd_;
  impl_->sendPort = port_;
  impl_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl_->install();
  if (fd_ >= 0 && impl_->wake >= 0) {
    impl_->thread = std::thread([this] { impl_->handle_loop(); });
    impl_->reader = std::thread([this] { impl_->read_loop(); });
  }
}

VurStandIn::~VurStandIn() {
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->stopping = true;
  }
  impl_->stop();
  for (int old : impl_->oldFds) close(old);
  if (impl_->strangerFd >= 0) close(impl_->strangerFd);
  if (impl_->sendFd != fd_ && impl_->sendFd >= 0) close(impl_->sendFd);
  if (fd_ >= 0) close(fd_);
  if (impl_->wake >= 0) close(impl_->wake);
}

commons::ip::sockaddr_t VurStandIn::address() const { return commons::ip::to_address("127.0.0.1", port_); }

void VurStandIn::setLoginResult(uint32_t res) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->loginResult = res;
}

void VurStandIn::setLoginResult(uint32_t uid, uint32_t res) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->loginResults[uid] = res;
}

namespace {
void turn(std::set<uint32_t>& members, uint32_t uid, bool on) {
  if (on)
    members.insert(uid);
  else
    members.erase(uid);
}
}  // namespace

void VurStandIn::setBlackhole(uint32_t uid, bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  turn(impl_->blackholed, uid, on);
}

void VurStandIn::setDamage(uint32_t uid, int copies, bool ahead) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (copies > 0)
    impl_->damage[uid] = {copies, ahead};
  else
    impl_->damage.erase(uid);
}

void VurStandIn::setStranger(uint32_t uid, int count) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (count <= 0) {
    impl_->strangers.erase(uid);
    return;
  }
  if (impl_->strangerFd < 0) {
    uint16_t port = 0;
    impl_->strangerFd = open_loopback_udp(&port);
  }
  impl_->strangers[uid].count = count;
}

void VurStandIn::setMisplacedCopies(uint32_t uid, bool on, bool lose, bool copy) {
  std::lock_guard<std::mutex> lock(impl_->m);
  turn(impl_->misplaced, uid, on);
  turn(impl_->misplacedLose, uid, on && lose);
  turn(impl_->misplacedNoCopy, uid, on && !copy);
}

void VurStandIn::setForgedUsersLists(uint32_t uid, bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  turn(impl_->forgedLists, uid, on);
}

void VurStandIn::setReplayedCopies(uint32_t uid, int copies, uint32_t seed, int exact) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (copies > 0)
    impl_->replays[uid] = {copies, std::mt19937(seed), exact};
  else
    impl_->replays.erase(uid);
}

void VurStandIn::setUsersListHook(std::function<int(uint32_t uid)> hook) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->usersListHook = std::move(hook);
}

void VurStandIn::setLoss(Direction d, double rate) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->impair[d].loss = rate;
}

void VurStandIn::setDelay(Direction d, int ms) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->impair[d].delayMs = std::max(0, ms);
  impl_->poke();
}

void VurStandIn::setReorder(Direction d, bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->impair[d].reorder = on;
}

void VurStandIn::setBurstLoss(Direction d, double rate, int length) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->impair[d].burstRate = std::max(0.0, rate);
  impl_->impair[d].burstLength = std::max(1, length);
  if (rate <= 0) impl_->impair[d].burstLeft = 0;
}

void VurStandIn::setReorderDelay(Direction d, int ms, double fraction) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->impair[d].reorderMs = std::max(0, ms);
  impl_->impair[d].reorderFraction = fraction;
  impl_->poke();
}

void VurStandIn::stall(int ms) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->stallUntil = steady_ms() + ms;
  impl_->poke();
}

void VurStandIn::holdMember(uint32_t uid, int ms) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->heldUntil[uid] = steady_ms() + ms;
  impl_->poke();
}

void VurStandIn::setAudioCodec(uint32_t uid, uint8_t codec) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (codec == 0)
    impl_->audioCodecs.erase(uid);
  else
    impl_->audioCodecs[uid] = codec;
}

void VurStandIn::setRexferRelay(bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->rexferRelay = on;
}

bool VurStandIn::changeSourcePort() {
  uint16_t port = 0;
  int fd = open_loopback_udp(&port);
  if (fd < 0) return false;
  enlarge_socket_buffers(fd);
  std::lock_guard<std::mutex> lock(impl_->m);
  std::lock_guard<std::mutex> fds(impl_->fdLock);
  if (impl_->sendFd != fd_) impl_->oldFds.push_back(impl_->sendFd);
  impl_->sendFd = fd;
  impl_->sendPort = port;
  impl_->poke();
  return true;
}

uint16_t VurStandIn::sourcePort() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->sendPort;
}

bool VurStandIn::push(uint32_t uid, const commons::packet& pk) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (!impl_->members.count(uid)) return false;
  impl_->send_packet(uid, pk);
  impl_->poke();
  return true;
}

bool VurStandIn::pushConnectionReset(uint32_t uid, uint32_t reason, const std::string& oldServer,
                                     const std::string& newServer) {
  PConnectionReset p;
  p.reason = reason;
  if (!oldServer.empty()) p.addresses[0] = oldServer;
  if (!newServer.empty()) p.addresses[1] = newServer;
  return push(uid, p);
}

bool VurStandIn::pushUserNotification(uint32_t uid, uint32_t code) {
  PUserNotificationRes p;
  p.code = code;
  return push(uid, p);
}

bool VurStandIn::pushTestCommand(uint32_t uid, const std::string& command) {
  PTestCommand p;
  p.command = command;
  return push(uid, p);
}

bool VurStandIn::pushPrivilegeWillExpire(uint32_t uid, uint32_t code, const std::string& token,
                                         const std::vector<PrivilegeExpireInfo>& infos) {
  PPrivilegeWillExpireRes p;
  p.code = code;
  p.token = token;
  p.privilegeExpireInfos = infos;
  return push(uid, p);
}

VurStandIn::Counters VurStandIn::counters() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->counters;
}

std::vector<VurStandIn::Datagram> VurStandIn::record() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->record;
}

std::vector<uint32_t> VurStandIn::members(uint32_t cid) const {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::vector<uint32_t> out;
  for (const auto& e : impl_->members)
    if (e.second.cid == cid) out.push_back(e.first);
  return out;
}

std::map<uint32_t, uint64_t> VurStandIn::mediaSent() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->mediaSent;
}

std::map<uint32_t, VurStandIn::VideoAnswers> VurStandIn::videoAnswers() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->videoAnswers;
}

uint32_t VurStandIn::subscription(uint32_t subscriber, uint32_t publisher) const {
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->members.find(subscriber);
  return it == impl_->members.end() ? 0 : impl_->streams_for(it->second, publisher);
}

bool VurStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
