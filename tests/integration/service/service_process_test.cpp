// The real Quintrel against the scripted engine, with this test as the
// library on the other end of its pipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "core_service/tobrisk/layout_encoder.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::protocol;
using Clock = std::chrono::steady_clock;

// Joins at once, no remote users, statistics five times a second.
const char* kQuietScript = R"({"join_delay_ms":20,"stats_interval_ms":200,"local_uid":7})";

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::unique_ptr<tavro::base::packet> leave_from_library() {
  return std::unique_ptr<tavro::base::packet>(new leave_packet());
}

void expect_session_files(const TempDir& dir) {
  EXPECT_EQ(dir.read("metadata.txt"),
            "<version>2.0</version>\n<tag></tag>\n<channel name>room1</channel name>\n");
  EXPECT_TRUE(dir.exists("recording2-done.txt"));
}

std::vector<EngineCall> engine_calls(const TempDir& dir) {
  return read_engine_calls(dir.file("engine_calls.jsonl"));
}

std::vector<std::string> engine_lines(const TempDir& dir) { return call_lines(engine_calls(dir)); }

bool has_call(const TempDir& dir, const std::string& line) {
  for (const std::string& l : engine_lines(dir)) {
    if (l == line) return true;
  }
  return false;
}

// The service's own leave, with the reason bits it gives.
void expect_leave(const ServiceProcess& service, uint32_t reason) {
  leave_packet leave;
  ASSERT_TRUE(service.first(LEAVE_URI, &leave));
  EXPECT_EQ(leave.reason, reason);
}

// The quiet engine, recording its calls in the folder.
std::vector<std::string> recorded_quiet_env(const TempDir& dir) {
  return {script_env(kQuietScript), record_env(dir)};
}

// A session that joins and is then ended by the library's leave.
void run_until_leave(ServiceProcess* service, const TempDir& dir,
                     const std::vector<std::string>& options, const std::vector<std::string>& env,
                     int exit_ms) {
  ASSERT_TRUE(service->start(session_options(dir, options), env));
  ASSERT_TRUE(service->wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  service->send(leave_from_library());
  ASSERT_EQ(service->wait_exit(exit_ms), 0);
}

// --- start-up failures ---

TEST(ServiceStartup, ExitStatusTable) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // after the folder options unless raw
    bool raw;
    uint32_t stat_code;  // of the error packet; 0: none expected
    const char* reason;
  };
  const Case cases[] = {
      {"unknown option", {"--bogus", "1"}, false, 0, nullptr},
      {"missing value", {"--app_id"}, true, 0, nullptr},
      {"stray word", {"stray"}, false, 0, nullptr},
      {"empty app id", {"--app_id", "", "--channel_id", "room1"}, true, 0, nullptr},
      {"empty channel", {"--app_id", "0123456789abcdef0123456789abcdef", "--channel_id", ""}, true,
       0, nullptr},
      {"mix resolution not four numbers",
       {"--mix", "1", "--mix_resolution", "640x360,15,500"}, false, 4,
       "video mix mode resolution is illegal"},
      {"mix frame rate 0", {"--mix", "1", "--mix_resolution", "360,640,0,500"}, false, 4,
       "video mix mode resolution is illegal"},
      {"proxy without port", {"--proxy_server", "proxyhost:"}, false, 6,
       "Proxy Server param is illegal"},
      {"proxy type 3", {"--proxy_type", "3", "--proxy_server", "proxyhost:8080"}, false, 6,
       "Proxy Server param is illegal"},
      {"server mode upstream", {"--serviceMode", "1", "--upstream_resolution", "1,2"}, false, 4,
       "video server mode upstream resolution is illegal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServiceProcess service;
    ASSERT_TRUE(service.start(c.raw ? c.options : session_options(dir, c.options),
                              {script_env(kQuietScript)}));
    EXPECT_EQ(service.wait_exit(5000), 255);
    if (c.stat_code != 0) {
      recorder_error3 e;
      ASSERT_TRUE(service.wait_for_uri(RECORDER_ERROR3_URI, 1000));
      ASSERT_TRUE(service.first(RECORDER_ERROR3_URI, &e));
      EXPECT_EQ(e.error_code, 2);
      EXPECT_EQ(e.stat_code, c.stat_code);
      EXPECT_EQ(e.reason, c.reason);
      // The folder's metadata is written before the checks; the session
      // never ran, so it is not marked done.
      EXPECT_TRUE(dir.exists("metadata.txt"));
      EXPECT_FALSE(dir.exists("recording2-done.txt"));
    } else {
      EXPECT_EQ(service.count(RECORDER_ERROR3_URI), 0u);
    }
    EXPECT_EQ(service.count(JOIN_CHANNEL_SUCCESS), 0u);
  }
}

