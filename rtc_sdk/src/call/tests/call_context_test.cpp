// The real call context on a recording engine context, a manual clock and
// fakes of its per-call neighbours.
#include "rtc_sdk/src/call/call_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/time_consumption/time_consumption_reporter.h"
#include "rtc_sdk/src/base/dns_parser_stat.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/report_service.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/fake_receive_filters.h"
#include "tests/support/call/recording_network_tester.h"
#include "tests/support/call/recording_report_service.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using fake_call::ServiceLog;

protocol::CmdJoinChannel joinCmd(const std::string& name = "room", const std::string& key = "abcdefgh") {
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = key;
  cmd.channelName = name;
  cmd.uid = 7;
  return cmd;
}

class CallContextTest : public commons::testing::LogFileTest {
 protected:
  CallContextTest() : LogFileTest("call_context_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    fake_call::installFakeCallServices(&services_);
    make();
  }
  void TearDown() override {
    call_.reset();
    fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  void make() {
    call_.reset();
    call_.reset(new CallContext(host_, dir_));
  }
  CallParameterCollection& params() { return call_->parameters(); }
  std::pair<int, int> delays() {
    return {params().audio.audioMinPlayoutDelay, params().video.videoMinPlayoutDelay};
  }

  ServiceLog services_;
  FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
};

struct DnsListener : sigslot::has_slots<> {
  std::vector<std::string> seen;
  void on(const signal::DnsParserInfoData& d) { seen.push_back(d.domain + (d.success ? " ok" : " failed")); }
};

TEST_F(CallContextTest, EachCallHasItsOwnDnsObserverAndAccessPointClient) {
  base::APEnvironment env;
  env.clock = &host_.clock;
  base::APManager manager(env, nullptr);
  host_.apManager = &manager;
  DnsListener listener;
  call_->signals().dnsParserInfo.connect(&listener, &DnsListener::on);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    protocol::CmdJoinChannel cmd = joinCmd();
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    ASSERT_EQ(host_.dnsObservers.size(), 1u);
    base::APClient* client = call_->impl().apClient.get();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(manager.findClient(client), client);

    std::shared_ptr<commons::IDnsParserObserver> observer = host_.dnsObservers[0];
    observer->onStartParseDns(1, "ap.example");
    host_.clock.advance(30);
    observer->onEndParseDns(1, 0, {"127.0.0.1"});
    EXPECT_EQ(listener.seen, std::vector<std::string>{"ap.example ok"});
    listener.seen.clear();

    ASSERT_EQ(call_->leaveChannel(), 0);
    EXPECT_TRUE(host_.dnsObservers.empty());
    EXPECT_EQ(call_->impl().apClient, nullptr);
    EXPECT_EQ(manager.findClient(client), nullptr);
    // The call's observer was released with the call.
    EXPECT_EQ(observer.use_count(), 1);
  }
  call_->signals().dnsParserInfo.disconnect(&listener);
  host_.apManager = nullptr;
}

TEST_F(CallContextTest, RefusalsReportThePositiveCodeAndLeaveTheCallAlone) {
  protocol::CmdJoinChannel noKey = joinCmd("room", "");
  protocol::CmdJoinChannel noName = joinCmd("");
  EXPECT_EQ(call_->joinChannel(noKey), -101);
  EXPECT_EQ(call_->joinChannel(noName), -102);
  EXPECT_EQ(call_->leaveChannel(), -18);
  EXPECT_EQ(call_->stopEchoTest(), -5);
  protocol::CmdJoinChannel other = joinCmd("other");
  EXPECT_EQ(call_->switchChannel(other), -113);
  EXPECT_EQ(call_->callState(), CallContext::kIdle);

  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  const std::string sid = call_->sessionId();
  protocol::CmdJoinChannel second = joinCmd("second");
  EXPECT_EQ(call_->joinChannel(second), -17);
  EXPECT_EQ(call_->startEchoTest(), -5);
  EXPECT_EQ(call_->callState(), CallContext::kInCall);
  EXPECT_EQ(call_->channelName(), "room");
  EXPECT_EQ(call_->sessionId(), sid);
  EXPECT_EQ(log_count("failed to join channel due to NOT in IDLE"), 1);

  std::vector<std::string> errors;
  for (const std::string& e : host_.events)
    if (e.rfind("onError", 0) == 0) errors.push_back(e);
  EXPECT_EQ(errors, (std::vector<std::string>{"onError 101", "onError 102", "onError 18", "onError 5",
                                              "onError 113", "onError 17", "onError 5"}));
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"cm.join room"}));
}

TEST_F(CallContextTest, BroadcasterOfLiveBroadcastCannotSwitchAudienceCan) {
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  const int made = services_.mediaEnginesMade;
  protocol::CmdJoinChannel next = joinCmd("next");
  EXPECT_EQ(call_->switchChannel(next), 0) << "audience switches";
  EXPECT_EQ(call_->channelName(), "next");
  EXPECT_EQ(services_.mediaEnginesMade, made) << "the media engine is kept across a switch";
  EXPECT_EQ(services_.mediaEnginesAlive, 1);

  call_->onClientRoleChanged(1);
  protocol::CmdJoinChannel third = joinCmd("third");
  EXPECT_EQ(call_->switchChannel(third), -17);
  EXPECT_EQ(call_->channelName(), "next");
  EXPECT_EQ(host_.count("onError 17"), 1);
}

TEST_F(CallContextTest, CallLifecycleNotifiesAndResets) {
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(call_->localUid(), 7u);
  EXPECT_EQ(services_.mediaEnginesAlive, 1);
  EXPECT_EQ(call_->getConnectionState(), 2) << "the call manager's state";
  EXPECT_EQ(call_->leaveChannel(), 0);
  EXPECT_EQ(log_count("leaving channel that was not joined yet"), 1);
  EXPECT_EQ(call_->callState(), CallContext::kIdle);
  EXPECT_EQ(call_->getConnectionState(), 1) << "no call manager";
  EXPECT_EQ(call_->channelName(), "");
  EXPECT_EQ(services_.mediaEnginesAlive, 0);
  EXPECT_EQ(host_.count("onStartCall"), 1);
  EXPECT_EQ(host_.count("onEndCall"), 1);
  EXPECT_EQ(host_.count("clearDataStreams"), 1);
  EXPECT_EQ(log_count("***CALL END"), 1);

  EXPECT_EQ(call_->startEchoTest(), 0);
  EXPECT_EQ(call_->callState(), CallContext::kInEchoTest);
  EXPECT_EQ(call_->stopEchoTest(), 0);
  EXPECT_EQ(host_.count("onStopEchoTest"), 1);
  EXPECT_EQ(log_count("***ECHO TEST END"), 1);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"cm.join room", "cm.leave false", "cm.startEchoTest",
                                                      "cm.stopEchoTest"}));
}

TEST_F(CallContextTest, CallBeginLineMasksTheApplicationId) {
  struct Case {
    const char* appId;
    const char* shown;
  } cases[] = {{"abcdefgh", "appid:'ab****gh'"}, {"abcd", "appid:'abcd'"}, {"a", "appid:'a'"}};
  for (const Case& c : cases) {
    host_.appId = c.appId;
    protocol::CmdJoinChannel cmd = joinCmd();
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    ASSERT_EQ(call_->leaveChannel(), 0);
    EXPECT_EQ(log_count(std::string("***CALL BEGIN: ") + c.shown + " cname:'room'"), 1) << c.appId;
  }
  EXPECT_EQ(log_count("abcdefgh"), 0);
}

