// The service's event handler in this process, with the scripted engine in
// this process too, and this test on the other end of two real pipes: for
// what a script cannot provoke (a stalled main thread, exact callback
// arguments, a join that never succeeds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/config_manager.h"
#include "base/jarrowel.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "core_service/cfg_settings.h"
#include "core_service/event_handler.h"
#include "core_service/ombris_reporter.h"
#include "media_probe.h"
#include "scripted_engine/scripted_engine.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::protocol;
using tavro::recording::cfg_settings;
using tavro::recording::event_handler;
using tavro::recording::packet_ptr;
using tavro::recording::PeerTimeStamps;
using tavro::recording::TimeStampTable;

// Reads whole frames from the service's write pipe.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}

  // The next frame, or false after timeout_ms without one. The service's
  // signs of life (internal uri) are skipped.
  bool next(Frame* out, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (buffer_.size() >= 6) {
        uint32_t length = 0;
        std::memcpy(&length, buffer_.data(), 4);
        if (buffer_.size() >= length) {
          out->bytes.assign(buffer_.begin(), buffer_.begin() + length);
          std::memcpy(&out->uri, buffer_.data() + 4, 2);
          buffer_.erase(buffer_.begin(), buffer_.begin() + length);
          if (out->uri == INTERNAL_MESSAGE_URI) continue;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  // Frames until one of uri arrives (included); false when it did not.
  bool until(uint16_t uri, std::vector<Frame>* seen, int timeout_ms) {
    Frame f;
    while (next(&f, timeout_ms)) {
      seen->push_back(f);
      if (f.uri == uri) return true;
    }
    return false;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
};

// Asks the handler below for timer ticks on its own loop thread.
struct tick_packet : tavro::base::packet {
  explicit tick_packet(int n) : tavro::base::packet(INTERNAL_MESSAGE_URI), ticks(n) {}
  int ticks;
};

// A handler whose consumer can be held up, as a busy main thread would be,
// and whose timer a test can run on: the loop only wakes every 500 ms.
class StallableHandler : public event_handler {
 public:
  using event_handler::event_handler;

  void tick(int n) { push_event(packet_ptr(new tick_packet(n))); }

  void on_event(packet_ptr p) override {
    if (p && p->uri == INTERNAL_MESSAGE_URI) {
      for (int i = 0; i < static_cast<tick_packet*>(p.get())->ticks; ++i) on_timer();
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stall_next_) {
        stall_next_ = false;
        stalled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !stalled_; });
      }
    }
    event_handler::on_event(std::move(p));
  }

  void stall_next() {
    std::lock_guard<std::mutex> guard(mutex_);
    stall_next_ = true;
  }
  bool wait_stalled(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return stalled_; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stall_next_ = false;
  bool stalled_ = false;
};

// The reports of a session, kept in call order.
class RecordingReporter : public tavro::recording::IOmbrisReporter {
 public:
  struct Counters {
    unsigned int uid = 0;
    std::vector<std::pair<int, int>> pairs;
  };
  struct Event {
    int type = 0;
    std::vector<std::pair<unsigned int, long>> pairs;
  };

  int reportOmbrisCounters(int* ids, int* values, int count, unsigned int uid) override {
    Counters c;
    c.uid = uid;
    for (int i = 0; i < count; ++i) c.pairs.emplace_back(ids[i], values[i]);
    std::lock_guard<std::mutex> guard(mutex_);
    counters_.push_back(c);
    changed_.notify_all();
    return 0;
  }
  int reportRecordingOmbrisEvent(unsigned int* ids, long* values, int count,
                                 tavro::rtc::RecordingEventType type) override {
    Event e;
    e.type = static_cast<int>(type);
    for (int i = 0; i < count; ++i) e.pairs.emplace_back(ids[i], values[i]);
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(e);
    changed_.notify_all();
    return 0;
  }

  std::vector<Counters> counters() {
    std::lock_guard<std::mutex> guard(mutex_);
    return counters_;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // The counter reports of uid that carry id.
  std::vector<Counters> with(int id, unsigned int uid) {
    std::vector<Counters> out;
    for (const Counters& c : counters()) {
      if (c.uid != uid) continue;
      for (const auto& p : c.pairs) {
        if (p.first == id) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }
  bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Counters> counters_;
  std::vector<Event> events_;
};

int value_of(const RecordingReporter::Counters& c, int id) {
  for (const auto& p : c.pairs) {
    if (p.first == id) return p.second;
  }
  return -12345;
}

class InProcessService : public ::testing::Test {
 protected:
  void start(const std::string& script_json, cfg_settings settings = cfg_settings(),
             uint32_t idle = 30) {
    ASSERT_EQ(::pipe2(to_service_, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_service_, O_CLOEXEC), 0);
    settings.read = to_service_[0];
    settings.write = from_service_[1];
    cfg_.setLogDir(dir_.path());
    tavro::scripted::clearRecordedCalls();
    tavro::scripted::Script script;
    std::string error;
    ASSERT_TRUE(tavro::scripted::parseScript(script_json, &script, &error)) << error;
    tavro::scripted::setNextScript(script);
    handler_.reset(new StallableHandler(0, handler_account_, "0123456789abcdef0123456789abcdef", "",
                                        "room1", dir_.path(), "", "", false, settings,
                                        new tavro::base::jarrowel(false), 0, &cfg_));
    handler_->set_resolution(640, 360, 15, 500);
    handler_->set_quit_interval(idle);
    handler_->set_ombris_reporter(&reporter_);
    reader_.reset(new PipeReader(from_service_[0]));
    main_ = std::thread([this] { run_result_ = handler_->run(); });
  }

  bool joined_asked(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& call : tavro::scripted::recordedCalls()) {
        if (call.kind == "api" && call.name == "joinChannel") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A leave from the library ends the session; then the handler goes.
  void stop() {
    if (handler_) handler_->release();  // a failed case may have left it stalled
    if (main_.joinable()) {
      leave_packet leave;
      tavro::base::packer p;
      leave.pack(p);
      if (::write(to_service_[1], p.buffer(), p.length()) < 0) {
      }
      // Whatever is still written must not block the service.
      Frame f;
      while (reader_ && reader_->next(&f, 200)) {
      }
      main_.join();
    }
    handler_.reset();
    for (int fd : {to_service_[0], to_service_[1], from_service_[0], from_service_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    to_service_[0] = to_service_[1] = from_service_[0] = from_service_[1] = -1;
    cfg_.clear();
  }

  void TearDown() override { stop(); }

  // A command of the library, written whole to the service's read pipe.
  void send(const tavro::base::packet& p) {
    tavro::base::packer pk;
    p.pack(pk);
    ASSERT_EQ(::write(to_service_[1], pk.buffer(), pk.length()),
              static_cast<ssize_t>(pk.length()));
  }

  // Reads frames until pred holds for what came so far (true) or
  // timeout_ms pass.
  bool read_until(std::vector<Frame>* seen, const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Frame f;
    while (!pred()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !reader_->next(&f, static_cast<int>(left))) return false;
      seen->push_back(f);
    }
    return true;
  }
  static size_t count(const std::vector<Frame>& frames, uint16_t uri) {
    size_t n = 0;
    for (const Frame& f : frames) n += f.uri == uri;
    return n;
  }

  // Frames that arrive within timeout_ms.
  std::vector<Frame> drain(int timeout_ms) {
    std::vector<Frame> frames;
    Frame f;
    while (reader_->next(&f, timeout_ms)) frames.push_back(f);
    return frames;
  }

  TempDir dir_;
  tavro::base::ConfigManager cfg_;
  int to_service_[2] = {-1, -1};
  int from_service_[2] = {-1, -1};
  std::unique_ptr<StallableHandler> handler_;
  std::unique_ptr<PipeReader> reader_;
  std::thread main_;
  int run_result_ = 1;
  RecordingReporter reporter_;
  std::string handler_account_;  // joins with this account when set
};

const char* kJoinAtOnce = R"({"join_delay_ms":20,"stats_interval_ms":600000})";

TEST_F(InProcessService, ALeaveThatMeetsAFullQueueIsSentAtALaterTick) {
  start(kJoinAtOnce);
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(JOIN_CHANNEL_SUCCESS, &seen, 5000));

  ASSERT_TRUE(reader_->until(CONNECTION_STATE_CHANGED_URI, &seen, 3000));

  // Hold the main thread inside the consumer, fill the queue behind it.
  handler_->stall_next();
  handler_->push_event(packet_ptr(new connection_lost()));
  ASSERT_TRUE(handler_->wait_stalled(3000));
  size_t accepted = 0;
  for (uint32_t i = 0; i < 4096; ++i) {
    std::unique_ptr<active_speaker> p(new active_speaker());
    p->uid = i;
    if (!handler_->push_event(std::move(p))) break;
    ++accepted;
  }
  // The engine's own events may take a place or two.
  EXPECT_GE(accepted, 2040u);
  EXPECT_LE(accepted, 2048u);

  // SIGTERM arrives; the tick that would queue the leave finds no room.
  event_handler::term_handler(SIGTERM);
  handler_->on_timer();
  handler_->release();

  seen.clear();
  ASSERT_TRUE(reader_->until(LEAVE_URI, &seen, 4000)) << "the leave was lost with the full queue";
  size_t speakers = 0;
  for (const Frame& f : seen) speakers += f.uri == ACTIVE_SPEAKER_URL;
  EXPECT_EQ(speakers, accepted);
  EXPECT_EQ(seen.back().decode<leave_packet>().reason, 2u + 8u);
  main_.join();
  EXPECT_EQ(run_result_, 0);
  const std::string log = dir_.read("recording_sys.log");
  EXPECT_NE(log.find("Too many packets in queue: 2048"), std::string::npos);
  EXPECT_NE(log.find("leave pkt not queued, retry at next tick"), std::string::npos);
}

TEST_F(InProcessService, BeforeTheJoinTheIdleLimitHasItsGracePeriod) {
  cfg_settings settings;
  start(R"({"join_delay_ms":600000,"stats_interval_ms":600000})", settings, 1);
  // Set up (and recording active) once the join has been asked for.
  ASSERT_TRUE(joined_asked(3000));
  tavro::rtc::RtcStats stats;
  std::memset(&stats, 0, sizeof stats);
  stats.userCount = 1;
  stats.duration = 3;
  // Alone for well over the 1 s limit, but not joined yet.
  for (int i = 0; i < 6; ++i) {
    handler_->onRtcStats(stats);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
  }
  std::vector<Frame> frames = drain(700);
  size_t leaves = 0;
  size_t reports = 0;
  for (const Frame& f : frames) {
    leaves += f.uri == LEAVE_URI;
    if (f.uri == RECORDING_STATS) {
      ++reports;
      EXPECT_EQ(f.decode<recording_stats>().userCount, 1u);
    }
  }
  EXPECT_EQ(leaves, 0u);
  EXPECT_EQ(reports, 6u);
}

TEST(IdleRule, LimitWithAndWithoutTheJoin) {
  struct Case {
    uint32_t idle, quit;
    bool joined, exceeded;
  };
  const Case cases[] = {
      {30, 30, true, false}, {31, 30, true, true},   {630, 30, false, false},
      {631, 30, false, true}, {31, 30, false, false}, {0, 0, true, false},
      {1, 0, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_handler::idle_limit_exceeded(c.idle, c.quit, c.joined), c.exceeded)
        << c.idle << " " << c.quit << " " << c.joined;
  }
}

TEST_F(InProcessService, CallbacksBecomeTheirPackets) {
  start(kJoinAtOnce);
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(JOIN_CHANNEL_SUCCESS, &seen, 5000));
  // The engine reports the connected state right after the join.
  ASSERT_TRUE(reader_->until(CONNECTION_STATE_CHANGED_URI, &seen, 3000));

  // Packets come out in the order the callbacks ran; a connection_lost
  // after each case marks where the case's packets end.
  struct Case {
    const char* name;
    std::function<void(event_handler&)> callback;
    std::function<void(const std::vector<Frame>&)> check;
  };
  tavro::rtc::AudioVolumeInfo three[] = {{1003, 10}, {1001, 200}, {1002, 30}};
  const Case cases[] = {
      {"empty volume list",
       [](event_handler& h) { h.onAudioVolumeIndication(nullptr, 0, 0); },
       [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
      {"three volumes in the engine's order",
       [&](event_handler& h) { h.onAudioVolumeIndication(three, 3, 200); },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 1u);
         const auto p = f[0].decode<audio_volume_indication>();
         EXPECT_EQ(p.uids, (std::vector<uint32_t>{1003, 1001, 1002}));
         EXPECT_EQ(p.volumes, (std::vector<uint32_t>{10, 200, 30}));
       }},
      // The channel's warnings of the recording API go to the library; the
      // engine's others (here those just outside them) are only logged.
      {"warnings", [](event_handler& h) {
         for (int warn : {102, 103, 104, 107, 108, 118}) h.onWarning(warn, "lookup");
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 3u);
         for (size_t i = 0; i < 3; ++i) {
           const auto p = f[i].decode<recorder_warning>();
           EXPECT_EQ(p.warn_code, (std::vector<int>{103, 104, 107})[i]);
           EXPECT_EQ(p.uid, 0u);
         }
       }},
      {"remote video state", [](event_handler& h) {
         h.onRemoteVideoStateChanged(1001, tavro::rtc::REMOTE_VIDEO_STATE_DECODING,
                                     static_cast<tavro::rtc::REMOTE_VIDEO_STATE_REASON>(0), 0);
       },
       [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
      {"engine error", [](event_handler& h) { h.onError(1003, "camera"); },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 1u);
         const auto p = f[0].decode<recorder_error3>();
         EXPECT_EQ(p.error_code, 1003);
         EXPECT_EQ(p.reason, "Error occured in media SDK");
         EXPECT_EQ(p.stat_code, 1u);
       }},
      {"connection reasons", [](event_handler& h) {
         h.onConnectionStateChanged(tavro::rtc::CONNECTION_STATE_RECONNECTING,
                                    tavro::rtc::CONNECTION_CHANGED_TOKEN_EXPIRED);
         h.onConnectionStateChanged(tavro::rtc::CONNECTION_STATE_DISCONNECTED,
                                    tavro::rtc::CONNECTION_CHANGED_LEAVE_CHANNEL);
         h.onConnectionStateChanged(tavro::rtc::CONNECTION_STATE_FAILED,
                                    static_cast<tavro::rtc::CONNECTION_CHANGED_REASON_TYPE>(-1));
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 3u);
         EXPECT_EQ(f[0].decode<connection_state_changed>().state, 4u);
         EXPECT_EQ(f[0].decode<connection_state_changed>().reason, 2u);
         EXPECT_EQ(f[1].decode<connection_state_changed>().reason, 5u);
         EXPECT_EQ(f[2].decode<connection_state_changed>().reason, 2u);
       }},
      {"call statistics of a 200-user channel", [](event_handler& h) {
         tavro::rtc::RtcStats s;
         std::memset(&s, 0, sizeof s);
         s.duration = 30;
         s.userCount = 201;
         s.rxKBitRate = 88000;
         s.rxVideoKBitRate = 84000;
         s.rxAudioKBitRate = 70000;
         h.onRtcStats(s);
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 1u);
         const auto p = f[0].decode<recording_stats>();
         EXPECT_EQ(p.rxKBitRate, 88000u);
         EXPECT_EQ(p.rxVideoKBitRate, 84000u);
         EXPECT_EQ(p.rxAudioKBitRate, 70000u);
         EXPECT_EQ(p.userCount, 201u);
       }},
      {"video statistics", [](event_handler& h) {
         tavro::rtc::RemoteVideoStats s;
         std::memset(&s, 0, sizeof s);
         s.delay = 20;
         s.width = 320;
         s.height = 240;
         s.receivedBitrate = 300;
         s.decoderOutputFrameRate = 15;
         s.rxStreamType = 1;
         s.uid = 0;  // the engine's size passes for uid 0
         h.onRemoteVideoStats(s);
         s.uid = 1001;  // no per-user stream knows this user's size
         h.onRemoteVideoStats(s);
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 2u);
         const auto a = f[0].decode<remote_video_stats>();
         EXPECT_EQ(a.width, 320);
         EXPECT_EQ(a.height, 240);
         EXPECT_EQ(a.delay, 20);
         EXPECT_EQ(a.receivedBitrate, 300);
         EXPECT_EQ(a.decoderOutputFramRate, 15);
         EXPECT_EQ(a.rxStreamType, 1);
         const auto b = f[1].decode<remote_video_stats>();
         EXPECT_EQ(b.uid, 1001u);
         EXPECT_EQ(b.width, 0);
         EXPECT_EQ(b.height, 0);
       }},
      {"audio statistics", [](event_handler& h) {
         tavro::rtc::RemoteAudioStats s;
         std::memset(&s, 0, sizeof s);
         s.uid = 1001;
         s.quality = 2;
         s.networkTransportDelay = 21;
         s.jitterBufferDelay = 41;
         s.audioLossRate = 3;
         h.onRemoteAudioStats(s);
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 1u);
         const auto p = f[0].decode<remote_audio_stats>();
         EXPECT_EQ(p.uid, 1001u);
         EXPECT_EQ(p.quality, 2);
         EXPECT_EQ(p.networkTransportDelay, 21);
         EXPECT_EQ(p.jitterBufferDelay, 41);
         EXPECT_EQ(p.audioLossRate, 3);
       }},
      {"first media", [](event_handler& h) {
         h.onFirstRemoteVideoDecoded(1001, 320, 240, 55);
         h.onFirstRemoteAudioFrame(1001, 33);
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 2u);
         const auto v = f[0].decode<first_video_decoded>();
         EXPECT_EQ(v.uid, 1001u);
         EXPECT_EQ(v.width, 320);
         EXPECT_EQ(v.height, 240);
         EXPECT_EQ(v.elapsed, 55);
         EXPECT_EQ(f[1].decode<first_audio_frame>().elapsed, 33);
       }},
      {"accounts", [](event_handler& h) {
         h.onLocalUserRegistered(9, "recorder-a");
         tavro::rtc::UserInfo info;
         std::memset(&info, 0, sizeof info);
         info.uid = 1002;
         std::strcpy(info.userAccount, "alice");
         h.onUserInfoUpdated(1002, info);
       },
       [](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(f[0].decode<local_user_registered>().userAccount, "recorder-a");
         EXPECT_EQ(f[1].decode<user_info_update>().uid, 1002u);
         EXPECT_EQ(f[1].decode<user_info_update>().userAccount, "alice");
       }},
      {"a user comes and goes", [](event_handler& h) {
         h.onUserJoined(1005, 10);
         h.onUserOffline(1005, tavro::rtc::USER_OFFLINE_BECOME_AUDIENCE);
       },
       [this](const std::vector<Frame>& f) {
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(f[0].decode<user_joined>().uid, 1005u);
         EXPECT_EQ(f[0].decode<user_joined>().attachment, dir_.path());
         EXPECT_EQ(f[1].decode<user_dropped>().uid, 1005u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.callback(*handler_);
    handler_->onConnectionLost();
    std::vector<Frame> frames;
    ASSERT_TRUE(reader_->until(CONNECTION_LOST_URI, &frames, 3000));
    frames.pop_back();
    c.check(frames);
  }
  EXPECT_EQ(cfg_.getUserAccountByUid(9), "recorder-a");
  EXPECT_EQ(cfg_.getUserAccountByUid(1002), "alice");
  const std::string log = dir_.read("recording_sys.log");
  EXPECT_NE(log.find("code: 104, lookup"), std::string::npos);
  EXPECT_NE(log.find("User 1005 dropped"), std::string::npos);
}

// The transport's packet times go into the history of the user's current
// stay: one who left and came back starts a new history, the old one gets
// nothing more; a user who never joined is not recorded.
TEST_F(InProcessService, TransportPacketTimesGoToTheCurrentStaysHistory) {
  start(kJoinAtOnce);
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(JOIN_CHANNEL_SUCCESS, &seen, 5000));
  struct Kind {
    const char* name;
    TimeStampTable* (event_handler::*table)();
    void (*packet)(event_handler&, unsigned int uid, unsigned int ts, unsigned int sent);
  };
  const Kind kinds[] = {
      {"audio", &event_handler::audioTimeStampTable,
       [](event_handler& h, unsigned int uid, unsigned int ts, unsigned int sent) {
         h.onAudioTransportPacketInfo(tavro::rtc::audio_transport_packet_info{uid, ts, sent});
       }},
      {"video", &event_handler::videoTimeStampTable,
       [](event_handler& h, unsigned int uid, unsigned int ts, unsigned int sent) {
         h.onVideoTransportPacketInfo(tavro::rtc::video_transport_packet_info{uid, 1, sent, ts});
       }},
  };
  constexpr unsigned int kUser = 1007;
  constexpr unsigned int kStranger = 1008;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TimeStampTable* table = ((*handler_).*k.table)();
    ASSERT_NE(table, nullptr);
    handler_->onUserJoined(kUser, 0);
    k.packet(*handler_, kStranger, 50, 500);
    k.packet(*handler_, kUser, 100, 1000);
    std::shared_ptr<PeerTimeStamps> first = table->GetPeer(kUser);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSentTs(100), 1000u);
    const size_t first_size = first->Size();
    handler_->onUserOffline(kUser, tavro::rtc::USER_OFFLINE_QUIT);
    k.packet(*handler_, kUser, 150, 1500);  // between the stays: nobody's
    handler_->onUserJoined(kUser, 0);
    k.packet(*handler_, kUser, 200, 2000);
    std::shared_ptr<PeerTimeStamps> second = table->GetPeer(kUser);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Size(), 1u);
    EXPECT_EQ(second->GetSentTs(200), 2000u);
    EXPECT_EQ(first->Size(), first_size);
    EXPECT_EQ(table->GetPeer(kStranger), nullptr);
    handler_->onUserJoined(kStranger, 0);
    k.packet(*handler_, kStranger, 60, 600);
    ASSERT_NE(table->GetPeer(kStranger), nullptr);
    EXPECT_EQ(table->GetPeer(kStranger)->GetSentTs(60), 600u);
    handler_->onUserOffline(kUser, tavro::rtc::USER_OFFLINE_QUIT);
    handler_->onUserOffline(kStranger, tavro::rtc::USER_OFFLINE_QUIT);
  }
}