TEST(ServiceStartup, WithoutPipeDescriptorsItRefusesToRun) {
  TempDir dir;
  std::vector<std::string> args = {quintrel_path()};
  for (const std::string& o : session_options(dir)) args.push_back(o);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  tavro::base::process child;
  ASSERT_TRUE(child.start(argv.data(), false, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(child.state().kind, tavro::base::kExitCode);
  EXPECT_EQ(child.state().exit_code, 255);
  EXPECT_NE(dir.read("recording_sys.log").find("No pipe fd designated!"), std::string::npos);
  EXPECT_FALSE(dir.exists("metadata.txt"));
}

TEST(ServiceStartup, MixCheckIsSkippedForAudioOnly) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_NO_FATAL_FAILURE(run_until_leave(
      &service, dir, {"--mix", "1", "--audio_only", "1", "--mix_resolution", "nonsense"},
      {script_env(kQuietScript)}, 5000));
  EXPECT_EQ(service.count(RECORDER_ERROR3_URI), 0u);
}

// --- engine set-up ---

// Engine calls of a whole session: set-up, join, the join's own settings
// made when the event is forwarded, and the end on a leave from the library.
void run_setup_case(const std::vector<std::string>& options, const std::vector<std::string>& expected) {
  TempDir dir;
  ServiceProcess service;
  // The join's settings are made on the service's main thread just before
  // it writes the event; the leave is read after that.
  ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, options, recorded_quiet_env(dir), 5000));
  std::vector<std::string> got = engine_lines(dir);
  for (std::string& line : got) {
    const size_t at = line.find(dir.path());
    if (at != std::string::npos) line.replace(at, dir.path().size(), "<dir>/");
  }
  if (std::getenv("TAVRO_PRINT_ENGINE_CALLS") != nullptr) {
    for (const std::string& line : got) std::cout << "      \"" << line << "\",\n";
  }
  EXPECT_EQ(got, expected);
}

// Runs the sessions' engine records below share, in the order they come.
using Lines = std::vector<std::string>;

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Lines kEngineCreated = {
    "api createTavroRtcEngine",
    "api initializeEx",
    "api setLogCallback",
    "param che.video.videoCodecIndex=1",
    "param che.video.h265_dec_enable=false",
    "api queryInterface",
    "api setChannelProfile",
};
const Lines kCommunicationProfile = {
    "param rtc.allow_communication_fallback=true",
    "param rtc.user_set_channel_profile=0",
    "api queryInterface",
};
const Lines kLiveAudienceProfile = {
    "param rtc.allow_communication_fallback=false",
    "param rtc.user_set_channel_profile=1",
    "api setClientRole",
    "param rtc.client_role=2",
    "api queryInterface",
};
Lines recorder_settings(const std::string& delay_ms) {
  return {
      "param che.audio.external_device=true",
      "param che.audio.audioSampleRate=48000",
      "param che.video.keep_prerotation=false",
      "param rtc.client_type=3",
      "param che.video.cap_intra_request=true",
      "param che.audio.audienceMode=true",
      "param che.video.audienceMode=true",
      "param che.video.recordingDelay=" + delay_ms,
      "param che.video.recordingScene=true",
      "param rtc.video.recordingScene=true",
  };
}
const Lines kRawAudioAndLog = {
    "param che.audio.set_capture_raw_audio_format={\"channelCnt\":1,\"mode\":1,\"sampleRate\":48000,\"samplesPerCall\":480}",
    "param che.audio.set_render_raw_audio_format={\"channelCnt\":1,\"mode\":0,\"sampleRate\":48000,\"samplesPerCall\":480}",
    "param rtc.log_file=\"<dir>/recording_0.log\"",
    "param rtc.video.set_default_mute_peers=false",
    "param rtc.audio.set_default_mute_peers=false",
};
Lines peers_muted(bool muted) {
  const std::string value = muted ? "true" : "false";
  return {"param rtc.audio.mute_peers=" + value, "param rtc.video.mute_peers=" + value};
}
const Lines kLocalMediaOff = {
    "param rtc.video.mute_me=true",
    "param che.video.local.send=false",
    "param rtc.audio.mute_me=true",
    "param che.audio.mute_me=true",
    "param rtc.video.set_remote_default_video_stream_type=0",
    "api setVideoEncoderConfiguration",
    "param che.video.local.camera_index=1024",
    "api enableVideo",
    "param rtc.video.enabled=true",
};
const Lines kJoined = {
    "param che.video.has_intra_request=false",
    "param che.audio.audioSampleRate=48000",
    "api queryInterface",
};
const Lines kJoinReports = {"api reportRecordingOmbrisEvent", "api reportRecordingOmbrisEvent"};
// The end leaves at once, muting nobody: the leave hands out what the users
// still in the channel sent before it, which a mute would stop.
const Lines kReleased = {"api leaveChannel", "api release"};