TEST_F(CallContextTest, PresetSessionIdBecomesTheNextCallsOnly) {
  const std::string preset = call_->reportSid();
  ASSERT_FALSE(preset.empty());
  EXPECT_EQ(call_->reportSid(), preset) << "kept until a call takes it";
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(call_->sessionId(), preset);
  EXPECT_EQ(call_->reportSid(), preset);
  ASSERT_EQ(call_->leaveChannel(), 0);
  protocol::CmdJoinChannel again = joinCmd();
  ASSERT_EQ(call_->joinChannel(again), 0);
  EXPECT_NE(call_->sessionId(), preset);
  EXPECT_FALSE(call_->sessionId().empty());
  commons::cjson::JsonWrapper answer;
  host_.registry.onGetParameters("[\"rtc.call_id\"]", answer);
  EXPECT_STREQ(answer.getStringValue("rtc.call_id", ""), call_->sessionId().c_str());
}

TEST_F(CallContextTest, DefaultHandlerAnswersItsOwnKeys) {
  EXPECT_EQ(host_.set(R"({"rtc.log_filter":"x"})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.log_size":"x"})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.log_file":5})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.api.clear_video_compositing_layout":1})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.api.leave_channel":true})"), -18);
  EXPECT_EQ(host_.set(R"({"rtc.unknown_key":1})"), -4);
  EXPECT_EQ(host_.set(R"({"rtc.log_filter":15})"), 0);

  commons::cjson::JsonWrapper answer;
  host_.registry.onGetParameters(R"(["rtc.addref_media_engine"])", answer);
  EXPECT_EQ(services_.mediaEnginesAlive, 1);
  host_.registry.onGetParameters(R"(["rtc.addref_media_engine"])", answer);
  host_.registry.onGetParameters(R"(["rtc.delref_media_engine"])", answer);
  EXPECT_EQ(services_.mediaEnginesAlive, 1) << "two references, one dropped";
  host_.registry.onGetParameters(R"(["rtc.delref_media_engine","rtc.delref_media_engine"])", answer);
  EXPECT_EQ(services_.mediaEnginesAlive, 0);
  host_.registry.onGetParameters(R"(["rtc.addref_media_engine"])", answer);
  EXPECT_EQ(log_count("addRef of media engine, ref=1"), 2) << "dropping below zero reads 0 again";
}

off_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(CallContextTest, LogSizeInKilobytesCapsTheLogFile) {
  const std::string file = dir_ + "/capped.log", backup = dir_ + "/capped_1.log";
  ASSERT_EQ(host_.set(std::string(R"({"rtc.log_file":")") + file + "\"}"), 0);
  ASSERT_EQ(host_.set(R"({"rtc.log_size":1024})"), 0);
  const std::string filler(200, 'x');
  for (int i = 0; i < 7000; ++i) commons::log(commons::LOG_FILTER_INFO, "%05d %s", i, filler.c_str());
  commons::flush_log();
  // The size is checked every 1000 lines of at most 256 bytes: the file moves
  // aside once it has reached 1048576 bytes, and never long after.
  const off_t moved = fileSize(backup);
  EXPECT_GE(moved, 1048576);
  EXPECT_LT(moved, 1048576 + 1000 * 256);
  EXPECT_LT(fileSize(file), 1048576 + 1000 * 256);
  host_.set(std::string(R"({"rtc.log_file":")") + path_ + "\"}");
  unlink(file.c_str());
  unlink(backup.c_str());
}

TEST_F(CallContextTest, LogFileProbeNeverFollowsAPlantedLink) {
  const std::string cwd = dir_ + "/cwd";
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  const std::string target = dir_ + "/target";
  { std::ofstream(target) << "keep"; }
  const std::string link = cwd + "/__io.tavro.tmpfile__";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const int result = host_.set(R"({"rtc.log_file":"bare.log"})");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(result, -1);
  char buf[64] = {0};
  EXPECT_GT(readlink(link.c_str(), buf, sizeof(buf) - 1), 0) << "the link is still there";
  EXPECT_EQ(std::string(buf), target);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(cwd.c_str());
}

TEST_F(CallContextTest, LogFileInAReadOnlyDirectoryIsRefusedWithoutLeftovers) {
  const std::string ro = dir_ + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // reachable by the child
  // Root writes anywhere: the set runs in a child that drops to nobody.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (chdir(ro.c_str()) != 0) _exit(4);
    const int r = host_.set(R"({"rtc.log_file":"bare.log"})");
    const bool leftover = access("__io.tavro.tmpfile__", F_OK) == 0;
    _exit(r == -1 && !leftover ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(access((ro + "/__io.tavro.tmpfile__").c_str(), F_OK), 0);
  rmdir(ro.c_str());
}

TEST_F(CallContextTest, LogFileDirectoryIsCreated) {
  const std::string path = dir_ + "/d/x.log";
  EXPECT_EQ(host_.set(std::string(R"({"rtc.log_file":")") + path + "\"}"), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/d").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir((dir_ + "/d").c_str());
}

TEST_F(CallContextTest, ConfigurationFileIsReadWithOrWithoutTrailingSlash) {
  const std::string conf = dir_ + "/conf";
  ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
  { std::ofstream(conf + "/tavrosdk.json") << R"({"rtc.report_level":30})"; }
  EXPECT_TRUE(call_->loadConfigFromFile(conf));
  EXPECT_EQ(params().misc.reportLevel.value(), 30);
  { std::ofstream(conf + "/tavrosdk.json") << R"({"rtc.report_level":31,"rtc.vur_port":4100})"; }
  EXPECT_TRUE(call_->loadConfigFromFile(conf + "/"));
  EXPECT_EQ(params().misc.reportLevel.value(), 31);
  EXPECT_EQ(params().network.vurPort.value(), 4100) << "the application's own file is not filtered";
  EXPECT_FALSE(call_->loadConfigFromFile(dir_ + "/missing"));
  unlink((conf + "/tavrosdk.json").c_str());
  rmdir(conf.c_str());
}

TEST_F(CallContextTest, ParameterHandlers) {
  EXPECT_EQ(params().misc.channelProfile.value(), 1);
  EXPECT_EQ(params().misc.clientRole.value(), 2);

  host_.silentSets.clear();
  host_.events.clear();
  EXPECT_EQ(host_.set(R"({"rtc.audio.enabled":true})"), -11);
  EXPECT_TRUE(host_.silentSets.empty());
  EXPECT_EQ(host_.set(R"({"rtc.audio.enabled":false})"), 0);
  EXPECT_EQ(host_.silentSets, std::vector<std::string>{R"({"che.disable.audio":true})"});
  EXPECT_EQ(host_.count("onApiCallExecuted 0 rtc.api.disable_audio"), 1);

  EXPECT_EQ(host_.set(R"({"rtc.min_playout_delay":5000})"), 0);
  EXPECT_EQ(params().misc.minPlayoutDelay.value(), 4000);
  EXPECT_EQ(delays(), std::make_pair(4000, 4000));

  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[5000,5000]})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[0,100]})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[5000,6000]})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[7000,8000]})"), -2);
  EXPECT_EQ(params().network.udpPortRange.first(), 5000);

  EXPECT_EQ(host_.set(R"({"rtc.encryption.mode":"AES-128-GCM"})"), 0);
  EXPECT_EQ(params().misc.encryptionMode.value(), "aes-128-gcm");
  EXPECT_EQ(host_.set(R"({"rtc.encryption.mode":"rot13"})"), -2);
  EXPECT_EQ(params().misc.encryptionMode.value(), "aes-128-gcm");
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":3})"), -2);

  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(host_.set(R"({"rtc.encryption.mode":"aes-256-gcm"})"), -5);
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":0})"), -5);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[9000,9100]})"), -2);
  EXPECT_EQ(host_.set(R"({"rtc.video.set_remote_default_video_stream_type":1})"), -5);
  ASSERT_EQ(call_->leaveChannel(), 0);
}

