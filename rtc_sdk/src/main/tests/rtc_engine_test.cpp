// The engine object, its context and the notification bridge, on the fake
// call layer.
#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IMediaEngine.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/config_service/config_service.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "tests/support/call/fake_call_layer.h"
#include "tests/support/call/recording_call_reporter.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace rtc {
namespace {

signal::ZeziEventData zeziEvent(int code) {
  signal::ZeziEventData e;
  e.code = code;
  return e;
}

signal::VurEventData vurEvent(int code) {
  signal::VurEventData e;
  e.code = code;
  return e;
}

const char kAppId[] = "0123456789abcdef0123456789abcdef";

std::string threadName() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

std::vector<std::string> processThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(comm, n);
    names.push_back(n);
  }
  closedir(dir);
  return names;
}

// Records each callback as one text, with the thread it arrived on.
class RecordingHandler : public IRtcEngineEventHandlerEx {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(text);
    threads_.push_back(threadName());
    changed_.notify_all();
  }
  // Waits (bounded) until `count` events arrived; the events so far.
  std::vector<std::string> waitFor(size_t count, int ms = 3000) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }
  // Waits (bounded) until `text` arrived.
  bool waitForEvent(const std::string& text, int ms = 3000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      for (const std::string& e : events_)
        if (e == text) return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
    threads_.clear();
  }

  void onApiCallExecuted(int err, const char* api, const char*) override {
    add(std::string("api ") + api + " " + std::to_string(err));
  }
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    add(std::string("join ") + channel + " " + std::to_string(uid));
  }
  void onRejoinChannelSuccess(const char* channel, unsigned int, int) override {
    add(std::string("rejoin ") + channel);
  }
  void onConnectionInterrupted() override { add("interrupted"); }
  void onConnectionLost() override { add("lost"); }
  void onLeaveChannel(const RtcStats&) override { add("leave"); }
  void onError(int err, const char*) override { add("error " + std::to_string(err)); }
  void onWarning(int warn, const char*) override { add("warning " + std::to_string(warn)); }
  void onRequestToken() override { add("request token"); }
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay, unsigned short lost) override {
    add("quality " + std::to_string(uid) + " " + std::to_string(quality) + " " + std::to_string(delay) + " " +
        std::to_string(lost));
  }
  void onRemoteAudioTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short bw) override {
    add("audio transport " + std::to_string(uid) + " " + std::to_string(delay) + " " + std::to_string(lost) +
        " " + std::to_string(bw));
  }
  void onRemoteVideoTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short bw) override {
    add("video transport " + std::to_string(uid) + " " + std::to_string(delay) + " " + std::to_string(lost) +
        " " + std::to_string(bw));
  }
  void onAudioTransportQuality(unsigned int uid, unsigned int, unsigned short, unsigned short) override {
    add("audio transport quality " + std::to_string(uid));
  }
  void onVideoTransportQuality(unsigned int uid, unsigned int, unsigned short, unsigned short) override {
    add("video transport quality " + std::to_string(uid));
  }
  void onLocalVideoStats(const LocalVideoStats& s) override {
    add("local video " + std::to_string(s.stat3) + " " + std::to_string(s.stat4) + " " + std::to_string(s.stat8) +
        " kind " + std::to_string(s.kind));
  }
  void onRemoteVideoStats(const RemoteVideoStats& s) override {
    add("remote video " + std::to_string(s.uid) + " " + std::to_string(s.stat7) + " " +
        std::to_string(s.width) + "x" + std::to_string(s.height) + " " + std::to_string(s.rxStreamType));
  }
  void onUserJoined(unsigned int uid, int elapsed) override {
    add("user joined " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override {
    add("user offline " + std::to_string(uid) + " " + std::to_string(reason));
  }
  void onTokenPrivilegeWillExpire(const char* token) override { add(std::string("token expires ") + token); }
  void onRemoteSubscribeFallbackToAudioOnly(unsigned int uid, bool fallback) override {
    add("fallback " + std::to_string(uid) + " " + std::to_string(fallback));
  }
  void onRemoteVideoStateChanged(unsigned int uid, REMOTE_VIDEO_STATE state, REMOTE_VIDEO_STATE_REASON reason,
                                 int) override {
    add("video state " + std::to_string(uid) + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onRtcStats(const RtcStats& s) override { add("rtc stats " + std::to_string(s.duration)); }
  void onClientRoleChanged(CLIENT_ROLE_TYPE oldRole, CLIENT_ROLE_TYPE newRole) override {
    add("role " + std::to_string(oldRole) + " " + std::to_string(newRole));
  }
  void onLocalPublishFallbackToAudioOnly(bool fallback) override {
    add("publish fallback " + std::to_string(fallback));
  }
  void onStreamMessage(unsigned int uid, int streamId, const char* data, unsigned long length) override {
    add("stream " + std::to_string(uid) + " " + std::to_string(streamId) + " " + std::string(data, length));
  }
  void onLocalUserRegistered(unsigned int uid, const char* account) override {
    add("registered " + std::to_string(uid) + " " + account);
  }
  void onChannelMediaRelayStateChanged(CHANNEL_MEDIA_RELAY_STATE state, CHANNEL_MEDIA_RELAY_ERROR code) override {
    add("relay state " + std::to_string(state) + " " + std::to_string(code));
  }
  void onChannelMediaRelayEvent(CHANNEL_MEDIA_RELAY_EVENT code) override {
    add("relay event " + std::to_string(code));
  }
  void onLastmileProbeResult(const LastmileProbeResult& r) override {
    add("probe result " + std::to_string(r.state));
  }
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int count, int total) override {
    add("volume " + std::to_string(count) + " " + (count ? std::to_string(speakers[0].uid) : "-") + " " +
        std::to_string(total));
  }
  void onFirstLocalAudioFrame(int elapsed) override { add("first local audio " + std::to_string(elapsed)); }
  void onActiveSpeaker(unsigned int uid) override { add("speaker " + std::to_string(uid)); }
  void onLocalAudioStats(const LocalAudioStats& s) override { add("local audio " + std::to_string(s.sentBitrate)); }
  void onLocalAudioStateChanged(LOCAL_AUDIO_STREAM_STATE state, LOCAL_AUDIO_STREAM_ERROR error) override {
    add("local audio state " + std::to_string(state) + " " + std::to_string(error));
  }
  void onRemoteAudioStats(const RemoteAudioStats& s) override { add("remote audio " + std::to_string(s.uid)); }
  void onRemoteAudioStateChanged(unsigned int uid, REMOTE_AUDIO_STATE state, REMOTE_AUDIO_STATE_REASON reason,
                                 int elapsed) override {
    add("remote audio state " + std::to_string(uid) + " " + std::to_string(state) + " " + std::to_string(reason) +
        " " + std::to_string(elapsed));
  }
  void onAudioDeviceVolumeChanged(MEDIA_DEVICE_TYPE type, int volume, bool muted) override {
    add("device volume " + std::to_string(type) + " " + std::to_string(volume) + " " + std::to_string(muted));
  }
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override {
    add("decoded " + std::to_string(uid) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
        std::to_string(elapsed));
  }
  void onCameraFocusAreaChanged(int x, int y, int w, int h) override {
    add("focus " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
  }
  void onCameraExposureAreaChanged(int x, int y, int w, int h) override {
    add("exposure " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
        std::to_string(h));
  }
  void onVideoSizeChanged(unsigned int uid, int w, int h, int rotation) override {
    add("size " + std::to_string(uid) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
        std::to_string(rotation));
  }
  void onMediaEngineEvent(int code) override { add("media engine event " + std::to_string(code)); }
  void onAudioDeviceStateChanged(const char* id, int type, int state) override {
    add(std::string("audio device ") + id + " " + std::to_string(type) + " " + std::to_string(state));
  }
  void onVideoDeviceStateChanged(const char* id, int type, int state) override {
    add(std::string("video device ") + id + " " + std::to_string(type) + " " + std::to_string(state));
  }
  void onAudioEffectFinished(int soundId) override { add("effect " + std::to_string(soundId)); }
  void onLocalVideoStateChanged(LOCAL_VIDEO_STREAM_STATE state, LOCAL_VIDEO_STREAM_ERROR error) override {
    add("local video state " + std::to_string(state) + " " + std::to_string(error));
  }
  void onFirstRemoteAudioDecoded(unsigned int uid, int elapsed) override {
    add("audio decoded " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onMediaEngineLoadSuccess() override { add("engine loaded"); }
  void onCameraReady() override { add("camera ready"); }
  void onMediaEngineStartCallSuccess() override { add("engine call started"); }
  void onVideoStopped() override { add("video stopped"); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> threads_;
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/rtc_engine_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    unlink((path_ + "/tavrosdk.json").c_str());
    unlink((path_ + "/tavrosdk.log").c_str());
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name) << text;
  }

 private:
  std::string path_;
};

RtcEngineContextEx record(IRtcEngineEventHandler* handler, const char* appId, const TempDir* dir) {
  RtcEngineContextEx r{};
  r.eventHandler = handler;
  r.isExHandler = true;
  r.appId = appId;
  r.configDir = dir ? dir->path().c_str() : nullptr;
  r.dataDir = dir ? dir->path().c_str() : nullptr;
  return r;
}

// A started engine on the fake call layer.
class StartedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = static_cast<RtcEngine*>(createTavroRtcEngine());
    ASSERT_EQ(engine_->initializeEx(record(&handler_, kAppId, &dir_)), 0);
    ASSERT_EQ(handler_.waitFor(1), std::vector<std::string>{"api rtc.api.start_engine 0"});
    handler_.clear();
    context_ = engine_->getRtcContext();
    ASSERT_NE(context_, nullptr);
    call_ = context_->getCallContext();
    ASSERT_NE(call_, nullptr);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
  }
  void onWorker(std::function<void()> fn) { fake_call::onWorker(*context_, std::move(fn)); }
  RtcEngineNotification& bridge() { return context_->notification(); }
  // Events after a marker delivered behind everything before it.
  std::vector<std::string> settle() {
    bridge().onConnectionLost();
    std::vector<std::string> all;
    for (int i = 0; i < 300; ++i) {
      all = handler_.events();
      if (!all.empty() && all.back() == "lost") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(all.empty());
    if (!all.empty() && all.back() == "lost") all.pop_back();
    handler_.clear();
    return all;
  }

  TempDir dir_;
  RecordingHandler handler_;
  RtcEngine* engine_ = nullptr;
  RtcContext* context_ = nullptr;
  CallContext* call_ = nullptr;
};

TEST(RtcEngineStart, InitialiseBuildsTheCallContextAndReleaseLeavesNoEngineThread) {
  TempDir dir;
  dir.write("tavrosdk.json", "{\"rtc.report_type\": 3}");
  RecordingHandler handler;
  IRtcEngine* engine = createTavroRtcEngine();
  RtcEngineContextEx r = record(&handler, kAppId, &dir);
  ASSERT_EQ(static_cast<IRtcEngineEx*>(static_cast<RtcEngine*>(engine))->initializeEx(r), 0);
  // The configuration file is applied like the application's own settings.
  ASSERT_EQ(handler.waitFor(2), (std::vector<std::string>{"api rtc.report_type 0", "api rtc.api.start_engine 0"}));
  for (const std::string& t : handler.threads()) EXPECT_EQ(t, std::string(kNotificationThreadName).substr(0, 15));

  CallContext* call = fake_call::current();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->impl().configDir, dir.path());
  EXPECT_TRUE(call->impl().configLoaded);
  EXPECT_EQ(call->reportType(), 3);

  engine->release(true);
  EXPECT_EQ(fake_call::current(), nullptr);
  for (const std::string& name : processThreadNames()) {
    EXPECT_NE(name, "TavroServiceThr");
    EXPECT_NE(name, std::string(kNotificationThreadName).substr(0, 15));
  }
}

TEST(RtcEngineStart, InitialiseChecksTheIdBeforeTheHandler) {
  RecordingHandler handler;
  struct Row {
    IRtcEngineEventHandler* handler;
    const char* appId;
    int result;
  } rows[] = {
      {nullptr, "0123456789abcdef0123456789abcde", -101},
      {&handler, "0123456789abcdef0123456789abcdef0", -101},
      {&handler, nullptr, -101},
      {nullptr, kAppId, -2},
  };
  for (const Row& row : rows) {
    RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
    EXPECT_EQ(engine->initializeEx(record(row.handler, row.appId, nullptr)), row.result);
    EXPECT_EQ(engine->getRtcContext(), nullptr);
    EXPECT_FALSE(engine->started());
    engine->release(true);
  }
}

// The media engine's profile of this device, as a test installs it.
std::string g_profileDevice;
const char* deviceProfile(const char* device) {
  g_profileDevice = device ? device : "(null)";
  return "{\"audioEngine\":{\"k\":3}}";
}
void fillProfileOnly(ChatEngineLib& lib) { lib.findChatEngineProfile = &deviceProfile; }

TEST(RtcEngineStart, DefaultProfileOfTheDeviceIsAppliedUnlessTheConfigurationSaysNo) {
  ChatEngineLib::resetForTesting(&fillProfileOnly);
  ChatEngineLib::bind();
  struct Case {
    const char* configFile;  // null: none
    bool applied;
  };
  const Case cases[] = {{nullptr, true}, {"{\"rtc.apply_default_config\":false}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configFile ? c.configFile : "no file");
    TempDir dir;
    if (c.configFile) dir.write("tavrosdk.json", c.configFile);
    RecordingHandler handler;
    g_profileDevice = "not asked";
    RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
    ASSERT_EQ(engine->initializeEx(record(&handler, kAppId, &dir)), 0);
    ASSERT_TRUE(handler.waitForEvent("api rtc.api.start_engine 0"));
    RtcContext* context = engine->getRtcContext();
    EXPECT_NE(context->mediaEngineContext(), nullptr);
    std::string profile = "none";
    fake_call::onWorker(*context, [&] {
      if (context->profile()) profile = context->profile()->toString(false);
    });
    EXPECT_EQ(profile, c.applied ? "{\"audioEngine\":{\"k\":3}}" : "none");
    EXPECT_EQ(g_profileDevice, c.applied ? context->getServiceContext().deviceInfo() : "not asked");
    engine->release(true);
  }
  ChatEngineLib::resetForTesting(nullptr);
}

TEST(RtcEngineStart, AccessPointListOfTheConfigurationReachesTheManagerOncePerStart) {
  TempDir dir;
  dir.write("tavrosdk.json", "{\"rtc.ap_list\":[\"127.0.0.1\",\"ap.example\"],\"rtc.ap_port\":4000}");
  RecordingHandler handler;
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  ASSERT_EQ(engine->initializeEx(record(&handler, kAppId, &dir)), 0);
  ASSERT_TRUE(handler.waitForEvent("api rtc.api.start_engine 0"));
  RtcContext* context = engine->getRtcContext();
  auto servers = [&] {
    std::vector<std::string> out;
    fake_call::onWorker(*context, [&] {
      base::APManager* ap = context->getServiceContext().getAPManager();
      if (!ap) return;
      for (const commons::ip::sockaddr_t& a : ap->apList()) out.push_back(commons::ip::to_string(a));
    });
    return out;
  };
  // Only literal addresses are taken, with the configured port and the
  // NAT64 twin.
  const std::vector<std::string> expected{"[64:ff9b::7f00:1]:4000", "127.0.0.1:4000"};
  EXPECT_EQ(servers(), expected);
  fake_call::onWorker(*context, [&] { context->startService(record(&handler, kAppId, &dir)); });
  EXPECT_EQ(servers(), expected);
  engine->release(true);
}

TEST(RtcEngineStart, NeverInitialisedEngineReleases) {
  createTavroRtcEngine()->release(true);
  createTavroRtcEngine()->release(false);
}

TEST_F(StartedEngine, SecondInitialiseDoesNothingAndAStopStartsAfresh) {
  const int made = fake_call::createdCount();
  EXPECT_EQ(engine_->initializeEx(record(&handler_, kAppId, &dir_)), 0);
  EXPECT_EQ(fake_call::createdCount(), made);
  EXPECT_EQ(engine_->getRtcContext(), context_);

  EXPECT_EQ(engine_->stopService(true), 0);
  EXPECT_EQ(engine_->getRtcContext(), nullptr);
  EXPECT_EQ(fake_call::current(), nullptr);
  EXPECT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(RtcEngine::kInterfaceEngine), nullptr), -7);

  RecordingHandler again;
  RtcEngineContext plain{&again, kAppId, nullptr};
  EXPECT_EQ(engine_->initialize(plain), 0);
  EXPECT_EQ(again.waitFor(1), std::vector<std::string>{"api rtc.api.start_engine 0"});
  EXPECT_EQ(fake_call::createdCount(), made + 1);
  EXPECT_NE(engine_->getRtcContext(), nullptr);
  engine_->release(true);
  engine_ = nullptr;
}

TEST(RtcEngineInterfaces, EverythingAnswersNotStartedBeforeTheStart) {
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  void* p = nullptr;
  for (int iid : {1, 2, 3, 4, 5, RtcEngine::kInterfaceEngine}) {
    EXPECT_EQ(engine->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(iid), &p), -7) << iid;
  }
  EXPECT_EQ(engine->registerAvTransportPacketInfoObserver(nullptr), -7);
  EXPECT_EQ(engine->leaveChannel(), -7);
  EXPECT_EQ(engine->postTask([] {}), -7);
  EXPECT_EQ(engine->getRtcContext(), nullptr);
  int build = 0;
  EXPECT_NE(engine->getVersion(&build), nullptr);
  EXPECT_STREQ(engine->getErrorDescription(-999999), "");
  engine->release(true);
}

