// The scripted engine's API behaviour: initialisation, parameter recording,
// channel callbacks and their order, scripted failures and release.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ITavroService.h"
#include "scripted_test_helpers.h"

namespace {

using namespace scripted_test;
using tavro::rtc::AParameter;
using tavro::rtc::IRtcEngineEx;
using tavro::rtc::RtcEngineContextEx;
using tavro::scripted::RecordedCall;
using tavro::scripted::Script;
using tavro::scripted::ScriptedEvent;
using tavro::scripted::ScriptedUser;

RtcEngineContextEx Context(tavro::rtc::IRtcEngineEventHandler* handler, const char* appId) {
  RtcEngineContextEx context;
  std::memset(&context, 0, sizeof context);
  context.eventHandler = handler;
  context.isExHandler = true;
  context.appId = appId;
  return context;
}

IRtcEngineEx* NewEngine(const Script& script = Script()) {
  tavro::scripted::setNextScript(script);
  return static_cast<IRtcEngineEx*>(createTavroRtcEngine());
}

int ThreadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// Channel events only, without media, statistics and API results.
std::vector<std::string> ChannelEvents(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.rfind("onJoin", 0) == 0 || e.rfind("onUser", 0) == 0 || e.rfind("onLeave", 0) == 0 ||
        e.rfind("onConnection", 0) == 0 || e.rfind("onWarning", 0) == 0 ||
        e.rfind("onError", 0) == 0 || e.rfind("onLocalUser", 0) == 0 ||
        e.rfind("onRejoin", 0) == 0) {
      out.push_back(e);
    }
  }
  return out;
}

size_t IndexOf(const std::vector<std::string>& events, const std::string& prefix) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind(prefix, 0) == 0) return i;
  }
  return events.size();
}