// What the reporting settings hand the service context's report service
// and API tracer.
struct RecordingReporting : base::ReportService, base::ApiTracer {
  std::vector<std::string> calls;
  void resetStat() override {}
  int sendReport(const void*, std::size_t, int, int, int, const base::ExtraReportData*) override { return 0; }
  uint32_t sentBytes() const override { return 0; }
  void setDebugReportServer(const std::string& a, int port) override {
    calls.push_back("debug server " + a + " " + std::to_string(port));
  }
  void setPortAllocator(std::shared_ptr<commons::port_allocator> p) override {
    calls.push_back(std::string("port allocator ") + (p ? "set" : "none"));
  }
  void trace(const std::string&, bool, bool) override {}
  void enable(bool on) override { calls.push_back(std::string("tracer ") + (on ? "on" : "off")); }
};

TEST_F(CallContextTest, ReportingSettingsReachTheReportServiceAndTheTracer) {
  RecordingReporting reporting;
  host_.reportService = &reporting;
  host_.apiTracer = &reporting;
  EXPECT_EQ(host_.set(R"({"rtc.report_server":["127.0.0.1",9000]})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.enable_api_tracer":false})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[5000,6000]})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[7000,8000]})"), -2);
  EXPECT_EQ(reporting.calls,
            (std::vector<std::string>{"debug server 127.0.0.1 9000", "tracer off", "port allocator set"}));
  host_.reportService = nullptr;
  host_.apiTracer = nullptr;
}

TEST_F(CallContextTest, EachTestConfigurationRestartsTheConfigurationServiceWithoutCache) {
  host_.events.clear();
  EXPECT_EQ(host_.set(R"({"rtc.test_config_service":{"session_id":"s1"}})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.test_config_service":{"session_id":"s1"}})"), 0);
  EXPECT_EQ(host_.count("startConfigService false"), 2);
  EXPECT_EQ(call_->testConfigService().toString(false), R"({"session_id":"s1"})");
}

TEST_F(CallContextTest, PreviewReferencesTheMediaEngine) {
  host_.events.clear();
  EXPECT_EQ(host_.set(R"({"rtc.video.preview":false})"), 0);
  EXPECT_EQ(host_.count("onApiCallExecuted 1 rtc.api.stop_preview"), 1) << "never started";
  EXPECT_EQ(host_.set(R"({"rtc.video.preview":true})"), 0);
  EXPECT_EQ(services_.mediaEnginesAlive, 1);
  services_.capturing = true;
  EXPECT_EQ(host_.set(R"({"rtc.video.preview":false})"), 0);
  EXPECT_EQ(services_.mediaEnginesAlive, 0);
  EXPECT_EQ(host_.count("onApiCallExecuted 0 rtc.api.stop_preview"), 1);
}

TEST_F(CallContextTest, ServerConfigurationCannotSetProtectedMembers) {
  const std::string evil = dir_ + "/evil.log";
  call_->applyConfiguration(R"({"configs":{"rtc.log_file":")" + evil +
                                R"(","rtc.report_level":25,"rtc.vur_list":["127.0.0.9"],)"
                                R"("rtc.encryption.master_key":"k","rtc.api.leave_channel":true,)"
                                R"("che.video.start_rtp_dump":")" + evil + R"("},"version":"v1"})",
                            0);
  EXPECT_EQ(params().misc.reportLevel.value(), 25);
  EXPECT_TRUE(params().network.vurList.values().empty());
  EXPECT_EQ(params().misc.encryptionMasterKey.value(), "");
  EXPECT_EQ(log_count("[cc] cds configuration may not set rtc.log_file,rtc.vur_list,rtc.encryption.master_key,"
                      "rtc.api.leave_channel,che.video.start_rtp_dump"),
            1);
  EXPECT_NE(access(evil.c_str(), F_OK), 0);

  call_->applyConfiguration(R"({"configs":{"rtc.report_level":26},"version":""})", 0);
  EXPECT_EQ(params().misc.reportLevel.value(), 25) << "empty version: ignored";

  std::list<std::string> store{R"({"rtc.report_level":27,"rtc.stun_port":1})"};
  call_->applyStoreConfiguration(store, 3);
  EXPECT_EQ(params().misc.reportLevel.value(), 27);
  EXPECT_EQ(params().network.stunPort.value(), 7000);
}

TEST_F(CallContextTest, ConfigurationPushedInAStartedCallAppliesAtCleanupOnlyTheLast) {
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  services_.startedInEngine = true;
  call_->applyConfiguration(R"({"configs":{"rtc.report_level":40},"version":"a"})", 0);
  call_->applyConfiguration(R"({"configs":{"rtc.client_type":9},"version":"b"})", 0);
  EXPECT_EQ(params().misc.reportLevel.value(), 20);
  EXPECT_EQ(params().misc.clientType.value(), 1);
  ASSERT_EQ(call_->leaveChannel(), 0);
  EXPECT_EQ(params().misc.reportLevel.value(), 20) << "the first text was replaced";
  EXPECT_EQ(params().misc.clientType.value(), 9);
}

struct AbListener : sigslot::has_slots<> {
  std::vector<std::pair<std::string, uint64_t>> seen;
  void on(const signal::ABTestData& d, uint64_t stamp) { seen.emplace_back(d.name, stamp); }
};

TEST_F(CallContextTest, AbTestEntriesCarryTimeStampsOneSecondApart) {
  std::list<signal::ABTestData> items(3);
  int i = 0;
  for (auto& e : items) {
    e.name = "n" + std::to_string(i);
    e.key = "k";
    e.value = R"({"rtc.report_level":)" + std::to_string(50 + i++) + "}";
  }
  call_->applyABTestConfiguration(items);
  EXPECT_EQ(params().misc.reportLevel.value(), 52) << "applied in order outside a call";
  AbListener l;
  call_->signals().abTestConfiguration.connect(&l, &AbListener::on);
  host_.clock.advance(5000);
  const uint64_t t = host_.clock.wallMs();
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(l.seen, (std::vector<std::pair<std::string, uint64_t>>{{"n0", t}, {"n1", t - 1000}, {"n2", t - 2000}}));
  EXPECT_GE(log_count("[rp-tds-n0-k]"), 1);
}