TEST_F(InProcessService, EngineLogLinesGoToTheRecorderLog) {
  start(kJoinAtOnce);
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(JOIN_CHANNEL_SUCCESS, &seen, 5000));
  const char text[] = "scripted engine says hello and more";
  handler_->onLogEvent(4, text, 26);  // the length counts, not the terminator
  const std::string log = dir_.read("recording_sys.log");
  const std::string expected = "(" + std::to_string(::getpid()) + "): scripted engine says hello\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("hello and more"), std::string::npos);
  // A line the engine writes at every 10 ms pull: once, the rest held back for a second.
  const char failing[] = "WARN    (12:00:00:000 |    0)   4242; decode failed";
  for (int i = 0; i < 50; ++i) handler_->onLogEvent(2, failing, static_cast<int>(sizeof failing - 1));
  const std::string after = dir_.read("recording_sys.log");
  size_t written = 0;
  for (size_t at = after.find("decode failed"); at != std::string::npos; at = after.find("decode failed", at + 1))
    ++written;
  EXPECT_EQ(written, 1u) << after;
  // Counted when the session ends.
  stop();
  const std::string ended = dir_.read("recording_sys.log");
  EXPECT_NE(ended.find("decode failed (49 more since the last line)"), std::string::npos) << ended;
  EXPECT_EQ(tavro::recording::getLogLevel(8), 1);
  EXPECT_EQ(tavro::recording::getLogLevel(4), 2);
  EXPECT_EQ(tavro::recording::getLogLevel(2), 3);
  EXPECT_EQ(tavro::recording::getLogLevel(1), 5);
  EXPECT_EQ(tavro::recording::getLogLevel(2048), 5);
}

