// The service's event handler in this process, with the scripted engine in
// this process too, and this test on the other end of two real pipes: for
// what a script cannot provoke (a stalled main thread, exact callback
// arguments, a join that never succeeds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "scripted_engine/scripted_engine.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::protocol;
using tavro::recording::cfg_settings;
using tavro::recording::event_handler;
using tavro::recording::packet_ptr;

// Reads whole frames from the service's write pipe.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}

  // The next frame, or false after timeout_ms without one.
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

// A handler whose consumer can be held up, as a busy main thread would be.
class StallableHandler : public event_handler {
 public:
  using event_handler::event_handler;

  void on_event(packet_ptr p) override {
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
    handler_.reset(new StallableHandler(0, "", "0123456789abcdef0123456789abcdef", "", "room1",
                                        dir_.path(), "", "", false, settings,
                                        new tavro::base::jarrowel(false), 0, &cfg_));
    handler_->set_resolution(640, 360, 15, 500);
    handler_->set_quit_interval(idle);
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
      {"warning", [](event_handler& h) { h.onWarning(104, "lookup"); },
       [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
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
  EXPECT_EQ(tavro::recording::getLogLevel(8), 1);
  EXPECT_EQ(tavro::recording::getLogLevel(4), 2);
  EXPECT_EQ(tavro::recording::getLogLevel(2), 3);
  EXPECT_EQ(tavro::recording::getLogLevel(1), 5);
  EXPECT_EQ(tavro::recording::getLogLevel(2048), 5);
}

}  // namespace
}  // namespace service_test