TEST_F(StartedEngine, QueryInterfaceAndTransportObserver) {
  void* p = &handler_;
  EXPECT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(RtcEngine::kInterfaceEngine), &p), 0);
  EXPECT_EQ(p, static_cast<IRtcEngineEx*>(engine_));
  p = &handler_;
  EXPECT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(5), &p), -2);
  EXPECT_EQ(p, &handler_);
  EXPECT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(RtcEngine::kInterfaceEngine), nullptr),
            -2);
  // The device managers go out only with a media-engine reference, which the
  // fake call layer does not give unasked.
  for (int iid : {1, 2}) {
    p = &handler_;
    EXPECT_NE(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(iid), &p), 0) << iid;
    EXPECT_EQ(p, &handler_) << iid;
  }
  // One media engine object per engine, whatever the number of requests.
  void* media = nullptr;
  void* again = nullptr;
  ASSERT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(4), &media), 0);
  ASSERT_EQ(engine_->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(4), &again), 0);
  EXPECT_NE(media, nullptr);
  EXPECT_EQ(media, again);
  static_cast<tavro::media::IMediaEngine*>(media)->release();
  // Every request for the parameter interface gets a new facade.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(engine_->queryInterface(tavro::TAVRO_IID_RTC_ENGINE_PARAMETER, &first), 0);
  ASSERT_EQ(engine_->queryInterface(tavro::TAVRO_IID_RTC_ENGINE_PARAMETER, &second), 0);
  EXPECT_NE(first, second);
  static_cast<IRtcEngineParameter*>(first)->release();
  static_cast<IRtcEngineParameter*>(second)->release();

  struct Observer : IRtcAvTransportPacketInfoObserver {
    void onVideoTransportPacketInfo(const video_transport_packet_info&) override {}
    void onAudioTransportPacketInfo(const audio_transport_packet_info&) override {}
  } observer;
  EXPECT_EQ(engine_->registerAvTransportPacketInfoObserver(&observer), 0);
  EXPECT_EQ(context_->transportPacketObserver(), &observer);
  EXPECT_EQ(engine_->registerAvTransportPacketInfoObserver(nullptr), 0);
  EXPECT_EQ(context_->transportPacketObserver(), nullptr);
}

