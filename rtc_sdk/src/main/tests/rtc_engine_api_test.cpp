// The engine API the recorder calls, on the fake call layer: parameters and
// the log, the parameter facade, channel operations, media controls,
// encryption, video encoding and reports.
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_sdk/src/base/log.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_renderer.h"
#include "rtc_sdk/src/main/device_manager.h"
#include "rtc_sdk/src/main/media_io_controller.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/rtc_engine_parameter.h"
#include "rtc_sdk/src/main/rtc_string.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "tests/support/call/fake_call_layer.h"
#include "tests/support/call/recording_report_service.h"

namespace tavro {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;

const char kAppId[] = "0123456789abcdef0123456789abcdef";

std::string threadName() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Keeps API results and log lines with the thread they arrived on.
class Handler : public IRtcEngineEventHandlerEx {
 public:
  struct Event {
    std::string text;
    std::string thread;
  };
  void add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(Event{text, threadName()});
    changed_.notify_all();
  }
  // Waits (bounded) for an event that contains `part`.
  bool waitFor(const std::string& part, int ms = 3000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return findLocked(part) >= 0; });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Waits (bounded) until `n` events contain `part`.
  bool waitForCount(const std::string& part, int n, int ms = 3000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return countLocked(part) >= n; });
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    return countLocked(part);
  }
  int countLocked(const std::string& part) const {
    int n = 0;
    for (const Event& e : events_) n += e.text.find(part) != std::string::npos;
    return n;
  }
  Event find(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    const int i = findLocked(part);
    return i >= 0 ? events_[i] : Event{};
  }

  void onApiCallExecuted(int err, const char* api, const char*) override {
    add(std::string("api ") + api + " " + std::to_string(err));
    if (returnAfterMs) std::this_thread::sleep_for(std::chrono::milliseconds(returnAfterMs));
  }
  // An application slow to return from a callback it has already recorded.
  int returnAfterMs = 0;
  void onError(int err, const char*) override { add("error " + std::to_string(err)); }
  void onLogEvent(int, const char* message, int length) override {
    add("log " + std::string(message, static_cast<size_t>(length)));
    if (onLog) onLog(std::string(message, static_cast<size_t>(length)));
  }
  std::function<void(const std::string&)> onLog;

 private:
  int findLocked(const std::string& part) const {
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].text.find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/rtc_engine_api_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::string path_;
};

RtcEngineContextEx record(IRtcEngineEventHandler* handler, bool isEx, const TempDir& dir) {
  RtcEngineContextEx r{};
  r.eventHandler = handler;
  r.isExHandler = isEx;
  r.appId = kAppId;
  r.configDir = dir.path().c_str();
  r.dataDir = dir.path().c_str();
  return r;
}

// A started engine on the fake call layer, with a recording report service.
class EngineApi : public ::testing::Test {
 protected:
  void SetUp() override {
    base::TavroService::setReportServiceCreator([this](base::BaseContext&) {
      return std::unique_ptr<base::ReportService>(new fake_call::RecordingReportService(reports_));
    });
    engine_ = static_cast<RtcEngine*>(createTavroRtcEngine());
    ASSERT_EQ(engine_->initializeEx(record(&handler_, true, dir_)), 0);
    ASSERT_TRUE(handler_.waitFor("api rtc.api.start_engine 0"));
    context_ = engine_->getRtcContext();
    call_ = context_->getCallContext();
    ASSERT_NE(call_, nullptr);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
    base::TavroService::setReportServiceCreator(nullptr);
  }
  // Everything posted before has run.
  void sync() { fake_call::onWorker(*context_, [] {}); }
  std::vector<std::string> texts() {
    sync();
    return call_->impl().ops.texts();
  }
  void clearTexts() {
    sync();
    call_->impl().ops.clearTexts();
  }
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    fake_call::onWorker(*context_, [&] { out = call_->impl().operations; });
    return out;
  }
  void answer(const std::string& key, const std::string& json) {
    fake_call::onWorker(*context_, [&] { call_->impl().ops.setAnswer(key, json); });
  }
  std::string logFile() {
    commons::flush_log();
    return dir_.read(base::TavroService::kLogFileName);
  }
  std::vector<std::string> reporterRecords() {
    std::vector<std::string> out;
    fake_call::onWorker(*context_, [&] {
      if (call_->impl().ops.callManager) out = call_->impl().ops.callManager->reporter.records();
    });
    return out;
  }
  void join() {
    ASSERT_EQ(engine_->joinChannel("", "reports", nullptr, 77), 0);
    sync();
    ASSERT_EQ(call_->callState(), CallContext::kInCall);
  }

  TempDir dir_;
  Handler handler_;
  fake_call::RecordingReportService::Shared reports_;
  RtcEngine* engine_ = nullptr;
  RtcContext* context_ = nullptr;
  CallContext* call_ = nullptr;
};

// ---- the recorder's own sequence ----