TEST_F(CallContextTest, PlayoutDelaysAndLocalMuteFollowProfileAndRole) {
  // Fresh engine: live broadcasting, audience.
  EXPECT_EQ(delays(), std::make_pair(1000, 1000));
  EXPECT_TRUE(params().audio.muteMe.value());
  EXPECT_TRUE(params().video.muteMe.value());

  host_.events.clear();
  fake_call::FakePeerDataSet dataSet;
  call_->impl().peerDataSet = &dataSet;
  call_->onClientRoleChanged(2);
  EXPECT_EQ(host_.count("onClientRoleChanged"), 0) << "unchanged role notifies nothing";
  EXPECT_EQ(dataSet.version, 1u);

  call_->onClientRoleChanged(1);
  EXPECT_EQ(delays(), std::make_pair(350, 350));
  EXPECT_FALSE(params().audio.muteMe.value());
  EXPECT_EQ(host_.count("onClientRoleChanged 2 1"), 1);
  EXPECT_EQ(dataSet.version, 2u) << "a new role is a new data-set version";
  call_->impl().peerDataSet = nullptr;

  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":0})"), 0);
  EXPECT_EQ(delays(), std::make_pair(0, 500));

  EXPECT_EQ(host_.set(R"({"rtc.min_playout_delay":200})"), 0);
  EXPECT_EQ(delays(), std::make_pair(200, 200));
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":1})"), 0);
  EXPECT_EQ(delays(), std::make_pair(200, 200));
}

// The local video mute states reach the media engine adapter and the
// tracer: a set with its value, an unset with the mute left in force.
TEST_F(CallContextTest, LocalVideoMuteStatesAreSignalledWithTheirPriority) {
  struct Heard : sigslot::has_slots<> {
    std::vector<std::pair<bool, int>> states;
  } heard;
  call_->signals().localVideoMuteState.connect(&heard, [&heard](bool muted, int priority) {
    heard.states.emplace_back(muted, priority);
  });
  EXPECT_FALSE(call_->setLocalMuteVideoState(true, 1)) << "no subscription outside a call";
  EXPECT_TRUE(heard.states.empty());
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(host_.set(R"({"rtc.video.mute_me":false})"), 0);
  heard.states.clear();
  call_->setLocalMuteVideoState(true, 1);
  call_->setLocalMuteVideoState(false, 2);
  call_->unsetLocalMuteVideoState(1);
  EXPECT_EQ(heard.states, (std::vector<std::pair<bool, int>>{{true, 1}, {false, 2}, {false, 1}}));
  call_->signals().localVideoMuteState.disconnect(&heard);
}

// An audience's default mute goes when the call falls back to
// communication (else such a call never sends); the application's own mute
// stays, whether set in the call or before it.
TEST_F(CallContextTest, FallingBackToCommunicationLiftsOnlyTheAudienceDefaultMute) {
  // As the call manager's fall-back sets it: on the slot, past the filter.
  auto profile = [this](int value) {
    cJSON* v = cJSON_CreateNumber(value);
    params().misc.channelProfile.base::ParameterHelper<int>::onSetParameter("rtc.channel_profile", v);
    cJSON_Delete(v);
    setupCallCommunicationMode(*call_);
  };
  enum OwnMute { kNone, kInCall, kBeforeJoin };
  // Before the join first: the fixture has not muted anything yet.
  for (OwnMute own : {kBeforeJoin, kNone, kInCall}) {
    SCOPED_TRACE(own);
    if (own == kBeforeJoin) {
      EXPECT_EQ(host_.set(R"({"rtc.video.mute_me":true})"), 0);
    }
    protocol::CmdJoinChannel cmd = joinCmd();
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    EXPECT_TRUE(call_->isAudioMuted()) << "live broadcasting audience";
    EXPECT_TRUE(call_->isVideoMuted());
    if (own == kInCall) {
      // The application unmutes its video and mutes it again.
      EXPECT_EQ(host_.set(R"({"rtc.video.mute_me":false})"), 0);
      EXPECT_EQ(host_.set(R"({"rtc.video.mute_me":true})"), 0);
    }
    profile(0);
    EXPECT_EQ(delays(), std::make_pair(0, 500));
    EXPECT_FALSE(call_->isAudioMuted());
    EXPECT_EQ(call_->isVideoMuted(), own != kNone);
    ASSERT_EQ(call_->leaveChannel(), 0);
    EXPECT_EQ(host_.set(R"({"rtc.video.mute_me":false})"), 0);
    profile(1);
  }
}

// The call's capability manager asks the media engine for the local lists
// and raises the channel's lists on the call's bus; one per call.
TEST_F(CallContextTest, EachCallHasACapabilityManagerOverTheMediaEngine) {
  struct Listener : sigslot::has_slots<> {
    std::vector<CapabilityMap> seen;
    void on(const CapabilityMap& m) { seen.push_back(m); }
  } listener;
  call_->signals().capabilitiesChanged.connect(&listener, &Listener::on);
  EXPECT_EQ(call_->getICapabilityManager(), nullptr);
  services_.engineCapabilities[0] = {{0, "COMMUNICATION"}, {1, "BROADCASTING"}};
  for (int round = 0; round < 2; ++round) {
    protocol::CmdJoinChannel cmd = joinCmd();
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    EXPECT_NE(call_->getICapabilityManager(), nullptr);
    EXPECT_EQ(services_.capabilityManagersAlive, 1);
    capability::Capabilities local;
    ASSERT_TRUE(services_.localCapabilities(local));
    ASSERT_EQ(local[0].size(), 2u);
    EXPECT_EQ(local[0][1].name, "BROADCASTING");
    CapabilityMap channel;
    channel[0] = {{0, ""}};
    services_.remoteCapabilities(channel);
    ASSERT_EQ(listener.seen.size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(listener.seen.back().at(0).at(0).id, 0);
    ASSERT_EQ(call_->leaveChannel(), 0);
    EXPECT_EQ(call_->getICapabilityManager(), nullptr);
    EXPECT_EQ(services_.capabilityManagersAlive, 0);
  }
  call_->signals().capabilitiesChanged.disconnect(&listener);
}

// Member by member into the record: wrong types read as 0, "" and (for
// "success") true, a later duplicate wins, unknown members are dropped.
TEST_F(CallContextTest, CustomizedDataGoesToTheReportUnderTheReportSid) {
  EXPECT_EQ(host_.set(R"({"rtc.report_customized_data":{"eventType":3,"netType":1,"netType":2,"success":"yes",)"
                      R"("ec":"x","osVersion":7,"appVersion":"1.2","unknown":5,)"
                      R"("index":{"index1":"a","index2":"b"}}})"),
            0);
  ASSERT_EQ(services_.customizedData.size(), 1u);
  const auto& report = services_.customizedData[0];
  EXPECT_EQ(report.first, call_->reportSid());
  const signal::CustomizedData& d = report.second;
  EXPECT_EQ(d.eventType, 3);
  EXPECT_EQ(d.netType, 2);
  EXPECT_EQ(d.success, true);
  EXPECT_EQ(d.ec, 0);
  EXPECT_EQ(d.osVersion, std::string());
  EXPECT_EQ(d.appVersion, std::string("1.2"));
  EXPECT_FALSE(d.sid.has_value());
  EXPECT_FALSE(d.elapse.has_value());
  ASSERT_TRUE(d.index.has_value());
  EXPECT_EQ(d.index->index2, "b");
  EXPECT_EQ(d.index->index3, "");
}

TEST_F(CallContextTest, RoleRequestBeforeACallTakesEffectAtOnceDuringACallWaitsForTheServer) {
  EXPECT_EQ(host_.set(R"({"rtc.client_role":1})"), 0);
  EXPECT_EQ(call_->clientRole(), 1);
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(host_.set(R"({"rtc.client_role":2})"), 0);
  EXPECT_EQ(call_->clientRole(), 1);
  EXPECT_EQ(services_.calls.back(), "cm.sendClientRoleChangeReq");
  EXPECT_EQ(host_.set(R"({"rtc.client_role":3})"), -1);
  // In communication the filter is gone: the value is simply stored.
  ASSERT_EQ(call_->leaveChannel(), 0);
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":0})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.client_role":2})"), 0);
  EXPECT_EQ(call_->clientRole(), 1);
}