TEST_F(StartedEngine, AwaitedTaskGivesUpAtTheLimitAndRunsLater) {
  engine_->setAwaitLimitMs(20);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> ran{false};
  EXPECT_EQ(engine_->awaitTask(
                [open, &ran] {
                  open.wait();
                  ran = true;
                  return commons::cjson::JsonWrapper();
                },
                nullptr),
            -10);
  gate.set_value();
  onWorker([] {});
  EXPECT_TRUE(ran);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

TEST_F(StartedEngine, JoinStateTellsAFirstJoinFromARejoin) {
  onWorker([&] {
    bridge().onJoinedChannel();
    bridge().onJoinedChannel();
  });
  EXPECT_EQ(settle(), std::vector<std::string>{"join fake-channel 0"});

  onWorker([&] {
    bridge().onConnectionInterrupted();
    bridge().onJoinedChannel();
    bridge().onConnectionInterrupted();
    bridge().onJoinedChannel();
  });
  EXPECT_EQ(settle(), (std::vector<std::string>{"interrupted", "rejoin fake-channel", "interrupted",
                                                "rejoin fake-channel"}));

  onWorker([&] {
    bridge().onLeaveChannel(RtcStats());
    bridge().onJoinedChannel();
    bridge().onStopEchoTest();
    bridge().onJoinedChannel();
  });
  EXPECT_EQ(settle(), (std::vector<std::string>{"leave", "join fake-channel 0", "join fake-channel 0"}));
}

TEST_F(StartedEngine, ServerEventsBecomeErrorsOrWarnings) {
  struct Row {
    bool zezi;
    int code;
    std::vector<std::string> delivered;
  } rows[] = {
      {true, 110, {"error 110", "request token"}},
      {true, 109, {"error 109", "request token"}},
      {true, 101, {"error 101"}},
      {true, 105, {"warning 105"}},
      {true, 0, {}},
      {false, 119, {"error 119"}},
      {false, 123, {"error 123"}},
      {false, 109, {"error 109", "request token"}},
      {false, 105, {"warning 105"}},
      {false, 0, {}},
  };
  for (const Row& row : rows) {
    onWorker([&] {
      if (row.zezi) call_->zeziEvent.emit(zeziEvent(row.code));
      else call_->vurEvent.emit(vurEvent(row.code));
    });
    EXPECT_EQ(settle(), row.delivered) << (row.zezi ? "zezi " : "vur ") << row.code;
  }
}

TEST_F(StartedEngine, ErrorOffTheWorkerHopsAndOnTheWorkerIsDeliveredAtOnce) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_EQ(engine_->postTask([open] { open.wait(); }), 0);
  bridge().onError(110, "off");
  bridge().onConnectionLost();  // any-thread entry, delivered straight away
  EXPECT_EQ(handler_.waitFor(1), std::vector<std::string>{"lost"});
  gate.set_value();
  EXPECT_EQ(handler_.waitFor(3), (std::vector<std::string>{"lost", "error 110", "request token"}));
  handler_.clear();

  // On the worker the error is delivered before the call returns: ahead of
  // an any-thread entry called right after it.
  onWorker([&] {
    bridge().onError(110, "on");
    bridge().onConnectionLost();
    bridge().onWarning(105, nullptr);
  });
  EXPECT_EQ(handler_.waitFor(4), (std::vector<std::string>{"error 110", "request token", "lost", "warning 105"}));
  handler_.clear();
}