// --- reports, confirms and the receiving monitor ---

TEST_F(InProcessService, ConfirmsAndCountersAreReported) {
  // 1001 stays; 1002 leaves early, so it is not in the periodic reports;
  // 1003 leaves and comes back, and keeps its one stream.
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":1001,"width":160,"height":120},
             {"uid":1002,"leave_ms":300,"video":false},
             {"uid":1003,"leave_ms":200,"video":false},
             {"uid":1003,"join_ms":400,"video":false}]})");
  std::vector<Frame> seen;
  ASSERT_TRUE(read_until(&seen, [&] {
    return count(seen, USER_DROPPED_URI) == 2 && count(seen, USER_JOINED_URI) == 4;
  }, 5000));

  user_join_confirm_packet joined;
  joined.uid = 1001;
  send(joined);
  joined.uid = 4242;  // nobody: still reported, with 0
  send(joined);
  audio_frame_confirm_packet audio;
  audio.uids = {1001, 4242};
  audio.pcmCnts = {55, 66};
  send(audio);
  video_frame_confirm_packet video;
  video.uids = {1001};
  video.yuvCnts = {7};
  video.jpgCnts = {10};  // no H.264 count: that one stays
  send(video);
  user_drop_confirm_packet dropped;
  dropped.uid = 1002;
  send(dropped);
  // Commands are applied in order: once the last one is reported, five
  // seconds of the session timer.
  ASSERT_TRUE(reporter_.wait_for([&] { return !reporter_.with(3204, 1002).empty(); }, 5000));
  handler_->tick(10);

  // One round reports every online user, 1001 first.
  ASSERT_TRUE(reporter_.wait_for(
      [&] {
        bool confirmed = false;
        for (const auto& c : reporter_.with(3206, 1001)) {
          confirmed = confirmed || (value_of(c, 3206) == 55 && value_of(c, 3208) == 7);
        }
        return confirmed && !reporter_.with(3206, 1003).empty();
      },
      5000));

  auto single = [&](int id, unsigned int uid) {
    const std::vector<RecordingReporter::Counters> found = reporter_.with(id, uid);
    EXPECT_EQ(found.size(), 1u) << id << " " << uid;
    return found.empty() ? -1 : value_of(found[0], id);
  };
  EXPECT_EQ(single(3201, 1001), 1);  // join counts, when the user_joined is written
  EXPECT_EQ(single(3201, 1002), 1);
  EXPECT_EQ(single(3203, 1002), 1);
  EXPECT_EQ(single(3202, 1001), 1);  // join confirms
  EXPECT_EQ(single(3202, 4242), 0);
  EXPECT_EQ(single(3204, 1002), 1);
  std::vector<int> rejoins;
  for (const auto& c : reporter_.with(3201, 1003)) rejoins.push_back(value_of(c, 3201));
  EXPECT_EQ(rejoins, (std::vector<int>{1, 2}));
  EXPECT_EQ(single(3203, 1003), 1);

  // Every periodic report: ten pairs of an online user, in a fixed order.
  const std::vector<int> ids = {3200, 3205, 3206, 3207, 3208, 3209, 3210, 3227, 3228, 3244};
  std::set<unsigned int> reported;
  for (const auto& c : reporter_.counters()) {
    if (c.pairs.size() != ids.size()) continue;
    reported.insert(c.uid);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(c.pairs[i].first, ids[i]);
  }
  EXPECT_EQ(reported, (std::set<unsigned int>{1001, 1003}));
  const std::vector<RecordingReporter::Counters> last = reporter_.with(3206, 1001);
  ASSERT_FALSE(last.empty());
  const RecordingReporter::Counters& c = last.back();
  EXPECT_GT(value_of(c, 3205), 0);  // the stream's own PCM count
  EXPECT_EQ(value_of(c, 3228), 10);
  EXPECT_EQ(value_of(c, 3210), 0);

  // The join event, once, with the session's settings.
  std::vector<RecordingReporter::Event> events = reporter_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 1);
  ASSERT_EQ(events[0].pairs.size(), 33u);
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(events[0].pairs[i].first, i + 1);
  EXPECT_EQ(events[0].pairs[2].second, 360);  // height
  EXPECT_EQ(events[0].pairs[3].second, 640);  // width
  EXPECT_EQ(events[0].pairs[4].second, 15);
  EXPECT_EQ(events[0].pairs[5].second, 500);
  EXPECT_EQ(events[0].pairs[11].second, 30);  // idle limit
  EXPECT_EQ(events[0].pairs[19].second, 2);   // avSyncType
  for (unsigned i = 20; i < 33; ++i) EXPECT_EQ(events[0].pairs[i].second, -1);

  // The library leaves: the leave event carries that reason.
  stop();
  events = reporter_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].type, 2);
  ASSERT_EQ(events[1].pairs.size(), 6u);
  EXPECT_EQ(events[1].pairs[0], std::make_pair(101u, 16L));
  for (unsigned i = 1; i < 6; ++i) {
    EXPECT_EQ(events[1].pairs[i], std::make_pair(101u + i, -1L));
  }
}