struct MaskListener : sigslot::has_slots<> {
  std::vector<std::tuple<int, int, int>> seen;
  void on(uint8_t o, uint8_t n, int p) { seen.emplace_back(o, n, p); }
};

TEST_F(CallContextTest, LocalMuteAtHigherPrecedenceFiresAndUnsetRestores) {
  call_->onClientRoleChanged(1);
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  MaskListener l;
  call_->signals().localSubscriptionChange.connect(&l, &MaskListener::on);
  EXPECT_FALSE(call_->isAudioMuted());
  EXPECT_TRUE(call_->setLocalMuteAudioState(true, 2));
  EXPECT_TRUE(call_->isAudioMuted());
  EXPECT_FALSE(call_->unsetLocalMuteAudioState(4)) << "base priority";
  EXPECT_TRUE(call_->unsetLocalMuteAudioState(2));
  EXPECT_FALSE(call_->isAudioMuted());
  EXPECT_EQ(l.seen, (std::vector<std::tuple<int, int, int>>{{5, 4, 2}, {4, 5, 2}}));

  host_.events.clear();
  EXPECT_TRUE(call_->setLocalMuteVideoState(true, 1));
  EXPECT_TRUE(call_->unsetLocalMuteVideoState(1));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"onLocalPublishFallbackToAudioOnly true",
                                                   "onLocalPublishFallbackToAudioOnly false"}));
}

TEST_F(CallContextTest, MuteLocalStreamsSetsEngineKeysSilently) {
  host_.silentSets.clear();
  call_->muteLocalAudioStream(true);
  call_->muteLocalVideoStream(true);
  EXPECT_EQ(host_.silentSets, (std::vector<std::string>{R"({"che.audio.mute_me":true})",
                                                       R"({"che.video.local.send":false})"}));
}

TEST_F(CallContextTest, DestroyedInACallLeavesAndUnregisters) {
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  call_.reset();
  EXPECT_EQ(host_.count("onEndCall"), 1);
  EXPECT_EQ(services_.mediaEnginesAlive, 0);
  EXPECT_EQ(host_.registry.findHandler("rtc.vur_port"), nullptr);
  EXPECT_EQ(host_.set(R"({"rtc.log_filter":15})"), -4) << "no default handler left";
  make();
  EXPECT_NE(host_.registry.findHandler("rtc.vur_port"), nullptr);
}

TEST_F(CallContextTest, InitialTotalBitrateReadsMissingAudioBitrateAs50) {
  host_.profileOptions.bitrate = 400;
  EXPECT_EQ(call_->getInitialTotalBitrate(), 450u);
  EXPECT_EQ(log_count("[zezi] report bitrate: a/v/t: 50/400/450"), 1);
  call_->setAudioBitrate(64);
  EXPECT_EQ(call_->getInitialTotalBitrate(), 464u);
  host_.profileOptions.bitrate = -1;
  EXPECT_EQ(call_->getInitialTotalBitrate(), 64u) << "no video bitrate: the audio alone";
}

TEST_F(CallContextTest, TimeConsumptionReporterOnTheCallClock) {
  {
    auto r = call_->createTimeConsumptionReporter(7);
    host_.clock.advance(0);
  }
  EXPECT_EQ(log_count("[time] process Unknown takes 0"), 1);
  EXPECT_EQ(log_count("[time] disable callreporter: can't report Unknown"), 0) << "reporting starts enabled";
  ASSERT_EQ(call_->startEchoTest(), 0);  // a call without a join command
  {
    auto r = call_->createTimeConsumptionReporter(1);
    host_.clock.advance(120);
  }
  EXPECT_EQ(log_count("[time] process EngineStartCall takes 120"), 1);
  EXPECT_EQ(log_count("[time] disable callreporter: can't report EngineStartCall"), 1);
  ASSERT_EQ(call_->stopEchoTest(), 0);
}

struct SwitchListener : sigslot::has_slots<> {
  std::vector<std::pair<uint32_t, int>> seen;
  void on(uint32_t uid, int type) { seen.emplace_back(uid, type); }
};

TEST_F(CallContextTest, SwitchVideoStreamAsksThePeers) {
  SwitchListener l;
  call_->signals().remoteStreamSwitch.connect(&l, &SwitchListener::on);
  call_->switchVideoStream(42, 1);
  EXPECT_EQ(l.seen, (std::vector<std::pair<uint32_t, int>>{{42, 1}}));
  EXPECT_EQ(log_count("[cc] request to switch user 42 video stream to 1"), 1);
}

TEST_F(CallContextTest, LastMileTestsRunOnlyWhileNotSending) {
  EXPECT_EQ(host_.set(R"({"rtc.lastmile_test":true})"), 0);
  EXPECT_EQ(services_.lastMileAlive, 1);
  EXPECT_EQ(host_.count("onApiCallExecuted 0 rtc.api.enable_lastmile_test"), 1);
  EXPECT_EQ(call_->doStartLastmileProbeTest(true, false, 500, 800), 0);
  EXPECT_EQ(services_.probesAlive, 1);
  // A new proxy rebuilds the echo test, the same one does not.
  commons::socks5_client proxy{};
  call_->setProxyClient(&proxy);
  call_->setProxyClient(&proxy);
  EXPECT_EQ(services_.lastMileMade, 2);
  EXPECT_EQ(services_.lastMileAlive, 1);
  call_->setProxyClient(nullptr);
  EXPECT_EQ(services_.lastMileMade, 3);

  // An audience member may test in a call; the call start restarts nothing.
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(services_.lastMileAlive, 0) << "a call start stops both";
  EXPECT_EQ(services_.probesAlive, 0);
  int32_t results[3] = {0, 0, 0};
  call_->lastMileResults(results);
  EXPECT_EQ(std::vector<int32_t>(results, results + 3), (std::vector<int32_t>{11, 22, 33}));
  EXPECT_EQ(call_->doLastmileTest(true), 0);
  EXPECT_EQ(call_->doStartLastmileProbeTest(false, true, 0, 0), 0);
  EXPECT_EQ(services_.lastMileAlive, 1);
  EXPECT_EQ(services_.probesAlive, 1);

  // Becoming broadcaster in the call stops them; a broadcaster cannot start one.
  call_->onClientRoleChanged(1);
  EXPECT_EQ(services_.lastMileAlive, 0);
  EXPECT_EQ(services_.probesAlive, 0);
  EXPECT_EQ(call_->doLastmileTest(true), 0);
  EXPECT_EQ(services_.lastMileAlive, 0);

  ASSERT_EQ(call_->leaveChannel(), 0);
  EXPECT_EQ(services_.lastMileAlive, 1) << "restarted after the call from rtc.lastmile_test";
}