TEST(ScriptedEngineInit, ChecksApplicationIdAndHandlerAndRefusesCallsBeforeIt) {
  RecordingHandler handler;
  IRtcEngineEx* engine = NewEngine();
  ASSERT_NE(engine, nullptr);

  // Before initialisation every call that checks the start refuses.
  EXPECT_EQ(engine->setParameters("{}"), -7);
  EXPECT_EQ(engine->joinChannel("", "room", nullptr, 1), -7);
  void* p = nullptr;
  EXPECT_EQ(engine->queryInterface(tavro::TAVRO_IID_RTC_ENGINE_PARAMETER, &p), -7);
  EXPECT_EQ(engine->setClientRole(tavro::rtc::CLIENT_ROLE_BROADCASTER), -7);
  EXPECT_EQ(engine->setClientRole(static_cast<tavro::rtc::CLIENT_ROLE_TYPE>(3)), -2);
  EXPECT_EQ(engine->setChannelProfile(tavro::rtc::CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  EXPECT_EQ(engine->printLog(1, "works before the start"), 0);
  EXPECT_EQ(engine->printLog(16, "not a filter"), -2);

  const std::string shortId(31, 'a');
  EXPECT_EQ(engine->initializeEx(Context(nullptr, shortId.c_str())), -101);
  EXPECT_EQ(engine->initializeEx(Context(&handler, nullptr)), -101);
  EXPECT_EQ(engine->initializeEx(Context(nullptr, kAppId)), -2);
  EXPECT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  EXPECT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);  // already started

  AParameter parameter(engine);
  EXPECT_TRUE(parameter);
  p = nullptr;
  EXPECT_EQ(engine->queryInterface(tavro::TAVRO_IID_RTC_ENGINE_EX, &p), 0);
  EXPECT_EQ(p, static_cast<void*>(engine));
  p = nullptr;
  EXPECT_EQ(engine->queryInterface(static_cast<tavro::INTERFACE_ID_TYPE>(5), &p), -2);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(handler.waitFor("onApiCallExecuted 0 rtc.api.start_engine"));
  engine->release(true);
}

TEST(ScriptedEngineInit, ReleaseOfAnEngineNeverInitialisedIsClean) {
  IRtcEngineEx* engine = NewEngine();
  ASSERT_NE(engine, nullptr);
  engine->release(true);
}

TEST(ScriptedEngineParameters, EveryKeyAndValueIsRecordedInCallOrder) {
  RecordingHandler handler;
  IRtcEngineEx* engine = NewEngine();
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  tavro::scripted::clearRecordedCalls();
  {
    AParameter parameter(engine);
    ASSERT_TRUE(parameter);
    EXPECT_EQ(engine->setParameters("{\"che.video.videoCodecIndex\":1,\"rtc.zezi_list\":[\"10.0.0.1\"],"
                                    "\"che.video.h265_dec_enable\":false}"),
              0);
    EXPECT_EQ(parameter->setBool("che.audio.external_device", true), 0);
    EXPECT_EQ(parameter->setInt("che.audio.audioSampleRate", 48000), 0);
    EXPECT_EQ(parameter->setString("rtc.log_file", "/dev/null"), 0);
    EXPECT_EQ(parameter->setObject("che.audio.volume_indication", "{\"interval\":200,\"smooth\":8}"), 0);
    // Refused before anything is recorded.
    EXPECT_EQ(parameter->setObject("che.audio.volume_indication", "{\"interval\":"), -2);
    EXPECT_EQ(parameter->setString("rtc.log_file", nullptr), -2);
    EXPECT_EQ(parameter->setBool("", true), -2);
  }
  EXPECT_EQ(engine->muteRemoteAudioStream(7, true), 0);
  EXPECT_EQ(engine->muteLocalVideoStream(true), 0);
  EXPECT_EQ(engine->enableAudioVolumeIndication(-200, 3), 0);

  const std::vector<std::pair<std::string, std::string>> want = {
      {"che.video.videoCodecIndex", "1"},
      {"rtc.zezi_list", "[\"10.0.0.1\"]"},
      {"che.video.h265_dec_enable", "false"},
      {"che.audio.external_device", "true"},
      {"che.audio.audioSampleRate", "48000"},
      {"rtc.log_file", "\"/dev/null\""},
      {"che.audio.volume_indication", "{\"interval\":200,\"smooth\":8}"},
      {"rtc.audio.mute_peer", "{\"uid\":7,\"mute\":true}"},
      {"rtc.video.mute_me", "true"},
      {"che.video.local.send", "false"},
      {"che.audio.volume_indication", "{\"interval\":0,\"smooth\":3}"},
  };
  EXPECT_EQ(tavro::scripted::recordedParameters(), want);

  std::vector<std::string> vias;
  for (const RecordedCall& call : tavro::scripted::recordedCalls()) {
    if (call.kind == "param") vias.push_back(call.via);
  }
  EXPECT_EQ(vias, (std::vector<std::string>{"setParameters", "setParameters", "setParameters", "setBool",
                                            "setInt", "setString", "setObject", "muteRemoteAudioStream",
                                            "muteLocalVideoStream", "muteLocalVideoStream",
                                            "enableAudioVolumeIndication"}));
  engine->release(true);
}

TEST(ScriptedEngineParameters, TextsThatDoNotParseAreRecordedAsInvalid) {
  RecordingHandler handler;
  IRtcEngineEx* engine = NewEngine();
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  tavro::scripted::clearRecordedCalls();
  // Queued like the real engine does, so the call itself succeeds.
  EXPECT_EQ(engine->setParameters("{\"rtc.enable_proxy\": tru}"), 0);
  EXPECT_EQ(engine->setParameters(nullptr), -2);
  const std::vector<RecordedCall> calls = tavro::scripted::recordedCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "invalid_parameters");
  EXPECT_EQ(calls[0].value, "{\"rtc.enable_proxy\": tru}");
  engine->release(true);
}

