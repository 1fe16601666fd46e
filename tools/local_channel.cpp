// local_channel: the servers of one channel on loopback. Starts the
// access-point, ZEZI and VUR stand-ins on 127.0.0.1 (ephemeral ports), prints one
// JSON line with the settings that point a client at them, and plays a
// channel script: scripted members log in, ping, broadcast their state and
// quit at their times; silence, loss and damage windows impair the VUR
// stand-in.
// It stops after the script's duration, or on SIGTERM or SIGINT.
//
// Script (JSON; a member has a uid, an account, or both):
//   {"channel": "demo", "duration": 30,
//    "members": [{"uid": 101, "join": 0, "leave": 5, "streams": 1,
//                 "stop_ping": 8}],
//    "windows": [{"kind": "silence", "uid": 0, "from": 10, "to": 15},
//                {"kind": "loss", "direction": "to_client", "rate": 0.2,
//                 "burst": 0.02, "burst_length": 4, "reorder_ms": 10,
//                 "from": 3, "to": 6},
//                {"kind": "damage", "uid": 4242, "copies": 10, "from": 2, "to": 5},
//                {"kind": "stranger", "uid": 4242, "copies": 10, "from": 2, "to": 5},
//                {"kind": "replay", "uid": 4242, "copies": 10, "seed": 3, "exact": 2, "from": 2, "to": 5},
//                {"kind": "forged_lists", "uid": 4242, "from": 2, "to": 5},
//                {"kind": "misplaced", "uid": 4242, "lose": true, "from": 2, "to": 5},
//                {"kind": "hold", "from": 7, "to": 8.5},
//                {"kind": "hold", "uid": 4242, "from": 10, "to": 22}]}
// Times are seconds from the start, or with "clock_from_login": UID from
// that uid's login; "leave" and "stop_ping" are optional;
// uid 0 in a silence window silences the whole server. A damage window
// sends that member, after each datagram ("ahead": true, before it),
// "copies" copies of it with one bit flipped, from the server's address
// and port; a stranger window as
// many datagrams from another port: random bytes, cut, bit-flipped and
// replayed copies of what the server sent that member; a replay window
// sends it, after each datagram, "copies" copies of datagrams the server
// sent it since its login, each of a uri picked at random among those it
// was sent and with one bit flipped, from the server's address and port
// ("seed" seeds the choice), and "exact" (0 if missing) copies of the
// broadcasts it was sent as they were;
// a forged_lists window
// sends it, ahead of each users list, a copy of the list with one bit of a
// uid flipped, from the server's address; a misplaced window sends it,
// after the first packet of each video frame, the frame before's last
// packet numbered as the packet that comes next ("lose": true, and that
// packet reaches it only when it asks for it; "copy": false, that packet
// lost alone, no copy sent). A hold window has the
// VUR stand-in read nothing for its length: what was sent meanwhile waits
// in its socket and is relayed late, none of it lost; with a "uid", only
// that member's server stalls: what it sends and what goes to it waits
// and then is handled and relayed late, the whole backlog, while the
// other members are served and go on sending. A member with an
// account announces it to the channel every 500 ms while it pings. A
// member's "audio_packets" names a file of audio datagrams it sends from
// its join (see ChannelScript::Member).
// "login_results": [{"uid": 4242, "res": 3}] sets the VUR stand-in's login
// answer (uid 0 or no uid: every login without a result of its own).
// "registrations": [{"account": "rec", "uid": 4242}] sets the uid the access
// point registers that account with (others get a stable uid of their own).
// "senders": [{"uid": 201, "join": 0, "leave": 8, "audio": "OPUS",
//              "video": "H264", "width": 320, "height": 180, "fps": 15,
//              "bitrate": 400, "tone": 440, "level": 0.25, "marker": 2,
//              "profile": "live", "mute": [{"from": 3, "to": 4}],
//              "receive": false, "replay": false, "count": 1,
//              "encryption": "aes-128-gcm", "secret": "..."}]
// starts a synthetic_sender process (--sender PATH, by default the one
// beside this program) per entry at its join and ends it at its leave; a
// uid may come again after it left. "marker" counts from the sender's join.
// "count": N (more than 1) makes the entry N senders, uids uid to
// uid + N - 1, that this program plays itself on one thread (see
// tools/replay_group.h): before the channel starts one synthetic_sender
// of the entry's settings (uid its first) sends its stay to stand-ins of
// its own, and what it sent is each member's stream, over a link of the
// member's own; its report is each member's in the record. With
// --keep-captures the capture is kept in --replay-store DIR and later runs
// replay it; without, each run makes its own (one made on a loaded machine
// can fall short, and kept it would fail every later run alike).
// --captures-out FILE only makes (or finds) kept captures and writes
// "UID PATH" per entry, then ends: others replay the same streams without a
// channel.
// A sender receives nothing unless "receive" is true; "replay" has it send
// video it encoded ahead of time (synthetic_sender --replay): those frames
// are made before the channel starts (its line comes once they are), in
// --replay-store DIR, where later runs find them, or else in a folder of
// its own for the run. A sender with
// "encryption" encrypts its media in that mode; its secret reaches it
// through its environment, never on its command line. "audio": "ZELA" has
// the sender send Opus that the VUR stand-in relays labelled as ZELA: no
// ZELA encoder exists here, and a receiver sees a codec it cannot decode.
//
// The access-point stand-in also serves the user-account registrations.
// --recorder-config FILE writes the recorder's configuration file that
// points it at these stand-ins; --record-out FILE writes, when the program
// ends, what each stand-in received and from where, and when the script's
// clock started (steady clock ms, -1 when it never did), how each sender
// ended, the VUR stand-in's loss, reorder and retransmission counters
// ("rexfer_unsent": numbers asked for before their owner sent them), per
// owner of video the numbers asked of it and its answers ("video_answers"),
// the media datagrams it relayed to each uid ("media_sent") and the datagrams
// the namespace's UDP sockets dropped for want of buffer room ("udp": in
// all, at the VUR stand-in's socket, and per socket that dropped any, as
// last seen: sampled each second) (JSON);
// each sender's entry holds its own report of what it sent ("report", see
// synthetic_sender --report). A loss window's "burst" loses that share besides in runs of
// "burst_length"; "reorder_ms" holds a tenth of the datagrams that much
// longer. Retransmission requests are relayed to the sender that owns the
// media, and its answers back to whoever asked.
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"
#include "tools/channel_script.h"
#include "tools/replay_group.h"

