// What the started service program really receives: its argument vector
// and the two secrets in its environment.
#include <functional>

#include "rec_engine/tests/test_support.h"
#include "sdk_harness.h"

namespace sdk_test {
namespace {

struct ArgsCase {
  const char* name;
  const char* key;
  uid_t uid;
  const char* account;
  const char* file;  // configuration file text
  std::function<void(RecordingConfig&)> edit;
  std::vector<std::pair<std::string, std::string>> options;  // "<absent>" for none
  const char* key_env;     // expected TAVRO_CHANNEL_KEY
  const char* secret_env;  // expected TAVRO_ENCRYPT_SECRET, null: absent
};

void nothing(RecordingConfig&) {}

TEST(ServiceStartTest, ArgumentVectorAndEnvironmentOfTheChild) {
  const ArgsCase cases[] = {
      {"uid join with key and secret", "key-s3cr3t", 7, nullptr, nullptr,
       [](RecordingConfig& c) {
         c.decryptionMode = "aes-256-gcm";
         c.secret = "pa55-s3cr3t";
       },
       {{"--uid", "7"}, {"--user_account", "<absent>"}, {"--encrypt_mode", "aes-256-gcm"},
        {"--encrypt_secret", "<absent>"}, {"--channel_key", "<absent>"}},
       "key-s3cr3t", "pa55-s3cr3t"},
      {"no key: the application id", nullptr, 0, "alice", nullptr, nothing,
       {{"--uid", "<absent>"}, {"--user_account", "alice"}, {"--app_id", kAppId},
        {"--channel_key", "<absent>"}, {"--encrypt_mode", "<absent>"}},
       kAppId, nullptr},
      {"empty key: the application id", "", 3, nullptr, nullptr, nothing, {{"--uid", "3"}},
       kAppId, nullptr},
      {"proxy 1 without server", nullptr, 0, nullptr, nullptr, nothing,
       {{"--proxy_type", "<absent>"}, {"--proxy_server", "<absent>"}}, kAppId, nullptr},
      {"proxy 2", nullptr, 0, nullptr, nullptr,
       [](RecordingConfig& c) {
         c.proxyType = 2;
         c.proxyServer = "127.0.0.1:8000";
       },
       {{"--proxy_type", "2"}, {"--proxy_server", "127.0.0.1:8000"}}, kAppId, nullptr},
      {"lists from config", nullptr, 0, nullptr, nullptr,
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = "1,2";
         c.subscribeAudioUids = "3";
       },
       {{"--videoUidList", "1,2"}, {"--audioUidList", "3"}, {"--isVideoUidWhiteList", "1"}},
       kAppId, nullptr},
      {"lists from file", nullptr, 0, nullptr, "{\"videoUidList\":\"8,9\"}",
       [](RecordingConfig& c) {
         c.autoSubscribe = false;
         c.subscribeVideoUids = "1,2";
       },
       {{"--videoUidList", "8,9"}, {"--audioUidList", "<absent>"}}, kAppId, nullptr},
      {"secondary recorder in mix mode", nullptr, 0, nullptr,
       "{\"Secondary_Recorder\":\"hls\",\"Audio_Only_Record\":\"aac\",\"Audio_Sample_Rate\":48000}",
       [](RecordingConfig& c) { c.isMixingEnabled = true; },
       {{"--secondaryRecorder", "hls"}, {"--audioOnlyRecorder", "off"},
        {"--audioSampleRate", "48000"}, {"--mix", "1"}},
       kAppId, nullptr},
      {"secondary recorder in individual mode", nullptr, 0, nullptr,
       "{\"Secondary_Recorder\":\"hls\"}", nothing,
       {{"--secondaryRecorder", "off"}, {"--audioOnlyRecorder", "off"},
        {"--audioSampleRate", "0"}},
       kAppId, nullptr},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "expect_env TAVRO_CHANNEL_KEY " + std::string(c.key_env) + "\n";
    if (c.secret_env != nullptr) {
      script += "expect_env TAVRO_ENCRYPT_SECRET " + std::string(c.secret_env) + "\n";
    }
    Session s(script);
    const std::string cfg = s.dir() + "/cfg.json";
    if (c.file != nullptr) {
      std::ofstream(cfg) << c.file;
      s.config.cfgFilePath = cfg.c_str();
    }
    c.edit(s.config);
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    ASSERT_NE(engine, nullptr);
    const int rc = c.account != nullptr
                       ? engine->joinChannelWithUserAccount(c.key, "room1", c.account, s.config)
                       : engine->joinChannel(c.key, "room1", c.uid, s.config);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(s.wait_record("env TAVRO_ENCRYPT_SECRET"));
    const std::vector<std::string> argv = s.argv_of_start(0);
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(argv[0], s.dir() + "/bin/Quintrel");
    EXPECT_EQ(argv[argv.size() - 4], "--write");
    EXPECT_EQ(argv[argv.size() - 2], "--read");
    EXPECT_EQ(option(argv, "--channel_id"), "room1");
    EXPECT_EQ(option(argv, "--recording_file_dir"), engine->getProperties()->storageDir);
    for (const auto& o : c.options) EXPECT_EQ(option(argv, o.first), o.second) << o.first;
    EXPECT_EQ(s.count_record("env TAVRO_CHANNEL_KEY present match"), 1);
    EXPECT_EQ(s.count_record(c.secret_env ? "env TAVRO_ENCRYPT_SECRET present match"
                                          : "env TAVRO_ENCRYPT_SECRET absent"),
              1);
    const std::string folder = engine->getProperties()->storageDir;
    engine->leaveChannel();
    engine->release();
    // Neither the command line nor the library's log holds a secret.
    for (const std::string& a : argv) EXPECT_EQ(a.find("s3cr3t"), std::string::npos) << a;
    const std::string log = read_file(folder + "recording_sys.log");
    EXPECT_NE(log.find("=======params ======"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
  }
}

TEST(ServiceStartTest, SecretOfTheCustomersEnvironmentIsReplacedNotDoubled) {
  setenv("TAVRO_CHANNEL_KEY", "stale", 1);
  Session s("expect_env TAVRO_CHANNEL_KEY fresh\n");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel("fresh", "room1", 0, s.config), 0);
  ASSERT_TRUE(s.wait_record("env TAVRO_CHANNEL_KEY"));
  EXPECT_EQ(s.count_record("env TAVRO_CHANNEL_KEY present match"), 1);
  engine->release();
  // Nothing was set in this process.
  EXPECT_STREQ(getenv("TAVRO_CHANNEL_KEY"), "stale");
  unsetenv("TAVRO_CHANNEL_KEY");
}

bool is_empty_dir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n == 0;
}

// A service that cannot run is refused at the join with the header's code,
// its reason on standard error, and no folder; without appliteDir the
// service is found in PATH.
TEST(ServiceStartTest, ServiceThatCannotRunIsRefusedAtTheJoin) {
  enum Where { kEmptyFolder, kNotExecutable, kPathWithout, kPathWith };
  struct Case {
    const char* name;
    Where where;
    int rc;
    const char* reason;
  };
  const Case cases[] = {
      {"appliteDir without the service", kEmptyFolder, -3,
       "Can not find Quintrel, please check recording config: appliteDir. (appliteDir: "},
      {"service not executable", kNotExecutable, -3,
       "Do not have exec permission of Quintrel, please chmod of Quintrel."},
      {"no appliteDir, not in PATH", kPathWithout, -3, "(appliteDir: not set: looked in PATH and "},
      {"no appliteDir, in PATH", kPathWith, 0, nullptr},
  };
  const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s("");
    const std::string rec_root = s.dir() + "/rec";
    const std::string other = s.dir() + "/other";
    ::mkdir(other.c_str(), 0755);
    if (c.where == kEmptyFolder) s.config.appliteDir = other.c_str();
    if (c.where == kNotExecutable) {
      std::ofstream(other + "/Quintrel") << "#!/bin/sh\n";
      ::chmod((other + "/Quintrel").c_str(), 0644);
      s.config.appliteDir = other.c_str();
    }
    if (c.where == kPathWithout || c.where == kPathWith) {
      s.config.appliteDir = nullptr;
      setenv("PATH", (c.where == kPathWith ? s.dir() + "/bin" : other).c_str(), 1);
    }
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    int rc = 1;
    const std::string err =
        tavro::recording::test::stderr_of([&] { rc = engine->joinChannel(nullptr, "room1", 0, s.config); });
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(rc, c.rc) << err;
    if (c.rc != 0) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find("join refused with -3"), std::string::npos) << err;
      EXPECT_EQ(engine->getProperties()->storageDir, nullptr);
      EXPECT_TRUE(is_empty_dir(rec_root));
      EXPECT_EQ(s.count_record("start "), 0);
    } else {
      ASSERT_TRUE(s.wait_record("start "));
      EXPECT_EQ(s.argv_of_start(0).at(0), "Quintrel");
      engine->leaveChannel();
    }
    engine->release();
  }
}

}  // namespace
}  // namespace sdk_test