TEST(ScriptedEngineParameters, SecretsNeverReachTheRecordOrItsFile) {
  char path[] = "/tmp/scripted_record_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("TAVRO_SCRIPTED_ENGINE_RECORD_FILE", path, 1);
  RecordingHandler handler;
  IRtcEngineEx* engine = NewEngine();
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  tavro::rtc::EncryptionConfig config{5, "very-secret-key"};
  EXPECT_EQ(engine->enableEncryption(true, config), 0);
  EXPECT_EQ(engine->setEncryptionSecret("another-secret"), 0);
  EXPECT_EQ(engine->joinChannel("secret-token", "room", nullptr, 9), 0);
  tavro::rtc::EncryptionConfig bad{7, "k"};
  EXPECT_EQ(engine->enableEncryption(true, bad), -4);
  tavro::rtc::EncryptionConfig empty{1, ""};
  EXPECT_EQ(engine->enableEncryption(true, empty), -2);
  engine->release(true);
  unsetenv("TAVRO_SCRIPTED_ENGINE_RECORD_FILE");
  // A later engine stops writing to the file.
  NewEngine()->release(true);

  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_NE(content.find("\"key\":\"rtc.encryption.mode\",\"value\":\"aes-128-gcm\""), std::string::npos);
  EXPECT_NE(content.find("\"name\":\"joinChannel\""), std::string::npos);
  EXPECT_EQ(content.find("secret"), std::string::npos) << content;
  EXPECT_EQ(content.find(kAppId), std::string::npos);
  for (const RecordedCall& call : tavro::scripted::recordedCalls()) {
    EXPECT_EQ(call.value.find("secret"), std::string::npos) << call.name;
  }
}

Script TwoUsers() {
  Script script;
  script.joinDelayMs = 20;
  script.localUid = 5;
  ScriptedUser alice;
  alice.uid = 1001;
  alice.account = "alice";
  alice.joinMs = 0;
  alice.leaveMs = 300;
  alice.video = false;
  ScriptedUser bob;
  bob.uid = 1002;
  bob.joinMs = 100;
  bob.video = false;
  script.users = {alice, bob};
  ScriptedEvent warning;
  warning.atMs = 150;
  warning.type = "warning";
  warning.code = 104;
  warning.message = "lookup";
  script.events = {warning};
  return script;
}

TEST(ScriptedEngineChannel, CallbacksArriveInScriptOrderOnTheNotificationThread) {
  RecordingHandler handler;
  ManualEngine e(TwoUsers(), &handler);
  ASSERT_EQ(e.initResult, 0);
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  ASSERT_EQ(e.engine->joinChannel(nullptr, "room", nullptr, 0), 0);
  ASSERT_TRUE(e.advance(0));
  EXPECT_EQ(handler.count("onJoinChannelSuccess"), 0);  // not before its delay
  ASSERT_TRUE(e.advance(20));
  EXPECT_EQ(e.engine->getConnectionState(), tavro::rtc::CONNECTION_STATE_CONNECTED);
  tavro::rtc::UserInfo info;
  EXPECT_EQ(e.engine->getUserInfoByUid(1001, &info), 0);
  EXPECT_STREQ(info.userAccount, "alice");
  EXPECT_EQ(e.engine->getUserInfoByUserAccount("alice", &info), 0);
  EXPECT_EQ(info.uid, 1001u);
  EXPECT_EQ(e.engine->getUserInfoByUserAccount("", &info), -134);
  EXPECT_EQ(e.engine->getUserInfoByUid(1001, nullptr), -2);
  ASSERT_TRUE(e.advance(480));  // t = 500
  EXPECT_EQ(e.engine->getUserInfoByUid(1001, &info), -113);  // gone
  ASSERT_EQ(e.engine->leaveChannel(), 0);
  ASSERT_TRUE(e.advance(0));

  const std::vector<std::string> events = handler.events();
  EXPECT_EQ(ChannelEvents(events), (std::vector<std::string>{
                                       "onConnectionStateChanged 2 0",
                                       "onJoinChannelSuccess room 5 20",
                                       "onConnectionStateChanged 3 1",
                                       "onUserJoined 1001 20",
                                       "onUserInfoUpdated 1001 alice",
                                       "onUserJoined 1002 100",
                                       "onWarning 104 lookup",
                                       "onUserOffline 1001 0",
                                       "onLeaveChannel",
                                       "onConnectionStateChanged 1 5",
                                   }));
  // Each user's first audio lies between its join and its offline.
  EXPECT_LT(IndexOf(events, "onUserJoined 1001"), IndexOf(events, "onFirstRemoteAudioFrame 1001 20"));
  EXPECT_LT(IndexOf(events, "onFirstRemoteAudioFrame 1001"), IndexOf(events, "onUserOffline 1001"));
  EXPECT_LT(IndexOf(events, "onUserJoined 1002"), IndexOf(events, "onFirstRemoteAudioFrame 1002 100"));
  EXPECT_NE(IndexOf(events, "onApiCallExecuted 0 rtc.api.join_channel"), events.size());
  EXPECT_NE(IndexOf(events, "onApiCallExecuted 0 rtc.api.leave_channel"), events.size());
  EXPECT_EQ(handler.threads(), (std::set<std::string>{"RtcEngineNotifi"}));
}