TEST(EngineApiRecorderSequence, ReachesTheCallLayerInOrderAndJoinsWithTheAppId) {
  TempDir dir;
  Handler handler;
  IRtcEngineEx* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  ASSERT_EQ(engine->initializeEx(record(&handler, true, dir)), 0);
  ASSERT_EQ(engine->setLogCallback(true), 0);
  ASSERT_TRUE(handler.waitFor("api rtc.api.start_engine 0"));
  RtcContext* context = engine->getRtcContext();
  CallContext* call = fake_call::current();
  ASSERT_NE(call, nullptr);

  EXPECT_EQ(engine->setParameters("{\"che.video.videoCodecIndex\":1}"), 0);
  EXPECT_EQ(engine->setParameters("{\"che.video.h265_dec_enable\":false}"), 0);
  void* p = nullptr;
  ASSERT_EQ(engine->queryInterface(TAVRO_IID_RTC_ENGINE_PARAMETER, &p), 0);
  IRtcEngineParameter* parameters = static_cast<IRtcEngineParameter*>(p);
  EXPECT_EQ(engine->setParameters("{\"rtc.udp_port_range\":[40000,41000]}"), 0);
  EXPECT_EQ(engine->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  EXPECT_EQ(engine->setClientRole(CLIENT_ROLE_AUDIENCE), 0);
  {
    AParameter msp(engine);
    ASSERT_TRUE(msp);
    EXPECT_EQ(msp->setBool("che.audio.external_device", true), 0);
    EXPECT_EQ(msp->setInt("che.audio.audioSampleRate", 48000), 0);
    EXPECT_EQ(msp->setBool("che.audio.audienceMode", true), 0);
    EXPECT_EQ(msp->setInt("che.video.recordingDelay", 1000), 0);
    EXPECT_EQ(parameters->setObject("che.audio.set_capture_raw_audio_format",
                                    "{\"sampleRate\":48000,\"channelCnt\":2,\"mode\":1,\"samplesPerCall\":960}"),
              0);
    EXPECT_EQ(engine->setAudioProfile(AUDIO_PROFILE_MUSIC_STANDARD_STEREO, AUDIO_SCENARIO_DEFAULT), 0);
    EXPECT_EQ(engine->enableEncryption(true, EncryptionConfig{SM4_128_ECB, "recorder-secret"}), 0);
    VideoEncoderConfiguration config{640, 360, 15, -1, 500, -1, 1, 0};
    EXPECT_EQ(engine->setVideoEncoderConfiguration(config), 0);
    EXPECT_EQ(msp->setInt("che.video.local.camera_index", 1024), 0);
    EXPECT_EQ(engine->enableVideo(), 0);
  }
  EXPECT_EQ(engine->joinChannel("", "rec-channel", nullptr, 1234), 0);
  ASSERT_TRUE(handler.waitFor("api rtc.api.join_channel "));
  UserInfo info{};
  EXPECT_EQ(engine->getUserInfoByUid(1234, &info), 0);
  EXPECT_EQ(info.uid, 1234u);
  EXPECT_EQ(engine->leaveChannel(), 0);
  ASSERT_TRUE(handler.waitFor("api rtc.api.leave_channel "));

  std::vector<std::string> texts, operations;
  fake_call::onWorker(*context, [&] {
    texts = call->impl().ops.texts();
    operations = call->impl().operations;
  });
  const std::vector<std::string> expectedTexts = {
      "che.video.videoCodecIndex=1",
      "che.video.h265_dec_enable=false",
      "rtc.udp_port_range=[40000,41000]",
      "rtc.allow_communication_fallback=false",
      "rtc.user_set_channel_profile=1",
      "rtc.client_role=2",
      "che.audio.external_device=true",
      "che.audio.audioSampleRate=48000",
      "che.audio.audienceMode=true",
      "che.video.recordingDelay=1000",
      "che.audio.set_capture_raw_audio_format={\"sampleRate\":48000,\"channelCnt\":2,\"mode\":1,\"samplesPerCall\":960}",
      "che.audio.profile={\"config\":3,\"scenario\":0}",
      "rtc.encryption.mode=\"sm4-128-ecb\"",
      "rtc.encryption.master_key=\"recorder-secret\"",
      "che.video.local.camera_index=1024",
      "rtc.video.enabled=true",
  };
  EXPECT_EQ(texts, expectedTexts);
  const std::vector<std::string> expectedOperations = {
      "loadConfigFromFile " + dir.path(),
      "setAudioBitrate 56",
      "setVideoEncoderConfiguration 640x360 15 -1 500 -1 1 0",
      std::string("joinChannel rec-channel key=") + kAppId + " uid=1234 account= info=",
      "leaveChannel",
  };
  EXPECT_EQ(operations, expectedOperations);

  for (const char* api : {"api rtc.api.join_channel 0", "api rtc.api.leave_channel 0"}) {
    Handler::Event e = handler.find(api);
    EXPECT_EQ(e.text, api);
    EXPECT_EQ(e.thread, std::string(kNotificationThreadName).substr(0, 15)) << api;
  }
  parameters->release();
  engine->release(true);
  EXPECT_EQ(fake_call::current(), nullptr);
}

// ---- parameters, profile and log ----

TEST_F(EngineApi, ParameterFacadeSendsOneMemberAndChecksTypes) {
  RtcEngineParameterImpl facade(engine_);
  EXPECT_EQ(facade.setInt("k", 5), 0);
  EXPECT_EQ(facade.setString("s", nullptr), -2);
  EXPECT_EQ(facade.setObject("o", "{\"x\":[1,2]}"), 0);
  EXPECT_EQ(facade.setObject("o", "{\"x\":"), -2);
  EXPECT_EQ(facade.setBool("", true), -2);
  EXPECT_EQ(texts(), (std::vector<std::string>{"k=5", "o={\"x\":[1,2]}"}));

  answer("name", "\"text\"");
  int number = 42;
  EXPECT_EQ(facade.getInt("name", number), -2);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(facade.getInt("nobody.answers", number), -7);
  util::AutoPtr<util::IString> text;
  EXPECT_EQ(facade.getString("name", "x", text), 0);
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->c_str(), "text");
  EXPECT_EQ(facade.getInt("k", number), 0);
  EXPECT_EQ(number, 5);

  JsonWrapper result;
  EXPECT_EQ(engine_->getParameters("[\"no.such.key\"]", result), 0);
  EXPECT_FALSE(result.getChild().isValid());
  EXPECT_EQ(engine_->getParameters("", result), -2);

  RtcEngineParameterImpl detached(nullptr);
  EXPECT_EQ(detached.setInt("k", 1), -7);
  EXPECT_EQ(detached.getInt("k", number), -7);
  EXPECT_EQ(detached.convertPath("a\\b\\c", text), 0);
  EXPECT_STREQ(text->c_str(), "a/b/c");
  EXPECT_EQ(detached.convertPath("", text), -2);
}

TEST_F(EngineApi, FormattedTextsAreCutAt510Characters) {
  const std::string fits(498, 'a');  // {"short":"..."} is 510 characters
  const std::string beyond(600, 'b');
  EXPECT_EQ(engine_->doSetParameters("{\"short\":\"%s\"}", fits.c_str()), 0);
  EXPECT_EQ(engine_->doSetParameters("{\"long\":\"%s\"}", beyond.c_str()), 0);  // queued, then refused
  EXPECT_EQ(engine_->setObject("obj", "{\"v\":\"%s\"}", beyond.c_str()), -2);
  EXPECT_EQ(texts(), std::vector<std::string>{"short=\"" + fits + "\""});
}

TEST(EngineApiRecords, StringAndParameterHolder) {
  util::RtcString* empty = new util::RtcString();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->length(), 0u);
  ASSERT_NE(empty->c_str(), nullptr);
  EXPECT_EQ(empty->c_str()[0], '\0');
  util::AutoPtr<util::IString> owner(empty);
  owner.reset(new util::RtcString("x\0y"));
  AParameter none(static_cast<IRtcEngine*>(nullptr));
  EXPECT_FALSE(none);
  RtcEngine* stopped = static_cast<RtcEngine*>(createTavroRtcEngine());
  AParameter refused(stopped);  // the query answers -7 before the start
  EXPECT_FALSE(refused);
  stopped->release(true);
}

TEST_F(EngineApi, ReadPastTheLimitGivesUpAndTheNextReadGetsItsOwnAnswer) {
  answer("first", "1");
  answer("second", "2");
  engine_->setAwaitLimitMs(50);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_EQ(engine_->runOnWorkerThread([open] { open.wait(); }), 0);
  RtcEngineParameterImpl facade(engine_);
  int value = 0;
  EXPECT_EQ(facade.getInt("first", value), -10);
  gate.set_value();
  engine_->setAwaitLimitMs(RtcEngine::kAwaitLimitMs);
  EXPECT_EQ(facade.getInt("second", value), 0);
  EXPECT_EQ(value, 2);
}