TEST_F(CallContextTest, ChannelMediaRelayCommandsFollowCallAndRelayStates) {
  protocol::CmdCrossChannelInfos record;
  record.srcInfo.channelName = "room";
  const protocol::CmdCrossChannelInfos* infos = &record;
  EXPECT_EQ(call_->startChannelMediaRelay(*infos), -5);
  EXPECT_EQ(call_->updateChannelMediaRelay(*infos), -5);
  EXPECT_EQ(call_->stopChannelMediaRelay(), -12) << "not started";
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_EQ(call_->updateChannelMediaRelay(*infos), -5) << "no relay runs";
  EXPECT_EQ(call_->startChannelMediaRelay(*infos), 0);
  EXPECT_EQ(call_->startChannelMediaRelay(*infos), -12);
  services_.relayState = 2;
  EXPECT_EQ(call_->updateChannelMediaRelay(*infos), 0);
  EXPECT_EQ(call_->stopChannelMediaRelay(), 0);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"cm.join room", "relay.requireWorker", "relay.update",
                                                      "relay.stop"}));
  EXPECT_EQ(log_count("[cmr] crossChannelParam connect error 12"), 1);
}

TEST_F(CallContextTest, ProxySettingsReachTheProxyManagerOnlyWhileEnabled) {
  EXPECT_EQ(services_.proxyManagersMade, 0);
  EXPECT_NE(host_.set(R"({"rtc.proxy_server":[0,"127.0.0.1",9000]})"), 0) << "refused while disabled";
  EXPECT_EQ(services_.proxyManagersMade, 1);
  // Switching on applies what is stored: the refused value was not.
  EXPECT_EQ(host_.set(R"({"rtc.enable_proxy":true})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.proxy_server":[3,"[\"127.0.0.1\"]",9000]})"), 0);
  services_.proxyResult = -2;
  EXPECT_NE(host_.set(R"({"rtc.proxy_server":[0,"proxy.example",9000]})"), 0) << "the manager's refusal";
  EXPECT_EQ(host_.set(R"({"rtc.udp_port_range":[40000,40010]})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.enable_proxy":false})"), 0);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"proxy.config 1  0", "proxy.config 3 [\"127.0.0.1\"] 9000",
                                                      "proxy.config 0 proxy.example 9000", "proxy.allocator",
                                                      "proxy.config 4  0"}));
  EXPECT_EQ(services_.proxyManagersMade, 1);
}

struct ProxyListener : sigslot::has_slots<> {
  std::vector<std::string> seen;
};

TEST_F(CallContextTest, AProxyAddressReachesTheServicesAndInACallTheLinks) {
  fake_call::RecordingNetworkTester tester;
  fake_call::RecordingReportService::Shared shared;
  fake_call::RecordingReportService reports(shared);
  host_.networkTester = &tester;
  host_.reportService = &reports;
  make();
  ProxyListener l;
  call_->signals().proxyAddressChanged.connect(&l, [&l] { l.seen.push_back("changed"); });
  call_->signals().proxyAddressChanged2.connect(&l, [&l] { l.seen.push_back("changed2"); });
  const commons::ip::sockaddr_t a = commons::ip::to_address("127.0.0.1", 9000);
  call_->onProxyAddrUpdated(&a);
  EXPECT_TRUE(l.seen.empty()) << "no call, no links to tell";
  ASSERT_NE(call_->proxyClient(), nullptr);
  EXPECT_EQ(commons::ip::to_string(call_->proxyClient()->relay_address), "127.0.0.1:9000");
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  const commons::socks5_client* held = call_->proxyClient();
  const commons::ip::sockaddr_t b = commons::ip::to_address("127.0.0.2", 9001);
  call_->onProxyAddrUpdated(&b);
  EXPECT_EQ(held, call_->proxyClient()) << "one stored object: no holder dangles";
  EXPECT_EQ(commons::ip::to_string(held->relay_address), "127.0.0.2:9001");
  call_->onProxyAddrUpdated(nullptr);
  EXPECT_EQ(call_->proxyClient(), nullptr);
  EXPECT_EQ(l.seen, (std::vector<std::string>{"changed", "changed2", "changed", "changed2"}));
  EXPECT_EQ(shared.proxies, (std::vector<std::string>{"127.0.0.1:9000", "127.0.0.2:9001", "none"}));
  std::vector<std::string> proxyCalls;
  for (const std::string& c : tester.calls)
    if (c.find("proxy") != std::string::npos) proxyCalls.push_back(c);
  EXPECT_EQ(proxyCalls, (std::vector<std::string>{"proxy", "proxy", "no proxy"}));
  ASSERT_EQ(call_->leaveChannel(), 0);
  host_.networkTester = nullptr;
  host_.reportService = nullptr;
  call_.reset();
}

struct SeamListener : sigslot::has_slots<> {
  std::vector<std::string> seen;
  void onZezi(const signal::ZeziEventData& e) { seen.push_back("zezi " + std::to_string(e.code)); }
  void onState(int o, int n, int r, uint32_t ms) {
    seen.push_back("state " + std::to_string(o) + std::to_string(n) + std::to_string(r) + " " + std::to_string(ms));
  }
  void onOffline(uint32_t uid, const std::string&, int reason) {
    seen.push_back("offline " + std::to_string(uid) + " " + std::to_string(reason));
  }
  void onError(int code, const std::string& text) { seen.push_back("error " + std::to_string(code) + text); }
};

TEST_F(CallContextTest, CollectionEventsReachTheEngineFacingSignals) {
  SeamListener l;
  call_->zeziEvent.connect(&l, &SeamListener::onZezi);
  call_->connectionState.connect(&l, &SeamListener::onState);
  call_->peerOffline.connect(&l, &SeamListener::onOffline);
  call_->signals().errorReported.connect(&l, &SeamListener::onError);
  signal::ZeziEventData z;
  z.code = 101;
  call_->signals().zeziEvent.emit(z);
  call_->signals().connectionStateChanged.emit(CONNECTION_STATE_CONNECTING, CONNECTION_STATE_CONNECTED,
                                               static_cast<CONNECTION_CHANGED_REASON_TYPE>(1), 250);
  call_->signals().peerOffline.emit(9, "", 1);
  call_->errorSignal.emit(17, " x");
  EXPECT_EQ(l.seen, (std::vector<std::string>{"zezi 101", "state 231 250", "offline 9 1", "error 17 x"}));
}