TEST_F(StartedEngine, ErrorsReachStatisticsAndTheErrorSignalOnlyWhileTheLinkIsUp) {
  std::vector<int> codes;
  struct Sink : sigslot::has_slots<> {
  } sink;
  onWorker([&] { call_->errorSignal.connect(&sink, [&](int code, const std::string&) { codes.push_back(code); }); });
  // Link up but no call manager: no statistics to record in, no signal.
  call_->impl().linkUp = true;
  onWorker([&] { bridge().onError(110, nullptr); });
  call_->impl().linkUp = false;
  call_->impl().ops.callManager.reset(new fake_call::FakeCallManager);
  onWorker([&] {
    bridge().onError(110, nullptr);  // link down: neither recorded nor signalled
    bridge().onWarning(105, nullptr);
  });
  call_->impl().linkUp = true;
  onWorker([&] { bridge().onError(109, nullptr); });
  call_->impl().linkUp = false;
  EXPECT_EQ(codes, std::vector<int>{109});
  EXPECT_EQ(call_->impl().ops.callManager->log.statCounts, (std::vector<std::string>{"error 105", "error 109"}));
  onWorker([&] {
    call_->errorSignal.disconnect(&sink);
    call_->impl().ops.callManager.reset();
  });
  settle();
}

TEST_F(StartedEngine, ForwardsReachTheHandlerInCallOrder) {
  RtcStats stats{};
  stats.duration = 12;
  LocalAudioStats localAudio{};
  localAudio.sentBitrate = 48;
  RemoteAudioStats remoteAudio{};
  remoteAudio.uid = 5;
  AudioVolumeInfo speakers[2] = {{5, 90}, {6, 10}};
  const char text[] = "abc";
  struct Row {
    std::function<void(RtcEngineNotification&)> call;
    const char* expected;  // null: nothing delivered
  };
  const Row rows[] = {
      {[&](RtcEngineNotification& b) { b.onRtcStats(stats); }, "rtc stats 12"},
      {[](RtcEngineNotification& b) { b.onClientRoleChanged(2, 1); }, "role 2 1"},
      {[](RtcEngineNotification& b) { b.onLocalPublishFallbackToAudioOnly(true); }, "publish fallback 1"},
      {[&](RtcEngineNotification& b) { b.onStreamMessage(7, 3, text, 3); }, "stream 7 3 abc"},
      {[](RtcEngineNotification& b) { b.onLocalUserRegistered(7, "acc"); }, "registered 7 acc"},
      {[](RtcEngineNotification& b) { b.onChannelMediaRelayStateChanged(2, 0); }, "relay state 2 0"},
      {[](RtcEngineNotification& b) { b.onChannelMediaRelayEvent(4); }, "relay event 4"},
      {[&](RtcEngineNotification& b) { b.onAudioVolumeIndication(speakers, 2, 90); }, "volume 2 5 90"},
      {[](RtcEngineNotification& b) { b.onFirstLocalAudioFrame(12); }, "first local audio 12"},
      {[](RtcEngineNotification& b) { b.onActiveSpeaker(5); }, "speaker 5"},
      {[&](RtcEngineNotification& b) { b.onLocalAudioStats(localAudio); }, "local audio 48"},
      {[](RtcEngineNotification& b) { b.onLocalAudioStateChanged(1, 0); }, "local audio state 1 0"},
      {[&](RtcEngineNotification& b) { b.onRemoteAudioStats(remoteAudio); }, "remote audio 5"},
      {[](RtcEngineNotification& b) { b.onRemoteAudioStateChanged(5, 2, 3, 40); }, "remote audio state 5 2 3 40"},
      {[](RtcEngineNotification& b) { b.onAudioDeviceVolumeChanged(0, 30, true); }, "device volume 0 30 1"},
      {[](RtcEngineNotification& b) { b.onFirstFrameDecoded(5, 640, 360, 20); }, "decoded 5 640x360 20"},
      {[](RtcEngineNotification& b) { b.onCameraFocusAreaChanged(1, 2, 3, 4); }, "focus 1 2 3 4"},
      {[](RtcEngineNotification& b) { b.onCameraExposureAreaChanged(1, 2, 3, 4); }, "exposure 1 2 3 4"},
      {[](RtcEngineNotification& b) { b.onVideoSizeChanged(5, 320, 240, 90); }, "size 5 320x240 90"},
      {[](RtcEngineNotification& b) { b.onRemoteVideoStateChanged(5, 2, 1, 9); }, "video state 5 2 1"},
      {[](RtcEngineNotification& b) { b.onChatEngineEvent(3); }, "media engine event 3"},
      {[](RtcEngineNotification& b) { b.onAudioDeviceStateChange("mic", 1, 2); }, "audio device mic 1 2"},
      {[](RtcEngineNotification& b) { b.onVideoDeviceStateChange("cam", 3, 1); }, "video device cam 3 1"},
      {[](RtcEngineNotification& b) { b.onAudioEffectFinished(6); }, "effect 6"},
      {[](RtcEngineNotification& b) { b.onLocalVideoStateChanged(2, 0); }, "local video state 2 0"},
      {[](RtcEngineNotification& b) { b.onFirstRemoteAudioDecoded(5, 30); }, "audio decoded 5 30"},
      {[](RtcEngineNotification& b) { b.onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, "x"); }, "engine loaded"},
      {[](RtcEngineNotification& b) { b.onEvent(RTC_EVENT_CAMERA_READY, nullptr); }, "camera ready"},
      {[](RtcEngineNotification& b) { b.onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr); },
       "engine call started"},
      {[](RtcEngineNotification& b) { b.onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr); }, "video stopped"},
      {[](RtcEngineNotification& b) { b.onEvent(RTC_EVENT_ERROR, "other"); }, nullptr},
      {[](RtcEngineNotification& b) { b.onEvent(static_cast<RTC_EVENT>(1003), nullptr); }, nullptr},
  };
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    row.call(bridge());  // any thread: from the test's own
    if (row.expected) expected.push_back(row.expected);
  }
  EXPECT_EQ(settle(), expected);
}