TEST_F(InProcessService, TheLibraryHearsWhenMediaStartsAndStops) {
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":1001,"leave_ms":1500,"width":160,"height":120}]})");
  std::vector<Frame> seen;
  auto states = [&] {
    std::vector<std::pair<int, int>> out;
    for (const Frame& f : seen) {
      if (f.uri != RECEIVING_STREAM_STATUS_CHANGED_URI) continue;
      const auto p = f.decode<receiving_stream_status_changed>();
      out.emplace_back(p.receivingAudio, p.receivingVideo);
    }
    return out;
  };
  ASSERT_TRUE(read_until(&seen, [&] {
    return count(seen, FIRST_AUDIO_FRAME_URI) == 1 && count(seen, FIRST_VIDEO_DECODED_URI) == 1;
  }, 5000));
  // Two seconds of the timer: one look at the counters.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  handler_->tick(4);
  ASSERT_TRUE(read_until(&seen, [&] { return !states().empty(); }, 3000));
  // Both started together: one packet.
  EXPECT_EQ(states(), (std::vector<std::pair<int, int>>{{1, 1}}));
  // A steady flow sends nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  handler_->tick(4);
  std::vector<Frame> later = drain(300);
  EXPECT_EQ(count(later, RECEIVING_STREAM_STATUS_CHANGED_URI), 0u);
  seen.insert(seen.end(), later.begin(), later.end());

  ASSERT_TRUE(read_until(&seen, [&] { return count(seen, USER_DROPPED_URI) == 1; }, 5000));
  // The first look after the user left may still see its last frames.
  for (int i = 0; i < 3 && states().back() != std::make_pair(0, 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    handler_->tick(4);
    read_until(&seen, [&] { return states().back() == std::make_pair(0, 0); }, 500);
  }
  const auto s = states();
  EXPECT_EQ(s.back(), std::make_pair(0, 0));
  for (size_t i = 1; i < s.size(); ++i) EXPECT_NE(s[i], s[i - 1]);
  // A steady silence sends nothing more.
  handler_->tick(4);
  later = drain(300);
  EXPECT_EQ(count(later, RECEIVING_STREAM_STATUS_CHANGED_URI), 0u);
  const std::string log = dir_.read("recording_sys.log");
  EXPECT_NE(log.find("session is receiving audio "), std::string::npos);
  EXPECT_NE(log.find("session is not receiving video "), std::string::npos);
}