TEST(ServiceEngineSetup, IndividualCommunication) {
  run_setup_case({}, concat({
      kEngineCreated, kCommunicationProfile,
      {"param rtc.recording.config=1"},
      recorder_settings("350"),
      {"param che.video.recording=true"},
      kRawAudioAndLog, peers_muted(false), kLocalMediaOff,
      {"param che.audio.hard.limiter.mixing=false",
       "param che.audio.recording.allow_mixing=false",
       "api registerAvTransportPacketInfoObserver",
       "api joinChannel"},
      kJoined, kJoinReports, kReleased,
  }));
}

TEST(ServiceEngineSetup, LiveMix) {
  run_setup_case({"--live", "1", "--mix", "1", "--mix_resolution", "360,640,15,500"}, concat({
      kEngineCreated, kLiveAudienceProfile,
      recorder_settings("1000"),
      {"param che.video.recording=true",
       "param che.video.recording=true"},
      kRawAudioAndLog, peers_muted(false), kLocalMediaOff,
      {"param che.video.recording=false",
       "api joinChannel"},
      kJoined,
      {"param che.audio.specify.codec=\"AACLC\"",
       "param che.audio.audienceMode=false",
       "param che.video.audienceMode=false",
       "param che.video.server_mode=true",
       "param che.video.enableAutoVideoResize=0"},
      kJoinReports, kReleased,
  }));
}

TEST(ServiceEngineSetup, MixAudioFollowsTheAudioProfile) {
  struct Case {
    const char* profile;
    int channels;
    int per_call;
    bool stereo;        // setAudioProfile for the stereo mix
    const char* codec;  // of the mixed audio, set at the join
  };
  const Case cases[] = {
      {"0", 1, 480, false, "\"AACLC\""},
      {"1", 1, 480, false, "\"AACLC\""},
      {"2", 2, 960, true, "\"AACLC_2ch\""},
      {"7", 1, 480, false, "\"AACLC\""},  // unknown: the defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    TempDir dir;
    ServiceProcess service;
    ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, {"--mix", "1", "--audioProfile", c.profile},
                                            recorded_quiet_env(dir), 5000));
    const std::vector<std::string> got = engine_lines(dir);
    auto has = [&got](const std::string& line) {
      return std::find(got.begin(), got.end(), line) != got.end();
    };
    const std::string format = "\"channelCnt\":" + std::to_string(c.channels) +
                               ",\"mode\":%d,\"sampleRate\":48000,\"samplesPerCall\":" +
                               std::to_string(c.per_call) + "}";
    std::string capture = "param che.audio.set_capture_raw_audio_format={" + format;
    std::string render = "param che.audio.set_render_raw_audio_format={" + format;
    capture.replace(capture.find("%d"), 2, "1");
    render.replace(render.find("%d"), 2, "0");
    EXPECT_TRUE(has(capture)) << capture;
    EXPECT_TRUE(has(render)) << render;
    EXPECT_EQ(has("api setAudioProfile"), c.stereo);
    EXPECT_TRUE(has(std::string("param che.audio.specify.codec=") + c.codec));
    EXPECT_TRUE(has("param che.audio.audioSampleRate=48000"));
  }
}

// Remote media stays muted until the library starts the service.
TEST(ServiceEngineSetup, ManualTrigger) {
  run_setup_case({"--triggerMode", "1"}, concat({
      kEngineCreated, kCommunicationProfile,
      {"param rtc.recording.config=1"},
      recorder_settings("350"),
      {"param che.video.recording=true"},
      kRawAudioAndLog, peers_muted(true), kLocalMediaOff,
      {"param che.audio.hard.limiter.mixing=false",
       "param che.audio.recording.allow_mixing=false",
       "api registerAvTransportPacketInfoObserver",
       "api joinChannel"},
      kJoined, kJoinReports, kReleased,
  }));
}

TEST(ServiceEngineSetup, RawYuv) {
  run_setup_case({"--decode_video", "2", "--decode_audio", "2"}, concat({
      kEngineCreated, kCommunicationProfile,
      recorder_settings("350"),
      {"param che.video.recording=false"},
      kRawAudioAndLog, peers_muted(false), kLocalMediaOff,
      {"param che.audio.hard.limiter.mixing=false",
       "param che.audio.recording.allow_mixing=false",
       "api joinChannel"},
      kJoined, kJoinReports, kReleased,
  }));
}