TEST_F(StartedEngine, LastmileProbeResultAndCallContextForwards) {
  LastmileProbeResult result{};
  result.state = 1;
  onWorker([&] {
    bridge().onLastmileProbeResult(result);
    context_->notifyClientRoleChanged(1, 2);
    context_->notifyLocalPublishFallbackToAudioOnly(false);
    context_->notifyStreamMessage(4, 2, "hi", 2);
  });
  EXPECT_EQ(settle(), (std::vector<std::string>{"probe result 1", "role 1 2", "publish fallback 0", "stream 4 2 hi"}));
}

TEST_F(StartedEngine, AudioQualityFromLostAndDelays) {
  onWorker([&] { bridge().onStartCall(); });
  const unsigned lost[] = {4, 5, 8, 9, 10, 11, 20, 21};
  const int quality[] = {1, 2, 2, 3, 3, 4, 4, 5};
  for (size_t i = 0; i < sizeof(lost) / sizeof(lost[0]); ++i) {
    protocol::PAudioReport_v4 r;
    r.peerUid = 7;
    r.delayA = 10;
    r.delayB = 5;
    r.lost = static_cast<uint16_t>(lost[i]);
    onWorker([&] { call_->audioReport.emit(r, signal::AudioReportData2()); });
    EXPECT_EQ(settle(), std::vector<std::string>{"quality 7 " + std::to_string(quality[i]) + " 15 " +
                                                 std::to_string(lost[i])});
  }
  protocol::PAudioReport_v4 wrap;
  wrap.peerUid = 7;
  wrap.delayA = 65535;
  wrap.delayB = 1;
  onWorker([&] { call_->audioReport.emit(wrap, signal::AudioReportData2()); });
  EXPECT_EQ(settle(), std::vector<std::string>{"quality 7 1 0 0"});

  ASSERT_EQ(context_->onSetParameters("{\"rtc.audio_quality_indication\": false}", false, true, ""), 0);
  onWorker([&] { call_->audioReport.emit(wrap, signal::AudioReportData2()); });
  EXPECT_EQ(settle(), std::vector<std::string>{});
}

