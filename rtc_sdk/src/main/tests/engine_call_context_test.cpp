// The engine object, its context and the notification bridge on the real
// call context, with a recording application handler.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/ap/config_service/config_service.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/main/call_video_encoder_profile.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/report/call/call_reporter.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "rtc_sdk/src/report/report_service.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/report_standin.h"

namespace tavro {
namespace rtc {
namespace {

class RecordingHandler : public IRtcEngineEventHandlerEx {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(text);
    changed_.notify_all();
  }
  // Waits (bounded) until an event equal to `text` arrived.
  bool waitFor(const std::string& text, int ms = 3000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      for (const std::string& e : events_)
        if (e == text) return true;
      return false;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  void onApiCallExecuted(int err, const char* api, const char*) override {
    add(std::string("api ") + api + " " + std::to_string(err));
  }
  void onError(int err, const char*) override { add("error " + std::to_string(err)); }
  void onClientRoleChanged(CLIENT_ROLE_TYPE oldRole, CLIENT_ROLE_TYPE newRole) override {
    add("role " + std::to_string(oldRole) + " " + std::to_string(newRole));
  }
  void onLocalPublishFallbackToAudioOnly(bool fallback) override {
    add("publish fallback " + std::to_string(fallback));
  }
  // Set before the worker asks.
  std::vector<unsigned char> sei;
  bool onCustomizedSei(const void** data, int* length) override {
    if (sei.empty()) return false;
    *data = sei.data();
    *length = static_cast<int>(sei.size());
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class EngineOnRealCallContext : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDir();
    start();
  }
  void makeDir() {
    char pattern[] = "/tmp/engine_call_context_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void start() {
    RtcEngineContextEx r{};
    r.eventHandler = &handler_;
    r.isExHandler = true;
    r.appId = "0123456789abcdef0123456789abcdef";
    r.configDir = dir_.c_str();
    r.dataDir = dir_.c_str();
    engine_ = static_cast<RtcEngine*>(createTavroRtcEngine());
    ASSERT_EQ(engine_->initializeEx(r), 0);
    ASSERT_TRUE(handler_.waitFor("api rtc.api.start_engine 0"));
    context_ = engine_->getRtcContext();
    ASSERT_NE(context_, nullptr);
    ASSERT_NE(context_->getCallContext(), nullptr);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // Runs `fn` on the engine's worker and waits for it.
  void onWorker(std::function<void()> fn) {
    context_->worker()->await_async_call(
        [&fn] {
          fn();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }

  std::string dir_;
  RecordingHandler handler_;
  RtcEngine* engine_ = nullptr;
  RtcContext* context_ = nullptr;
};

TEST_F(EngineOnRealCallContext, RefusalsReachTheApplicationHandler) {
  int first = 1, second = 1, leave = 1, echo = 1, again = 1;
  onWorker([&] {
    CallContext& call = *context_->getCallContext();
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "0123456789abcdef0123456789abcdef";
    cmd.channelName = "room";
    first = call.joinChannel(cmd);
    second = call.joinChannel(cmd);
    echo = call.startEchoTest();
    leave = call.leaveChannel();
    again = call.leaveChannel();
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -17);
  EXPECT_EQ(echo, -5);
  EXPECT_EQ(leave, 0);
  EXPECT_EQ(again, -18);
  EXPECT_TRUE(handler_.waitFor("error 17"));
  // The engine maps the call layer's 5 to its public code 4.
  EXPECT_TRUE(handler_.waitFor("error 4")) << ::testing::PrintToString(handler_.events());
  EXPECT_TRUE(handler_.waitFor("error 18"));
}

// The call answers from the service's network monitor and from the
// application's extended handler, not from defaults of its own.
TEST_F(EngineOnRealCallContext, NetworkTypeAndSeiComeFromTheMonitorAndTheHandler) {
  base::NetworkMonitor* monitor = context_->getServiceContext().networkMonitor();
  ASSERT_NE(monitor, nullptr);
  int type = 0;
  std::vector<unsigned char> none, given;
  handler_.sei = {};
  onWorker([&] { none = context_->getCallContext()->getSeiInfo(); });
  handler_.sei = {7, 0, 9};
  onWorker([&] {
    commons::network::network_info_t info = monitor->networkInfo();
    info.network_type = 2;
    monitor->onNetworkChange(std::move(info));
    type = context_->getCallContext()->networkType();
    given = context_->getCallContext()->getSeiInfo();
  });
  EXPECT_EQ(type, 2);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(given, (std::vector<unsigned char>{7, 0, 9}));
}

TEST_F(EngineOnRealCallContext, ParametersThroughTheEngineContext) {
  int enabledTrue = 0, enabledFalse = 1, vurPort = 0;
  onWorker([&] {
    enabledTrue = context_->onSetParameters(R"({"rtc.audio.enabled":true})", false, false, "");
    enabledFalse = context_->onSetParameters(R"({"rtc.audio.enabled":false})", false, false, "");
    vurPort = context_->getCallContext()->parameters().network.vurPort.value();
  });
  EXPECT_EQ(enabledTrue, -11);
  EXPECT_EQ(enabledFalse, 0);
  EXPECT_EQ(vurPort, 4001);
  EXPECT_TRUE(handler_.waitFor("api rtc.api.disable_audio 0"));
}

TEST_F(EngineOnRealCallContext, RoleChangesReachTheApplicationOnlyWhenTheRoleChanges) {
  onWorker([&] {
    CallContext* call = context_->getCallContext();
    call->onClientRoleChanged(2);  // the current role: nothing to tell
    call->onClientRoleChanged(1);
    call->onClientRoleChanged(1);
    call->onClientRoleChanged(2);
  });
  EXPECT_TRUE(handler_.waitFor("role 1 2"));
  std::vector<std::string> seen;
  for (const std::string& e : handler_.events())
    if (e.rfind("role", 0) == 0) seen.push_back(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"role 2 1", "role 1 2"}));
}

TEST_F(EngineOnRealCallContext, LogUploadRequestOutsideACallUsesTheOfflineTarget) {
  base::UploadServer offline, online;
  int set = -1;
  onWorker([&] {
    set = context_->onSetParameters(R"({"rtc.offline_upload_server_path":["127.0.0.1","/up",9],)"
                                    R"("rtc.online_upload_server_path":["127.0.0.2","/on",10]})",
                                    false, false, "");
    set |= context_->onSetParameters(R"({"rtc.upload_log_request":"R1"})", false, false, "");
    base::LogReporter* reporter = context_->getServiceContext().getLogReporter();
    ASSERT_NE(reporter, nullptr);
    offline = reporter->offlineServer();
    online = reporter->onlineServer();
  });
  EXPECT_EQ(set, 0);
  EXPECT_EQ(offline.host, "127.0.0.1");
  EXPECT_EQ(offline.path, "/up");
  EXPECT_EQ(offline.port, 9);
  EXPECT_NE(online.host, "127.0.0.2") << "the online target waits for a request during a call";
}

// The recorder's join and leave settings through the engine's entry point,
// decoded at the report-server stand-in behind the real report service.
class EngineRecordingReports : public EngineOnRealCallContext {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    CallServiceCreators creators;
    creators.callReporter = createCallReporter;
    installCallServiceCreators(creators);
    EngineOnRealCallContext::SetUp();
    onWorker([&] {
      context_->getServiceContext().getReportService()->setDebugReportServer("127.0.0.1", server_.port());
    });
  }
  void TearDown() override {
    EngineOnRealCallContext::TearDown();
    installCallServiceCreators(CallServiceCreators());
  }
  // The datagrams of report `id` seen within `ms`.
  std::vector<test_support::ReportServerStandIn::Datagram> items(int id, size_t n, int ms) {
    auto of = [&] {
      std::vector<test_support::ReportServerStandIn::Datagram> out;
      for (const auto& g : server_.received())
        if (g.reportId == id) out.push_back(g);
      return out;
    };
    test_support::LbsStandIn::waitUntil([&] { return of().size() >= n; }, ms);
    return of();
  }
  int report(std::vector<unsigned> ids, std::vector<long> values, RecordingEventType type) {
    return engine_->reportRecordingOmbrisEvent(ids.data(), values.data(), static_cast<int>(ids.size()), type);
  }

  test_support::ReportServerStandIn server_{"127.0.0.1", 0};
};

TEST_F(EngineRecordingReports, InCallModeTheJoinSettingsGoOutAsOneItem) {
  // Outside call mode nothing is reported.
  EXPECT_EQ(report({1}, {1}, static_cast<RecordingEventType>(1)), 0);
  onWorker([&] {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "0123456789abcdef0123456789abcdef";
    cmd.channelName = "room";
    ASSERT_EQ(context_->getCallContext()->joinChannel(cmd), 0);
  });
  std::vector<unsigned> ids;
  std::vector<long> values;
  const unsigned shuffled[] = {33, 7, 1, 20, 12, 2, 19, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14,
                               15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  for (unsigned id : shuffled) {
    ids.push_back(id);
    const long plain = static_cast<long>(id);
    values.push_back(id == 1 ? 2L : id == 7 ? 0x100001F40L : id == 12 ? 0x123456789L : id >= 21 ? -1L : plain);
  }
  EXPECT_EQ(report(ids, values, static_cast<RecordingEventType>(1)), 0);
  EXPECT_EQ(report(ids, values, static_cast<RecordingEventType>(3)), 0);  // out of every range
  std::vector<unsigned> noPort = ids;
  std::vector<long> noPortValues = values;
  noPortValues.erase(noPortValues.begin() + 1);
  noPort.erase(noPort.begin() + 1);  // id 7
  EXPECT_EQ(report(noPort, noPortValues, static_cast<RecordingEventType>(1)), 0);
  EXPECT_EQ(report({101, 102, 103, 104, 105, 106}, {20, -1, -1, -1, -1, -1}, static_cast<RecordingEventType>(2)), 0);

  auto joins = items(149, 2, 10000);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].flags, 1);
  auto* j = base::ProtobufMaker<Io__Tavro__Pb__Kelda__RecordingJoin>::unpack(
      nullptr, joins[0].item.size(), reinterpret_cast<const uint8_t*>(joins[0].item.data()));
  ASSERT_NE(j, nullptr);
  ASSERT_NE(j->property, nullptr);
  EXPECT_TRUE(j->property->mixmode);
  EXPECT_EQ(j->minudpport, 8000);
  EXPECT_EQ(j->idle, 0x123456789LL);
  ASSERT_NE(j->res15fields, nullptr);
  EXPECT_EQ(j->res15fields->reserve19, 19);
  EXPECT_EQ(j->res15fields->reserve21, -1);
  EXPECT_EQ(j->res15fields->reserve33, -1);
  base::ProtobufMaker<Io__Tavro__Pb__Kelda__RecordingJoin>::free_unpacked(j, nullptr);
  auto* n = base::ProtobufMaker<Io__Tavro__Pb__Kelda__RecordingJoin>::unpack(
      nullptr, joins[1].item.size(), reinterpret_cast<const uint8_t*>(joins[1].item.data()));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->minudpport, 0) << "no id 7, no port";
  EXPECT_EQ(n->maxudpport, 8);
  base::ProtobufMaker<Io__Tavro__Pb__Kelda__RecordingJoin>::free_unpacked(n, nullptr);
  EXPECT_EQ(items(150, 1, 10000).size(), 1u);