namespace {

using tavro::test_support::ApStandIn;
using tavro::test_support::ScriptedVurClient;
using tavro::test_support::VurStandIn;
using tavro::test_support::ZeziStandIn;
using namespace tavro::rtc::protocol;
using tavro::tools::ChannelScript;
using tavro::tools::ReplayGroup;
using tavro::tools::SenderCapture;

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

// --real-time-relay: the stand-ins stand for servers on machines of their
// own. The senders take the lowest real-time priority once joined; the
// stand-ins' threads (all made after this) one step above, or hundreds of
// senders starve the relay and its socket overflows. Off by default: on the
// recorder's own cores it would take time from the recorder instead.
// Without the permission it runs as it is.
void serve_ahead_of_senders() {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
  if (sched_setscheduler(0, SCHED_RR, &p) != 0)
    std::fprintf(stderr, "local_channel: no real-time scheduling (%s)\n", std::strerror(errno));
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The broadcast payloads a member sends: its state (video on) and its quit.
struct PeerStatePayload : tavro::commons::packet {
  PeerStatePayload() : packet(0, 2) {}
  uint32_t flags = 0x10;
  uint8_t networkType = 1;
  uint8_t reserved = 0;
  TAVRO_PACKET_FIELDS(flags, networkType, reserved)
};

// The data stream that carries user accounts between members, and its
// two keys: 1 asks the others to answer at once, 2 is the plain repeat.
constexpr uint16_t kAccountStreamId = 0x2000;
constexpr uint32_t kAccountAskKey = 1;
constexpr uint32_t kAccountKey = 2;
constexpr int64_t kAccountPeriodMs = 500;

void put_le(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One entry: total length, count 1, key, account length, account
// (little-endian, no terminator). Accounts are at most 255 bytes.
std::string account_payload(uint32_t key, const std::string& account) {
  std::string out;
  put_le(&out, static_cast<uint32_t>(10 + account.size()), 2);
  put_le(&out, 1, 2);
  put_le(&out, key, 4);
  put_le(&out, static_cast<uint32_t>(account.size()), 2);
  return out + account;
}

class Member {
 public:
  Member(const ChannelScript::Member& m, const tavro::commons::ip::sockaddr_t& server, uint32_t cid)
      : script_(m), client_(server, cid, m.uid) {
    if (!m.audioPackets.empty() && !load_audio(m.audioPackets))
      std::fprintf(stderr, "local_channel: member %u: unreadable %s\n", m.uid, m.audioPackets.c_str());
  }

  // `scriptT` places joins, leaves and the end of pings; `t`, the time
  // since the start, paces pings, states and accounts.
  void tick(int64_t scriptT, int64_t t) {
    if (!joined_ && !left_ && scriptT >= script_.joinMs) join();
    if (!joined_) return;
    if (script_.leaveMs >= 0 && scriptT >= script_.leaveMs) return leave();
    client_.takeAll();  // relayed traffic is not looked at
    if (joinedT_ < 0) joinedT_ = t;
    for (; nextAudio_ < audio_.size() && audio_[nextAudio_].atMs <= t - joinedT_; ++nextAudio_) {
      PAudioData_v2 a;
      a.cid = client_.cid();
      a.uid = client_.uid();
      a.seq = audio_[nextAudio_].seq;
      a.sentTs = static_cast<uint16_t>(now_ms());
      a.codec = audio_[nextAudio_].codec;
      a.mediaTs = audio_[nextAudio_].mediaTs;
      a.payload = audio_[nextAudio_].payload;
      a.len = static_cast<uint16_t>(a.payload.size() + 7);
      client_.send(a);
    }
    const bool pinging = script_.stopPingMs < 0 || scriptT < script_.stopPingMs;
    // The first announcement asks the others for theirs.
    if (pinging && !script_.account.empty() && t >= nextAccount_) {
      announce(nextAccount_ == 0 ? kAccountAskKey : kAccountKey);
      nextAccount_ = t + kAccountPeriodMs;
    }
    if (pinging && t >= nextPing_) {
      PPing1_v7 ping;
      ping.cid = client_.cid();
      ping.uid = client_.uid();
      ping.seq = pingSeq_++;
      ping.ts = static_cast<uint64_t>(now_ms());
      client_.send(ping);
      nextPing_ = t + 1000;
    }
    if (pinging && t >= nextState_) {
      broadcast(tavro::commons::packed_bytes(PeerStatePayload()));
      nextState_ = t + 3000;
    }
  }

  void leave() {
    if (!joined_) return;
    tavro::tools::SendLeave(client_, broadcastSeq_);
    broadcastSeq_ = static_cast<uint16_t>(broadcastSeq_ + 4);
    joined_ = false;
    left_ = true;
  }

  uint32_t uid() const { return script_.uid; }
  bool joined() const { return joined_; }

 private:
  void join() {
    std::map<int32_t, std::string> detail;
    detail[11] = std::to_string(script_.streams);
    joined_ = client_.login(detail);
    if (!joined_) {
      std::fprintf(stderr, "local_channel: member %u could not log in\n", script_.uid);
      left_ = true;
    }
  }

  struct AudioDatagram {
    int64_t atMs = 0;
    uint16_t seq = 0;
    uint8_t codec = 0;
    uint32_t mediaTs = 0;
    std::string payload;
  };

  bool load_audio(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      AudioDatagram d;
      unsigned seq = 0, codec = 0;
      std::string hex;
      if (!(fields >> d.atMs >> seq >> codec >> d.mediaTs >> hex) || hex.size() % 2 != 0 || seq > 0xFFFF ||
          codec > 0xFF)
        return false;
      d.seq = static_cast<uint16_t>(seq);
      d.codec = static_cast<uint8_t>(codec);
      for (size_t i = 0; i < hex.size(); i += 2)
        d.payload += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      audio_.push_back(std::move(d));
    }
    return !audio_.empty();
  }

  void announce(uint32_t key) {
    PStreamMessageUnreliable m;
    m.cid = client_.cid();
    m.uid = client_.uid();
    m.streamId = kAccountStreamId;
    m.seq = accountSeq_++;
    m.sentTs = static_cast<uint32_t>(now_ms());
    m.payload = account_payload(key, script_.account);
    client_.send(m);
  }

  void broadcast(std::string payload) {
    PBroadcastPacket3 b;
    b.cid = client_.cid();
    b.uid = client_.uid();
    b.seq = broadcastSeq_++;
    b.sentTs = static_cast<uint16_t>(now_ms());
    b.payload = std::move(payload);
    client_.send(b);
  }

  ChannelScript::Member script_;
  ScriptedVurClient client_;
  bool joined_ = false;
  bool left_ = false;
  int64_t nextPing_ = 0;
  int64_t nextState_ = 0;
  int64_t nextAccount_ = 0;
  uint32_t accountSeq_ = 0;
  uint16_t pingSeq_ = 0;
  uint16_t broadcastSeq_ = 0;
  std::vector<AudioDatagram> audio_;
  size_t nextAudio_ = 0;
  int64_t joinedT_ = -1;
};

// A sender of the script: a synthetic_sender process from its join to its
// leave (SIGTERM; it leaves the channel itself).
class SenderProcess {
 public:
  // `store`: the folder of replayed frames; `prepare`: the run only makes
  // them (synthetic_sender --prepare).
  SenderProcess(const ChannelScript::Sender& s, std::string program, std::string settings, std::string channel,
                std::string report, std::string store, bool prepare = false)
      : script_(s),
        program_(std::move(program)),
        settings_(std::move(settings)),
        channel_(std::move(channel)),
        report_(std::move(report)),
        store_(std::move(store)),
        prepare_(prepare) {}
  ~SenderProcess() { stop(); }

  // A group entry's capture, and where its members go.
  void setGroup(std::shared_ptr<const SenderCapture> capture, const tavro::commons::ip::sockaddr_t& server,
                uint32_t cid) {
    capture_ = std::move(capture);
    server_ = server;
    cid_ = cid;
  }

  void tick(int64_t scriptT, int64_t t) {
    if (pid_ < 0 && !done_ && scriptT >= script_.joinMs) start(t);
    if (pid_ > 0 && script_.leaveMs >= 0 && scriptT >= script_.leaveMs) stop();
    reap(false);
  }

  // Asks the process to leave (SIGTERM) without waiting for it.
  void terminate() {
    if (group_) return stop();
    if (pid_ > 0 && !terminated_) kill(pid_, SIGTERM);
    terminated_ = true;
  }

  // Ends the process: SIGTERM (once), then SIGKILL after 5 s.
  void stop() {
    if (group_ && pid_ > 0) {
      group_->stop();
      reap(false);
      return;
    }
    if (pid_ <= 0) return;
    terminate();
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      reap(false);
      if (pid_ > 0) poll(nullptr, 0, 20);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      reap(true);
    }
  }

  uint32_t uid() const { return script_.uid; }
  int64_t startedMs() const { return startedMs_; }
  bool running() {
    reap(false);
    return pid_ > 0;
  }
  uint32_t count() const { return script_.count; }
  // The senders' own reports of what they sent, in uid order ("" where one
  // wrote none); the file goes once read. A group's members each have
  // their capture's, under their own uid and join, up to their end.
  std::vector<std::string> takeReports() {
    std::vector<std::string> out(script_.count);
    if (group_) {
      for (uint32_t i = 0; i < script_.count && group_->joined() > 0; ++i)
        out[i] = tavro::tools::MemberReport(*capture_, script_.uid + i,
                                            group_->startMs(i) + capture_->joinedAfterLoginMs, group_->sentMs(i),
                                            static_cast<int>(script_.fps), group_->skipped(i));
      return out;
    }
    if (report_.empty()) return out;
    std::ifstream in(report_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(report_.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    out[0] = text;
    return out;
  }
  int exitCode() const { return exit_; }

 private:
  static std::string seconds(int64_t ms) { return std::to_string(static_cast<double>(ms) / 1000); }

 public:
  void start(int64_t t) {
    if (script_.replayed()) {
      if (!capture_) {
        std::fprintf(stderr, "local_channel: senders %u+ have no capture to send\n", script_.uid);
        done_ = true;
        exit_ = 1;
        return;
      }
      group_.reset(new ReplayGroup(capture_, server_, cid_, script_.uid, script_.count));
      group_->start();
      pid_ = 1;  // in: until the group ends
      startedMs_ = t;
      return;
    }
    std::vector<std::string> args = {program_, "--settings", settings_, "--channel", channel_,
                                     "--uid", std::to_string(script_.uid), "--audio",
                                     script_.audio == "ZELA" ? std::string("OPUS") : script_.audio,
                                     "--video", script_.video, "--profile", script_.profile,
                                     "--width", std::to_string(script_.width), "--height", std::to_string(script_.height),
                                     "--fps", std::to_string(script_.fps), "--bitrate", std::to_string(script_.bitrateKbps),
                                     "--tone", std::to_string(script_.toneHz), "--level", std::to_string(script_.level)};
    // Its own times count from its join.
    if (script_.markerMs >= 0) args.insert(args.end(), {"--marker", seconds(script_.markerMs)});
    for (const auto& m : script_.mutes)
      args.insert(args.end(), {"--mute", seconds(m.fromMs - script_.joinMs) + ":" + seconds(m.toMs - script_.joinMs)});
    if (!script_.encryption.empty()) args.insert(args.end(), {"--encryption", script_.encryption});
    if (script_.receive) args.push_back("--receive");
    // A replay is made for the stay (and a little more).
    if (script_.replay) args.push_back("--replay");
    if (script_.replay && !store_.empty()) args.insert(args.end(), {"--replay-store", store_});
    if (prepare_) args.push_back("--prepare");
    if (!report_.empty()) args.insert(args.end(), {"--report", report_});
    if (script_.replay && script_.leaveMs >= 0)
      args.insert(args.end(), {"--duration", seconds(script_.leaveMs - script_.joinMs + 2000)});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Our environment with this sender's secret, if any, in place of ours.
    static const char kSecret[] = "TAVRO_ENCRYPT_SECRET=";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, kSecret, sizeof kSecret - 1) != 0) env.emplace_back(*e);
    if (!script_.secret.empty()) env.push_back(kSecret + script_.secret);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // A sender starts in the ordinary policy; it takes its own once joined.
      sched_param ordinary{};
      sched_setscheduler(0, SCHED_OTHER, &ordinary);
      // Our standard output is the settings line; the sender's goes to our errors.
      dup2(2, 1);
      execve(program_.c_str(), argv.data(), envp.data());
      static const char kFailed[] = "local_channel: cannot start the sender program\n";
      if (write(2, kFailed, sizeof kFailed - 1) < 0) _exit(127);
      _exit(127);
    }
    if (pid < 0) {
      std::fprintf(stderr, "local_channel: cannot start sender %u\n", script_.uid);
      done_ = true;
      return;
    }
    pid_ = pid;
    terminated_ = false;
    startedMs_ = t;
  }