TEST_F(StartedEngine, TransportStatisticsAndTheirExQualityCallbacks) {
  onWorker([&] { bridge().onStartCall(); });
  protocol::S2LInfo info;
  info.bitrate = 300;
  info.jitter95 = 65535;
  info.delay = 3;
  info.lossRate400 = 9;
  info.lossRate800 = 4;
  info.lossRate = 9;
  auto emitBoth = [&] {
    onWorker([&] {
      call_->audioListenerStats.emit(5, info);
      call_->videoListenerStats.emit(6, info);
    });
  };
  emitBoth();
  EXPECT_EQ(settle(), (std::vector<std::string>{"audio transport 5 2 4 300", "video transport 6 2 4 300"}));

  onWorker([&] {
    ASSERT_EQ(context_->onSetParameters("{\"rtc.transport_quality_indication\": true}", false, true, ""), 0);
  });
  emitBoth();
  EXPECT_EQ(settle(), (std::vector<std::string>{"audio transport 5 2 4 300", "audio transport quality 5",
                                                "video transport 6 2 4 300", "video transport quality 6"}));
}

TEST_F(StartedEngine, VideoStatisticsConversions) {
  onWorker([&] { bridge().onStartCall(); });
  protocol::PVideoStats stats;
  stats.count3 = 29;
  stats.count4 = 14;
  stats.period = 1000;
  stats.stat8Milli = -1999;
  protocol::PRemoteVideoStat remote;
  remote.uid = 4;
  remote.width = 640;
  remote.height = 360;
  remote.count7 = 9;
  remote.period = 500;
  stats.remotes = {remote, remote};
  stats.remotes[1].uid = 5;
  stats.remotes[1].period = 0;
  onWorker([&] { call_->videoStats.emit(stats); });
  EXPECT_EQ(settle(), (std::vector<std::string>{"local video 30 15 -1 kind 2", "remote video 4 20 640x360 -1",
                                                "remote video 5 0 640x360 -1"}));
  stats.period = 0;
  stats.remotes.resize(1);
  stats.remotes[0].period = 0;
  onWorker([&] { call_->videoStats.emit(stats); });
  EXPECT_EQ(settle(), (std::vector<std::string>{"local video 0 0 -1 kind 2", "remote video 4 0 640x360 -1"}));
}