  onWorker([&] { context_->getCallContext()->leaveChannel(); });
  EXPECT_EQ(report(ids, values, static_cast<RecordingEventType>(1)), 0);
  onWorker([] {});
  EXPECT_EQ(items(149, 3, 500).size(), 2u) << "after the leave nothing more";
}

// The log reporter's uploads reach the call services' reports.
TEST_F(EngineOnRealCallContext, LogUploadsGoToTheCallReports) {
  const CallServiceCreators saved = callServiceCreators();
  CallServiceCreators recording = saved;
  std::vector<std::string> started;
  recording.logUploadStarted = [&started](CallContext&, uint32_t, const base::LogCollectData& data) {
    started.push_back(data.requestId);
  };
  // The upload ends later on the worker and reads the creators then: they
  // are put back only once it has.
  auto ended = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  recording.logUploadEnded = [ended, once](CallContext&, uint32_t, int, const base::LogCollectData&) {
    std::call_once(*once, [&] { ended->set_value(); });
  };
  installCallServiceCreators(recording);
  const std::string archive = dir_ + "/archive.zip";
  std::ofstream(archive) << "zip";
  onWorker([&] {
    base::LogReporter* reporter = context_->getServiceContext().getLogReporter();
    ASSERT_NE(reporter, nullptr);
    base::LogCollectData data;
    data.requestId = "R2";
    data.uploadHost = "127.0.0.1";
    data.uploadPath = "/up";
    data.uploadPort = 9;
    reporter->uploadLogFile(archive, data);
  });
  EXPECT_EQ(ended->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the refused upload ends";
  onWorker([] {});  // the end's call has returned
  installCallServiceCreators(saved);
  EXPECT_EQ(started, std::vector<std::string>{"R2"});
}

// The observers the application registers before a join are the ones the
// call takes up; a cleared packet observer lets everything pass.
TEST_F(EngineOnRealCallContext, TheCallTakesUpTheRegisteredObservers) {
  struct NoMetadata : IMetadataObserver {
    int getMaxMetadataSize() override { return 0; }
    bool onReadyToSendMetadata(Metadata&) override { return false; }
    void onMetadataReceived(const Metadata&) override {}
  } metadata;
  struct Refusing : IPacketObserver {
    bool onSendAudioPacket(Packet&) override { return false; }
    bool onSendVideoPacket(Packet&) override { return false; }
    bool onReceiveAudioPacket(Packet&) override { return false; }
    bool onReceiveVideoPacket(Packet&) override { return false; }
  } packets;
  ASSERT_EQ(engine_->registerMediaMetadataObserver(&metadata, IMetadataObserver::METADATA_VIDEO), 0);
  ASSERT_EQ(engine_->registerPacketObserver(&packets), 0);
  IMetadataObserver* taken = nullptr;
  int refused = 0, passed = 1;
  onWorker([&] {
    CallContext& call = *context_->getCallContext();
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "0123456789abcdef0123456789abcdef";
    cmd.channelName = "room";
    ASSERT_EQ(call.joinChannel(cmd), 0);
    CallManager* manager = static_cast<CallManager*>(call.getCallManager());
    if (CallManager::MetadataObserver* m = manager->getMetadataObserverManager()) taken = m->getMetadataObserver();
    IPacketObserverFilter* filter = manager->getPacketObserverFilter();
    ASSERT_NE(filter, nullptr);
    video_packet_t packet;
    packet.uid = 7;
    packet.payload = "frame";
    refused = filter->onFilterVideoPacket(packet);
    engine_->registerPacketObserver(nullptr);
    passed = filter->onFilterVideoPacket(packet);
    call.leaveChannel();
  });
  EXPECT_EQ(taken, &metadata);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(passed, 0);
}

TEST_F(EngineOnRealCallContext, WithoutAnAccessPointTheConfigurationServiceRunsAndStopsWithTheCall) {
  bool during = false, after = true, callAfter = true;
  onWorker([&] { during = context_->configService() != nullptr; });
  EXPECT_TRUE(during) << "started by the engine's start task";
  onWorker([&] {
    context_->stopService();
    after = context_->configService() != nullptr;
    callAfter = context_->getCallContext() != nullptr;
    context_->startService(RtcEngineContextEx{});
    during = context_->configService() != nullptr;
  });
  EXPECT_FALSE(after);
  EXPECT_FALSE(callAfter);
  EXPECT_FALSE(during) << "only startConfigService brings it back";
}

// The engine with "rtc.ap_list" naming the access-point stand-in.
class EngineWithAccessPoint : public EngineOnRealCallContext {
 protected:
  static constexpr const char* kCds = R"({"configs":{"rtc.report_level":5},"version":"v1"})";
  void SetUp() override {
    ASSERT_TRUE(ap_.ok());
    ap_.setCdsConfig(kCds);
    makeDir();
    std::ofstream(dir_ + "/tavrosdk.json")
        << R"({"rtc.ap_list":["127.0.0.1"],"rtc.ap_port":)" << ap_.port() << "}";
    start();
  }
  // The configuration requests so far, decoded.
  std::vector<protocol::PAPCdsTdsReq> requests() {
    std::vector<protocol::PAPCdsTdsReq> out;
    for (const test_support::ApStandIn::Request& r : ap_.requests()) {
      if (r.uri != protocol::kApCdsTdsReqUri) continue;
      protocol::PAPCdsTdsReq req;
      if (commons::unpack_whole(r.bytes.data(), r.bytes.size(), req)) out.push_back(req);
    }
    return out;
  }
  int reportLevel() {
    int level = 0;
    onWorker([&] { level = context_->getCallContext()->parameters().misc.reportLevel.value(); });
    return level;
  }

  test_support::ApStandIn ap_;
};

TEST_F(EngineWithAccessPoint, TheStartAsksTheConfigurationAppliesItAndCachesIt) {
  ASSERT_TRUE(test_support::ApStandIn::waitUntil([&] { return !requests().empty(); }, 3000));
  protocol::PAPCdsTdsReq first = requests().front();
  EXPECT_EQ(first.flag, 0x48u);
  for (const char* key : {"device", "system", "vendor", "version", "detail", "install_id", "session_id"})
    EXPECT_EQ(first.params.count(key), 1u) << key;
  EXPECT_EQ(first.params["device"], context_->getServiceContext().deviceInfo());
  EXPECT_FALSE(first.params["install_id"].empty());
  ASSERT_TRUE(test_support::ApStandIn::waitUntil([&] { return reportLevel() == 5; }, 3000)) << reportLevel();

  // The answer is in the data folder's cache file, in the cache encoding.
  engine_->release(true);
  engine_ = nullptr;
  base::CacheManager cache(dir_);
  cache.initialize();
  std::string cached;
  ASSERT_TRUE(ConfigService::decode(cache.policy().get().data, cached));
  EXPECT_EQ(cached, kCds);
  EXPECT_EQ(cache.getInstallId(), first.params["install_id"]);
}

TEST_F(EngineWithAccessPoint, EachTestConfigurationAsksAfreshWithItsFeatures) {
  ASSERT_TRUE(test_support::ApStandIn::waitUntil([&] { return !requests().empty(); }, 3000));
  int set = -1;
  onWorker([&] {
    set = context_->onSetParameters(R"({"rtc.test_config_service":{"session_id":"fixed","n":1}})", false, false,
                                    "");
  });
  EXPECT_EQ(set, 0);
  auto fixed = [&] {
    for (protocol::PAPCdsTdsReq& r : requests())
      if (r.params["session_id"] == "fixed") return true;
    return false;
  };
  ASSERT_TRUE(test_support::ApStandIn::waitUntil(fixed, 3000));
  for (protocol::PAPCdsTdsReq& r : requests()) {
    if (r.params["session_id"] != "fixed") continue;
    EXPECT_EQ(r.flag, 0x48u) << "a service without cache asks both";
    EXPECT_EQ(r.params.count("n"), 0u) << "only text features";
  }
}

// The call context's own encoder profile, checked by the media engine's
// real validation.
class EngineVideoProfile : public EngineOnRealCallContext {
 protected:
  void SetUp() override {
    CallServiceCreators creators;
    creators.videoEncoderProfile = createCallVideoEncoderProfile;
    installCallServiceCreators(creators);
    EngineOnRealCallContext::SetUp();
  }
  void TearDown() override {
    EngineOnRealCallContext::TearDown();
    installCallServiceCreators(CallServiceCreators());
  }
  VideoNetOptions options() {
    VideoNetOptions o;
    onWorker([&] { context_->getCallContext()->getVideoProfileOptions(o); });
    return o;
  }
  int set(const std::string& json) {
    int result = 0;
    onWorker([&] { result = context_->onSetParameters(json, false, false, ""); });
    return result;
  }
};

TEST_F(EngineVideoProfile, ProfileNumbersAndConfigurationsPassTheMediaEnginesChecks) {
  VideoNetOptions o = options();
  EXPECT_EQ(std::make_tuple(o.width, o.height, o.frameRate, o.bitrate), std::make_tuple(640, 360, 15, 400));

  EXPECT_EQ(set(R"({"rtc.video.profile":[37,true]})"), 0);
  o = options();
  EXPECT_EQ(std::make_tuple(o.width, o.height, o.frameRate, o.bitrate), std::make_tuple(480, 360, 30, 490));
  EXPECT_EQ(set(R"({"rtc.video.profile":[-1,false]})"), -2);
  EXPECT_EQ(set(R"({"rtc.video.profile":[9999,false]})"), -2);
  EXPECT_EQ(options().width, 480) << "a refused profile changes nothing";

  // A size beyond the engine's limits is cut to them on the way in.
  int result = -1;
  onWorker([&] {
    protocol::CmdSetVideoEncoderConfiguration c{5000, 5000, 90, -1, 400, -1, 0, 0};
    result = context_->getCallContext()->setVideoEncoderConfiguration(c);
  });
  EXPECT_EQ(result, 0);
  o = options();
  EXPECT_LT(o.width, 5000);
  EXPECT_LE(o.frameRate, 60);
}

TEST_F(EngineVideoProfile, AComputedBitrateFollowsTheChannelProfile) {
  ASSERT_EQ(set(R"({"rtc.channel_profile":0})"), 0);
  onWorker([&] {
    protocol::CmdSetVideoEncoderConfiguration c{640, 360, 15, -1, 0, -1, 0, 0};
    ASSERT_EQ(context_->getCallContext()->setVideoEncoderConfiguration(c), 0);
  });
  const int communication = options().bitrate;
  ASSERT_GT(communication, 0);
  ASSERT_EQ(set(R"({"rtc.channel_profile":1})"), 0);
  EXPECT_NEAR(options().bitrate, 2 * communication, 1) << "live broadcasting asks twice the bitrate";
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