TEST_F(EngineApi, LogSettingsAndProfile) {
  EXPECT_EQ(engine_->setLogFilter(0xFFFF), 0);
  EXPECT_EQ(engine_->setLogFileSize(2048), 0);
  EXPECT_EQ(engine_->setLogFile(""), -2);
  EXPECT_EQ(texts(), (std::vector<std::string>{"rtc.log_filter=2063", "rtc.log_size=2048"}));

  JsonWrapper profile;
  EXPECT_EQ(engine_->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{}");
  EXPECT_EQ(engine_->setProfile("{\"a\":1}", false), 0);
  EXPECT_EQ(engine_->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"a\":1}");
  EXPECT_EQ(engine_->setProfile("{\"b\":2}", true), 0);
  EXPECT_EQ(engine_->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"a\":1,\"b\":2}");
  EXPECT_EQ(engine_->setProfile("{\"c\":3}", false), 0);
  EXPECT_EQ(engine_->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(false), "{\"c\":3}");
  EXPECT_TRUE(handler_.waitFor("api rtc.api.set_profile 0"));

  util::AutoPtr<util::IString> path;
  EXPECT_EQ(engine_->convertPath("C:\\rec\\a.log", path), 0);
  EXPECT_STREQ(path->c_str(), "C:/rec/a.log");
}

TEST_F(EngineApi, LogCallbackGetsPrintedTextUnchangedOnTheTraceThreadOnce) {
  ASSERT_EQ(engine_->setLogCallback(true), 0);
  ASSERT_EQ(engine_->setLogCallback(true), 0);
  EXPECT_EQ(engine_->printLog(16, "x"), -2);
  EXPECT_EQ(engine_->printLog(1, nullptr), -2);
  EXPECT_EQ(engine_->printLog(1, "100%s"), 0);
  ASSERT_TRUE(handler_.waitFor("100%s"));
  commons::flush_log();
  EXPECT_EQ(handler_.count("100%s"), 1);
  Handler::Event e = handler_.find("100%s");
  // The engine links the media engine, whose trace writer delivers the log.
  EXPECT_EQ(e.thread, "Trace");

  // A callback that logs again does not deadlock the trace.
  handler_.onLog = [this](const std::string& line) {
    if (line.find("first") != std::string::npos) engine_->printLog(1, "second");
  };
  EXPECT_EQ(engine_->printLog(1, "first"), 0);
  EXPECT_TRUE(handler_.waitFor("second"));
  EXPECT_EQ(engine_->setLogCallback(false), 0);
  handler_.onLog = nullptr;
  EXPECT_EQ(engine_->printLog(1, "after"), 0);
  commons::flush_log();
  EXPECT_EQ(handler_.count("after"), 0);
  EXPECT_EQ(engine_->setLogCallback(false), 0);
}

TEST(EngineApiLogCallback, PlainHandlerIsRefused) {
  TempDir dir;
  Handler handler;
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  EXPECT_EQ(engine->setLogCallback(true), -7);
  ASSERT_EQ(engine->initializeEx(record(&handler, false, dir)), 0);
  EXPECT_EQ(engine->setLogCallback(true), -2);
  engine->release(true);
}

// ---- channel operations ----

TEST_F(EngineApi, JoinChecksTokenNameAndAccountBeforePosting) {
  EXPECT_EQ(engine_->joinChannel(nullptr, "null", nullptr, 1), -102);
  EXPECT_EQ(engine_->joinChannel(nullptr, std::string(65, 'c').c_str(), nullptr, 1), -102);
  EXPECT_EQ(engine_->joinChannelWithUserAccount("t", "null", std::string(256, 'a').c_str()), -134);
  EXPECT_EQ(engine_->joinChannelWithUserAccount("t", "null", "acc"), -102);
  UserInfo info{};
  EXPECT_EQ(engine_->getUserInfoByUserAccount("", &info), -134);
  EXPECT_EQ(engine_->getUserInfoByUid(1, &info), -113);
  EXPECT_EQ(engine_->getUserInfoByUid(1, nullptr), -2);

  context_->getServiceContext().setAppId("");
  EXPECT_EQ(engine_->joinChannel(nullptr, "chan", nullptr, 1), -2);
  EXPECT_EQ(engine_->switchChannel(nullptr, "chan"), -2);
  EXPECT_EQ(engine_->registerLocalUserAccount(nullptr, "acc"), -101);
  // An empty token passes; the call layer refuses the empty key.
  EXPECT_EQ(engine_->joinChannel("", "Null", nullptr, 1), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.join_channel 101"));
  EXPECT_EQ(operations(), (std::vector<std::string>{"loadConfigFromFile " + dir_.path(),
                                                    "joinChannel Null key= uid=1 account= info="}));
}

TEST_F(EngineApi, JoinWithAccountSwitchRegisterAndToken) {
  ASSERT_EQ(engine_->joinChannelWithUserAccount("tok", "room", "alice"), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.join_channel_with_user_account 0"));
  UserInfo info{};
  EXPECT_EQ(engine_->getUserInfoByUserAccount("alice", &info), 0);
  EXPECT_EQ(info.uid, 0u);
  EXPECT_STREQ(info.userAccount, "alice");
  EXPECT_EQ(engine_->getUserInfoByUserAccount("bob", &info), -113);
  EXPECT_EQ(engine_->switchChannel(nullptr, "room2"), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.switch_channel 0"));
  EXPECT_EQ(engine_->registerLocalUserAccount(nullptr, "carol"), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.register_local_user_account 0"));
  EXPECT_EQ(engine_->renewToken(nullptr), -2);
  EXPECT_EQ(engine_->renewToken("fresh-token"), 0);
  const std::vector<std::string> ops = operations();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[1], "joinChannel room key=tok uid=0 account=alice info=");
  EXPECT_EQ(ops[2], std::string("switchChannel room2 key=") + kAppId);
  EXPECT_EQ(ops[3], std::string("registerLocalUserAccount ") + kAppId + " carol");
  EXPECT_EQ(texts().back(), "rtc.renew_token=\"fresh-token\"");
  const std::string log = logFile();
  EXPECT_EQ(log.find("fresh-token"), std::string::npos);
  EXPECT_NE(log.find("appId: 01****************************ef"), std::string::npos);
  EXPECT_EQ(reports_.resets, 1);
}

TEST(EngineApiBeforeStart, ChannelProfileAndRole) {
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  EXPECT_EQ(engine->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  EXPECT_EQ(engine->setClientRole(static_cast<CLIENT_ROLE_TYPE>(3)), -2);
  EXPECT_EQ(engine->setClientRole(CLIENT_ROLE_BROADCASTER), -7);
  EXPECT_EQ(engine->renewToken(nullptr), -2);
  EXPECT_EQ(engine->renewToken("t"), -7);
  EXPECT_EQ(engine->joinChannel("", "c", nullptr, 0), -7);
  engine->release(true);
}

// ---- media controls ----

TEST_F(EngineApi, MediaControlsEmitTheirParameters) {
  EXPECT_EQ(engine_->muteLocalVideoStream(true), 0);
  EXPECT_EQ(engine_->adjustRecordingSignalVolume(500), 0);
  EXPECT_EQ(engine_->adjustRecordingSignalVolume(-3), 0);
  EXPECT_EQ(engine_->setLocalVoicePitch(1.237), 0);
  EXPECT_EQ(engine_->setLocalVoicePitch(-0.5), 0);
  EXPECT_EQ(engine_->enableAudioVolumeIndication(-200, 3), 0);
  EXPECT_EQ(engine_->setLocalVideoMirrorMode(static_cast<VIDEO_MIRROR_MODE_TYPE>(3)), -2);
  EXPECT_EQ(engine_->setLocalVideoMirrorMode(VIDEO_MIRROR_DISABLED), 0);
  EXPECT_EQ(engine_->muteRemoteAudioStream(9, true), 0);
  EXPECT_EQ(engine_->enableDualStreamMode(true), 0);
  EXPECT_EQ(engine_->adjustAudioMixingVolume(50), 0);
  EXPECT_EQ(engine_->setBeautyEffectOptions(true, BeautyOptions{}), -4);
  EXPECT_EQ(engine_->startAudioRecording(nullptr, AUDIO_RECORDING_HIGH), -2);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "rtc.video.mute_me=true",
                         "che.video.local.send=false",
                         "che.audio.record.signal.volume=400",
                         "che.audio.record.signal.volume=0",
                         "che.audio.morph.pitch_shift=123",
                         "che.audio.morph.pitch_shift=-50",
                         "che.audio.volume_indication={\"interval\":0,\"smooth\":3}",
                         "che.video.localViewMirrorSetting=\"disableMirror\"",
                         "rtc.audio.mute_peer={\"uid\":9,\"mute\":true}",
                         "rtc.dual_stream_mode=true",
                         "che.video.enableLowBitRateStream=1",
                         "che.audio.set_file_as_playout_volume=50",
                         "che.audio.set_file_as_playout_publish_volume=50",
                     }));
}

TEST_F(EngineApi, FilePathsCannotAddMembers) {
  const char* path = "/rec/a\",\"inject\":\"1.wav";
  EXPECT_EQ(engine_->startAudioRecording(path, AUDIO_RECORDING_HIGH), 0);
  EXPECT_EQ(engine_->startAudioMixing(path, false, true, 2), 0);
  EXPECT_EQ(engine_->playEffect(3, path, 1, 1.0, 0.0, 100, true), 0);
  EXPECT_EQ(engine_->preloadEffect(3, path), 0);
  const std::vector<std::string> all = texts();
  ASSERT_EQ(all.size(), 4u);
  for (const std::string& t : all) {
    const std::string value = t.substr(t.find('=') + 1);
    JsonWrapper parsed(value.c_str());
    ASSERT_TRUE(parsed.isObject()) << t;
    EXPECT_STREQ(parsed.getStringValue("filePath", ""), path) << t;
    EXPECT_FALSE(parsed.hasNode("inject")) << t;
  }
}

TEST_F(EngineApi, AudioProfileSetsTheCallsBitrateFigure) {
  EXPECT_EQ(engine_->setAudioProfile(static_cast<AUDIO_PROFILE_TYPE>(7), AUDIO_SCENARIO_DEFAULT), -2);
  EXPECT_EQ(engine_->setAudioProfile(AUDIO_PROFILE_DEFAULT, static_cast<AUDIO_SCENARIO_TYPE>(7)), -2);
  EXPECT_EQ(engine_->setAudioProfile(AUDIO_PROFILE_DEFAULT, AUDIO_SCENARIO_DEFAULT), 0);
  sync();
  EXPECT_EQ(call_->audioBitrate(), 18);
  EXPECT_EQ(engine_->setParameters("{\"rtc.channel_profile\":1}"), 0);
  EXPECT_EQ(engine_->setAudioProfile(AUDIO_PROFILE_DEFAULT, AUDIO_SCENARIO_DEFAULT), 0);
  sync();
  EXPECT_EQ(call_->audioBitrate(), 50);
  EXPECT_EQ(engine_->setAudioProfile(AUDIO_PROFILE_MUSIC_HIGH_QUALITY_STEREO, AUDIO_SCENARIO_DEFAULT), 0);
  sync();
  EXPECT_EQ(call_->audioBitrate(), 192);
}

TEST_F(EngineApi, GettersReturnTheValueOrTheReadError) {
  answer("che.audio.get_mixing_file_length_ms", "61000");
  EXPECT_EQ(engine_->getAudioMixingDuration(), 61000);
  EXPECT_EQ(engine_->getAudioMixingCurrentPosition(), -7);
}

TEST(EngineApiBeforeStart, EveryMediaControlAnswersNotStarted) {
  RtcEngine* engine = static_cast<RtcEngine*>(createTavroRtcEngine());
  const std::vector<std::function<int()>> calls = {
      [&] { return engine->enableAudio(); },
      [&] { return engine->disableAudio(); },
      [&] { return engine->enableLocalAudio(true); },
      [&] { return engine->muteLocalAudioStream(true); },
      [&] { return engine->muteAllRemoteAudioStreams(true); },
      [&] { return engine->setDefaultMuteAllRemoteAudioStreams(true); },
      [&] { return engine->muteRemoteAudioStream(1, true); },
      [&] { return engine->enableAudioVolumeIndication(1, 1); },
      [&] { return engine->adjustRecordingSignalVolume(1); },
      [&] { return engine->adjustPlaybackSignalVolume(1); },
      [&] { return engine->startAudioRecording(nullptr, AUDIO_RECORDING_LOW); },
      [&] { return engine->stopAudioRecording(); },
      [&] { return engine->enableSoundPositionIndication(true); },
      [&] { return engine->setRemoteVoicePosition(1, 0, 0); },
      [&] { return engine->setAudioProfile(AUDIO_PROFILE_DEFAULT, AUDIO_SCENARIO_DEFAULT); },
      [&] { return engine->startAudioMixing(nullptr, false, false, 1); },
      [&] { return engine->stopAudioMixing(); },
      [&] { return engine->pauseAudioMixing(); },
      [&] { return engine->resumeAudioMixing(); },
      [&] { return engine->adjustAudioMixingVolume(1); },
      [&] { return engine->adjustAudioMixingPlayoutVolume(1); },
      [&] { return engine->getAudioMixingPlayoutVolume(); },
      [&] { return engine->adjustAudioMixingPublishVolume(1); },
      [&] { return engine->getAudioMixingPublishVolume(); },
      [&] { return engine->getAudioMixingDuration(); },
      [&] { return engine->getAudioMixingCurrentPosition(); },
      [&] { return engine->setAudioMixingPosition(1); },
      [&] { return engine->getEffectsVolume(); },
      [&] { return engine->setEffectsVolume(1); },
      [&] { return engine->setVolumeOfEffect(1, 1); },
      [&] { return engine->playEffect(1, nullptr, 1, 1, 1, 1, true); },
      [&] { return engine->stopEffect(1); },
      [&] { return engine->stopAllEffects(); },
      [&] { return engine->preloadEffect(1, nullptr); },
      [&] { return engine->unloadEffect(1); },
      [&] { return engine->pauseEffect(1); },
      [&] { return engine->pauseAllEffects(); },
      [&] { return engine->resumeEffect(1); },
      [&] { return engine->resumeAllEffects(); },
      [&] { return engine->setLocalVoicePitch(1); },
      [&] { return engine->setLocalVoiceEqualization(AUDIO_EQ_BAND_31HZ, 1); },
      [&] { return engine->setLocalVoiceReverb(AUDIO_REVERB_DRY, 1); },
      [&] { return engine->setLocalVoiceChanger(VOICE_CHANGER_NONE); },
      [&] { return engine->setLocalVoiceReverbPreset(AUDIO_REVERB_PRESET_NONE); },
      [&] { return engine->setRecordingAudioFrameParameters(1, 1, RAW_AUDIO_FRAME_OP_MODE_READ_ONLY, 1); },
      [&] { return engine->setPlaybackAudioFrameParameters(1, 1, RAW_AUDIO_FRAME_OP_MODE_READ_ONLY, 1); },
      [&] { return engine->setMixedAudioFrameParameters(1, 1); },
      [&] { return engine->setExternalAudioSource(true, 1, 1); },
      [&] { return engine->setExternalAudioSink(true, 1, 1); },
      [&] { return engine->enableVideo(); },
      [&] { return engine->disableVideo(); },
      [&] { return engine->startPreview(); },
      [&] { return engine->stopPreview(); },
      [&] { return engine->enableLocalVideo(true); },
      [&] { return engine->muteLocalVideoStream(true); },
      [&] { return engine->muteAllRemoteVideoStreams(true); },
      [&] { return engine->setDefaultMuteAllRemoteVideoStreams(true); },
      [&] { return engine->muteRemoteVideoStream(1, true); },
      [&] { return engine->setRemoteVideoStreamType(1, REMOTE_VIDEO_STREAM_LOW); },
      [&] { return engine->setRemoteDefaultVideoStreamType(REMOTE_VIDEO_STREAM_LOW); },
      [&] { return engine->enableDualStreamMode(true); },
      [&] { return engine->enableWebSdkInteroperability(true); },
      [&] { return engine->setRemoteRenderMode(1, RENDER_MODE_FIT); },
      [&] { return engine->setLocalRenderMode(RENDER_MODE_FIT); },
      [&] { return engine->setLocalVideoMirrorMode(static_cast<VIDEO_MIRROR_MODE_TYPE>(3)); },
      [&] { return engine->setCameraCapturerConfiguration(CameraCapturerConfiguration{1}); },
      [&] { return engine->setLocalPublishFallbackOption(STREAM_FALLBACK_NONE); },
      [&] { return engine->setRemoteSubscribeFallbackOption(STREAM_FALLBACK_NONE); },
      [&] { return engine->setBeautyEffectOptions(true, BeautyOptions{}); },
      [&] { return engine->setParameters(nullptr); },
      [&] { return engine->setLogFilter(1); },
      [&] { return engine->enableEncryption(false, EncryptionConfig{1, "k"}); },
      [&] { return engine->setEncryptionMode("aes-128-xts"); },
      [&] { return engine->setVideoProfile(VIDEO_PROFILE_160x120_15, false); },
      [&] { return engine->setVideoEncoderConfiguration(VideoEncoderConfiguration{}); },
      [&] { return engine->reportOmbrisCounters(nullptr, nullptr, 0, 0); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -7) << "call " << i;
  EXPECT_EQ(engine->printLog(16, "x"), -2);
  EXPECT_EQ(engine->sendReportMessage("x", 1201, 0), -2);
  EXPECT_EQ(engine->setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(-1), false), -2);
  engine->release(true);
}

// ---- encryption ----

TEST_F(EngineApi, EncryptionChecksModeAndKeyAndNeverLogsTheKey) {
  const char kKey[] = "S3cretKeyNeverLogged";
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{SM4_128_ECB, kKey}), 0);
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{AES_128_XTS, kKey}), -4);
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{0, kKey}), -4);
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{7, kKey}), -4);
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{AES_128_XTS, ""}), -2);
  EXPECT_EQ(engine_->enableEncryption(true, EncryptionConfig{AES_128_XTS, nullptr}), -2);
  EXPECT_EQ(engine_->enableEncryption(false, EncryptionConfig{AES_128_XTS, kKey}), 0);
  EXPECT_EQ(engine_->setEncryptionSecret(kKey), 0);
  EXPECT_EQ(engine_->setEncryptionMode(nullptr), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "rtc.encryption.mode=\"sm4-128-ecb\"",
                         std::string("rtc.encryption.master_key=\"") + kKey + "\"",
                         "rtc.encryption.master_key=\"\"",
                         std::string("rtc.encryption.master_key=\"") + kKey + "\"",
                         "rtc.encryption.mode=\"\"",
                     }));
  JsonWrapper result;
  EXPECT_EQ(engine_->getParameters("[\"rtc.encryption.master_key\"]", result), 0);
  EXPECT_STREQ(result.getStringValue("rtc.encryption.master_key", ""), kKey);

  const std::string log = logFile();
  EXPECT_NE(log.find("API call to operator(), return error code:-4"), std::string::npos);
  EXPECT_NE(log.find("API call to enableEncryption, encryptionMode: 'sm4-128-ecb'"), std::string::npos);
  EXPECT_NE(log.find("API call to setEncryptionMode: ''"), std::string::npos);
  EXPECT_NE(log.find("[rp] res: "), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

// ---- video ----

TEST_F(EngineApi, EncoderConfigurationChecksAndProfileArray) {
  struct Row {
    VideoEncoderConfiguration config;
    int result;
  } rows[] = {
      {{640, 360, 15, -1, -1, -1, 0, 0}, 0},
      {{640, 360, 15, -1, -2, -1, 0, 0}, -2},
      {{640, 360, 15, -1, 500, -1, 3, 0}, -2},
      {{640, 360, 15, -1, 500, -1, -1, 0}, -2},
      {{0, 360, 15, -1, 500, -1, 2, 0}, -2},
      {{640, 360, 0, -1, 500, -1, 2, 0}, -2},
      {{640, 360, 15, -99, 500, -99, 2, -99}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(engine_->setVideoEncoderConfiguration(r.config), r.result);
  EXPECT_EQ(engine_->setVideoProfileEx(640, 360, 15, 0), -2);
  EXPECT_EQ(engine_->setVideoProfileEx(1, 1, 1, 1), 0);
  EXPECT_EQ(engine_->setVideoProfile(VIDEO_PROFILE_640x360_15, true), 0);
  EXPECT_EQ(texts(), std::vector<std::string>{"rtc.video.profile=[30,true]"});
  const std::vector<std::string> ops = operations();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[1], "setVideoEncoderConfiguration 640x360 15 -1 -1 -1 0 0");
  EXPECT_EQ(ops[2], "setVideoEncoderConfiguration 640x360 15 -99 500 -99 2 -99");
  EXPECT_EQ(ops[3], "setVideoProfileEx 1x1 1 1");
  EXPECT_TRUE(handler_.waitFor("api rtc.api.set_video_profile_ex 0"));

  VideoNetOptions options;
  EXPECT_EQ(engine_->getOptionsByVideoProfile(12345, options), -2);
  EXPECT_EQ(options.width, -1);
  EXPECT_EQ(engine_->getOptionsByVideoProfile(30, options), 0);
  EXPECT_EQ(options.width, 640);
}

// ---- reports ----

TEST_F(EngineApi, RecordingEventsKeepTheirRangesAndFirstStamp) {
  unsigned ids1[] = {1, 33, 34, 0, 1};
  long stamps1[] = {10, 20, 30, 40, 50};
  EXPECT_EQ(engine_->reportRecordingOmbrisEvent(ids1, stamps1, 5, RECORDING_EVENT_JOIN), 0);  // not in a call
  join();
  EXPECT_EQ(engine_->reportRecordingOmbrisEvent(ids1, stamps1, 5, RECORDING_EVENT_JOIN), 0);
  unsigned ids2[] = {101, 107};
  long stamps2[] = {1, 2};
  EXPECT_EQ(engine_->reportRecordingOmbrisEvent(ids2, stamps2, 2, RECORDING_EVENT_LEAVE), 0);
  EXPECT_EQ(engine_->reportRecordingOmbrisEvent(ids2, stamps2, 2, RECORDING_EVENT_UNKNOWN), -2);
  EXPECT_EQ(engine_->reportRecordingOmbrisEvent(ids2, stamps2, 0, RECORDING_EVENT_LEAVE), -2);
  int counterIds[] = {3001, 12};
  int values[] = {5, 6};
  EXPECT_EQ(engine_->reportOmbrisCounters(counterIds, values, 2, 9), 0);
  EXPECT_EQ(engine_->reportWebAgentVideoStats(WebAgentVideoStats{4, 1, 2, 3, 4}), 0);
  sync();
  EXPECT_EQ(reporterRecords(), (std::vector<std::string>{"events 1 1@10 33@20", "events 2 101@1",
                                                         "counters 9 3001=5 12=6", "webagent 4 1 2 3 4"}));
  const std::string log = logFile();
  EXPECT_NE(log.find("failed to report Recording Ombris Event"), std::string::npos);
  EXPECT_NE(log.find("OUT of range! Recording Eventtype:1, range[1,33], EventId:34"), std::string::npos);
  EXPECT_NE(log.find("OUT of range! Recording Eventtype:1, range[1,33], EventId:0"), std::string::npos);
  EXPECT_NE(log.find("OUT of range! Recording Eventtype:2, range[101,106], EventId:107"), std::string::npos);
}

TEST_F(EngineApi, ReportMessagesRatingsQualityAddressAndCallId) {
  EXPECT_EQ(engine_->sendReportMessage(std::string(1201, 'x').data(), 1201, 0), -2);
  EXPECT_EQ(engine_->sendReportMessage(nullptr, 5, 0), -2);
  EXPECT_EQ(engine_->sendReportMessage(std::string(1200, 'y').data(), 1200, 0), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.send_report_message 0"));
  {
    // Beside the raw message, the API tracer's record of the call (retries 5).
    std::lock_guard<std::mutex> guard(reports_.lock);
    std::vector<std::string> raw;
    for (const std::string& r : reports_.reports)
      if (r.compare(0, 7, "10 1 3:") == 0) raw.push_back(r);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0], "10 1 3:" + std::string(1200, 'y'));
  }

  EXPECT_EQ(engine_->rate("cid", 0, nullptr), -2);
  EXPECT_EQ(engine_->rate("cid", 6, nullptr), -2);
  EXPECT_EQ(engine_->complain("", "bad"), -2);
  EXPECT_EQ(engine_->rate("cid", 5, nullptr), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.rate 0"));
  EXPECT_EQ(operations().back(), "sendCallRating cid 5 ");

  std::string url;
  EXPECT_EQ(engine_->makeQualityReportUrl2("vendor", "ch", 7, 0, 1, url), -1);  // no host set
  EXPECT_EQ(engine_->setParameters("{\"rtc.quality_report_host\":\"127.0.0.1:8080\"}"), 0);
  sync();
  EXPECT_EQ(engine_->makeQualityReportUrl2("vendor", "ch", 7, 0, 1, url), 0);
  EXPECT_EQ(url, "http://127.0.0.1:8080/kelda/public/report?listener=7&venderID=vendor&channelName=ch&needHtml=1");
  EXPECT_EQ(engine_->makeQualityReportUrl2("vendor", "ch", 0, 3, 0, url), -2);
  util::AutoPtr<util::IString> text;
  EXPECT_EQ(engine_->makeQualityReportUrl("ch", 7, 3, QUALITY_REPORT_JSON, text), 0);
  EXPECT_STREQ(text->c_str(), (std::string("http://127.0.0.1:8080/kelda/public/report?speaker=3&listener=7&venderID=") +
                               kAppId + "&channelName=ch")
                                  .c_str());

  EXPECT_EQ(engine_->getCallId(text), -1);
  answer("rtc.call_id", "\"call-1\"");
  EXPECT_EQ(engine_->getCallId(text), 0);
  EXPECT_STREQ(text->c_str(), "call-1");
  const std::string log = logFile();
  EXPECT_NE(log.find("API call failed complain() due to callId is invalid"), std::string::npos);
  EXPECT_NE(log.find("rtc.quality_report_host is not set"), std::string::npos);
}


// ---- device managers ----

class DeviceManagers : public EngineApi {
 protected:
  void SetUp() override {
    EngineApi::SetUp();
    answer("rtc.addref_media_engine", "0");
    answer("rtc.delref_media_engine", "0");
  }
  IAudioDeviceManager* audio() {
    void* p = nullptr;
    EXPECT_EQ(engine_->queryInterface(TAVRO_IID_AUDIO_DEVICE_MANAGER, &p), 0);
    return static_cast<IAudioDeviceManager*>(p);
  }
  IVideoDeviceManager* video() {
    void* p = nullptr;
    EXPECT_EQ(engine_->queryInterface(TAVRO_IID_VIDEO_DEVICE_MANAGER, &p), 0);
    return static_cast<IVideoDeviceManager*>(p);
  }
};

TEST_F(DeviceManagers, ReferenceFailureIsReturnedAndNoManagerGoesOut) {
  for (const char* reply : {"3", "\"text\""}) {
    answer("rtc.addref_media_engine", reply);
    void* p = nullptr;
    const int rc = engine_->queryInterface(TAVRO_IID_VIDEO_DEVICE_MANAGER, &p);
    EXPECT_NE(rc, 0) << reply;
    EXPECT_EQ(p, nullptr) << reply;
  }
}

TEST_F(DeviceManagers, OperationsForwardTheirKeys) {
  IAudioDeviceManager* a = audio();
  ASSERT_NE(a, nullptr);
  clearTexts();
  EXPECT_EQ(a->setPlaybackDevice("spk"), 0);
  EXPECT_EQ(a->setRecordingDevice("mic"), 0);
  EXPECT_EQ(a->startPlaybackDeviceTest("/tmp/a.wav"), 0);
  EXPECT_EQ(a->stopPlaybackDeviceTest(), 0);
  EXPECT_EQ(a->startRecordingDeviceTest(200), 0);
  EXPECT_EQ(a->stopRecordingDeviceTest(), 0);
  EXPECT_EQ(a->startAudioDeviceLoopbackTest(300), 0);
  EXPECT_EQ(a->stopAudioDeviceLoopbackTest(), 0);
  EXPECT_EQ(a->setPlaybackDeviceVolume(120), 0);
  EXPECT_EQ(a->setRecordingDeviceVolume(80), 0);
  EXPECT_EQ(a->setPlaybackDeviceMute(true), 0);
  EXPECT_EQ(a->setRecordingDeviceMute(false), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "che.audio.set_playback_device=\"spk\"",
                         "che.audio.set_recording_device=\"mic\"",
                         "che.audio.test.start_playback_device=\"/tmp/a.wav\"",
                         "che.audio.test.stop_playback_device=true",
                         "che.audio.test.start_recording_device=200",
                         "che.audio.test.stop_recording_device=true",
                         "che.audio.test.start_audioDevice_loopback=300",
                         "che.audio.test.stop_audioDevice_loopback=true",
                         "che.audio.output.volume=120",
                         "che.audio.input.volume=80",
                         "che.audio.output.mute=true",
                         "che.audio.input.mute=false",
                     }));
  // Getters read back; a null output is refused before the read.
  int volume = -1;
  EXPECT_EQ(a->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 120);
  bool mute = false;
  EXPECT_EQ(a->getPlaybackDeviceMute(&mute), 0);
  EXPECT_TRUE(mute);
  EXPECT_EQ(a->getRecordingDeviceVolume(nullptr), -2);
  int untouched = 7;
  answer("che.audio.input.volume", "\"loud\"");
  EXPECT_NE(a->getRecordingDeviceVolume(&untouched), 0);
  EXPECT_EQ(untouched, 7);

  IVideoDeviceManager* v = video();
  ASSERT_NE(v, nullptr);
  clearTexts();
  EXPECT_EQ(v->setDevice("cam-1"), 0);
  EXPECT_EQ(static_cast<VideoDeviceManager*>(v)->getDevice(static_cast<int*>(nullptr)), -4);
  EXPECT_EQ(texts(), (std::vector<std::string>{"che.video.local.camera_id=\"cam-1\""}));

  a->release();
  v->release();
}

