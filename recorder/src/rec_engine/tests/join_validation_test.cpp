#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "rec_engine/brammock.h"
#include "rec_engine/tests/test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::HookedEngine;
using test::TempDir;

using Handler = test::NullHandler;

TEST(EngineFactoryTest, RefusesEmptyAppIdAndNullHandler) {
  Handler handler;
  EXPECT_EQ(IRecordingEngine::createTavroRecordingEngine(nullptr, &handler), nullptr);
  EXPECT_EQ(IRecordingEngine::createTavroRecordingEngine("", &handler), nullptr);
  EXPECT_EQ(IRecordingEngine::createTavroRecordingEngine("app", nullptr), nullptr);
  const int threads = test::thread_count();
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine("app", &handler);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->getProperties()->storageDir, nullptr);
  EXPECT_EQ(test::thread_count(), threads);  // nothing runs before a join
  EXPECT_TRUE(test::has_no_child());
  EXPECT_EQ(engine->release(), 0);
}

struct ValidationCase {
  const char* name;
  std::function<void(RecordingConfig&)> edit;
  std::string channel;
  const char* account;  // joins with a user account when not null
  const char* file;     // configuration file text, when not null
  int rc;               // HookedEngine::kHooked: every check passed
  std::vector<std::string> logged;
  std::vector<std::string> not_logged;
  const char* app_id = test::kAppId;
  // A warning the customer sees on standard error of a join that goes on.
  const char* warned = nullptr;
};