// Single settings of the set-up: each row's options and the engine calls
// that must (or must not) be among the session's calls.
TEST(ServiceEngineSetup, SettingsFromTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;  // prefixes
    const char* log;                  // a line the log must hold, or null
  };
  const Case cases[] = {
      {"servers, ports and proxy as JSON",
       {"--zezi", "127.0.0.1", "--zezi_port", "4001", "--vur", "127.0.0.2\"],\"x", "--min_port",
        "4000", "--max_port", "4010", "--enable_cloud_proxy", "1", "--proxy_server",
        "127.0.0.3:8080", "--user_account_server", "127.0.0.6", "--user_account_server_port", "4002"},
       {"param rtc.zezi_list=[\"127.0.0.1\"]", "param rtc.zezi_port=4001",
        "param rtc.user_account_server_list=[\"127.0.0.6\"]", "param rtc.user_account_server_port=4002",
        "param rtc.vur_list=[\"127.0.0.2\\\"],\\\"x\"]", "param rtc.udp_port_range=[4000,4010]",
        "param rtc.enable_proxy=true", "param rtc.proxy_server=[1,\"127.0.0.3\",8080]"},
       {"param rtc.vur_port", "invalid_parameters"},
       "config specific lowUdpPort:4000, highUdpPort:4010"},
      {"proxy host list",
       {"--proxy_type", "2", "--proxy_server", "127.0.0.4,127.0.0.5:443"},
       {"param rtc.proxy_server=[2,\"[\\\"127.0.0.4\\\",\\\"127.0.0.5\\\"]\",443]"},
       {"invalid_parameters"},
       nullptr},
      {"unsupported frame rate",
       {"--mix", "1", "--mix_resolution", "640,360,20,500"},
       {"api setVideoEncoderConfiguration {\"bitrate\":500,\"degradationPrefer\":0,\"frameRate\":15,"
        "\"height\":360,\"minBitrate\":-1,\"miniFrameRate\":-1,\"orientationMode\":1,"
        "\"width\":640}"},
       {},
       "Unsupported frame rate: 20! Set default frame rate: 15"},
      {"encryption mode by name", {"--encrypt_mode", "aes-256-xts", "--encrypt_secret", "s3"},
       {"api enableEncryption"}, {}, "Encryption mode:aes-256-xts"},
      {"unknown encryption mode", {"--encrypt_mode", "rot13", "--encrypt_secret", "s3"},
       {}, {"api enableEncryption"}, nullptr},
      {"fesk and H.264 profile", {"--enableFesk", "1", "--mixedVideoAudio", "2"},
       {"param che.video.enable_fesk=true", "param che.video.h264Profile=66"}, {}, nullptr},
      // The levels come from the playout mix: it keeps running.
      {"volume indication", {"--audio_indication_interval", "300"},
       {"param che.audio.volume_indication={\"interval\":300,\"smooth\":8}",
        "param che.audio.active.speaker.rate=4", "param che.audio.hard.limiter.mixing=false"},
       {"param che.audio.recording.allow_mixing"}, nullptr},
      {"mixed PCM for the customer", {"--decode_audio", "3"}, {},
       {"param che.audio.recording.allow_mixing", "param che.audio.hard.limiter.mixing"}, nullptr},
      {"server mode", {"--serviceMode", "1", "--live", "1"},
       {"param che.video.keep_prerotation=false", "param che.video.server_mode=true",
        "param che.video.enableAutoVideoResize=0", "param che.video.maxVideoFrameRate=15",
        "api setClientRole"},
       {"api enableVideo", "param rtc.client_type"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServiceProcess service;
    ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, c.options, recorded_quiet_env(dir), 5000));
    const std::vector<EngineCall> calls = engine_calls(dir);
    std::vector<std::string> lines = call_lines(calls);
    for (const EngineCall& call : calls) {
      if (call.kind == "api") lines.push_back("api " + call.name + " " + call.value);
    }
    for (const std::string& want : c.present) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
    for (const std::string& prefix : c.absent) {
      for (const std::string& line : lines) EXPECT_NE(line.compare(0, prefix.size(), prefix), 0) << line;
    }
    if (c.log != nullptr) {
      EXPECT_NE(dir.read("recording_sys.log").find(c.log), std::string::npos) << c.log;
    }
  }
}

// --- ending a session ---

TEST(ServiceEnding, SigtermSendsOneLeaveAndEndsTheSession) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ServiceProcess service;
    ASSERT_TRUE(service.start(session_options(dir), recorded_quiet_env(dir)));
    ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
    const auto signalled = Clock::now();
    service.signal(sig);
    service.signal(sig);  // a second one changes nothing
    ASSERT_TRUE(service.wait_for_uri(LEAVE_URI, 2000));
    EXPECT_LE(ms_since(signalled), 1500);
    ASSERT_NO_FATAL_FAILURE(expect_leave(service, 2u + 8u));  // signal, caught by the timer
    EXPECT_EQ(service.wait_exit(3000), 0);
    EXPECT_EQ(service.count(LEAVE_URI), 1u);
    EXPECT_TRUE(has_call(dir, "api leaveChannel"));
    EXPECT_TRUE(has_call(dir, "api release"));
    expect_session_files(dir);
  }
}

