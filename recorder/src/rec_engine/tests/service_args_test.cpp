// The service's argument vector, as the join hands it over (the hook sees
// it just before the router would start the service).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "rec_engine/tests/test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::HookedEngine;
using test::TempDir;
using Args = std::vector<std::string>;

using Handler = test::NullHandler;

struct Join {
  const char* key = nullptr;
  const char* channel = "room1";
  linuxsdk::uid_t uid = 0;
  const char* account = nullptr;
  const char* file = nullptr;
};

// The options after the program path, and the folder of the join.
Args args_of(const Join& j, const std::function<void(RecordingConfig&)>& edit,
             std::string* folder = nullptr, std::string* program = nullptr) {
  TempDir root;
  RecordingConfig config;
  config.recordFileRootDir = root.path().c_str();
  const std::string cfg = root.file("cfg.json");
  if (j.file != nullptr) {
    test::write_file(cfg, j.file);
    config.cfgFilePath = cfg.c_str();
  }
  edit(config);
  Handler handler;
  auto* engine = new HookedEngine(&handler);
  const int rc = j.account != nullptr
                     ? engine->joinChannelWithUserAccount(j.key, j.channel, j.account, config)
                     : engine->joinChannel(j.key, j.channel, j.uid, config);
  EXPECT_EQ(rc, HookedEngine::kHooked);
  Args args = engine->args();
  if (folder != nullptr) *folder = engine->getProperties()->storageDir;
  engine->release();
  if (args.empty()) return args;
  if (program != nullptr) *program = args[0];
  return Args(args.begin() + 1, args.end());
}

// Value of an option, "<absent>" when it is not there.
std::string value(const Args& a, const std::string& option) {
  auto it = std::find(a.begin(), a.end(), option);
  if (it == a.end() || it + 1 == a.end()) return "<absent>";
  return *(it + 1);
}

int count(const Args& a, const std::string& text) {
  return static_cast<int>(std::count(a.begin(), a.end(), text));
}

void nothing(RecordingConfig&) {}