 private:
  void reap(bool block) {
    if (pid_ <= 0) return;
    if (group_) {
      if (group_->running()) return;
      group_->stop();
      exit_ = group_->joined() == script_.count ? 0 : 1;
      if (exit_ != 0) std::fprintf(stderr, "local_channel: senders %u+: %u of %u logged in\n", script_.uid,
                                   group_->joined(), script_.count);
      pid_ = -1;
      done_ = true;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exit_ != 0) std::fprintf(stderr, "local_channel: sender %u ended with %d\n", script_.uid, exit_);
    pid_ = -1;
    done_ = true;
  }

  ChannelScript::Sender script_;
  std::string program_, settings_, channel_, report_, store_;
  std::shared_ptr<const SenderCapture> capture_;
  tavro::commons::ip::sockaddr_t server_{};
  uint32_t cid_ = 0;
  std::unique_ptr<ReplayGroup> group_;
  bool prepare_ = false;
  pid_t pid_ = -1;
  bool terminated_ = false;
  bool done_ = false;
  int64_t startedMs_ = -1;
  int exit_ = -1;
};

// The synthetic_sender beside this program.
std::string default_sender_program() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "synthetic_sender";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "synthetic_sender";
}

void apply_window(VurStandIn& vur, const ChannelScript::Window& w, bool on) {
  if (w.kind == ChannelScript::Window::kSilence) {
    vur.setBlackhole(w.uid, on);
  } else if (w.kind == ChannelScript::Window::kDamage) {
    vur.setDamage(w.uid, on ? static_cast<int>(w.copies) : 0, w.ahead);
  } else if (w.kind == ChannelScript::Window::kStranger) {
    vur.setStranger(w.uid, on ? static_cast<int>(w.copies) : 0);
  } else if (w.kind == ChannelScript::Window::kReplay) {
    vur.setReplayedCopies(w.uid, on ? static_cast<int>(w.copies) : 0, w.seed, static_cast<int>(w.exact));
  } else if (w.kind == ChannelScript::Window::kForgedLists) {
    vur.setForgedUsersLists(w.uid, on);
  } else if (w.kind == ChannelScript::Window::kMisplaced) {
    vur.setMisplacedCopies(w.uid, on, w.lose, w.copy);
  } else if (w.kind == ChannelScript::Window::kHold) {
    if (on && w.uid == 0) vur.stall(static_cast<int>(w.toMs - w.fromMs));
    if (on && w.uid != 0) vur.holdMember(w.uid, static_cast<int>(w.toMs - w.fromMs));
  } else {
    const VurStandIn::Direction d = w.toClient ? VurStandIn::kToClient : VurStandIn::kToServer;
    vur.setLoss(d, on ? w.rate : 0.0);
    vur.setBurstLoss(d, on ? w.burst : 0.0, static_cast<int>(w.burstLength));
    vur.setReorderDelay(d, on ? static_cast<int>(w.reorderMs) : 0, 0.1);
  }
}