TEST(ScriptedEngineChannel, StatisticsCountTheUsersPresent) {
  RecordingHandler handler;
  Script script = TwoUsers();
  script.statsIntervalMs = 200;
  ManualEngine e(script, &handler);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 3), 0);
  ASSERT_TRUE(e.advance(20));   // joined; alice present
  ASSERT_TRUE(e.advance(200));  // t = 220: stats with alice and bob
  ASSERT_TRUE(e.advance(200));  // t = 420: alice gone
  const std::vector<std::string> events = handler.events();
  std::vector<std::string> stats;
  for (const std::string& ev : events) {
    if (ev.rfind("onRtcStats", 0) == 0) stats.push_back(ev);
  }
  EXPECT_EQ(stats, (std::vector<std::string>{"onRtcStats 3", "onRtcStats 2"}));
  EXPECT_EQ(handler.count("onRemoteAudioStats 1001"), 1);
  EXPECT_EQ(handler.count("onRemoteAudioStats 1002"), 2);
}

TEST(ScriptedEngineChannel, JoinWithAUserAccountRegistersTheLocalUser) {
  RecordingHandler handler;
  Script script;
  script.localUid = 77;
  ManualEngine e(script, &handler);
  EXPECT_EQ(e.engine->joinChannelWithUserAccount(nullptr, "room", std::string(256, 'a').c_str()), -134);
  EXPECT_EQ(e.engine->joinChannelWithUserAccount(nullptr, "null", "me"), -102);
  ASSERT_EQ(e.engine->joinChannelWithUserAccount(nullptr, "room", "me"), 0);
  ASSERT_TRUE(e.advance(20));
  EXPECT_EQ(ChannelEvents(handler.events()),
            (std::vector<std::string>{"onConnectionStateChanged 2 0", "onLocalUserRegistered 77 me",
                                      "onJoinChannelSuccess room 77 20", "onConnectionStateChanged 3 1"}));
  tavro::rtc::UserInfo info;
  EXPECT_EQ(e.engine->getUserInfoByUserAccount("me", &info), 0);
  EXPECT_EQ(info.uid, 77u);
}