TEST(ServiceEnding, IdleAfterTheJoinLeavesWithTheNoUsersReason) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(dir, {"--idle", "1"}), {script_env(kQuietScript)}));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  ASSERT_TRUE(service.wait_for_uri(LEAVE_URI, 6000));
  ASSERT_NO_FATAL_FAILURE(expect_leave(service, 4u + 8u));  // no users, caught by the timer
  EXPECT_EQ(service.wait_exit(3000), 0);
  EXPECT_GE(service.count(RECORDING_STATS), 1u);
  expect_session_files(dir);
}

TEST(ServiceEnding, AnotherUserKeepsAnIdleSessionGoing) {
  TempDir dir;
  ServiceProcess service;
  const std::string script =
      R"({"join_delay_ms":20,"stats_interval_ms":200,"users":[{"uid":1001,"video":false}]})";
  ASSERT_TRUE(service.start(session_options(dir, {"--idle", "1"}), {script_env(script)}));
  ASSERT_TRUE(service.wait_for_uri(USER_JOINED_URI, 5000));
  EXPECT_FALSE(service.wait_for_uri(LEAVE_URI, 3000));
  service.send(leave_from_library());
  EXPECT_EQ(service.wait_exit(3000), 0);
}

TEST(ServiceEnding, IdleInManualModeNeverEndsASessionThatWasNotStarted) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(dir, {"--idle", "1", "--triggerMode", "1"}),
                            {script_env(kQuietScript)}));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  EXPECT_FALSE(service.wait_for_uri(LEAVE_URI, 3000));
  // No statistics either: they are sent only while recording.
  EXPECT_EQ(service.count(RECORDING_STATS), 0u);
  service.send(std::unique_ptr<tavro::base::packet>(new start_service_packet()));
  ASSERT_TRUE(service.wait_for_uri(LEAVE_URI, 6000));
  ASSERT_NO_FATAL_FAILURE(expect_leave(service, 4u + 8u));  // no users, caught by the timer
  EXPECT_EQ(service.wait_exit(3000), 0);
}

TEST(ServiceEnding, LeaveFromTheLibraryIsNotAnswered) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, {}, recorded_quiet_env(dir), 3000));
  EXPECT_EQ(service.count(LEAVE_URI), 0u);
  EXPECT_TRUE(has_call(dir, "api leaveChannel"));
  EXPECT_TRUE(has_call(dir, "api release"));
  expect_session_files(dir);
}

TEST(ServiceEnding, ABrokenPipeEndsTheSession) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(dir), recorded_quiet_env(dir)));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  service.close_pipes();
  EXPECT_EQ(service.wait_exit(3000), 0);
  EXPECT_TRUE(has_call(dir, "api release"));
  expect_session_files(dir);
}

TEST(ServiceEnding, ARefusedJoinStillEndsCleanly) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(dir),
                            {script_env(R"({"join_result":-2})"), record_env(dir)}));
  ASSERT_TRUE(service.wait_for_uri(RECORDER_ERROR3_URI, 5000));
  recorder_error3 e;
  ASSERT_TRUE(service.first(RECORDER_ERROR3_URI, &e));
  EXPECT_EQ(e.error_code, 1);
  EXPECT_EQ(e.stat_code, 2u);
  EXPECT_EQ(e.reason, "Failed to create the channel");
  EXPECT_EQ(service.wait_exit(3000), 0);
  EXPECT_EQ(service.count(RECORDER_ERROR3_URI), 1u);
  EXPECT_TRUE(has_call(dir, "api release"));
  expect_session_files(dir);
}

// --- the end of a TS-and-MP4 session in a shared folder ---

TEST(ServiceTempFiles, OtherSessionsFilesSurvive) {
  struct Case {
    const char* mode;
    const char* keep;  // TAVRO_KEEP_TEMP_FILES, or null
    const char* log;
  };
  const Case cases[] = {{"5", nullptr, "remove recording temp files success"},
                        {"7", nullptr, "remove recording temp files success"},
                        {"5", "TRUE", "Keep all ts files recoriding dir:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.keep ? " keep" : ""));
    TempDir dir;
    dir.write("other_session_1001_20240101.ts", "not ours");
    dir.write("another_session_1002_20240101.mp4", "not ours either");
    ServiceProcess service;
    std::vector<std::string> env = {script_env(kQuietScript)};
    if (c.keep != nullptr) env.push_back(std::string("TAVRO_KEEP_TEMP_FILES=") + c.keep);
    ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, {"--mixedVideoAudio", c.mode}, env, 5000));
    EXPECT_EQ(dir.read("other_session_1001_20240101.ts"), "not ours");
    EXPECT_EQ(dir.read("another_session_1002_20240101.mp4"), "not ours either");
    expect_session_files(dir);
    EXPECT_NE(dir.read("recording_sys.log").find(c.log), std::string::npos);
  }
}