std::string settings_json(const ApStandIn& ap, const ZeziStandIn& zezi) {
  std::ostringstream s;
  s << "{\"rtc.ap_list\":[\"" << ap.address() << "\"],\"rtc.ap_port\":" << ap.port()
    << ",\"rtc.user_account_server_list\":[\"" << ap.address() << "\"],\"rtc.user_account_server_port\":" << ap.port()
    << ",\"rtc.zezi_list\":[\"" << zezi.address() << "\"],\"rtc.zezi_port\":" << zezi.port()
    << ",\"rtc.ping_gateway\":false}";
  return s.str();
}

// The recorder's configuration file: the same servers under its own keys.
std::string recorder_config_json(const ApStandIn& ap, const ZeziStandIn& zezi) {
  std::ostringstream s;
  s << "{\"zezi\":\"" << zezi.address() << "\",\"zezi_port\":" << zezi.port() << ",\"user_account_server\":\""
    << ap.address() << "\",\"user_account_server_port\":" << ap.port() << "}";
  return s.str();
}

// Quotes a text for JSON (the record holds only our own texts and
// addresses, but a channel name comes from the script).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What the stand-ins received, in their order: the access point's and
// ZEZI's requests and the VUR stand-in's inbound datagrams.
std::string record_json(const ApStandIn& ap, const ZeziStandIn& zezi, const VurStandIn& vur, int64_t clockStart,
                        const std::vector<std::unique_ptr<SenderProcess>>& senders, int64_t rcvbufErrorsBefore,
                        std::map<std::string, int64_t> drops) {
  // A sender's report is JSON it wrote itself.
  std::ostringstream s;
  s << "{\"clock_started_ms\":" << clockStart << ",\"senders\":[";
  bool first = true;
  for (const auto& p : senders) {
    const std::vector<std::string> reports = p->takeReports();
    for (uint32_t i = 0; i < p->count(); ++i) {
      s << (first ? "" : ",") << "{\"uid\":" << p->uid() + i << ",\"started_ms\":" << p->startedMs()
        << ",\"exit\":" << p->exitCode() << (reports[i].empty() ? "" : ",\"report\":" + reports[i]) << "}";
      first = false;
    }
  }
  const VurStandIn::Counters c = vur.counters();
  s << "],\"vur_counters\":{\"lost\":[" << c.lost[0] << "," << c.lost[1] << "],\"burst_lost\":[" << c.burstLost[0]
    << "," << c.burstLost[1] << "],\"reordered\":[" << c.reordered[0] << "," << c.reordered[1]
    << "],\"rexfer_requests\":" << c.rexferRequests << ",\"rexfer_unsent\":" << c.rexferUnsent
    << ",\"rexfer_answered\":" << c.rexferAnswered
    << ",\"damaged_copies\":" << c.damagedCopies << ",\"stranger_datagrams\":" << c.strangerDatagrams << "}";
  s << ",\"video_answers\":{";
  first = true;
  for (const auto& a : vur.videoAnswers()) {
    s << (first ? "" : ",") << "\"" << a.first << "\":{\"asked\":" << a.second.asked << ",\"answered\":"
      << a.second.answered << ",\"within_200_ms\":" << a.second.within200Ms << ",\"latest_ms\":"
      << a.second.latestMs << "}";
    first = false;
  }
  s << "},\"media_sent\":{";
  first = true;
  for (const auto& m : vur.mediaSent()) {
    s << (first ? "" : ",") << "\"" << m.first << "\":" << m.second;
    first = false;
  }
  // Datagrams the namespace's UDP sockets dropped for want of buffer room
  // while the channel ran (every socket of a private namespace is this
  // channel's), and those of the VUR stand-in's own socket.
  const int64_t rcvbufErrors = tavro::test_support::udp_counter("RcvbufErrors");
  s << "},\"udp\":{\"rcvbuf_errors\":"
    << (rcvbufErrors < 0 || rcvbufErrorsBefore < 0 ? -1 : rcvbufErrors - rcvbufErrorsBefore)
    << ",\"vur_socket_drops\":" << tavro::test_support::udp_socket_drops(vur.port()) << ",\"drops\":{";
  for (const auto& d : tavro::test_support::udp_sockets_with_drops()) drops[d.first] = d.second;
  first = true;
  for (const auto& d : drops) {
    s << (first ? "" : ",") << quoted(d.first) << ":" << d.second;
    first = false;
  }
  s << "}}";
  s << ",\"ap\":[";
  first = true;
  for (const auto& r : ap.requests()) {
    s << (first ? "" : ",") << "{\"uri\":" << r.uri << ",\"tcp\":" << (r.tcp ? "true" : "false")
      << ",\"listener\":" << quoted(r.listener) << ",\"source_port\":" << r.sourcePort << ",\"at_ms\":" << r.atMs;
    PRegisterUserAccountReq registration;
    if (r.uri == kApRegisterUserAccountReqUri &&
        tavro::commons::unpack_whole(r.bytes.data(), r.bytes.size(), registration))
      s << ",\"account\":" << quoted(registration.userAccount);
    s << "}";
    first = false;
  }
  s << "],\"zezi\":[";
  first = true;
  for (const auto& r : zezi.requests()) {
    s << (first ? "" : ",") << "{\"uri\":" << r.uri << ",\"tcp\":" << (r.tcp ? "true" : "false")
      << ",\"listener\":" << quoted(r.listener) << ",\"source_port\":" << r.sourcePort << ",\"at_ms\":" << r.atMs;
    if (r.uri == 42 && r.decoded) {
      s << ",\"uid\":" << r.create.uid << ",\"channel\":" << quoted(r.create.channelName);
      const auto account = r.create.details.find(6);
      if (account != r.create.details.end()) s << ",\"account\":" << quoted(account->second);
    }
    s << "}";
    first = false;
  }
  s << "],\"vur\":[";
  first = true;
  for (const auto& d : vur.record()) {
    if (d.direction != VurStandIn::kToServer) continue;
    s << (first ? "" : ",") << "{\"uri\":" << d.uri << ",\"uid\":" << d.uid
      << ",\"peer\":" << quoted(tavro::commons::ip::to_string(d.peer)) << ",\"at_ms\":" << d.atMs << "}";
    first = false;
  }
  s << "]}";
  return s.str();
}