TEST_F(InProcessService, WithTheDebugSwitchUsersAreNotRecorded) {
  // SIGUSR2 toggles the switch; media callbacks and streams stay out.
  event_handler::debug_handler(SIGUSR2);
  ASSERT_TRUE(event_handler::rtc_engine_debug());
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":1001,"join_ms":50,"leave_ms":400,"width":160,"height":120}]})");
  std::vector<Frame> seen;
  const bool dropped = read_until(&seen, [&] { return count(seen, USER_DROPPED_URI) == 1; }, 5000);
  EXPECT_EQ(handler_->GetICMFileObject(1001), nullptr);
  event_handler::debug_handler(SIGUSR2);
  ASSERT_FALSE(event_handler::rtc_engine_debug());
  ASSERT_TRUE(dropped);
  // The packets still go to the library; no stream counted the user.
  EXPECT_EQ(count(seen, USER_JOINED_URI), 1u);
  stop();
  EXPECT_TRUE(reporter_.with(3201, 1001).empty());
  EXPECT_TRUE(reporter_.with(3203, 1001).empty());
  EXPECT_TRUE(files_in(dir_.path(), "1001_", "").empty());
}

TEST_F(InProcessService, TheStatisticsLineTalliesFramePackets) {
  cfg_settings settings;
  settings.decode_audio = 2;  // PCM of each user
  settings.decode_video = 2;  // YUV pictures
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":1001,"width":160,"height":120}]})",
        settings);
  std::vector<Frame> seen;
  ASSERT_TRUE(read_until(&seen, [&] {
    return count(seen, PCM_FRAME_URI) >= 20 && count(seen, YUV_FRAME2_URI) >= 2;
  }, 5000));
  // Fifteen seconds of the timer: one statistics line.
  handler_->tick(30);
  std::string log;
  size_t first = std::string::npos;
  for (int i = 0; i < 100 && first == std::string::npos; ++i) {
    // Frames keep coming: keep the pipe flowing while waiting.
    read_until(&seen, [] { return false; }, 30);
    log = dir_.read("recording_sys.log");
    first = log.find("[BRUM/15s]event cnts:");
  }
  ASSERT_NE(first, std::string::npos);
  unsigned long events = 0, audio = 0, mixed = 0, yuv = 0, h264 = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + first,
                        "[BRUM/15s]event cnts:%lu, audio pkts:%lu, mix audio pkts:%lu, yuv "
                        "video pkts:%lu, h264 video pkts:%lu",
                        &events, &audio, &mixed, &yuv, &h264),
            5);
  EXPECT_GE(audio, 20u);
  EXPECT_EQ(mixed, 0u);  // no uid 0 in individual mode
  EXPECT_GE(yuv, 2u);
  EXPECT_EQ(h264, 0u);
  EXPECT_GE(events, audio + yuv);
}