TEST_F(DeviceManagers, EnumerationSkipsEmptyIdsAndCutsLongNames) {
  const std::string longName(600, 'n');
  IVideoDeviceManager* v = video();
  ASSERT_NE(v, nullptr);
  struct Case {
    const char* answer;
    bool collection;
  } cases[] = {{"[]", false}, {"\"none\"", false}};
  for (const Case& c : cases) {
    answer("che.video.local.enum_camera", c.answer);
    IVideoDeviceCollection* none = v->enumerateVideoDevices();
    EXPECT_EQ(none != nullptr, c.collection) << c.answer;
    if (none) none->release();
  }

  answer("che.video.local.enum_camera", "[[0,\"\",\"skipped\"],[1,\"cam-b\",\"" + longName + "\"],[2,\"cam-c\"]]");
  IVideoDeviceCollection* cams = v->enumerateVideoDevices();
  ASSERT_NE(cams, nullptr);
  ASSERT_EQ(cams->getCount(), 2);
  char name[512];
  char id[512];
  memset(name, 'x', sizeof(name));
  EXPECT_EQ(cams->getDevice(0, name, id), 0);
  EXPECT_EQ(std::string(id), "cam-b");
  EXPECT_EQ(strlen(name), 511u);
  EXPECT_EQ(cams->getDevice(1, name, id), 0);
  EXPECT_EQ(std::string(name), "");
  EXPECT_EQ(std::string(id), "cam-c");
  EXPECT_EQ(cams->getDevice(2, name, id), -2);
  EXPECT_EQ(cams->getDevice(-1, name, id), -2);
  clearTexts();
  EXPECT_EQ(cams->setDevice("cam-c"), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"che.video.local.camera_id=\"cam-c\""}));
  cams->release();

  answer("che.video.local.get_camera_id", "\"" + longName + "\"");
  EXPECT_EQ(v->getDevice(id), 0);
  EXPECT_EQ(strlen(id), 511u);
  v->release();
}