TEST(ScriptedEngineChannel, ChannelNamesAreValidatedBeforeAnythingIsPosted) {
  RecordingHandler handler;
  ManualEngine e(Script(), &handler);
  const struct {
    const char* name;
    int want;
  } cases[] = {{"null", -102}, {"", -102}, {nullptr, -102}, {"a/b", -102}, {"a*b", -102},
               {"Null", 0}};
  const std::string tooLong(65, 'x');
  EXPECT_EQ(e.engine->joinChannel("", tooLong.c_str(), nullptr, 1), -102);
  for (const auto& c : cases) {
    EXPECT_EQ(e.engine->joinChannel("", c.name, nullptr, 1), c.want) << (c.name ? c.name : "null");
  }
  ASSERT_TRUE(e.advance(20));
  // A second join while in a call is refused through the handler.
  EXPECT_EQ(e.engine->joinChannel("", "other", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(0));
  EXPECT_EQ(handler.count("onError 17"), 1);
  EXPECT_EQ(handler.count("onApiCallExecuted 17 rtc.api.join_channel"), 1);
}

TEST(ScriptedEngineChannel, LeaveWithoutACallIsReportedThroughTheHandler) {
  RecordingHandler handler;
  ManualEngine e(Script(), &handler);
  EXPECT_EQ(e.engine->leaveChannel(), 0);
  ASSERT_TRUE(e.advance(0));
  EXPECT_EQ(handler.count("onApiCallExecuted 18 rtc.api.leave_channel"), 1);
  EXPECT_EQ(handler.count("onLeaveChannel"), 0);
}

struct FailureCase {
  const char* name;
  std::function<void(Script&)> script;
  std::vector<std::string> wantEvents;  // channel events after joining for 100 ms
  int wantJoin;
};

TEST(ScriptedEngineFailures, ScriptedFailuresReachTheCallerAsTheRealEngineWouldReportThem) {
  const std::vector<FailureCase> cases = {
      {"join refused at once", [](Script& s) { s.joinResult = -17; }, {}, -17},
      {"join fails later",
       [](Script& s) {
         s.joinErrorCode = 110;
         s.joinErrorMessage = "token";
       },
       {"onConnectionStateChanged 2 0", "onError 110 token", "onConnectionStateChanged 5 4"},
       0},
      {"connection interrupted, lost and back",
       [](Script& s) {
         ScriptedEvent a, b, c;
         a.atMs = 40;
         a.type = "connection_interrupted";
         b.atMs = 50;
         b.type = "connection_lost";
         c.atMs = 60;
         c.type = "rejoin";
         s.events = {a, b, c};
       },
       {"onConnectionStateChanged 2 0", "onJoinChannelSuccess room 9 20", "onConnectionStateChanged 3 1",
        "onConnectionInterrupted", "onConnectionStateChanged 4 2", "onConnectionLost",
        "onRejoinChannelSuccess room 9 60", "onConnectionStateChanged 3 1"},
       0},
      {"error and banned",
       [](Script& s) {
         ScriptedEvent a, b;
         a.atMs = 30;
         a.type = "error";
         a.code = 1003;
         b.atMs = 30;
         b.type = "connection_banned";
         s.events = {a, b};
       },
       {"onConnectionStateChanged 2 0", "onJoinChannelSuccess room 9 20", "onConnectionStateChanged 3 1",
        "onError 1003 null", "onConnectionBanned", "onConnectionStateChanged 5 3"},
       0},
  };
  for (const FailureCase& c : cases) {
    Script script;
    c.script(script);
    RecordingHandler handler;
    ManualEngine e(script, &handler);
    EXPECT_EQ(e.engine->joinChannel("", "room", nullptr, 9), c.wantJoin) << c.name;
    ASSERT_TRUE(e.advance(100)) << c.name;
    EXPECT_EQ(ChannelEvents(handler.events()), c.wantEvents) << c.name;
  }
}

TEST(ScriptedEngineFailures, CreationInitialisationAndParameterInterfaceCanBeMadeToFail) {
  Script failCreate;
  failCreate.failCreate = true;
  EXPECT_EQ(NewEngine(failCreate), nullptr);

  RecordingHandler handler;
  Script failInit;
  failInit.initResult = -22;
  IRtcEngineEx* engine = NewEngine(failInit);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->initializeEx(Context(&handler, kAppId)), -22);
  EXPECT_EQ(engine->setParameters("{}"), -7);
  engine->release(true);

  Script failParameters;
  failParameters.failParameterInterface = true;
  engine = NewEngine(failParameters);
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  EXPECT_FALSE(AParameter(engine));
  EXPECT_EQ(engine->setParameters("{\"che.video.recording\":true}"), 0);
  engine->release(true);
}