bool write_file(const std::string& path, const std::string& text, bool line = true) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (line) out << "\n";
  out.close();
  if (!out) std::fprintf(stderr, "local_channel: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// Makes the replay senders' frames ahead of time into `store`: one
// preparing run per stream (a uid with the same media: its longest stay),
// a core's worth at a time, against stand-ins of their own so that nothing of it shows
// in the channel or its record. Bounded in time; a stream left unmade is
// made by its sender as it goes.
void prepare_replays(const std::vector<ChannelScript::Sender>& senders, const std::string& program,
                     const std::string& store) {
  std::map<std::string, ChannelScript::Sender> streams;
  for (const ChannelScript::Sender& s : senders) {
    if (!s.replay || s.video == "none") continue;
    std::ostringstream k;
    k << s.uid << " " << s.video << " " << s.width << "x" << s.height << " " << s.fps << " " << s.bitrateKbps << " "
      << s.markerMs << " " << s.profile;
    ChannelScript::Sender stay = s;
    stay.count = 1;
    stay.joinMs = 0;
    stay.leaveMs = s.leaveMs < 0 ? -1 : s.leaveMs - s.joinMs;
    stay.mutes.clear();
    stay.receive = false;
    stay.encryption.clear();
    stay.secret.clear();
    auto it = streams.find(k.str());
    if (it == streams.end()) {
      streams[k.str()] = stay;
    } else if (it->second.leaveMs >= 0 && (stay.leaveMs < 0 || stay.leaveMs > it->second.leaveMs)) {
      it->second.leaveMs = stay.leaveMs;
    }
  }
  if (streams.empty()) return;
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  if (!ap.ok() || !zezi.ok() || !vur.ok()) return;
  zezi.setVurPort(vur.port());
  char name[] = "/tmp/local_channel_prepare.XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return;
  close(fd);
  const std::string settings = name;
  if (!write_file(settings, settings_json(ap, zezi))) {
    unlink(name);
    return;
  }
  std::vector<std::unique_ptr<SenderProcess>> runs;
  for (const auto& s : streams)
    runs.emplace_back(new SenderProcess(s.second, program, settings, "prepare", "", store, true));
  // As many at once as there are cores to run them: hundreds of encoders
  // at once thrash the machine and none ends in time.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const size_t slots =
      static_cast<size_t>(std::max(1, sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1));
  const int64_t until = now_ms() + 120000 + 10000 * static_cast<int64_t>(runs.size() / slots);
  size_t started = 0;
  for (;;) {
    size_t running = 0;
    for (size_t i = 0; i < started; ++i) running += runs[i]->running();
    while (running < slots && started < runs.size()) {
      runs[started++]->start(0);
      ++running;
    }
    if ((running == 0 && started == runs.size()) || g_stop || now_ms() >= until) break;
    poll(nullptr, 0, 50);
  }
  for (auto& r : runs) {
    r->stop();
    if (r->exitCode() != 0) std::fprintf(stderr, "local_channel: sender %u's replay was not prepared\n", r->uid());
  }
  unlink(name);
}

// What a capture of a group entry depends on: its sender's settings and
// stay, and the sender program's build.
std::string capture_file(const ChannelScript::Sender& s, int64_t stayMs, const std::string& program,
                         const std::string& store) {
  struct stat st {};
  if (store.empty() || stat(program.c_str(), &st) != 0) return "";
  std::ostringstream k;
  k << s.uid << " " << s.audio << " " << s.video << " " << s.width << "x" << s.height << " " << s.fps << " "
    << s.bitrateKbps << " " << s.toneHz << " " << s.level << " " << s.markerMs << " " << s.profile << " "
    << s.replay << " " << stayMs << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  for (const auto& m : s.mutes) k << " " << m.fromMs - s.joinMs << ":" << m.toMs - s.joinMs;
  char name[64];
  std::snprintf(name, sizeof name, "/capture_%016zx.bin", std::hash<std::string>()(k.str()));
  return store + name;
}

// The capture of each replayed entry (count over 1, or foreign video) of the script, by its
// index: the one kept in `store` (with `keep`), else made now by one real sender per
// entry against stand-ins of their own, all at once, bounded in time.
// Captures of encrypted streams are not kept. An entry left without one
// starts no member.
std::map<size_t, std::shared_ptr<const SenderCapture>> capture_groups(const std::vector<ChannelScript::Sender>& senders,
                                                                      const std::string& program,
                                                                      const std::string& store, int64_t durationMs,
                                                                      bool keep) {
  std::map<size_t, std::shared_ptr<const SenderCapture>> out;
  std::map<size_t, std::string> files;
  std::vector<size_t> wanted;
  for (size_t i = 0; i < senders.size(); ++i) {
    const ChannelScript::Sender& s = senders[i];
    if (!s.replayed()) continue;
    const int64_t stay = (s.leaveMs >= 0 ? s.leaveMs : durationMs) - s.joinMs;
    files[i] = keep && s.encryption.empty() ? capture_file(s, stay, program, store) : "";
    auto capture = std::make_shared<SenderCapture>();
    std::ifstream in(files[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!files[i].empty() && in && tavro::tools::ParseCapture(bytes, capture.get()))
      out[i] = capture;
    else
      wanted.push_back(i);
  }
  // Entries that send foreign video share the capture of the first of their
  // codec and stay: only its envelope and presence are theirs.
  std::map<size_t, size_t> sharing;  // entry -> the entry whose capture it takes
  for (auto it = wanted.begin(); it != wanted.end();) {
    const ChannelScript::Sender& s = senders[*it];
    const auto same = std::find_if(wanted.begin(), it, [&](size_t j) {
      const ChannelScript::Sender& o = senders[j];
      return !s.foreign.empty() && !o.foreign.empty() && o.video == s.video && o.audio == s.audio &&
             o.joinMs - o.leaveMs == s.joinMs - s.leaveMs && o.encryption == s.encryption;
    });
    if (same != it) {
      sharing[*it] = *same;
      it = wanted.erase(it);
    } else {
      ++it;
    }
  }
  if (wanted.empty()) return out;
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  if (!ap.ok() || !zezi.ok() || !vur.ok()) return out;
  zezi.setVurPort(vur.port());
  char name[] = "/tmp/local_channel_capture.XXXXXX";
  if (mkdtemp(name) == nullptr) return out;
  const std::string dir = name, settings = dir + "/settings";
  if (!write_file(settings, settings_json(ap, zezi))) return out;
  std::vector<std::unique_ptr<SenderProcess>> runs;
  int64_t longest = 0;
  for (size_t i : wanted) {
    ChannelScript::Sender one = senders[i];
    one.count = 1;
    one.foreign.clear();
    one.receive = false;
    one.leaveMs = (one.leaveMs >= 0 ? one.leaveMs : durationMs) - one.joinMs;
    for (auto& m : one.mutes) {
      m.fromMs -= one.joinMs;
      m.toMs -= one.joinMs;
    }
    one.joinMs = 0;
    longest = std::max(longest, one.leaveMs);
    runs.emplace_back(new SenderProcess(one, program, settings, "capture", dir + "/" + std::to_string(i), store));
  }
  // Each stay counts from its sender's login, as the replay's does: on a
  // busy machine a sender takes seconds from its start to its login, which
  // a stay counted from the start would take off the end of its media.
  const uint32_t captureCid = ZeziStandIn::cidFor("capture");
  std::vector<int64_t> loggedIn(runs.size(), -1);
  const int64_t start = now_ms();
  for (;;) {
    bool running = false;
    const std::vector<uint32_t> in = vur.members(captureCid);
    for (size_t k = 0; k < runs.size(); ++k) {
      const int64_t now = now_ms();
      if (loggedIn[k] < 0 && std::find(in.begin(), in.end(), runs[k]->uid()) != in.end()) loggedIn[k] = now;
      runs[k]->tick(loggedIn[k] < 0 ? 0 : now - loggedIn[k], now - start);
      running = running || runs[k]->running() || now - start < 100;
    }
    if (!running || g_stop || now_ms() - start > longest + 30000) break;
    poll(nullptr, 0, 20);
  }
  for (auto& r : runs) r->stop();
  const std::vector<VurStandIn::Datagram> record = vur.record();
  for (size_t k = 0; k < wanted.size(); ++k) {
    const size_t i = wanted[k];
    auto capture = std::make_shared<SenderCapture>();
    const std::vector<std::string> reports = runs[k]->takeReports();
    if (runs[k]->exitCode() != 0 || !tavro::tools::CaptureFromRecord(record, senders[i].uid, capture.get())) {
      std::fprintf(stderr, "local_channel: no capture of sender %u's stay\n", senders[i].uid);
      continue;
    }
    capture->report = reports.empty() ? "" : reports[0];
    const size_t joined = capture->report.find("\"joined_ms\":");
    if (joined != std::string::npos)
      capture->joinedAfterLoginMs = std::strtoll(capture->report.c_str() + joined + 12, nullptr, 10) - capture->loginAtMs;
    // Bytes as they are: a line's end would make the file unreadable.
    if (!files[i].empty() && !write_file(files[i], tavro::tools::SerializeCapture(*capture), false))
      std::fprintf(stderr, "local_channel: cannot keep %s\n", files[i].c_str());
    out[i] = capture;
  }
  unlink(settings.c_str());
  rmdir(dir.c_str());
  for (const auto& share : sharing)
    if (out.count(share.second) != 0) out[share.first] = out[share.second];
  return out;
}

// On standard output when asked for, on standard error after a mistake.
void usage(const char* argv0, FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s --script FILE [--duration SECONDS] [--settings-out FILE]\n"
               "          [--recorder-config FILE] [--record-out FILE] [--sender PATH]\n"
               "          [--replay-store DIR] [--keep-captures] [--real-time-relay]\n"
               "          [--captures-out FILE]\n"
               "  Runs the access-point, ZEZI and VUR stand-ins of one channel on 127.0.0.1,\n"
               "  prints {\"settings\": {...}, \"standins\": {...}} as one line and plays the script.\n"
               "  --settings-out FILE: those settings, for synthetic_sender --settings and\n"
               "  record_channel --settings. --recorder-config FILE: the recording SDK's\n"
               "  configuration file (RecordingConfig::cfgFilePath) that points a recorder at\n"
               "  these stand-ins (keys zezi, zezi_port, vur, vur_port, user_account_server...).\n"
               "  --real-time-relay: the stand-ins take a round-robin priority one step\n"
               "  above the senders' (where they stand for servers on cores apart from\n"
               "  the recorder's).\n"
               "\n"
               "  The script is one JSON object; times are seconds from the start:\n"
               "    \"channel\": name (default \"demo\"); \"duration\": seconds to run (60);\n"
               "    \"clock_from_login\": UID: the times count from that uid's login instead.\n"
               "    \"senders\": media senders, a synthetic_sender process each from \"join\"\n"
               "      to \"leave\": \"uid\", \"join\", \"leave\", \"audio\" (OPUS, AACLC, ZELA,\n"
               "      none), \"video\" (H264, VP8, none), \"profile\" (live, communication),\n"
               "      \"width\", \"height\", \"fps\", \"bitrate\" (kbit/s), \"tone\" (Hz),\n"
               "      \"level\", \"marker\", \"mute\": [{\"from\", \"to\"}], \"receive\",\n"
               "      \"replay\", \"count\", \"foreign\", \"encryption\" and \"secret\".\n"
               "    \"members\": scripted members without media: \"uid\" and/or \"account\",\n"
               "      \"join\", \"leave\", \"stop_ping\", \"streams\" (bits: 1 audio, 2 low\n"
               "      video, 4 high video), \"audio_packets\" (a file of datagrams).\n"
               "    \"windows\": impairments of the VUR stand-in from \"from\" to \"to\", by\n"
               "      \"kind\": silence, loss, damage, stranger, forged_lists, misplaced, hold.\n"
               "    \"login_results\": [{\"uid\", \"res\"}]: the VUR stand-in's login answers.\n"
               "    \"registrations\": [{\"account\", \"uid\"}]: uids for user accounts.\n"
               "  Example: {\"channel\": \"demo\", \"duration\": 40, \"senders\":\n"
               "    [{\"uid\": 201, \"join\": 0, \"video\": \"H264\", \"audio\": \"OPUS\"}]}\n"
               "  The comment at the top of tools/local_channel.cpp gives every key.\n",
               argv0);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string scriptPath, settingsOut, recorderConfig, recordOut, replayStore, capturesOut,
      senderProgram = default_sender_program();
  double duration = -1;
  bool realTimeRelay = false, keepCaptures = false;
  static const option options[] = {{"script", required_argument, nullptr, 's'},
                                   {"duration", required_argument, nullptr, 'd'},
                                   {"settings-out", required_argument, nullptr, 'o'},
                                   {"recorder-config", required_argument, nullptr, 'c'},
                                   {"record-out", required_argument, nullptr, 'r'},
                                   {"sender", required_argument, nullptr, 'p'},
                                   {"replay-store", required_argument, nullptr, 'k'},
                                   {"real-time-relay", no_argument, nullptr, 't'},
                                   {"captures-out", required_argument, nullptr, 'q'},
                                   {"keep-captures", no_argument, nullptr, 'K'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  for (;;) {
    const int c = getopt_long(argc, argv, "", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case 's': scriptPath = optarg; break;
      case 'd': {
        char* end = nullptr;
        duration = std::strtod(optarg, &end);
        if (!end || *end || !std::isfinite(duration) || duration <= 0 || duration > 86400) {
          std::fprintf(stderr, "local_channel: --duration must be a number of seconds in (0, 86400]\n");
          return 2;
        }
        break;
      }
      case 'o': settingsOut = optarg; break;
      case 'c': recorderConfig = optarg; break;
      case 'r': recordOut = optarg; break;
      case 'p': senderProgram = optarg; break;
      case 'k': replayStore = optarg; break;
      case 't': realTimeRelay = true; break;
      case 'q': capturesOut = optarg; break;
      case 'K': keepCaptures = true; break;
      case 'h': usage(argv[0], stdout); return 0;
      default: usage(argv[0]); return 2;
    }
  }
  if (scriptPath.empty()) {
    usage(argv[0]);
    return 2;
  }
  std::ifstream in(scriptPath);
  if (!in) {
    std::fprintf(stderr, "local_channel: cannot read %s\n", scriptPath.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  ChannelScript script;
  std::string error;
  if (!ChannelScript::parse(text.str(), &script, &error)) {
    std::fprintf(stderr, "local_channel: %s: %s\n", scriptPath.c_str(), error.c_str());
    return 2;
  }
  if (duration > 0) script.durationMs = static_cast<int64_t>(duration * 1000);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (realTimeRelay) serve_ahead_of_senders();
  ApStandIn ap;
  ZeziStandIn zezi;
  VurStandIn vur;
  if (!ap.ok() || !zezi.ok() || !vur.ok()) {
    std::fprintf(stderr, "local_channel: cannot open the stand-ins' sockets on 127.0.0.1\n");
    return 1;
  }
  zezi.setVurPort(vur.port());
  // Retransmission requests go to the media's owner, as a media server
  // relays them: the senders answer from what they sent.
  vur.setRexferRelay(true);
  // The codec byte of ZELA audio (its payload type).
  constexpr uint8_t kZelaCodec = 82;
  for (const auto& m : script.senders)
    for (uint32_t i = 0; i < m.count && m.audio == "ZELA"; ++i) vur.setAudioCodec(m.uid + i, kZelaCodec);
  for (const auto& r : script.registrations) ap.setAccountUid(r.account, r.uid);
  for (const auto& l : script.loginResults) {
    if (l.uid == 0) vur.setLoginResult(l.res);
    else vur.setLoginResult(l.uid, l.res);
  }
  // The replay senders' frames are made before anyone is told where the
  // servers are: in the store asked for (kept), or in one of our own.
  std::string ownStore;
  if (replayStore.empty() && std::any_of(script.senders.begin(), script.senders.end(),
                                         [](const ChannelScript::Sender& s) { return s.replay; })) {
    char name[] = "/tmp/local_channel_replay.XXXXXX";
    if (mkdtemp(name) != nullptr) ownStore = replayStore = name;
  }
  if (!replayStore.empty() && mkdir(replayStore.c_str(), 0755) != 0 && errno != EEXIST)
    std::fprintf(stderr, "local_channel: cannot make %s\n", replayStore.c_str());
  if (!replayStore.empty()) prepare_replays(script.senders, senderProgram, replayStore);
  auto captures =
      capture_groups(script.senders, senderProgram, replayStore, script.durationMs, keepCaptures || !capturesOut.empty());
  for (auto& c : captures) {
    const std::string& file = script.senders[c.first].foreign;
    if (file.empty()) continue;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SenderCapture video, merged;
    if (!in || !tavro::tools::ParseCapture(bytes, &video) ||
        !tavro::tools::WithForeignVideo(*c.second, video, &merged)) {
      std::fprintf(stderr, "local_channel: cannot send %s\n", file.c_str());
      return 1;
    }
    c.second = std::make_shared<const SenderCapture>(std::move(merged));
  }
  if (!capturesOut.empty()) {
    // Only the kept files name a capture for another program.
    std::ostringstream lines;
    bool all = true;
    for (size_t i = 0; i < script.senders.size(); ++i) {
      const ChannelScript::Sender& s = script.senders[i];
      if (!s.replayed()) continue;
      const int64_t stay = (s.leaveMs >= 0 ? s.leaveMs : script.durationMs) - s.joinMs;
      const std::string file = s.encryption.empty() ? capture_file(s, stay, senderProgram, replayStore) : "";
      struct stat st {};
      if (captures.count(i) == 0 || file.empty() || stat(file.c_str(), &st) != 0) {
        std::fprintf(stderr, "local_channel: sender %u has no kept capture\n", s.uid);
        all = false;
        continue;
      }
      lines << s.uid << " " << file << "\n";
    }
    return write_file(capturesOut, lines.str()) && all ? 0 : 1;
  }
  // The members join the channel the ZEZI stand-in hands out for its name.
  const uint32_t cid = ZeziStandIn::cidFor(script.channel);
  const std::string settings = settings_json(ap, zezi);
  // The senders read the settings from a file: the one asked for, or ours.
  std::string ownSettings;
  if (settingsOut.empty() && !script.senders.empty()) {
    char name[] = "/tmp/local_channel_settings.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
      std::fprintf(stderr, "local_channel: cannot make a settings file for the senders\n");
      return 1;
    }
    close(fd);
    ownSettings = settingsOut = name;
  }
  // The file first: whoever reads the printed line may read the file at once.
  if (!settingsOut.empty() && !write_file(settingsOut, settings)) return 1;
  if (!recorderConfig.empty() && !write_file(recorderConfig, recorder_config_json(ap, zezi))) return 1;
  // Windows open from the start are in force before anyone is told where
  // the servers are.
  std::vector<int> windowState(script.windows.size(), 0);  // 0 before, 1 inside, 2 after
  for (size_t i = 0; i < script.windows.size(); ++i)
    if (script.windows[i].fromMs <= 0 && script.windows[i].toMs > 0) {
      apply_window(vur, script.windows[i], true);
      windowState[i] = 1;
    }
  std::printf(
      "{\"settings\":%s,\"standins\":{\"ap\":\"127.0.0.1:%u\",\"zezi\":\"127.0.0.1:%u\",\"vur\":\"127.0.0.1:%u\","
      "\"channel\":\"%s\",\"cid\":%u}}\n",
      settings.c_str(), ap.port(), zezi.port(), vur.port(), script.channel.c_str(), cid);
  std::fflush(stdout);

  std::vector<std::unique_ptr<Member>> members;
  for (const auto& m : script.members) members.emplace_back(new Member(m, vur.address(), cid));
  // Each stay's sender reports what it sent into a file of its own, read
  // into the record.
  std::string reports;
  if (!recordOut.empty() && !script.senders.empty()) {
    char name[] = "/tmp/local_channel_reports.XXXXXX";
    if (mkdtemp(name) != nullptr) reports = name;
  }
  std::vector<std::unique_ptr<SenderProcess>> senders;
  for (const auto& m : script.senders) {
    senders.emplace_back(new SenderProcess(m, senderProgram, settingsOut, script.channel,
                                           reports.empty() ? "" : reports + "/" + std::to_string(senders.size()),
                                           replayStore));
    const auto capture = captures.find(senders.size() - 1);
    if (capture != captures.end()) senders.back()->setGroup(capture->second, vur.address(), cid);
  }

  const int64_t rcvbufErrorsBefore = tavro::test_support::udp_counter("RcvbufErrors");
  std::map<std::string, int64_t> drops;
  int64_t nextDropsMs = 0;
  const int64_t start = now_ms();
  int64_t clockStart = script.clockFromLoginUid == 0 ? start : -1;
  while (!g_stop) {
    const int64_t now = now_ms(), t = now - start;
    if (t >= script.durationMs) break;
    if (clockStart < 0) {
      const std::vector<uint32_t> in = vur.members(cid);
      if (std::find(in.begin(), in.end(), script.clockFromLoginUid) != in.end()) clockStart = now;
    }
    const int64_t scriptT = clockStart < 0 ? 0 : now - clockStart;
    for (size_t i = 0; i < script.windows.size(); ++i) {
      const auto& w = script.windows[i];
      if (windowState[i] == 0 && scriptT >= w.fromMs) {
        apply_window(vur, w, true);
        windowState[i] = 1;
      }
      if (windowState[i] == 1 && scriptT >= w.toMs) {
        apply_window(vur, w, false);
        windowState[i] = 2;
      }
    }
    for (auto& m : members) m->tick(scriptT, t);
    for (auto& p : senders) p->tick(scriptT, t);
    // A socket's drops vanish with it: each second the counts so far.
    if (t >= nextDropsMs) {
      for (const auto& d : tavro::test_support::udp_sockets_with_drops()) drops[d.first] = d.second;
      nextDropsMs = t + 1000;
    }
    poll(nullptr, 0, 20);
  }
  for (auto& m : members) m->leave();
  // All leave together: one by one, a channel of many senders would
  // take seconds per sender to end.
  for (auto& p : senders) p->terminate();
  for (auto& p : senders) p->stop();
  if (!ownSettings.empty()) unlink(ownSettings.c_str());
  if (!ownStore.empty()) {
    const std::string cmd = "rm -rf '" + ownStore + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "local_channel: %s stays\n", ownStore.c_str());
  }
  const bool written =
      recordOut.empty() ||
      write_file(recordOut, record_json(ap, zezi, vur, clockStart, senders, rcvbufErrorsBefore, drops));
  if (!reports.empty()) {
    for (auto& p : senders) p->takeReports();
    rmdir(reports.c_str());
  }
  return written ? 0 : 1;
}