TEST_F(DeviceManagers, AudioCollectionsAndDeviceInformation) {
  IAudioDeviceManager* a = audio();
  ASSERT_NE(a, nullptr);
  answer("che.audio.enum_playback", "[[0,\"spk-a\",\"Speaker A\"]]");
  answer("che.audio.enum_recording", "[[0,\"mic-a\",\"Mic A\"]]");
  IAudioDeviceCollection* out = a->enumeratePlaybackDevices();
  IAudioDeviceCollection* in = a->enumerateRecordingDevices();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);

  // Application volume and mute belong to playback collections only.
  int volume = 0;
  bool mute = false;
  EXPECT_EQ(in->setApplicationVolume(30), -4);
  EXPECT_EQ(in->getApplicationVolume(volume), -4);
  EXPECT_EQ(in->setApplicationMute(true), -4);
  EXPECT_EQ(in->isApplicationMute(mute), -4);
  clearTexts();
  EXPECT_EQ(out->setApplicationVolume(30), 0);
  EXPECT_EQ(out->getApplicationVolume(volume), 0);
  EXPECT_EQ(volume, 30);
  EXPECT_EQ(out->setDevice("spk-a"), 0);
  EXPECT_EQ(in->setDevice("mic-a"), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "che.audio.current.app.volume=30",
                         "che.audio.set_playback_device=\"spk-a\"",
                         "che.audio.set_recording_device=\"mic-a\"",
                     }));
  out->release();
  in->release();

  char first[512] = "keep";
  char second[512] = "keep";
  struct Case {
    const char* answer;
    int rc;
    const char* first;
  } cases[] = {
      {"[\"spk-a\",\"Speaker A\"]", 0, "spk-a"},
      {"[\"spk-a\"]", -1, "keep"},
      {"\"not an array\"", -2, "keep"},
  };
  for (const Case& c : cases) {
    answer("che.audio.get_playback_device_info", c.answer);
    strcpy(first, "keep");
    EXPECT_EQ(a->getPlaybackDeviceInfo(first, second), c.rc) << c.answer;
    EXPECT_STREQ(first, c.first) << c.answer;
  }
  // An empty current device leaves the output alone.
  answer("che.audio.get_recording_device", "\"\"");
  strcpy(first, "keep");
  EXPECT_EQ(a->getRecordingDevice(first), 0);
  EXPECT_STREQ(first, "keep");
  a->release();
}