TEST(ScriptedEngineRelease, StopsAndJoinsEveryThread) {
  const int before = ThreadCount();
  {
    RecordingHandler handler;
    Script script = TwoUsers();
    script.users[0].video = true;
    ManualEngine e(script, &handler);
    AParameter(e.engine)->setBool("che.audio.external_device", true);
    e.engine->enableVideo();
    ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 0), 0);
    ASSERT_TRUE(e.advance(150));
    EXPECT_GE(ThreadCount(), before + 5);
  }  // release(true)
  // A joined thread can still be listed for a moment while the kernel ends
  // it; a thread left running stays listed.
  for (int i = 0; i < 100 && ThreadCount() > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(), before);
}

// Releasing from inside a callback cannot wait for the notification thread;
// the release still completes and nothing hangs.
class ReleasingHandler : public RecordingHandler {
 public:
  IRtcEngineEx* engine = nullptr;
  std::atomic<bool> released{false};
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    RecordingHandler::onJoinChannelSuccess(channel, uid, elapsed);
    engine->release(true);
    released.store(true);
  }
};

TEST(ScriptedEngineRelease, ReleaseInsideACallbackDoesNotHang) {
  ReleasingHandler handler;
  Script script;
  script.speed = 20;
  IRtcEngineEx* engine = NewEngine(script);
  handler.engine = engine;
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  ASSERT_EQ(engine->joinChannel("", "room", nullptr, 1), 0);
  for (int i = 0; i < 500 && !handler.released.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(handler.released.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the detached thread ends
}

TEST(ScriptedEngineClock, RealTimeScaledBySpeedKeepsTestsShort) {
  RecordingHandler handler;
  Script script = TwoUsers();
  script.speed = 50;  // 500 ms of script in about 10 ms
  IRtcEngineEx* engine = NewEngine(script);
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(engine->joinChannel("", "room", nullptr, 0), 0);
  EXPECT_TRUE(handler.waitFor("onUserOffline 1001", 3000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
  EXPECT_GE(tavro::scripted::scriptedNowMs(engine), 300);
  engine->release(true);
}

TEST(ScriptedEngineLog, PrintedLinesReachTheLogCallbackAndTheLogFile) {
  char dir[] = "/tmp/scripted_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logPath = std::string(dir) + "/sub/rtc.log";
  RecordingHandler handler;
  IRtcEngineEx* engine = NewEngine();
  ASSERT_EQ(engine->initializeEx(Context(&handler, kAppId)), 0);
  EXPECT_EQ(AParameter(engine)->setString("rtc.log_file", logPath.c_str()), 0);
  EXPECT_EQ(engine->setLogCallback(true), 0);
  EXPECT_EQ(engine->printLog(1, "100% of the %s line"), 0);
  engine->release(true);
  const std::vector<std::string> lines = handler.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "100% of the %s line"), lines.end());
  std::ifstream in(logPath);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("100% of the %s line"), std::string::npos);
  std::remove(logPath.c_str());
  rmdir((std::string(dir) + "/sub").c_str());
  rmdir(dir);
}

TEST(ScriptedEngineExports, VersionsAndErrorDescriptionsSayWhatAnswers) {
  int build = 0;
  EXPECT_STREQ(tavro::base::ITavroServiceEx::getSourceVersion(), "scripted");
  EXPECT_STREQ(getChatEngineSourceVersion(), "scripted");
  EXPECT_NE(std::string(getTavroSdkVersion(&build)).find("scripted"), std::string::npos);
  EXPECT_EQ(build, 972);
  EXPECT_STREQ(getTavroSdkErrorDescription(20), "API call is not completed yet");
  EXPECT_STREQ(getTavroSdkErrorDescription(108), "");
  EXPECT_STREQ(getTavroSdkErrorDescription(-2), "");
  EXPECT_EQ(setTavroSdkExternalSymbolLoader(nullptr), 0);
}

}  // namespace