TEST_F(StartedEngine, CallSignalsReachTheHandlerOnlyDuringTheCall) {
  protocol::PPrivilegeWillExpireRes expiring;
  expiring.token = "t0k";
  auto emitAll = [&] {
    onWorker([&] {
      call_->peerJoined.emit(3, 40);
      call_->peerOffline.emit(3, "acc", 1);
      call_->privilegeWillExpire.emit(expiring);
    });
  };
  emitAll();
  EXPECT_EQ(settle(), std::vector<std::string>{});
  onWorker([&] { bridge().onStartCall(); });
  emitAll();
  EXPECT_EQ(settle(), (std::vector<std::string>{"user joined 3 40", "token expires t0k"}));  // link down
  call_->impl().linkUp = true;
  emitAll();
  call_->impl().linkUp = false;
  EXPECT_EQ(settle(), (std::vector<std::string>{"user joined 3 40", "user offline 3 1", "token expires t0k"}));
  onWorker([&] { bridge().onEndCall(); });
  emitAll();
  EXPECT_EQ(settle(), std::vector<std::string>{});
}

TEST_F(StartedEngine, SubscribeFallbackThenRemoteVideoState) {
  bridge().onRemoteSubscribeFallbackToAudioOnly(9, true);
  bridge().onRemoteSubscribeFallbackToAudioOnly(9, false);
  EXPECT_EQ(settle(), (std::vector<std::string>{"fallback 9 1", "video state 9 0 8", "fallback 9 0",
                                                "video state 9 2 9"}));
}

TEST_F(StartedEngine, ApiResultsAreAbsoluteAndCanBeSuppressed) {
  bridge().onApiCallExecuted(-7, "rtc.api.x", nullptr);
  bridge().onApiCallExecuted(-7, nullptr, nullptr);
  bridge().suppressApiCallNotification(true);
  bridge().onApiCallExecuted(-7, "rtc.api.y", nullptr);
  bridge().suppressApiCallNotification(false);
  EXPECT_EQ(settle(), std::vector<std::string>{"api rtc.api.x 7"});
}

TEST_F(StartedEngine, ProfileBecomesSilentEngineParameters) {
  std::unique_ptr<base::ParameterHelper<int>> a, empty;
  std::unique_ptr<base::ParameterHelper<bool>> b;
  onWorker([&] {
    a.reset(new base::ParameterHelper<int>(&context_->parameters(), "che.audio.a", 0));
    empty.reset(new base::ParameterHelper<int>(&context_->parameters(), "che.audio.", 0));
    b.reset(new base::ParameterHelper<bool>(&context_->parameters(), "che.video.b", false));
    context_->setProfile(new commons::cjson::JsonWrapper(
        "{\"audioEngine\":{\"a\":1,\"\":2},\"videoEngine\":{\"b\":true}}"));
    context_->applyProfile();
  });
  EXPECT_EQ(a->value(), 1);
  EXPECT_EQ(empty->value(), 0);
  EXPECT_TRUE(b->value());
  EXPECT_EQ(settle(), std::vector<std::string>{});  // silent
  onWorker([&] {
    a.reset();
    empty.reset();
    b.reset();
  });
}