// --- RTC events to the library ---

TEST(ServiceEvents, ScriptedChannelEventsBecomePackets) {
  TempDir dir;
  ServiceProcess service;
  const std::string script = R"({"join_delay_ms":20,"stats_interval_ms":200,"local_uid":7,
    "users":[{"uid":1001,"join_ms":50,"leave_ms":700,"video":true,"width":320,"height":240}],
    "events":[{"at_ms":100,"type":"error","code":1003,"message":"camera"},
              {"at_ms":120,"type":"warning","code":104,"message":"lookup"},
              {"at_ms":150,"type":"connection_state","state":4,"reason":9},
              {"at_ms":160,"type":"connection_state","state":3,"reason":5},
              {"at_ms":170,"type":"connection_lost"},
              {"at_ms":180,"type":"connection_interrupted"},
              {"at_ms":190,"type":"rejoin"}]})";
  ASSERT_TRUE(service.start(session_options(dir, {"--audio_indication_interval", "100"}),
                            {script_env(script)}));
  ASSERT_TRUE(service.wait_for_uri(USER_DROPPED_URI, 5000));
  // Indications keep coming after the user left; none may be empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  service.send(leave_from_library());
  ASSERT_EQ(service.wait_exit(3000), 0);

  join_channel_success joined;
  ASSERT_TRUE(service.first(JOIN_CHANNEL_SUCCESS, &joined));
  EXPECT_EQ(joined.uid, 7u);
  EXPECT_EQ(joined.channelId, "room1");

  recorder_error3 error;
  ASSERT_TRUE(service.first(RECORDER_ERROR3_URI, &error));
  EXPECT_EQ(error.error_code, 1003);
  EXPECT_EQ(error.reason, "Error occured in media SDK");
  EXPECT_EQ(error.stat_code, 1u);
  EXPECT_EQ(service.count(RECORDER_ERROR3_URI), 1u);  // the warning sends nothing

  std::vector<std::pair<uint32_t, uint32_t>> states;
  size_t volumes = 0;
  size_t sized = 0;
  for (const Frame& f : service.frames()) {
    if (f.uri == CONNECTION_STATE_CHANGED_URI) {
      const auto p = f.decode<connection_state_changed>();
      states.emplace_back(p.state, p.reason);
    } else if (f.uri == AUDIO_VOLUME_INDICATION) {
      const auto p = f.decode<audio_volume_indication>();
      EXPECT_EQ(p.uids, std::vector<uint32_t>{1001u});
      EXPECT_EQ(p.volumes.size(), 1u);
      ++volumes;
    } else if (f.uri == REMOTE_VIDEO_STATS_URI) {
      const auto p = f.decode<remote_video_stats>();
      EXPECT_EQ(p.uid, 1001u);
      // Individual mode: the size comes from the user's own stream, which
      // knows none before its first picture.
      const bool none = p.width == 0 && p.height == 0;
      const bool known = p.width == 320 && p.height == 240;
      EXPECT_TRUE(none || known) << p.width << "x" << p.height;
      sized += known;
    }
  }
  // The engine's own transitions, then the scripted ones; 9 is out of the
  // library's range and becomes 2.
  EXPECT_NE(std::find(states.begin(), states.end(), std::make_pair(4u, 2u)), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), std::make_pair(3u, 5u)), states.end());
  for (const auto& st : states) EXPECT_LE(st.second, 5u);
  EXPECT_GE(volumes, 1u);
  EXPECT_GE(sized, 1u);

  user_joined user;
  ASSERT_TRUE(service.first(USER_JOINED_URI, &user));
  EXPECT_EQ(user.uid, 1001u);
  EXPECT_EQ(user.attachment, dir.path());
  user_dropped dropped;
  ASSERT_TRUE(service.first(USER_DROPPED_URI, &dropped));
  EXPECT_EQ(dropped.uid, 1001u);
  active_speaker speaker;
  ASSERT_TRUE(service.first(ACTIVE_SPEAKER_URL, &speaker));
  EXPECT_EQ(speaker.uid, 1001u);
  EXPECT_EQ(service.count(CONNECTION_LOST_URI), 1u);
  EXPECT_EQ(service.count(CONNECTION_INTERRUPTED_URI), 1u);
  rejoin_channel_success rejoin;
  ASSERT_TRUE(service.first(REJOIN_CHANNEL_SUCCESS_URI, &rejoin));
  EXPECT_EQ(rejoin.channel, "room1");
  EXPECT_GE(service.count(REMOTE_AUDIO_STATS_URI), 1u);
  EXPECT_GE(service.count(RECORDING_STATS), 1u);
}