// ---- data streams ----

class DataStreams : public EngineApi {
 protected:
  void SetUp() override {
    EngineApi::SetUp();
    context_->dataStreams().steadyMs = [this] { return now_.load(); };
  }
  int create(bool reliable = false) {
    int id = -1;
    EXPECT_EQ(engine_->createDataStream(&id, reliable, reliable), 0);
    return id;
  }
  int send(int id, size_t length) {
    const std::string bytes(length, 'm');
    return engine_->sendStreamMessage(id, bytes.data(), bytes.size());
  }
  std::atomic<int64_t> now_{5000};
};

TEST_F(DataStreams, IdsCarryTheNumberAndFlagsAndFiveAtMost) {
  int id = -1;
  EXPECT_EQ(engine_->createDataStream(nullptr, true, true), -2);
  EXPECT_EQ(engine_->createDataStream(&id, true, false), -4);
  EXPECT_EQ(engine_->createDataStream(&id, false, true), -4);
  EXPECT_EQ(create(true), 0xC001);
  EXPECT_EQ(create(false), 2);
  create();
  create();
  create();
  id = -1;
  EXPECT_EQ(engine_->createDataStream(&id, false, false), -116);
  EXPECT_EQ(id, -1);
  EXPECT_NE(logFile().find("failed to allocate stream id"), std::string::npos);
}