// The encoder entries over a profile that keeps what it is given: which
// eight fields reach it, and what the media engine then hears.
class CallContextVideoProfile : public CallContextTest {
 protected:
  void SetUp() override {
    services_.videoProfile = true;
    CallContextTest::SetUp();
    ASSERT_EQ(host_.set(R"({"rtc.video.preview":true})"), 0);  // a media engine to tell
    ASSERT_EQ(services_.mediaEnginesAlive, 1);
    call_->signals().videoProfileUpdated.connect(&updates_, [this]() { services_.calls.push_back("updated"); });
    services_.calls.clear();
  }
  static protocol::CmdSetVideoEncoderConfiguration config(int w, int h, int fps, int bitrate) {
    protocol::CmdSetVideoEncoderConfiguration c;
    c.width = w;
    c.height = h;
    c.frameRate = fps;
    c.miniFrameRate = -1;
    c.bitrate = bitrate;
    c.minBitrate = -1;
    c.orientationMode = 0;
    c.degradationPrefer = 0;
    return c;
  }
  std::vector<std::string> takeCalls() {
    std::vector<std::string> out;
    for (const std::string& c : services_.calls)
      if (c.rfind("vp.", 0) == 0 || c.rfind("me.applyVideoProfile", 0) == 0 || c.rfind("me.updateVideoBitrate", 0) == 0 ||
          c == "updated")
        out.push_back(c);
    services_.calls.clear();
    return out;
  }
  sigslot::has_slots<> updates_;
};

TEST_F(CallContextVideoProfile, CustomValuesWinAndWaitForACompleteApplicationConfiguration) {
  EXPECT_EQ(host_.set(R"({"rtc.video.custom_profile":{"width":320,"height":240}})"), 0);
  EXPECT_TRUE(takeCalls().empty()) << "the application's configuration is not complete yet";

  protocol::CmdSetVideoEncoderConfiguration c = config(640, 360, 15, 500);
  EXPECT_EQ(call_->setVideoEncoderConfiguration(c), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.set 320x240 15 -1 500 -1 0 0", "me.applyVideoProfile",
                                                   "updated"}));

  // The application's configuration is complete now: a new custom value
  // reconfigures at once, over the application's 640x360.
  EXPECT_EQ(host_.set(R"({"rtc.video.custom_profile":{"bitrate":800}})"), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.set 640x360 15 -1 800 -1 0 0", "me.applyVideoProfile",
                                                   "updated"}));
  VideoNetOptions o;
  ASSERT_TRUE(call_->getVideoProfileOptions(o));
  EXPECT_EQ(o.bitrate, 800);
  EXPECT_EQ(call_->getInitialTotalBitrate(), 850u) << "the profile's bitrate";

  services_.refuseProfile = true;
  c = config(1280, 720, 30, 1000);
  EXPECT_EQ(call_->setVideoEncoderConfiguration(c), -2);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.set 1280x720 30 -1 800 -1 0 0"}))
      << "refused: the media engine and the listeners hear nothing";
}

TEST_F(CallContextVideoProfile, ProfileExTakesItsOwnBitrateAndTheCustomSize) {
  struct Case {
    int bitrate;
    const char* custom;
    const char* expected;
  } cases[] = {
      {0, "{}", "vp.set 480x270 24 -1 -1 -1 -1 0"},
      {700, "{}", "vp.set 480x270 24 -1 700 -1 -1 0"},
      {700, R"({"width":160,"frameRate":7,"bitrate":90})", "vp.set 160x270 7 -1 700 -1 -1 0"},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(host_.set(std::string(R"({"rtc.video.custom_profile":)") + k.custom + "}"), 0);
    services_.calls.clear();
    protocol::CmdSetVideoProfileEx p;
    p.width = 480;
    p.height = 270;
    p.frameRate = 24;
    p.bitrate = k.bitrate;
    EXPECT_EQ(call_->setVideoProfileEx(p), 0) << k.custom;
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{k.expected, "me.applyVideoProfile", "updated"})) << k.custom;
  }
}

TEST_F(CallContextVideoProfile, ProfileNumberFillsTheUnsetFieldsFromTheTable) {
  services_.profileTableEntry.width = 1280;
  services_.profileTableEntry.height = 720;
  services_.profileTableEntry.frameRate = 30;
  services_.profileTableEntry.minFrameRate = -1;
  services_.profileTableEntry.bitrate = 1130;
  services_.profileTableEntry.minBitrate = -1;
  services_.profileTableEntry.orientationMode = 1;
  services_.profileTableEntry.degradationPreference = 0;
  EXPECT_EQ(host_.set(R"({"rtc.video.custom_profile":{"frameRate":10}})"), 0);
  services_.calls.clear();
  EXPECT_EQ(host_.set(R"({"rtc.video.profile":[50,true]})"), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.profile 50 true", "vp.set 1280x720 10 -1 1130 -1 1 0",
                                                   "me.applyVideoProfile", "updated"}))
      << "no unset marker reaches the profile";
  EXPECT_EQ(log_count("video profile is set to 50 swap true"), 1);

  EXPECT_EQ(host_.set(R"({"rtc.video.profile":[-1,false]})"), -2);
  services_.refuseProfile = true;
  EXPECT_EQ(host_.set(R"({"rtc.video.profile":[40,false]})"), -2);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.profile 40 false"})) << "-1 never reaches the profile";
  EXPECT_EQ(params().video.profile.first(), 50) << "a refused profile is not stored";
}

TEST_F(CallContextVideoProfile, AChannelProfileChangeRevalidatesTheProfile) {
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":0})"), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.revalidate", "me.applyVideoProfile"}));
  call_->updateVideoBitrate();
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.revalidate", "me.updateVideoBitrate"}));
  services_.refuseProfile = true;
  call_->updateVideoBitrate();
  EXPECT_EQ(host_.set(R"({"rtc.channel_profile":1})"), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"vp.revalidate", "vp.revalidate"})) << "invalid: kept from the engine";
}

struct DataSetChanges : sigslot::has_slots<> {
  int changes = 0;
  void on() { ++changes; }
};