// --- subscription lists ---

// The per-user and default mute settings the engine received, in order.
struct MuteCalls {
  std::vector<std::pair<std::string, bool>> defaults;  // "audio"/"video", mute
  std::map<uint32_t, bool> audio;                      // last setting per uid
  std::map<uint32_t, bool> video;
};

MuteCalls mute_calls(const std::vector<tavro::scripted::RecordedCall>& calls) {
  MuteCalls out;
  for (const auto& c : calls) {
    if (c.kind != "param") continue;
    const bool audio = c.name.compare(0, 10, "rtc.audio.") == 0;
    if (c.name == "rtc.audio.set_default_mute_peers" ||
        c.name == "rtc.video.set_default_mute_peers") {
      out.defaults.emplace_back(audio ? "audio" : "video", c.value == "true");
    } else if (c.name == "rtc.audio.mute_peer" || c.name == "rtc.video.mute_peer") {
      Json::Value v;
      std::istringstream text(c.value);
      Json::CharReaderBuilder builder;
      std::string errors;
      if (!Json::parseFromStream(builder, text, &v, &errors)) continue;
      (audio ? out.audio : out.video)[v["uid"].asUInt()] = v["mute"].asBool();
    }
  }
  return out;
}

class Subscriptions : public InProcessService {
 protected:
  // Calls recorded from the last mark on, once the service got past the
  // next mark (commands are applied in order).
  std::vector<tavro::scripted::RecordedCall> calls_until_mark() {
    const std::string key = "test.mark" + std::to_string(++mark_);
    parameters_packet p;
    p.parameters = "{\"" + key + "\":1}";
    send(p);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<tavro::scripted::RecordedCall> calls = tavro::scripted::recordedCalls();
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == "param" && calls[i].name == key) {
          std::vector<tavro::scripted::RecordedCall> out(calls.begin() + from_, calls.begin() + i);
          from_ = i + 1;
          return out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "mark " << key << " not reached";
    return {};
  }