TEST(ServiceArgsTest, DefaultConfigurationGolden) {
  std::string folder, program;
  const Args args = args_of(Join(), nothing, &folder, &program);
  base::log_config::logger_mutex().lock();
  const std::string facility = std::to_string(base::log_config::facility);
  const std::string level = std::to_string(base::log_config::enabled_level);
  const std::string modules =
      std::to_string(static_cast<int32_t>(base::log_config::enabled_modules));
  base::log_config::logger_mutex().unlock();
  const Args expected = {
      "--app_id", test::kAppId, "--channel_id", "room1", "--recording_file_dir", folder,
      "--mixedVideoAudio", "0", "--chunk_time_span", "0", "--idle", "300", "--decode_audio", "0",
      "--decode_video", "0", "--capture_interval", "5", "--audio_indication_interval", "0",
      "--syslog_fclt", facility, "--streamType", "0", "--serviceMode", "0", "--lang", "0",
      "--logVer", "1", "--audioProfile", "0", "--logLevel", level, "--enabledModules", modules,
      "--avSyncType", "2", "--autoSubscribe", "1", "--enableFesk", "0", "--enableIntraRequest",
      "1", "--enableH265Support", "0", "--segmentDuration", "0", "--secondaryRecorder", "off",
      "--audioOnlyRecorder", "off", "--audioSampleRate", "0"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(program, "Quintrel");
}

TEST(ServiceArgsTest, ProgramPathFromApplicationDirectory) {
  std::string program;
  args_of(Join(), [](RecordingConfig& c) { c.appliteDir = "/opt/rec"; }, nullptr, &program);
  EXPECT_EQ(program, "/opt/rec/Quintrel");
  args_of(Join(), [](RecordingConfig& c) { c.appliteDir = "/opt/rec/"; }, nullptr, &program);
  EXPECT_EQ(program, "/opt/rec/Quintrel");
}

TEST(ServiceArgsTest, SecretsNeverOnTheCommandLine) {
  Join j;
  j.key = "key-s3cr3t";
  const Args args = args_of(j, [](RecordingConfig& c) {
    c.decryptionMode = "aes-128-xts";
    c.secret = "pa55-s3cr3t";
  });
  EXPECT_EQ(value(args, "--encrypt_mode"), "aes-128-xts");
  EXPECT_EQ(count(args, "--encrypt_secret"), 0);
  EXPECT_EQ(count(args, "--channel_key"), 0);
  for (const std::string& a : args) {
    EXPECT_EQ(a.find("s3cr3t"), std::string::npos) << a;
  }
  // A mode without a secret writes neither option.
  const Args no_secret = args_of(Join(), [](RecordingConfig& c) { c.decryptionMode = "aes-128-xts"; });
  EXPECT_EQ(count(no_secret, "--encrypt_mode"), 0);
}

TEST(ServiceArgsTest, UidOrUserAccount) {
  struct Case {
    const char* name;
    linuxsdk::uid_t uid;
    const char* account;
    std::string uid_value;
    std::string account_value;
  };
  const Case cases[] = {
      {"uid", 4294967295u, nullptr, "4294967295", "<absent>"},
      {"uid 0", 0, nullptr, "<absent>", "<absent>"},
      {"account", 0, "alice", "<absent>", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Join j;
    j.uid = c.uid;
    j.account = c.account;
    const Args args = args_of(j, nothing);
    EXPECT_EQ(value(args, "--uid"), c.uid_value);
    EXPECT_EQ(value(args, "--user_account"), c.account_value);
  }
}

TEST(ServiceArgsTest, ProxyVariants) {
  struct Case {
    int type;
    const char* server;
    std::string type_value;
    std::string server_value;
  };
  const Case cases[] = {
      {1, nullptr, "<absent>", "<absent>"},
      {1, "127.0.0.1:1080", "1", "127.0.0.1:1080"},
      {0, "127.0.0.1:1080", "0", "127.0.0.1:1080"},
      {2, "127.0.0.1:1081", "2", "127.0.0.1:1081"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Args args = args_of(Join(), [&c](RecordingConfig& config) {
      config.proxyType = c.type;
      config.proxyServer = c.server;
    });
    EXPECT_EQ(value(args, "--proxy_type"), c.type_value);
    EXPECT_EQ(value(args, "--proxy_server"), c.server_value);
  }
}

TEST(ServiceArgsTest, SubscriptionListsFromFileOrConfig) {
  struct Case {
    const char* name;
    bool auto_subscribe;
    const char* video;
    const char* audio;
    const char* file;
    std::string video_value;
    std::string audio_value;
  };
  const Case cases[] = {
      {"auto: no lists", true, "1,2", "3", nullptr, "<absent>", "<absent>"},
      {"from config", false, "1,2", "3", nullptr, "1,2", "3"},
      {"empty lists", false, "", nullptr, nullptr, "<absent>", "<absent>"},
      {"file wins", false, "1,2", "3", "{\"videoUidList\":\"7,8\",\"audioUidList\":\"9\"}", "7,8",
       "9"},
      {"file video only", false, "1,2", "3", "{\"videoUidList\":\"7\"}", "7", "3"},
      {"file list not a string", false, "1", nullptr, "{\"videoUidList\":5}", "1", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Join j;
    j.file = c.file;
    const Args args = args_of(j, [&c](RecordingConfig& config) {
      config.autoSubscribe = c.auto_subscribe;
      config.subscribeVideoUids = c.video;
      config.subscribeAudioUids = c.audio;
    });
    EXPECT_EQ(value(args, "--autoSubscribe"), c.auto_subscribe ? "1" : "0");
    EXPECT_EQ(value(args, "--videoUidList"), c.video_value);
    EXPECT_EQ(value(args, "--audioUidList"), c.audio_value);
    EXPECT_EQ(value(args, "--isVideoUidWhiteList"), c.video_value == "<absent>" ? "<absent>" : "1");
    EXPECT_EQ(value(args, "--isAudioUidWhiteList"), c.audio_value == "<absent>" ? "<absent>" : "1");
  }
}

TEST(ServiceArgsTest, SecondaryRecorderVariants) {
  struct Case {
    const char* name;
    bool mix;
    const char* file;
    std::string secondary;
    std::string audio_only;
    std::string rate;
  };
  const Case cases[] = {
      {"individual mode", false, "{\"Secondary_Recorder\":\"on\"}", "off", "off", "0"},
      {"mix without file", true, nullptr, "off", "off", "0"},
      {"mix, no key", true, "{}", "off", "off", "0"},
      {"secondary", true, "{\"Secondary_Recorder\":\"hls\"}", "hls", "off", "16000"},
      {"both keys: secondary only", true,
       "{\"Secondary_Recorder\":\"hls\",\"Audio_Only_Record\":\"aac\"}", "hls", "off", "16000"},
      {"audio only", true, "{\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":48000}", "off",
       "aac", "48000"},
      {"rate as text", true, "{\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":\"44100\"}",
       "off", "aac", "44100"},
      {"rate neither", true, "{\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":[1]}", "off",
       "aac", "16000"},
      // What the service would take instead, never a wrapped number.
      {"rate of 32 bits", true,
       "{\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":4294967295}", "off", "aac", "16000"},
      {"rate as text the service does not take", true,
       "{\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":\"99999999999\"}", "off", "aac",
       "16000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Join j;
    j.file = c.file;
    const Args args = args_of(j, [&c](RecordingConfig& config) { config.isMixingEnabled = c.mix; });
    ASSERT_GE(args.size(), 6u);
    const Args tail(args.end() - 6, args.end());
    EXPECT_EQ(tail, (Args{"--secondaryRecorder", c.secondary, "--audioOnlyRecorder", c.audio_only,
                          "--audioSampleRate", c.rate}));
  }
}

TEST(ServiceArgsTest, ValuesFromTheConfigurationFile) {
  Join j;
  j.file = R"({"log_ver": 0, "Pcm_Sample_Rate": 32000, "Enable_Fesk": 1, "Avsync_Type": "1",
               "Chunk_Time_Span": "30", "zezi": "127.0.0.1", "zezi_port": 4000,
               "vur": "127.0.0.2", "vur_port": 0, "user_account_server": "127.0.0.3",
               "user_account_server_port": 4002})";
  const Args args = args_of(j, [](RecordingConfig& c) {
    c.channelProfile = linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
  });
  EXPECT_EQ(value(args, "--logVer"), "0");
  EXPECT_EQ(value(args, "--pcmSampleRate"), "32000");
  EXPECT_EQ(value(args, "--enableFesk"), "1");
  EXPECT_EQ(value(args, "--avSyncType"), "1");
  EXPECT_EQ(value(args, "--chunk_time_span"), "30");
  EXPECT_EQ(value(args, "--live"), "1");
  EXPECT_EQ(value(args, "--zezi"), "127.0.0.1");
  EXPECT_EQ(value(args, "--zezi_port"), "4000");
  EXPECT_EQ(value(args, "--vur"), "127.0.0.2");
  EXPECT_EQ(value(args, "--vur_port"), "<absent>");
  EXPECT_EQ(value(args, "--user_account_server"), "127.0.0.3");
  EXPECT_EQ(value(args, "--user_account_server_port"), "4002");
  // Values the service would replace reach it replaced, not wrapped.
  j.file = R"({"Enable_Fesk": 4294967295, "Pcm_Sample_Rate": 44100, "Segment_Duration": 6})";
  const Args replaced = args_of(j, nothing);
  EXPECT_EQ(value(replaced, "--enableFesk"), "1");
  EXPECT_EQ(value(replaced, "--pcmSampleRate"), "0");
  // Segmented HLS comes from the file only.
  EXPECT_EQ(value(replaced, "--segmentDuration"), "6");
  // Absent from the file: the option falls back.
  const Args plain = args_of(Join(), nothing);
  EXPECT_EQ(value(plain, "--pcmSampleRate"), "<absent>");
  EXPECT_EQ(value(plain, "--zezi"), "<absent>");
  EXPECT_EQ(value(plain, "--user_account_server"), "<absent>");
  EXPECT_EQ(value(plain, "--user_account_server_port"), "<absent>");
}

TEST(ServiceArgsTest, FlagsAndConditionalOptions) {
  const Args args = args_of(Join(), [](RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.isAudioOnly = true;
    c.enableCloudProxy = true;
    c.mixResolution = "640,360,15,500";
    c.lowUdpPort = 40000;
    c.highUdpPort = 40010;
    c.triggerMode = linuxsdk::MANUALLY_MODE;
    c.lang = linuxsdk::JAVA_LANG;
    c.defaultVideoBg = "/bg.jpg";
    c.defaultUserBg = "";
    c.enableIntraRequest = false;
    c.enableH265Support = true;
    c.mixedVideoAudio = linuxsdk::AV_CODEC_MIXED_TS_AND_MP4;
  });
  EXPECT_EQ(value(args, "--mix"), "1");
  EXPECT_EQ(value(args, "--audio_only"), "1");
  EXPECT_EQ(value(args, "--enable_cloud_proxy"), "1");
  EXPECT_EQ(value(args, "--mix_resolution"), "<absent>");  // audio only
  EXPECT_EQ(value(args, "--min_port"), "40000");
  EXPECT_EQ(value(args, "--max_port"), "40010");
  EXPECT_EQ(value(args, "--triggerMode"), "1");
  EXPECT_EQ(value(args, "--lang"), "1");
  EXPECT_EQ(value(args, "--defaultVideoBg"), "/bg.jpg");
  EXPECT_EQ(value(args, "--defaultUserBg"), "<absent>");
  EXPECT_EQ(value(args, "--enableIntraRequest"), "0");
  EXPECT_EQ(value(args, "--enableH265Support"), "1");
  EXPECT_EQ(value(args, "--mixedVideoAudio"), "7");
  // Every option has exactly one value.
  for (size_t i = 0; i < args.size(); i += 2) {
    EXPECT_EQ(args[i].compare(0, 2, "--"), 0) << i << " " << args[i];
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