// The context's own data set follows the parameters that shape the
// streams the media server sends, in and out of a call.
TEST_F(CallContextTest, TheOwnDataSetFollowsTheSubscriptionParameters) {
  SyncDataSet& ds = *call_->impl().dataSet;
  DataSetChanges l;
  call_->impl().sessionSignals.dataSetChanged.connect(&l, &DataSetChanges::on);
  ASSERT_EQ(host_.set(R"({"rtc.video.enabled":true})"), 0);
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  ASSERT_EQ(ds.version(), 1u) << "a new call starts the data set afresh";
  ASSERT_EQ(ds.subscribedStreams(), SyncDataSet::kAudio | SyncDataSet::kHighVideo);
  l.changes = 0;

  struct Step {
    const char* set;
    uint32_t subscribed, defaults;
  } steps[] = {
      {R"({"rtc.audio.mute_peers":true})", SyncDataSet::kHighVideo, SyncDataSet::kHighVideo},
      {R"({"rtc.video.set_default_mute_peers":true})", SyncDataSet::kHighVideo, 0},
      {R"({"rtc.audio.mute_peers":false})", SyncDataSet::kAudio | SyncDataSet::kHighVideo, SyncDataSet::kAudio},
      {R"({"rtc.video.set_default_mute_peers":false})", SyncDataSet::kAudio | SyncDataSet::kHighVideo,
       SyncDataSet::kAudio | SyncDataSet::kHighVideo},
      {R"({"rtc.video.mute_peers":true})", SyncDataSet::kAudio, SyncDataSet::kAudio},
      {R"({"rtc.audio.paused":true})", 0, 0},
      {R"({"rtc.audio.set_default_mute_peers":true})", 0, 0},  // no change: no new version
  };
  uint32_t version = ds.version();
  int changes = 0;
  for (const Step& st : steps) {
    ASSERT_EQ(host_.set(st.set), 0) << st.set;
    EXPECT_EQ(ds.subscribedStreams(), st.subscribed) << st.set;
    EXPECT_EQ(ds.defaultSubscribedStreams(), st.defaults) << st.set;
    const bool changed = ds.version() != version;
    EXPECT_EQ(changed, std::string(st.set) != R"({"rtc.audio.set_default_mute_peers":true})") << st.set;
    if (changed) ++changes;
    version = ds.version();
  }
  EXPECT_EQ(l.changes, changes) << "every new version is announced";
  ASSERT_EQ(call_->leaveChannel(), 0);

  // Outside a call the default stream type is allowed, and the data set
  // reads the new type, not the one before it.
  ASSERT_EQ(host_.set(R"({"rtc.video.mute_peers":false})"), 0);
  EXPECT_EQ(host_.set(R"({"rtc.video.set_remote_default_video_stream_type":1})"), 0);
  EXPECT_EQ(ds.subscribedStreams() & (SyncDataSet::kLowVideo | SyncDataSet::kHighVideo), SyncDataSet::kLowVideo);
  EXPECT_EQ(params().video.setRemoteDefaultVideoStreamType.value(), 1);
  EXPECT_EQ(call_->impl().dataSet.get(), &ds) << "one data set for the engine's life";
}

// A local mute the application changes while a role change waits for the
// server survives the new role's defaults; the next change follows the
// role again.
TEST_F(CallContextTest, AMuteDuringARoleChangeSurvivesTheNewRole) {
  ASSERT_EQ(host_.set(R"({"rtc.client_role":1})"), 0);
  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  ASSERT_FALSE(params().audio.muteMe.value());

  ASSERT_EQ(host_.set(R"({"rtc.client_role":2})"), 0);  // waits for the server
  EXPECT_TRUE(call_->impl().localDataSet->clientRoleChangePending());
  call_->muteLocalAudioStream(false);
  call_->onClientRoleChanged(2);
  EXPECT_FALSE(params().audio.muteMe.value()) << "the application's choice during the change";
  EXPECT_TRUE(params().video.muteMe.value()) << "the audience default";
  EXPECT_FALSE(call_->impl().localDataSet->clientRoleChangePending());

  ASSERT_EQ(host_.set(R"({"rtc.client_role":1})"), 0);
  call_->onClientRoleChanged(1);
  ASSERT_EQ(host_.set(R"({"rtc.client_role":2})"), 0);
  call_->onClientRoleChanged(2);
  EXPECT_TRUE(params().audio.muteMe.value()) << "nothing changed during this one";
  ASSERT_EQ(call_->leaveChannel(), 0);
}

// "rtc.ap_list" replaces the access points' default list at once, with the
// configured port; names that are no address literals are left out.
TEST_F(CallContextTest, AccessPointListReachesTheAccessPointManager) {
  base::APEnvironment env;
  env.clock = &host_.clock;
  base::APManager manager(env, nullptr);
  host_.apManager = &manager;
  ASSERT_EQ(host_.set(R"({"rtc.ap_port":4000})"), 0);
  ASSERT_EQ(host_.set(R"({"rtc.ap_list":["127.0.0.1","ap.example"]})"), 0);
  std::vector<std::string> listed;
  for (const commons::ip::sockaddr_t& a : manager.apList()) listed.push_back(commons::ip::to_string(a));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "127.0.0.1:4000"), listed.end());
  for (const std::string& a : listed) EXPECT_EQ(a.substr(a.size() - 5), ":4000") << a;
  host_.apManager = nullptr;
  EXPECT_EQ(host_.set(R"({"rtc.ap_list":["127.0.0.2"]})"), 0) << "no manager: only stored";
}

// What the call answers about itself, idle and in a call.
TEST_F(CallContextTest, TheCallsOwnQueriesFollowTheirSources) {
  services_.startedInEngine = true;
  EXPECT_FALSE(call_->hasStartCallInEngine()) << "no call manager outside a call";
  host_.networkType = 3;
  EXPECT_EQ(call_->networkType(), 3);
  host_.networkType = -1;
  EXPECT_EQ(call_->networkType(), -1);

  EXPECT_TRUE(call_->getSeiInfo().empty());
  host_.customizedSei = {1, 2, 3};
  EXPECT_EQ(call_->getSeiInfo(), (std::vector<unsigned char>{1, 2, 3}));

  call_->onMediaEngineModeChanged(true);
  EXPECT_TRUE(services_.calls.empty()) << "no media engine: nothing to tell";

  protocol::CmdJoinChannel cmd = joinCmd();
  ASSERT_EQ(call_->joinChannel(cmd), 0);
  EXPECT_TRUE(call_->hasStartCallInEngine());
  services_.startedInEngine = false;
  EXPECT_FALSE(call_->hasStartCallInEngine());

  EXPECT_FALSE(call_->isEncryptionEnabled());
  ASSERT_EQ(host_.set(R"({"rtc.encryption.master_key":"k"})"), 0);
  EXPECT_TRUE(call_->isEncryptionEnabled());

  services_.calls.clear();
  call_->onMediaEngineModeChanged(false);
  call_->onLocalViewSettingChanged(false);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"me.mode false", "me.mode true"}));

  ASSERT_EQ(call_->leaveChannel(), 0);
  EXPECT_FALSE(call_->isEncryptionEnabled()) << "the key goes with the call";
}

TEST_F(CallContextTest, TheEnginesProfileIsStoredWithItsFlagCleared) {
  ASSERT_EQ(host_.set(R"({"rtc.video.engine_profile":[30,true]})"), 0);
  call_->storeEngineProfile(-2);
  EXPECT_EQ(params().video.engineProfile.first(), -2);
  EXPECT_FALSE(params().video.engineProfile.second());
  call_->storeEngineProfile(30);
  EXPECT_EQ(params().video.engineProfile.first(), 30);
}

TEST_F(CallContextTest, PreferIpv6ReachesTheNetworkMonitor) {
  base::NetworkMonitor monitor{base::NetworkMonitorHost()};
  host_.networkMonitor = &monitor;
  ASSERT_EQ(host_.set(R"({"rtc.prefer_ipv6":true})"), 0);
  EXPECT_TRUE(monitor.preferIpv6());
  ASSERT_EQ(host_.set(R"({"rtc.prefer_ipv6":false})"), 0);
  EXPECT_FALSE(monitor.preferIpv6());
  host_.networkMonitor = nullptr;
  EXPECT_EQ(host_.set(R"({"rtc.prefer_ipv6":true})"), 0) << "no monitor: only stored";
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