TEST_F(DataStreams, MessageChecks) {
  const int id = create();
  struct Case {
    int stream;
    size_t length;
    int rc;
  } cases[] = {
      {id, 1025, -114}, {id, 0, -2}, {6, 10, -2}, {0, 10, -2}, {2, 10, -2},  // 2: well formed, never made
      {id, 1024, 0},    {id, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.stream, c.length), c.rc) << c.stream << " " << c.length;
  EXPECT_EQ(engine_->sendStreamMessage(id, nullptr, 4), -2);
}

TEST_F(DataStreams, EngineWideBytesPerSecond) {
  const int a = create();
  const int b = create(true);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(send(i % 2 ? a : b, 1024), 0) << i;
  EXPECT_EQ(send(a, 1024), -115);
  now_ += 999;
  EXPECT_EQ(send(b, 1), -115);
  now_ += 1;
  EXPECT_EQ(send(b, 1024), 0);
}

TEST_F(DataStreams, ThirtyMessagesPerStreamAndTheRefusedOneStillCounts) {
  const int a = create();
  const int b = create();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(send(a, 200), 0) << i;
  EXPECT_EQ(send(a, 144), -12);
  EXPECT_EQ(send(b, 1), -115);  // 6000 + 144 bytes already in the window
  now_ += 1000;
  EXPECT_EQ(send(a, 200), 0);
}