  int mark_ = 0;
  size_t from_ = 0;
};

TEST_F(Subscriptions, ListUpdatesBecomeTheEnginesMutes) {
  cfg_settings settings;
  settings.autoSubscribe = false;
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":77,"width":160,"height":120}]})",
        settings);
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(USER_JOINED_URI, &seen, 5000));
  calls_until_mark();

  struct Case {
    const char* name;
    uint32_t isAudio;
    uint32_t isWhiteList;
    const char* uids;
    bool default_mute;
    std::map<uint32_t, bool> mutes;  // 77 is in the channel already
  };
  const Case cases[] = {
      {"white list", 0, 1, "1234,2345", true, {{77, true}, {1234, false}, {2345, false}}},
      {"black list", 0, 0, "1234,2345", false, {{77, false}, {1234, true}, {2345, true}}},
      {"everybody", 0, 1, "0", false, {{77, false}}},
      {"nobody", 0, 0, "0", true, {{77, true}}},
      {"empty white list", 0, 1, "", true, {{77, true}}},
      {"a known user listed", 5, 1, "77,1234", true, {{77, false}, {1234, false}}},
      {"entries that are no uids", 0, 1, "1234,x9,,99999999999,2345", true,
       {{77, true}, {1234, false}, {2345, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update_subscribe_uids_packet p;
    p.isAudio = c.isAudio;
    p.isWhiteList = c.isWhiteList;
    p.uids = c.uids;
    send(p);
    const MuteCalls m = mute_calls(calls_until_mark());
    const char* kind = c.isAudio != 0 ? "audio" : "video";
    ASSERT_EQ(m.defaults.size(), 1u);
    EXPECT_EQ(m.defaults[0], std::make_pair(std::string(kind), c.default_mute));
    EXPECT_EQ(c.isAudio != 0 ? m.audio : m.video, c.mutes);
    EXPECT_TRUE((c.isAudio != 0 ? m.video : m.audio).empty());
  }
  // The compositor's question follows the video list: "entries that are
  // no uids" was the last one.
  EXPECT_TRUE(handler_->isVideoSubscribed(2345));
  EXPECT_FALSE(handler_->isVideoSubscribed(77));
}

TEST_F(Subscriptions, JoiningUsersGetTheirMutesFromTheLists) {
  cfg_settings settings;
  settings.autoSubscribe = false;
  settings.videoUidList = "1001";
  settings.audioUidList = "1001,1002";
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":1001,"join_ms":100,"video":false},{"uid":1002,"join_ms":100,"video":false}]})",
        settings);
  std::vector<Frame> seen;
  ASSERT_TRUE(read_until(&seen, [&] { return count(seen, USER_JOINED_URI) == 2; }, 5000));
  const MuteCalls m = mute_calls(calls_until_mark());
  // Set-up: both kinds are white lists, so new users start muted.
  EXPECT_EQ(m.defaults, (std::vector<std::pair<std::string, bool>>{{"audio", true},
                                                                  {"video", true}}));
  EXPECT_EQ(m.audio, (std::map<uint32_t, bool>{{1001, false}, {1002, false}}));
  EXPECT_EQ(m.video, (std::map<uint32_t, bool>{{1001, false}, {1002, true}}));
  // At the join each user got both settings once more.
  size_t at_join = 0;
  for (const auto& c : tavro::scripted::recordedCalls()) {
    at_join += c.name == "rtc.video.mute_peer" && c.value.find("1002") != std::string::npos;
  }
  EXPECT_EQ(at_join, 1u);
  EXPECT_NE(dir_.read("recording_sys.log").find("<userJoined> uidlist uid:1002 videomute:1"),
            std::string::npos);
}

TEST_F(Subscriptions, AccountModeListsAccounts) {
  cfg_settings settings;
  settings.autoSubscribe = false;
  settings.videoUidList = "alice";
  settings.audioUidList = "0";  // everybody's audio
  handler_account_ = "recorder-a";
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,"local_uid":9,
    "users":[{"uid":1001,"account":"alice","join_ms":100,"video":false},
             {"uid":1002,"account":"bob","join_ms":100,"video":false}]})",
        settings);
  std::vector<Frame> seen;
  ASSERT_TRUE(read_until(&seen, [&] { return count(seen, USER_INFO_UPDATE_URI) == 2; }, 5000));
  MuteCalls m = mute_calls(calls_until_mark());
  EXPECT_EQ(m.video, (std::map<uint32_t, bool>{{1001, false}, {1002, true}}));
  EXPECT_EQ(m.audio, (std::map<uint32_t, bool>{{1001, false}, {1002, false}}));
  EXPECT_TRUE(handler_->isVideoSubscribed(1001));
  EXPECT_FALSE(handler_->isVideoSubscribed(1002));
  // Asked for every picture: answered from the accounts the callbacks
  // brought, never by a call into the engine.
  for (const auto& c : calls_until_mark()) EXPECT_NE(c.name, "getUserInfoByUid");

  // A new list by account: bob in, alice (known by her stream) out; an
  // account the engine does not know sets nothing.
  update_subscribe_uids_packet p;
  p.isAudio = 0;
  p.isWhiteList = 1;
  p.uids = "bob,carol";
  send(p);
  m = mute_calls(calls_until_mark());
  EXPECT_EQ(m.video, (std::map<uint32_t, bool>{{1001, true}, {1002, false}}));
  EXPECT_TRUE(handler_->isVideoSubscribed(1002));
}

TEST_F(Subscriptions, AutoSubscribeIgnoresLists) {
  start(R"({"join_delay_ms":20,"stats_interval_ms":600000,
    "users":[{"uid":77,"video":false}]})");
  std::vector<Frame> seen;
  ASSERT_TRUE(reader_->until(USER_JOINED_URI, &seen, 5000));
  calls_until_mark();
  update_subscribe_uids_packet p;
  p.isAudio = 0;
  p.isWhiteList = 1;
  p.uids = "1234";
  send(p);
  const MuteCalls m = mute_calls(calls_until_mark());
  EXPECT_TRUE(m.defaults.empty());
  EXPECT_TRUE(m.video.empty());
  EXPECT_TRUE(handler_->isVideoSubscribed(77));
  EXPECT_NE(dir_.read("recording_sys.log").find("<on_update_subscribe_uids> autosubscribe mode"),
            std::string::npos);
}

}  // namespace
}  // namespace service_test