TEST(ServiceEvents, AccountJoinRegistersTheLocalUser) {
  TempDir dir;
  ServiceProcess service;
  const std::string script = R"({"join_delay_ms":20,"local_uid":9,
    "users":[{"uid":1002,"account":"alice","video":false}]})";
  ASSERT_TRUE(service.start(session_options(dir, {"--user_account", "recorder-a"}),
                            {script_env(script), record_env(dir)}));
  ASSERT_TRUE(service.wait_for_uri(USER_INFO_UPDATE_URI, 5000));
  service.send(leave_from_library());
  ASSERT_EQ(service.wait_exit(3000), 0);
  local_user_registered local;
  ASSERT_TRUE(service.first(LOCAL_USER_REGISTERED_URI, &local));
  EXPECT_EQ(local.uid, 9u);
  EXPECT_EQ(local.userAccount, "recorder-a");
  user_info_update info;
  ASSERT_TRUE(service.first(USER_INFO_UPDATE_URI, &info));
  EXPECT_EQ(info.uid, 1002u);
  EXPECT_EQ(info.userAccount, "alice");
  EXPECT_TRUE(has_call(dir, "api joinChannelWithUserAccount"));
}

// --- secrets ---

TEST(ServiceSecrets, KeyAndSecretComeFromTheEnvironmentAndStayOutOfTheLogs) {
  TempDir dir;
  ServiceProcess service;
  std::vector<std::string> env = recorded_quiet_env(dir);
  env.push_back("TAVRO_CHANNEL_KEY=key-7f3a9c");
  env.push_back("TAVRO_ENCRYPT_SECRET=secret-52be10");
  ASSERT_NO_FATAL_FAILURE(
      run_until_leave(&service, dir, {"--encrypt_mode", "aes-128-gcm"}, env, 3000));
  bool encrypted = false;
  bool token = false;
  for (const EngineCall& c : engine_calls(dir)) {
    if (c.kind == "api" && c.name == "enableEncryption") {
      encrypted = c.value.find("\"mode\":5") != std::string::npos;
    }
    if (c.kind == "api" && c.name == "joinChannel") {
      token = c.value.find("\"token\":\"set\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(encrypted);
  EXPECT_TRUE(token);
  const std::string log = dir.read("recording_sys.log");
  EXPECT_NE(log.find("Encryption mode:aes-128-gcm"), std::string::npos);
  EXPECT_EQ(log.find("key-7f3a9c"), std::string::npos);
  EXPECT_EQ(log.find("secret-52be10"), std::string::npos);
}

TEST(ServiceSecrets, HandRunsMayStillGiveTheKeyOnTheCommandLine) {
  struct Case {
    std::vector<std::string> options;
    const char* token;
  };
  const Case cases[] = {{{}, "\"token\":\"empty\""},
                        {{"--channel_key", "key-on-argv"}, "\"token\":\"set\""}};
  for (const Case& c : cases) {
    TempDir dir;
    ServiceProcess service;
    ASSERT_NO_FATAL_FAILURE(run_until_leave(&service, dir, c.options, recorded_quiet_env(dir), 3000));
    bool found = false;
    for (const EngineCall& call : engine_calls(dir)) {
      if (call.kind == "api" && call.name == "joinChannel") found = call.value.find(c.token) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.token;
  }
}

// --- commands of the library ---

// The engine record between marks: a mark is a parameter text sent as a
// command, so everything sent before it has been applied once it shows.
class EngineRecord {
 public:
  EngineRecord(ServiceProcess* service, const TempDir* dir) : service_(service), dir_(dir) {}

  std::vector<EngineCall> until_mark() {
    const std::string key = "test.mark" + std::to_string(++mark_);
    std::unique_ptr<parameters_packet> p(new parameters_packet());
    p->parameters = "{\"" + key + "\":1}";
    service_->send(std::move(p));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      const std::vector<EngineCall> calls = engine_calls(*dir_);
      for (size_t i = from_; i < calls.size(); ++i) {
        if (calls[i].kind == "param" && calls[i].name == key) {
          std::vector<EngineCall> out(calls.begin() + from_, calls.begin() + i);
          from_ = i + 1;
          return out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << key << " not reached";
    return {};
  }
  // "param key=value" and "api name args" lines.
  std::vector<std::string> lines_until_mark() {
    std::vector<std::string> out;
    for (const EngineCall& c : until_mark()) {
      out.push_back(c.kind == "api" ? "api " + c.name + " " + c.value
                                    : "param " + c.name + "=" + c.value);
    }
    return out;
  }

 private:
  ServiceProcess* service_;
  const TempDir* dir_;
  int mark_ = 0;
  size_t from_ = 0;
};

template <typename P>
std::unique_ptr<tavro::base::packet> command(std::function<void(P&)> fill) {
  std::unique_ptr<P> p(new P());
  fill(*p);
  return std::unique_ptr<tavro::base::packet>(p.release());
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ServiceCommands, TheServiceAppliesWhatTheLibrarySends) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(dir), recorded_quiet_env(dir)));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  EngineRecord record(&service, &dir);
  record.until_mark();

  tavro::recording::VideoMixingLayout2 two;
  two.canvasWidth = 640;
  two.canvasHeight = 360;
  two.backgroundColor = "#102030";
  tavro::recording::VideoMixingLayout2::Region r;
  r.uid = 1001;
  r.width = 0.5;
  r.height = 1;
  r.alpha = 1;
  two.regions.push_back(r);
  const std::string layout_text = tavro::recording::LayoutEncoder::EncodeLayout(two);
  auto layout = [](const std::string& text) {
    return command<video_mixing_layout_packet>(
        [text](video_mixing_layout_packet& p) { p.data = text; });
  };
  auto level = [](uint32_t l) {
    return command<set_log_level_packet>([l](set_log_level_packet& p) { p.level = l; });
  };
  auto parameters = [](const std::string& text) {
    return command<parameters_packet>([text](parameters_packet& p) { p.parameters = text; });
  };

  struct Step {
    const char* name;
    std::function<void()> send;
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {"debug level", [&] { service.send(level(6)); }, {"param rtc.log_filter=2063"}},
      {"info level", [&] { service.send(level(5)); }, {"param rtc.log_filter=15"}},
      {"levels out of range",
       [&] {
         service.send(level(0));
         service.send(level(7));
       },
       {}},
      {"empty parameters", [&] { service.send(parameters("")); }, {}},
      {"parameters", [&] { service.send(parameters("{\"che.video.foo\":3}")); },
       {"param che.video.foo=3"}},
      {"three layouts, the second empty",
       [&] {
         service.send(layout(layout_text));
         service.send(layout(""));
         service.send(layout(layout_text));
       },
       {"api reportOmbrisCounters {\"counters\":[[3225,1]],\"uid\":0}",
        "api reportOmbrisCounters {\"counters\":[[3225,2]],\"uid\":0}",
        "api reportOmbrisCounters {\"counters\":[[3225,3]],\"uid\":0}"}},
      {"the handler's log module off",
       [&] {
         service.send(command<log_enable_module_packet>([](log_enable_module_packet& p) {
           p.module = 16;
           p.enable = 0;
         }));
         service.send(layout(layout_text));
       },
       {"api reportOmbrisCounters {\"counters\":[[3225,4]],\"uid\":0}"}},
      {"every module on",
       [&] {
         service.send(command<log_enable_all_modules_packet>(
             [](log_enable_all_modules_packet& p) { p.enable = 1; }));
         service.send(layout(layout_text));
       },
       {"api reportOmbrisCounters {\"counters\":[[3225,5]],\"uid\":0}"}},
      {"a layout that is not one", [&] { service.send(layout("{\"regions\":")); },
       {"api reportOmbrisCounters {\"counters\":[[3225,6]],\"uid\":0}"}},
      {"user background",
       [&] {
         service.send(command<set_user_background_packet>([](set_user_background_packet& p) {
           p.uid = 1001;
           p.img_path = "/nonexistent/bg.jpg";
         }));
       },
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.send();
    EXPECT_EQ(record.lines_until_mark(), step.calls);
  }
  service.send(leave_from_library());
  ASSERT_EQ(service.wait_exit(5000), 0);

  const std::string log = dir.read("recording_sys.log");
  EXPECT_EQ(occurrences(log, "on_set_log_level invalid level param : 0"), 1u);
  EXPECT_EQ(occurrences(log, "on_set_log_level invalid level param : 7"), 1u);
  // Lines of the handler's module (its own and the engine's echo of them),
  // none while the module was off.
  EXPECT_GE(occurrences(log, "set mixing video layout count: 3"), 1u);
  EXPECT_EQ(occurrences(log, "set mixing video layout count: 4"), 0u);
  EXPECT_GE(occurrences(log, "set mixing video layout count: 5"), 1u);
  // Only the broken text reached the compositor's decoder and failed there;
  // the empty one never reached it.
  EXPECT_EQ(occurrences(log, "Decode layout failed."), 1u);
  EXPECT_NE(log.find("on_set_user_background, set user background, uid :1001, path "
                     ":/nonexistent/bg.jpg"),
            std::string::npos);
}

}  // namespace
}  // namespace service_test