TEST_F(StartedEngine, SecondStartReplacesTheCallContextAndKeepsItsSlots) {
  CallContext* second = nullptr;
  onWorker([&] {
    context_->startService(record(&handler_, kAppId, &dir_));
    second = context_->getCallContext();
  });
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fake_call::current(), second);
  // The new context's slot holds the key: the old one left before it came.
  EXPECT_TRUE(second->impl().reportType.registered());
  onWorker([&] { second->zeziEvent.emit(zeziEvent(105)); });
  EXPECT_EQ(settle(), std::vector<std::string>{"warning 105"});
  call_ = second;
}

TEST_F(StartedEngine, ConfigurationServiceResultsReachTheCallContext) {
  std::vector<std::string> ops;
  int withoutCall = -1;
  onWorker([&] {
    ASSERT_NE(context_->configService(), nullptr);
    signal::APEventData tds;
    tds.flag = ConfigService::kTdsFlag;
    tds.config = R"({"_in_call_a":{"k":1}})";
    context_->configService()->onAPEvent(tds);
    ops = call_->impl().operations;
    context_->stopService();
    withoutCall = context_->reportAPEvent(tds);
  });
  call_ = nullptr;
  const std::vector<std::string> tail(ops.end() - 3, ops.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"applyStoreConfiguration 0", "applyABTestConfiguration 1", "reportAPEvent"}));
  EXPECT_EQ(withoutCall, 0);
  EXPECT_EQ(context_->configService(), nullptr);
}

TEST_F(StartedEngine, MetadataObserverAnswers) {
  struct Observer : IMetadataObserver {
    int getMaxMetadataSize() override { return 0; }
    bool onReadyToSendMetadata(Metadata&) override { return false; }
    void onMetadataReceived(const Metadata&) override {}
  } observer;
  EXPECT_EQ(context_->setMetadataObserver(&observer, static_cast<IMetadataObserver::METADATA_TYPE>(1)), 2);
  EXPECT_EQ(context_->setMetadataObserver(nullptr, IMetadataObserver::METADATA_VIDEO), 2);
  call_->impl().linkUp = true;
  EXPECT_EQ(context_->setMetadataObserver(&observer, IMetadataObserver::METADATA_VIDEO), 9);
  call_->impl().linkUp = false;
  EXPECT_EQ(context_->setMetadataObserver(&observer, IMetadataObserver::METADATA_VIDEO), 0);
  EXPECT_EQ(context_->metadataObservers().at(0), &observer);
}

// The application sets the observer on its own thread while the worker reads
// it for a join: every read finds one of the observers set.
TEST_F(StartedEngine, AMetadataObserverSetWhileTheCallReadsItIsReadWhole) {
  struct Observer : IMetadataObserver {
    int getMaxMetadataSize() override { return 0; }
    bool onReadyToSendMetadata(Metadata&) override { return false; }
    void onMetadataReceived(const Metadata&) override {}
  } first, second;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, strangers{0};
  std::thread worker([&] {
    while (!done.load()) {
      IMetadataObserver* o = context_->callMetadataObserver(IMetadataObserver::METADATA_VIDEO);
      if (o && o != &first && o != &second) ++strangers;
      ++reads;
    }
  });
  // On a loaded machine the reader may start after all the sets: they begin
  // once it reads, and go on until it has read during them too.
  const bool started = test_support::wait_scaled([&] { return reads.load() > 0; }, 5000, "the reader's first read");
  const int before = reads.load();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::scaled_ms(5000));
  for (int i = 0; started && (i < 20000 || reads.load() == before) && std::chrono::steady_clock::now() < end; ++i)
    if (context_->setMetadataObserver(i % 2 ? &first : &second, IMetadataObserver::METADATA_VIDEO) != 0) {
      ADD_FAILURE() << "set " << i << " refused";
      break;
    }
  done = true;
  worker.join();
  ASSERT_TRUE(started);
  EXPECT_GT(reads.load(), before) << "no read while the observers were set";
  EXPECT_EQ(strangers.load(), 0);
}

TEST_F(StartedEngine, PerfCounterSlotsAddBothQueues) {
  commons::perf_counter_data data, outbound;
  data.waiting = 1000;
  data.max_wait_ms = 0xFFFFFFFFu;
  onWorker([&] {
    call_->inboundPerfCounters.emit(data);
    call_->outboundPerfCounters.emit(data);
  });
  EXPECT_GE(data.waiting, 1000u);
  EXPECT_EQ(data.max_wait_ms, 0xFFFFFFFFu);  // only raised, never lowered
  EXPECT_GE(data.taken, 2u) << "the worker's running task and the start result's delivery";
  // The notification queue on its own: the marker's delivery was taken from it.
  settle();
  onWorker([&] { call_->outboundPerfCounters.emit(outbound); });
  EXPECT_GE(outbound.taken, 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