std::vector<ValidationCase> validation_cases() {
  const std::string long_name(65, 'c');
  static const std::string account_ok(255, 'u');
  static const std::string long_account(256, 'u');
  static const std::string huge_file = "{}" + std::string(2097151, ' ');
  static const std::string huge_secret(1048576, 's');
  static const std::string big_secret(120000, 's');
  static std::string many_uids;
  if (many_uids.empty()) {
    for (uint32_t uid = 1000000; uid < 1100000; ++uid) {
      many_uids += (many_uids.empty() ? "" : ",") + std::to_string(uid);
    }
  }
  static const std::string uid_list_file = "{\"audioUidList\": \"" + many_uids + "\"}";
  const int ok = HookedEngine::kHooked;
  return {
      {"empty account", [](RecordingConfig&) {}, "room1", "", nullptr, -2,
       {"invalid user accout : "}, {}},
      {"account of 255", [](RecordingConfig&) {}, "room1", account_ok.c_str(), nullptr, ok, {},
       {"invalid user accout", "user account is"}},
      {"Avsync_Type 0 and an unknown key",
       [](RecordingConfig&) {}, "room1", nullptr, "{\"Avsync_Type\":\"0\",\"Recordng_Dir\":\"/x\"}",
       ok, {"configuration file: unknown key \"Recordng_Dir\" ignored"}, {"Avsync_Type"}},
      {"a key of the wrong type",
       [](RecordingConfig&) {}, "room1", nullptr, "{\"Recording_Dir\":7,\"log_ver\":\"1\"}", ok,
       {"configuration file: key \"Recording_Dir\" must be a string, ignored",
        "configuration file: key \"log_ver\" must be an unsigned integer, ignored"},
       {}},
      {"negative port, and audio and video only: the port check comes first",
       [](RecordingConfig& c) {
         c.lowUdpPort = -1;
         c.isAudioOnly = c.isVideoOnly = true;
       },
       "room1", nullptr, nullptr, -2, {"Invalid port range! [-1, 0)"},
       {"Can't apply both"}},
      {"low port above 65535", [](RecordingConfig& c) { c.lowUdpPort = 70000; }, "room1",
       nullptr, nullptr, -2, {"Invalid port range! [70000, 0)"}, {}},
      {"high port above 65535 without a low port", [](RecordingConfig& c) { c.highUdpPort = 70000; },
       "room1", nullptr, nullptr, ok, {}, {"Invalid port range", "highUdpPort"}},
      {"high port INT_MAX with a low port",
       [](RecordingConfig& c) {
         c.lowUdpPort = 5000;
         c.highUdpPort = 2147483647;
       },
       "room1", nullptr, nullptr, -2, {"highUdpPort is above 65535 (highUdpPort: 2147483647)"}, {}},
      {"negative capture interval outside the JPEG modes",
       [](RecordingConfig& c) { c.captureInterval = -5; }, "room1", nullptr, nullptr, -2,
       {"captureInterval is negative (captureInterval: -5)"}, {}},
      {"high port 65535", [](RecordingConfig& c) { c.highUdpPort = 65535; }, "room1", nullptr,
       nullptr, ok, {}, {"highUdpPort"}},
      {"audio and video only",
       [](RecordingConfig& c) { c.isAudioOnly = c.isVideoOnly = true; }, "room1", nullptr,
       nullptr, -2, {"Can't apply both isAudioOnly & isVideoOnly at same time."}, {}},
      {"two ports",
       [](RecordingConfig& c) {
         c.lowUdpPort = 5000;
         c.highUdpPort = 5002;
       },
       "room1", nullptr, nullptr, -2,
       {"Udp port range should contain at least 3 ports: [5000, 5002)"}, {}},
      {"three ports",
       [](RecordingConfig& c) {
         c.lowUdpPort = 5000;
         c.highUdpPort = 5003;
       },
       "room1", nullptr, nullptr, ok, {}, {"Udp port range"}},
      {"raw audio in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.decodeAudio = linuxsdk::AUDIO_FORMAT_PCM_FRAME_TYPE;
       },
       "room1", nullptr, nullptr, -2,
       {"ERROR:raw audio data feature wasn't supported in mix mode !!!"}, {}},
      {"raw video in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.decodeVideo = linuxsdk::VIDEO_FORMAT_YUV_FRAME_TYPE;
       },
       "room1", nullptr, nullptr, -2,
       {"ERROR:raw video data feature wasn't supported in mix mode !!!"}, {}},
      {"jpeg video files in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.decodeVideo = linuxsdk::VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE;
       },
       "room1", nullptr, nullptr, ok, {"Video capture mode must be set isMixingEnabled = 0"},
       {"raw video data"}},
      {"audio only with raw video",
       [](RecordingConfig& c) {
         c.isAudioOnly = true;
         c.decodeVideo = linuxsdk::VIDEO_FORMAT_H264_FRAME_TYPE;
       },
       "room1", nullptr, nullptr, -2, {"ERROR:audioOnly doesn't supported with decodeVideo!!!"},
       {}},
      {"audio profile without mix",
       [](RecordingConfig& c) { c.audioProfile = linuxsdk::AUDIO_PROFILE_HIGH_QUALITY; },
       "room1", nullptr, nullptr, -2,
       {"ERROR: audio profile can be set only in case isMixingEnables is true!!!"}, {}},
      {"resolution without mix", [](RecordingConfig& c) { c.mixResolution = "1,2,3"; }, "room1",
       nullptr, nullptr, ok, {"ERROR:mixResolution only be enabled in video mix mode!!!"},
       {"Illegal resolution"}},
      {"three numbers in video mix",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "640,360,15";
       },
       "room1", nullptr, nullptr, -1, {"Illegal resolution: 640,360,15"}, {}},
      {"a zero in video mix",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "640,0,15,500";
       },
       "room1", nullptr, nullptr, -1, {"Illegal resolution: 640,0,15,500"}, {}},
      {"three numbers in audio-only mix",
       [](RecordingConfig& c) {
         c.isMixingEnabled = c.isAudioOnly = true;
         c.mixResolution = "640,360,15";
       },
       "room1", nullptr, nullptr, ok, {"ERROR:mixResolution only be enabled in video mix mode!!!"},
       {"Illegal resolution"}},
      {"good resolution",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "640,360,15,500,extra";
       },
       "room1", nullptr, nullptr, ok, {}, {"Illegal resolution", "mixResolution only"}},
      {"codec mode 3",
       [](RecordingConfig& c) { c.mixedVideoAudio = static_cast<linuxsdk::MIXED_AV_CODEC_TYPE>(3); },
       "room1", nullptr, nullptr, -1, {"ERROR:mixedVideoAudio only support(0/1/2/4/5/6/7) mode!!!"},
       {}},
      {"codec mode 6 in individual mode",
       [](RecordingConfig& c) { c.mixedVideoAudio = linuxsdk::AV_CODEC_MIXED_TS_ONLY; }, "room1",
       nullptr, nullptr, -1,
       {"ERROR:mixedVideoAudio only support(0/4/5) mode in individual mode!!!"}, {}},
      {"empty channel, and idle 2: the channel check comes first",
       [](RecordingConfig& c) { c.idleLimitSec = 2; }, "", nullptr, nullptr, -2,
       {"channel id is empty"}, {"Idle limit"}},
      {"channel of 65", [](RecordingConfig&) {}, long_name, nullptr, nullptr, -2,
       {"The length of channel id should not be more than 64"}, {}},
      {"channel of 64", [](RecordingConfig&) {}, std::string(64, 'c'), nullptr, nullptr, ok, {},
       {"The length of channel id"}},
      {"channel with a slash", [](RecordingConfig&) {}, "../up", nullptr, nullptr, -2,
       {"channel id may hold only ASCII letters, digits and  !#$%&()+,-.:;<=>?@[]^_{|}~` (the "
        "space among them), and must not be \"null\" (channelId: ../up); join refused with -2"},
       {}},
      // The names the RTC engine in the service refuses.
      {"channel with a quote", [](RecordingConfig&) {}, "room\"1", nullptr, nullptr, -2,
       {"channel id may hold only", "(channelId: room\"1)"}, {}},
      {"channel with a backslash", [](RecordingConfig&) {}, "room\\1", nullptr, nullptr, -2,
       {"channel id may hold only"}, {}},
      {"channel with an asterisk", [](RecordingConfig&) {}, "room*", nullptr, nullptr, -2,
       {"channel id may hold only"}, {}},
      {"channel with a non-ASCII letter", [](RecordingConfig&) {}, "r\xc3\xa4um", nullptr,
       nullptr, -2, {"channel id may hold only"}, {}},
      {"channel null", [](RecordingConfig&) {}, "null", nullptr, nullptr, -2,
       {"must not be \"null\""}, {}},
      {"channel of every allowed character", [](RecordingConfig&) {},
       "aZ09 !#$%&()+,-.:;<=>?@[]^_{|}~`", nullptr, nullptr, ok, {}, {"channel id"}},
      {"account with a quote", [](RecordingConfig&) {}, "room1", "al\"ice", nullptr, -2,
       {"user account may hold only ASCII letters, digits and"}, {}},
      {"app id of one character", [](RecordingConfig&) {}, "room1", nullptr, nullptr, -2,
       {"app id must be 32 characters, as the recorder service requires (appId: 1 "
        "characters); join refused with -2"},
       {}, "x"},
      {"app id of 33 characters", [](RecordingConfig&) {}, "room1", nullptr, nullptr, -2,
       {"(appId: 33 characters)"}, {}, "0123456789abcdef0123456789abcdefX"},
      // The mixed picture as the service's own check takes it.
      {"canvas of 100000 by 100000",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "100000,100000,15,500";
       },
       "room1", nullptr, nullptr, -1,
       {"Illegal resolution: the recorder service does not take width 100000 (it takes at most 2160), "
        "height 100000 (it takes at most 4096), kbit/s 500 (it takes ",
        "(mixResolution: 100000,100000,15,500); join refused with -1"},
       {}},
      {"61 frames a second",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "640,360,61,800";
       },
       "room1", nullptr, nullptr, -1, {"does not take frame rate 61 (it takes at most 60)"}, {"width"}},
      {"bit rate above the communication range",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.mixResolution = "640,360,15,5000";
       },
       "room1", nullptr, nullptr, -1, {"does not take kbit/s 5000 (it takes at most 600)"}, {}},
      {"500 kbit/s while broadcasting",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
         c.mixResolution = "640,360,15,500";
       },
       "room1", nullptr, nullptr, ok, {}, {"Illegal resolution"}},
      {"channel dot-dot", [](RecordingConfig&) {}, "..", nullptr, nullptr, -2,
       {"channel id must not contain \"/\""}, {}},
      {"channel dot", [](RecordingConfig&) {}, ".", nullptr, nullptr, -2,
       {"channel id must not contain \"/\""}, {}},
      {"idle 2", [](RecordingConfig& c) { c.idleLimitSec = 2; }, "room1", nullptr, nullptr, -2,
       {"Idle limit should be more than 2 seconds"}, {}},
      {"idle 3", [](RecordingConfig& c) { c.idleLimitSec = 3; }, "room1", nullptr, nullptr, ok,
       {"Brammock configItems:"}, {"Idle limit"}},
      {"capture interval 0",
       [](RecordingConfig& c) {
         c.decodeVideo = linuxsdk::VIDEO_FORMAT_JPG_FRAME_TYPE;
         c.captureInterval = 0;
       },
       "room1", nullptr, nullptr, -2, {"Illegal video capture interval."}, {}},
      // A trigger mode above 1 cannot be built without undefined behaviour:
      // the public enumeration has no fixed underlying type.
      {"chunk in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
       },
       "room1", nullptr, "{\"Chunk_Time_Span\":\"20\"}", -2,
       {"we can't generate chunk file under mix mode"}, {}},
      {"chunk in communication", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Chunk_Time_Span\":\"20\"}", -2,
       {"we can only generate chunk file under broadcasting mode"}, {}},
      {"chunk of 5",
       [](RecordingConfig& c) { c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING; },
       "room1", nullptr, "{\"Chunk_Time_Span\":\"5\"}", -2,
       {"chunk time span should be more than 10s"}, {}},
      {"chunk of -5", [](RecordingConfig&) {}, "room1", nullptr, "{\"Chunk_Time_Span\":\"-5\"}",
       -2, {"chunk time span should be more than 10s"}, {}},
      {"chunk of 10 while broadcasting",
       [](RecordingConfig& c) { c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING; },
       "room1", nullptr, "{\"Chunk_Time_Span\":\"10\"}", ok, {}, {"chunk"}},
      {"negative indication interval",
       [](RecordingConfig& c) { c.audioIndicationInterval = -1; }, "room1", nullptr, nullptr, -2,
       {"audioIndicationInterval out of range, it should be 0 more"}, {}},
      {"bad video list",
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = "1,,2";
       },
       "room1", nullptr, nullptr, -2, {"checkSubscribeUids video failed."}, {}},
      {"bad audio list",
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = "1,2,";
         c.subscribeAudioUids = "4294967296";
       },
       "room1", nullptr, nullptr, -2, {"checkSubscribeUids audio failed."},
       {"checkSubscribeUids video"}},
      {"bad lists with an account",
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = "x";
       },
       "room1", "acc", nullptr, ok, {}, {"checkSubscribeUids"}},
      {"bad lists with auto subscription", [](RecordingConfig& c) { c.subscribeVideoUids = "x"; },
       "room1", nullptr, nullptr, ok, {}, {"checkSubscribeUids"}},
      {"proxy 0 without server", [](RecordingConfig& c) { c.proxyType = 0; }, "room1", nullptr,
       nullptr, -2, {"checkProxyServerFormat format check failed."}, {}},
      {"proxy 3", [](RecordingConfig& c) { c.proxyType = 3; }, "room1", nullptr, nullptr, -2,
       {"checkProxyServerFormat format check failed."}, {}},
      {"proxy 2 with server",
       [](RecordingConfig& c) {
         c.proxyType = 2;
         c.proxyServer = "127.0.0.1:3000";
       },
       "room1", nullptr, nullptr, ok, {}, {"checkProxyServerFormat"}},
      {"piece of a mode name", [](RecordingConfig& c) { c.decryptionMode = "aes-128"; }, "room1",
       nullptr, nullptr, -2, {"decryptionMode invalid,check failed."}, {}},
      {"empty mode name", [](RecordingConfig& c) { c.decryptionMode = ""; }, "room1", nullptr,
       nullptr, -2, {"decryptionMode invalid,check failed."}, {}},
      {"two names run together", [](RecordingConfig& c) { c.decryptionMode = "ecb#sm4"; },
       "room1", nullptr, nullptr, -2, {"decryptionMode invalid,check failed."}, {}},
      {"known mode name", [](RecordingConfig& c) { c.decryptionMode = "sm4-128-ecb"; }, "room1",
       nullptr, nullptr, ok, {}, {"decryptionMode"}},
      // Refused before any folder: the name or account would reach a path.
      {"channel of 300", [](RecordingConfig&) {}, std::string(300, 'c'), nullptr, nullptr, -2,
       {"The length of channel id should not be more than 64 (channelId: 300 bytes); join "
        "refused with -2"},
       {}},
      {"escape in the channel", [](RecordingConfig&) {}, "room\x1b[2J", nullptr, nullptr, -2,
       {"channel id must not contain control characters (channelId: room?[2J)"}, {}},
      {"newline in the channel", [](RecordingConfig&) {}, "room\n1", nullptr, nullptr, -2,
       {"channel id must not contain control characters (channelId: room?1)"}, {}},
      {"account over 255 bytes", [](RecordingConfig&) {}, "room1", long_account.c_str(), nullptr,
       -2, {"user account is longer than 255 bytes (userAccount: 256 bytes)"}, {}},
      {"decodeAudio 4",
       [](RecordingConfig& c) { c.decodeAudio = static_cast<linuxsdk::AUDIO_FORMAT_TYPE>(4); },
       "room1", nullptr, nullptr, -2, {"decodeAudio is not one of 0..3 (decodeAudio: 4)"}, {}},
      {"decodeAudio -1",
       [](RecordingConfig& c) { c.decodeAudio = static_cast<linuxsdk::AUDIO_FORMAT_TYPE>(-1); },
       "room1", nullptr, nullptr, -2, {"decodeAudio is not one of 0..3 (decodeAudio: -1)"}, {}},
      {"decodeVideo 6",
       [](RecordingConfig& c) { c.decodeVideo = static_cast<linuxsdk::VIDEO_FORMAT_TYPE>(6); },
       "room1", nullptr, nullptr, -2, {"decodeVideo is not one of 0..5 (decodeVideo: 6)"}, {}},
      {"Avsync_Type 3", [](RecordingConfig&) {}, "room1", nullptr, "{\"Avsync_Type\":\"3\"}", -2,
       {"Avsync_Type is not 0, 1 or 2 (Avsync_Type in the configuration file: \"3\")"}, {}},
      {"Avsync_Type x", [](RecordingConfig&) {}, "room1", nullptr, "{\"Avsync_Type\":\"x\"}", -2,
       {"Avsync_Type is not 0, 1 or 2 (Avsync_Type in the configuration file: \"x\")"}, {}},
      // A configuration file that cannot be used whole refuses the join.
      {"file not JSON", [](RecordingConfig&) {}, "room1", nullptr, "{\"Enable_Fesk\": ", -2,
       {"is not valid JSON, it is not used", "(cfgFilePath: $CFG); join refused with -2"}, {}},
      {"file over the limit", [](RecordingConfig&) {}, "room1", nullptr, huge_file.c_str(), -2,
       {"2097153 bytes, larger than the limit of 2097152", "(cfgFilePath: $CFG)"}, {}},
      {"file of an array", [](RecordingConfig&) {}, "room1", nullptr, "[1]", -2,
       {"does not hold a JSON object"}, {}},
      // Numbers that would wrap on their way to the service.
      {"Chunk_Time_Span beyond an int",
       [](RecordingConfig& c) { c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING; },
       "room1", nullptr, "{\"Chunk_Time_Span\": \"99999999999\"}", -2,
       {"\"Chunk_Time_Span\" \"99999999999\" is out of range (0, or 10 to 2147483647 seconds)",
        "(cfgFilePath: $CFG); join refused with -2"},
       {}},
      {"Log_Module beyond 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Log_Module\": \"4294967296\"}", -2,
       {"\"Log_Module\" \"4294967296\" is out of range (0 to 4294967295)"}, {}},
      {"Segment_Duration beyond an int", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Segment_Duration\": 4294967295}", -2,
       {"\"Segment_Duration\" 4294967295 is out of range (0 to 2147483647 seconds)"}, {}},
      {"a port beyond 65535", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"zezi\": \"127.0.0.1\", \"zezi_port\": 70000}", -2,
       {"\"zezi_port\" 70000 is out of range (1 to 65535)"}, {}},
      // Values the service would replace: replaced here, and said.
      {"Enable_Fesk of 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Enable_Fesk\": 4294967295}", ok,
       {"configuration file: \"Enable_Fesk\" 4294967295 is not 0 or 1, read as 1"}, {}, test::kAppId,
       "WARN: configuration file: \"Enable_Fesk\" 4294967295 is not 0 or 1, read as 1\n"},
      {"Audio_Sample_Rate of 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Audio_Sample_Rate\": 4294967295}", ok,
       {"\"Audio_Sample_Rate\" 4294967295 is not one of 16000, 22050, 32000, 44100, 48000; "
        "16000 is used, as the service would"},
       {}, test::kAppId, "WARN: configuration file: \"Audio_Sample_Rate\" 4294967295"},
      {"Chunk_Time_Span of letters", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Chunk_Time_Span\": \"ten\"}", ok,
       {"\"Chunk_Time_Span\" \"ten\" is not a number, read as 0: no chunks"}, {}},
      {"file is a folder", [](RecordingConfig& c) { c.cfgFilePath = "/tmp"; }, "room1", nullptr,
       nullptr, -2, {"configuration file /tmp is a folder, not a file; it is not used (cfgFilePath: /tmp)"},
       {"bytes"}},
      {"file missing",
       [](RecordingConfig& c) { c.cfgFilePath = "/nonexistent-h/cfg.json"; }, "room1", nullptr,
       nullptr, -2,
       {"cannot open configuration file /nonexistent-h/cfg.json: No such file or directory"}, {}},
      // A root that cannot hold folders: the code of a failed folder set-up,
      // the cause of the first folder that could not be made, and the setting.
      {"root is a file", [](RecordingConfig& c) { c.recordFileRootDir = "/dev/null"; }, "room1",
       nullptr, nullptr, -1,
       {"cannot create the recording folder /dev/null/", ": Not a directory (recordFileRootDir: "
        "/dev/null); join refused with -1"},
       {"No such file"}},
      {"root missing",
       [](RecordingConfig& c) { c.recordFileRootDir = "/nonexistent-h/records"; }, "room1",
       nullptr, nullptr, -1,
       {"cannot create the recording folder /nonexistent-h/records/", ": No such file or "
        "directory (recordFileRootDir: /nonexistent-h/records); join refused with -1"},
       {}},
      // Enumerations the service would take as they come.
      {"channelProfile 99",
       [](RecordingConfig& c) { c.channelProfile = static_cast<linuxsdk::CHANNEL_PROFILE_TYPE>(99); },
       "room1", nullptr, nullptr, -2,
       {"channelProfile is not 0 (communication) or 1 (live broadcasting) (channelProfile: 99)"}, {}},
      {"channelProfile -1",
       [](RecordingConfig& c) { c.channelProfile = static_cast<linuxsdk::CHANNEL_PROFILE_TYPE>(-1); },
       "room1", nullptr, nullptr, -2, {"(channelProfile: -1); join refused with -2"}, {}},
      {"streamType 99",
       [](RecordingConfig& c) { c.streamType = static_cast<linuxsdk::REMOTE_VIDEO_STREAM_TYPE>(99); },
       "room1", nullptr, nullptr, -2, {"streamType is not 0 (high) or 1 (low) (streamType: 99)"}, {}},
      {"streamType -1",
       [](RecordingConfig& c) { c.streamType = static_cast<linuxsdk::REMOTE_VIDEO_STREAM_TYPE>(-1); },
       "room1", nullptr, nullptr, -2, {"(streamType: -1); join refused with -2"}, {}},
      {"lang 99", [](RecordingConfig& c) { c.lang = static_cast<linuxsdk::LANGUAGE_TYPE>(99); },
       "room1", nullptr, nullptr, -2, {"lang is not 0 (C++) or 1 (Java) (lang: 99)"}, {}},
      {"lang -1", [](RecordingConfig& c) { c.lang = static_cast<linuxsdk::LANGUAGE_TYPE>(-1); },
       "room1", nullptr, nullptr, -2, {"(lang: -1); join refused with -2"}, {}},
      {"audioProfile 99 in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.audioProfile = static_cast<linuxsdk::AUDIO_PROFILE_TYPE>(99);
       },
       "room1", nullptr, nullptr, -2, {"audioProfile is not one of 0..2 (audioProfile: 99)"}, {}},
      {"audioProfile -1 in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.audioProfile = static_cast<linuxsdk::AUDIO_PROFILE_TYPE>(-1);
       },
       "room1", nullptr, nullptr, -2, {"(audioProfile: -1); join refused with -2"}, {}},
      {"stereo audio profile in mix mode",
       [](RecordingConfig& c) {
         c.isMixingEnabled = true;
         c.audioProfile = linuxsdk::AUDIO_PROFILE_HIGH_QUALITY_STEREO;
       },
       "room1", nullptr, nullptr, ok, {}, {"audioProfile"}},
      // Proxy addresses the service's own reading would refuse after the start.
      {"proxy port beyond 65535",
       [](RecordingConfig& c) {
         c.proxyType = 0;
         c.proxyServer = "127.0.0.1:99999999999";
       },
       "room1", nullptr, nullptr, -2,
       {"proxyServer must be \"host:port\" with a port of 0 to 65535 (proxyServer: port "
        "\"99999999999\"); join refused with -2"},
       {"127.0.0.1"}},
      {"proxy port -1",
       [](RecordingConfig& c) {
         c.proxyType = 2;
         c.proxyServer = "127.0.0.1:-1";
       },
       "room1", nullptr, nullptr, -2, {"with a port of 0 to 65535 (proxyServer: port \"-1\")"}, {}},
      {"proxy without a port",
       [](RecordingConfig& c) {
         c.proxyType = 0;
         c.proxyServer = "127.0.0.1";
       },
       "room1", nullptr, nullptr, -2, {"it has no \":\" (proxyServer: no port)"}, {}},
      {"proxy without a host",
       [](RecordingConfig& c) {
         c.proxyType = 1;
         c.proxyServer = ":3000";
       },
       "room1", nullptr, nullptr, -2, {"the host is empty"}, {}},
      {"proxy list with an empty host",
       [](RecordingConfig& c) {
         c.proxyType = 2;
         c.proxyServer = "127.0.0.1,,127.0.0.2:3000";
       },
       "room1", nullptr, nullptr, -2, {"has an empty host in its list"}, {}},
      {"proxy list of two hosts",
       [](RecordingConfig& c) {
         c.proxyType = 2;
         c.proxyServer = "127.0.0.1,127.0.0.2:3000";
       },
       "room1", nullptr, nullptr, ok, {}, {"proxyServer"}},
      // Texts the kernel would not pass to the service's start.
      {"secret of 1 MiB",
       [](RecordingConfig& c) {
         c.decryptionMode = "aes-128-xts";
         c.secret = huge_secret.c_str();
       },
       "room1", nullptr, nullptr, -2,
       {"secret is longer than the recorder service's start can carry (at most ",
        "(secret: 1048576 bytes); join refused with -2"},
       {"sssss"}},
      {"secret of 120000 bytes",
       [](RecordingConfig& c) {
         c.decryptionMode = "aes-128-xts";
         c.secret = big_secret.c_str();
       },
       "room1", nullptr, nullptr, ok, {}, {"secret"}},
      {"video list of 100000 uids",
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = many_uids.c_str();
       },
       "room1", nullptr, nullptr, -2,
       {"subscribeVideoUids is longer than the recorder service's start can carry",
        "(subscribeVideoUids: " + std::to_string(many_uids.size()) + " bytes)"},
       {}},
      {"audio list of 100000 uids from the file",
       [](RecordingConfig& c) { c.autoSubscribe = false; }, "room1", nullptr,
       uid_list_file.c_str(), -2,
       {"audioUidList in the configuration file is longer than the recorder service's start"}, {}},
      // Numbers of the file beyond what the key can hold.
      {"Segment_Duration beyond 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Segment_Duration\": 99999999999}", -2,
       {"\"Segment_Duration\" 99999999999 is out of range (0 to 2147483647 seconds)"},
       {"must be an unsigned integer"}},
      {"negative Segment_Duration", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Segment_Duration\": -1}", -2, {"\"Segment_Duration\" -1 is out of range"}, {}},
      {"Service_Wait_Ms of 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Service_Wait_Ms\": 4294967295}", -2,
       {"\"Service_Wait_Ms\" 4294967295 is out of range (1500 to 600000 ms)"}, {}},
      {"Service_Wait_Ms of ten minutes", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"Service_Wait_Ms\": 600000}", ok, {}, {"Service_Wait_Ms"}},
      {"zezi_port beyond 32 bits", [](RecordingConfig&) {}, "room1", nullptr,
       "{\"zezi_port\": 99999999999}", -2, {"\"zezi_port\" 99999999999 is out of range (1 to 65535)"},
       {}},
      {"log_ver of a fraction", [](RecordingConfig&) {}, "room1", nullptr, "{\"log_ver\": 1.5}", -2,
       {"\"log_ver\" 1.5 is out of range (0 to 4294967295)"}, {}},
  };
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// A refused join tells its reason, option and value on standard error and
// makes no folder; a join that goes on has the same early lines at the head
// of its session log.
TEST(JoinValidationTest, EveryCheckInOrderWithItsCodeAndMessage) {
  Handler handler;
  for (const ValidationCase& c : validation_cases()) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string records = root.file("records");
    ASSERT_EQ(::mkdir(records.c_str(), 0755), 0);
    RecordingConfig config;
    config.recordFileRootDir = records.c_str();
    const std::string cfg_path = root.file("cfg.json");
    if (c.file != nullptr) {
      test::write_file(cfg_path, c.file);
      config.cfgFilePath = cfg_path.c_str();
    }
    c.edit(config);
    const int threads = test::thread_count();
    auto* engine = new HookedEngine(&handler, c.app_id);
    const char* channel = c.channel.c_str();
    int rc = 0;
    const std::string err = test::stderr_of([&] {
      rc = c.account != nullptr
               ? engine->joinChannelWithUserAccount(nullptr, channel, c.account, config)
               : engine->joinChannel(nullptr, channel, 0, config);
    });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(engine->hooked(), rc == HookedEngine::kHooked ? 1 : 0);
    EXPECT_EQ(test::thread_count(), threads);
    EXPECT_TRUE(test::has_no_child());
    std::string log = err;
    if (rc == HookedEngine::kHooked) {
      ASSERT_NE(engine->getProperties()->storageDir, nullptr);
      log = test::read_file(std::string(engine->getProperties()->storageDir) + "recording_sys.log");
    } else {
      EXPECT_EQ(engine->getProperties()->storageDir, nullptr);
      const std::vector<std::string> made = entries_of(records);
      EXPECT_TRUE(made.empty()) << made.front();
      for (const std::string& name : entries_of(root.path()))
        EXPECT_TRUE(name == "records" || name == "cfg.json") << name;
    }
    for (std::string m : c.logged) {
      const size_t at = m.find("$CFG");
      if (at != std::string::npos) m.replace(at, 4, cfg_path);
      EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log.substr(0, 600);
    }
    for (const std::string& m : c.not_logged) EXPECT_EQ(log.find(m), std::string::npos) << m;
    if (c.warned != nullptr) {
      EXPECT_NE(err.find(c.warned), std::string::npos) << err;
    }
    EXPECT_EQ(engine->release(), 0);
  }
}

TEST(JoinValidationTest, SubscriptionListCheck) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},          {"12,345,6", true}, {"1,2,", true},     {"4294967295", true},
      {"1,1", true},       {",1", false},      {"1,,2", false},    {"4294967296", false},
      {"12345678901", false}, {"1, 2", false}, {"-1", false},      {"a", false},
      {",", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Brammock::checkSubscribeUids(c.text), c.ok);
  }
  EXPECT_TRUE(Brammock::checkStrUid("0"));
  EXPECT_FALSE(Brammock::checkStrUid(""));
  EXPECT_FALSE(Brammock::checkStrUid("99999999999"));
}

TEST(JoinValidationTest, SecondJoinOnOneEngineIsRefusedAfterLeave) {
  Handler handler;
  TempDir root;
  RecordingConfig config;
  config.recordFileRootDir = root.path().c_str();
  auto* engine = new HookedEngine(&handler);
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_EQ(engine->joinChannel(nullptr, "room1", 0, config), -1);
  EXPECT_EQ(engine->hooked(), 0);
  engine->release();
}

}  // namespace
}  // namespace recording
}  // namespace tavro