TEST_F(DataStreams, SendTaskReachesTheCallOrTellsTheHandler) {
  const int id = create(true);
  EXPECT_EQ(send(id, 10), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.send_stream_message 113"));

  join();
  EXPECT_EQ(send(id, 12), 0);
  // The message queue is not ordered with the worker's own: wait for it.
  auto sentOps = [this] {
    std::vector<std::string> out;
    for (const std::string& op : operations())
      if (op.rfind("sendStreamMessage", 0) == 0) out.push_back(op);
    return out;
  };
  for (int i = 0; i < 300 && sentOps().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  answer("rtc.channel_profile", "1");
  fake_call::onWorker(*context_, [this] { call_->impl().clientRole = 2; });
  EXPECT_EQ(send(id, 14), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.send_stream_message 9"));
  EXPECT_EQ(sentOps(), (std::vector<std::string>{"sendStreamMessage 49153 2 12"}));
}

// ---- echo and last-mile tests ----

TEST_F(EngineApi, EchoTestRangeAndTheCallsAnswers) {
  for (int bad : {1, 11}) EXPECT_EQ(engine_->startEchoTest(bad), -2) << bad;
  EXPECT_NE(logFile().find("API call to start echo test invalid argument: 11 should in [2, 10]"), std::string::npos);
  EXPECT_EQ(engine_->stopEchoTest(), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.stop_echo_test 5"));

  clearTexts();
  EXPECT_EQ(engine_->startEchoTest(2), 0);
  EXPECT_EQ(engine_->startEchoTest(10), 0);  // the first still runs
  EXPECT_TRUE(handler_.waitFor("api rtc.api.start_echo_test 5"));
  EXPECT_EQ(handler_.count("api rtc.api.start_echo_test 0"), 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"rtc.echo_test_interval=2", "rtc.echo_test_interval=10"}));
  EXPECT_EQ(engine_->stopEchoTest(), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.stop_echo_test 0"));
}

TEST_F(EngineApi, LastmileSwitchAndProbeReachTheCall) {
  clearTexts();
  EXPECT_EQ(engine_->enableLastmileTest(), 0);
  EXPECT_EQ(engine_->disableLastmileTest(), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"rtc.lastmile_test=true", "rtc.lastmile_test=false"}));
  EXPECT_EQ(engine_->stopLastmileProbeTest(), 0);
  EXPECT_EQ(engine_->startLastmileProbeTest(LastmileProbeConfig{true, false, 800, 3000}), 0);
  sync();
  std::vector<std::string> probes;
  for (const std::string& op : operations())
    if (op.find("LastmileProbe") != std::string::npos) probes.push_back(op);
  EXPECT_EQ(probes, (std::vector<std::string>{"stopLastmileProbe", "startLastmileProbe 1 0 800 3000"}));
  EXPECT_EQ(handler_.count("lastmile"), 0);
}

TEST(EngineApiBeforeStart, EchoAndLastmileTests) {
  std::unique_ptr<IRtcEngine, void (*)(IRtcEngine*)> engine(createTavroRtcEngine(),
                                                           [](IRtcEngine* e) { e->release(true); });
  EXPECT_EQ(engine->startEchoTest(), -7);
  EXPECT_EQ(engine->startEchoTest(1), -7);
  EXPECT_EQ(engine->stopEchoTest(), -7);
  EXPECT_EQ(engine->enableLastmileTest(), -7);
  EXPECT_EQ(engine->startLastmileProbeTest(LastmileProbeConfig{}), -7);
  EXPECT_EQ(engine->stopLastmileProbeTest(), -7);
}

// ---- handlers, observers and call state ----

class NullMetadataObserver : public IMetadataObserver {
 public:
  int getMaxMetadataSize() override { return 0; }
  bool onReadyToSendMetadata(Metadata&) override { return false; }
  void onMetadataReceived(const Metadata&) override {}
};

TEST_F(EngineApi, HandlersObserversAndCallState) {
  Handler second;
  second.returnAfterMs = 100;
  EXPECT_TRUE(engine_->registerEventHandler(&second));
  EXPECT_TRUE(engine_->registerEventHandler(&second));  // already there: still posted
  EXPECT_EQ(engine_->getConnectionState(), CONNECTION_STATE_DISCONNECTED);

  NullMetadataObserver metadata;
  EXPECT_EQ(engine_->registerMediaMetadataObserver(nullptr, IMetadataObserver::METADATA_VIDEO), 2);
  EXPECT_EQ(engine_->registerMediaMetadataObserver(&metadata, IMetadataObserver::METADATA_VIDEO), 0);
  EXPECT_EQ(engine_->registerPacketObserver(nullptr), 0);
  EXPECT_EQ(context_->packetObserver(), nullptr);

  EXPECT_EQ(engine_->setRemoteUserPriority(42, PRIORITY_HIGH), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.set_remote_user_priority 0"));
  EXPECT_TRUE(second.waitFor("api rtc.api.set_remote_user_priority 0"));
  // Once for each registration: the bridge may keep both.
  EXPECT_TRUE(engine_->unregisterEventHandler(&second));
  EXPECT_TRUE(engine_->unregisterEventHandler(&second));
  // The list changes on the notification thread, between callbacks: `second`
  // may still be called until an event raised after the unregistering has
  // reached the first handler.
  EXPECT_EQ(engine_->setRemoteUserPriority(43, PRIORITY_HIGH), 0);
  EXPECT_TRUE(handler_.waitForCount("api rtc.api.set_remote_user_priority 0", 2));
  EXPECT_EQ(second.count("api rtc.api.set_remote_user_priority 0"), 2) << "once per registration, then none";
  sync();
  EXPECT_EQ(engine_->setAppType(static_cast<AppType>(3)), 0);
  sync();
  EXPECT_EQ(context_->getServiceContext().appType(), 3);
}

TEST(EngineApiBeforeStart, HandlersAndObservers) {
  std::unique_ptr<IRtcEngine, void (*)(IRtcEngine*)> engine(createTavroRtcEngine(),
                                                           [](IRtcEngine* e) { e->release(true); });
  Handler handler;
  EXPECT_FALSE(engine->registerEventHandler(&handler));
  EXPECT_FALSE(engine->unregisterEventHandler(&handler));
  EXPECT_EQ(engine->getConnectionState(), CONNECTION_STATE_DISCONNECTED);
  EXPECT_EQ(engine->registerPacketObserver(nullptr), -7);
  EXPECT_EQ(engine->registerMediaMetadataObserver(nullptr, IMetadataObserver::METADATA_VIDEO), -7);
  EXPECT_EQ(static_cast<RtcEngine*>(engine.get())->setAppType(static_cast<AppType>(3)), -7);
  EXPECT_EQ(engine->setRemoteUserPriority(1, PRIORITY_HIGH), -7);
}

// ---- channel media relay ----

TEST_F(EngineApi, RelayConfigurationsAreCheckedBeforePosting) {
  ChannelRelayInfo src{"home", "src-token", 7};
  ChannelRelayInfo nameless{nullptr, nullptr, 8};
  ChannelRelayInfo dests[] = {{"far", "t1", 1}, {"near", nullptr, 2}, {nullptr, "t3", 3}};
  struct Case {
    ChannelRelayInfo* src;
    ChannelRelayInfo* dests;
    int count;
    int rc;
    const char* posted;  // null: nothing posted
  } cases[] = {
      {&src, dests, 2, 0, "startMediaRelay home/7 far:t1/1 near:/2"},
      {&src, dests, -1, 0, "startMediaRelay home/7"},
      {&nameless, dests, 1, 0, "startMediaRelay /8 far:t1/1"},
      {&src, dests, 0, -2, nullptr},
      {&src, dests, 3, -2, nullptr},  // the third has no name
      {nullptr, dests, 1, -2, nullptr},
      {&src, nullptr, 1, -2, nullptr},
  };
  for (const Case& c : cases) {
    fake_call::onWorker(*context_, [this] { call_->impl().operations.clear(); });
    EXPECT_EQ(engine_->startChannelMediaRelay(ChannelMediaRelayConfiguration{c.src, c.dests, c.count}), c.rc)
        << c.count;
    sync();
    std::vector<std::string> relays;
    for (const std::string& op : operations())
      if (op.find("MediaRelay") != std::string::npos) relays.push_back(op);
    if (c.posted)
      EXPECT_EQ(relays, std::vector<std::string>{c.posted});
    else
      EXPECT_TRUE(relays.empty()) << relays.front();
  }
  EXPECT_TRUE(handler_.waitFor("api rtc.api.start_media_relay 5"));  // not in a call
  EXPECT_EQ(engine_->updateChannelMediaRelay(ChannelMediaRelayConfiguration{&src, dests, 1}), 0);
  EXPECT_EQ(engine_->stopChannelMediaRelay(), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.update_media_relay 5"));
  EXPECT_TRUE(handler_.waitFor("api rtc.api.stop_media_relay 12"));
}

TEST(EngineApiBeforeStart, RelayAndPublishing) {
  std::unique_ptr<IRtcEngine, void (*)(IRtcEngine*)> engine(createTavroRtcEngine(),
                                                           [](IRtcEngine* e) { e->release(true); });
  ChannelRelayInfo src{"home", nullptr, 1};
  EXPECT_EQ(engine->startChannelMediaRelay(ChannelMediaRelayConfiguration{&src, &src, 1}), -7);
  EXPECT_EQ(engine->stopChannelMediaRelay(), -7);
  EXPECT_EQ(engine->addPublishStreamUrl(nullptr, false), 0);
  EXPECT_EQ(engine->removePublishStreamUrl(nullptr), 0);
  EXPECT_EQ(engine->removeInjectStreamUrl(nullptr), 0);
}

// ---- views and watermarks ----

TEST_F(EngineApi, ViewsAndWatermarksReportZeroWithoutAMediaEngine) {
  int view = 0;
  EXPECT_EQ(engine_->setupRemoteVideo(VideoCanvas{&view, 1, 0, nullptr}), -2);
  EXPECT_EQ(logFile().find("API call to setupRemoteVideo"), std::string::npos);
  EXPECT_EQ(engine_->setupLocalVideo(VideoCanvas{&view, 1, 5, nullptr}), 0);
  EXPECT_EQ(engine_->setupRemoteVideo(VideoCanvas{&view, 2, 9, nullptr}), 0);
  // Both reports come through the notification queue, after the worker.
  EXPECT_TRUE(handler_.waitForCount("api rtc.api.set_video_canvas 0", 2));
  sync();
  EXPECT_EQ(handler_.count("api rtc.api.set_video_canvas 0"), 2);
  EXPECT_NE(logFile().find("API call to setupRemoteVideo uid 9"), std::string::npos);

  EXPECT_EQ(engine_->addVideoWatermark(RtcImage{"", 0, 0, 10, 10}), -2);
  EXPECT_EQ(engine_->addVideoWatermark(RtcImage{nullptr, 0, 0, 10, 10}), -2);
  EXPECT_EQ(engine_->addVideoWatermark(RtcImage{"/tmp/mark.png", 1, 2, 30, 40}), 0);
  EXPECT_EQ(engine_->clearVideoWatermarks(), 0);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.add_video_watermark 0"));
  EXPECT_TRUE(handler_.waitFor("api rtc.api.clear_video_watermark 0"));
}

// The media I/O calls reach the engine context's controller on the worker,
// which takes the objects; without a video engine it only remembers them.
TEST_F(EngineApi, MediaIOTasksReachTheControllerAndReportZero) {
  ASSERT_NE(context_->mediaIO(), nullptr) << "the start made the controller";
  me_test::EngineCallLog objects;
  auto* renderer = new me_test::FakeVideoRenderer(&objects, "remote");
  EXPECT_EQ(engine_->addVideoCapture(new me_test::FakeVideoCapturer(&objects), MEDIA_IO_TYPE_CUSTOM), 0);
  EXPECT_EQ(engine_->addLocalVideoRender(new me_test::FakeVideoRenderer(&objects, "local"), MEDIA_IO_TYPE_CUSTOM), 0);
  EXPECT_EQ(engine_->addVideoReceiveTrack(12, renderer, MEDIA_IO_TYPE_CUSTOM), 0);
  EXPECT_EQ(engine_->removeVideoReceiveTrack(12), 0);
  for (const char* name : {"rtc.api.update.capturer", "rtc.api.add.local.render", "rtc.api.add.remote.render",
                           "rtc.api.remove.remote.render"}) {
    EXPECT_TRUE(handler_.waitFor(std::string("api ") + name + " 0")) << name;
  }
  sync();
  EXPECT_EQ(context_->mediaIO()->getRemoteRender(12), renderer) << "no video engine: remembered";
  EXPECT_EQ(context_->mediaIO()->getRemoteRenderType(12), 2);
  EXPECT_TRUE(objects.Calls().empty());
  ASSERT_EQ(engine_->stopService(true), 0);
  EXPECT_EQ(objects.Count("capturer:deleted"), 1) << "the controller went with the service";
  EXPECT_EQ(objects.Count("renderer:deleted local"), 1);
  EXPECT_EQ(objects.Count("renderer:deleted remote"), 1);
}

TEST(EngineApiBeforeStart, ViewsAndWatermarks) {
  std::unique_ptr<IRtcEngine, void (*)(IRtcEngine*)> engine(createTavroRtcEngine(),
                                                           [](IRtcEngine* e) { e->release(true); });
  EXPECT_EQ(engine->setupLocalVideo(VideoCanvas{nullptr, 1, 0, nullptr}), -7);
  EXPECT_EQ(engine->setupRemoteVideo(VideoCanvas{nullptr, 1, 3, nullptr}), -7);
  EXPECT_EQ(engine->addVideoWatermark(RtcImage{"", 0, 0, 0, 0}), -7);
  EXPECT_EQ(engine->clearVideoWatermarks(), -7);
  auto* ex = static_cast<RtcEngine*>(engine.get());
  EXPECT_EQ(ex->addVideoCapture(nullptr, MEDIA_IO_TYPE_DEFAULT), -7);
  EXPECT_EQ(ex->addLocalVideoRender(nullptr, MEDIA_IO_TYPE_DEFAULT), -7);
  EXPECT_EQ(ex->addVideoReceiveTrack(3, nullptr, MEDIA_IO_TYPE_DEFAULT), -7);
  EXPECT_EQ(ex->removeVideoReceiveTrack(3), -7);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
