// The engine object, its context and the notification bridge on the real
// call context, with a recording application handler.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/ap/config_service/config_service.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "tests/support/network/ap_standin.h"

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

// The log reporter's uploads reach the call services' reports.
TEST_F(EngineOnRealCallContext, LogUploadsGoToTheCallReports) {
  const CallServiceCreators saved = callServiceCreators();
  CallServiceCreators recording = saved;
  std::vector<std::string> started;
  recording.logUploadStarted = [&started](CallContext&, uint32_t, const base::LogCollectData& data) {
    started.push_back(data.requestId);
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
  installCallServiceCreators(saved);
  EXPECT_EQ(started, std::vector<std::string>{"R2"});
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

}  // namespace
}  // namespace rtc
}  // namespace tavro
