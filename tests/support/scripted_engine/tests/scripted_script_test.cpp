// Scripts: the JSON form, its checks, and where createTavroRtcEngine() finds
// one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scripted_test_helpers.h"

namespace {

using tavro::scripted::Script;

TEST(ScriptedScript, FullFormIsRead) {
  const std::string json = R"({
    "speed": 4, "local_uid": 5, "join_delay_ms": 50, "join_result": 0,
    "join_error": {"code": 110, "message": "token expired"},
    "fail_create": false, "fail_parameter_interface": true, "init_result": -22,
    "stats_interval_ms": 500,
    "users": [
      {"uid": 1001, "account": "alice", "join_ms": 0, "leave_ms": 3000, "leave_reason": 1,
       "audio": true, "video": true, "width": 640, "height": 360, "fps": 24,
       "color": "#00ff00", "pattern": "bars", "codec": "vp8", "rotation": 270, "gop": 48,
       "bitrate_kbps": 800, "sei": "x", "channels": 2, "tone_hz": 440, "volume": 30,
       "marker_ms": 1500},
      {"uid": 1002, "color": [10, 20, 30], "codec": "none"}
    ],
    "events": [{"at_ms": 500, "type": "mute_audio", "uid": 1001, "flag": true},
               {"at_ms": 900, "type": "error", "code": 1003, "message": "camera"}]
  })";
  Script s;
  std::string error;
  ASSERT_TRUE(tavro::scripted::parseScript(json, &s, &error)) << error;
  EXPECT_DOUBLE_EQ(s.speed, 4);
  EXPECT_EQ(s.localUid, 5u);
  EXPECT_EQ(s.joinDelayMs, 50);
  EXPECT_EQ(s.joinErrorCode, 110);
  EXPECT_EQ(s.joinErrorMessage, "token expired");
  EXPECT_TRUE(s.failParameterInterface);
  EXPECT_EQ(s.initResult, -22);
  EXPECT_EQ(s.statsIntervalMs, 500);
  ASSERT_EQ(s.users.size(), 2u);
  const auto& a = s.users[0];
  EXPECT_EQ(a.uid, 1001u);
  EXPECT_EQ(a.account, "alice");
  EXPECT_EQ(a.leaveMs, 3000);
  EXPECT_EQ(a.leaveReason, 1);
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.fps, 24);
  EXPECT_EQ(a.colorY, 144);  // green in limited-range BT.601
  EXPECT_EQ(a.colorU, 54);
  EXPECT_EQ(a.colorV, 34);
  EXPECT_EQ(a.pattern, "bars");
  EXPECT_EQ(a.codec, "vp8");
  EXPECT_EQ(a.rotation, 270);
  EXPECT_EQ(a.gop, 48);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.volume, 30);
  EXPECT_EQ(a.markerMs, 1500);
  EXPECT_EQ(s.users[1].markerMs, -1);  // no marker unless asked for
  EXPECT_EQ(s.users[1].colorY, 10);
  EXPECT_EQ(s.users[1].colorV, 30);
  EXPECT_EQ(s.users[1].leaveMs, -1);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].type, "mute_audio");
  EXPECT_TRUE(s.events[0].flag);
  EXPECT_EQ(s.events[1].code, 1003);
}

TEST(ScriptedScript, MistakesAreRefusedWithAMessageNamingThem) {
  const struct {
    const char* json;
    const char* inMessage;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {"{\"usres\": []}", "unknown member \"usres\""},
      {"{\"speed\": 0}", "speed"},
      {"{\"users\": [{\"join_ms\": 5}]}", "\"uid\" is missing"},
      {"{\"users\": [{\"uid\": 1, \"width\": 321}]}", "even"},
      {"{\"users\": [{\"uid\": 1, \"width\": 8}]}", "\"width\" must be within"},
      {"{\"users\": [{\"uid\": 1, \"fps\": 61}]}", "\"fps\""},
      {"{\"users\": [{\"uid\": 1, \"codec\": \"mpeg2\"}]}", "unknown codec"},
      {"{\"users\": [{\"uid\": 1, \"pattern\": \"noise\"}]}", "unknown pattern"},
      {"{\"users\": [{\"uid\": 1, \"rotation\": 45}]}", "rotation"},
      {"{\"users\": [{\"uid\": 1, \"color\": \"red\"}]}", "color"},
      {"{\"users\": [{\"uid\": 1, \"join_ms\": 500, \"leave_ms\": 100}]}", "before join_ms"},
      {"{\"users\": [{\"uid\": 1, \"leave_ms\": 300}, {\"uid\": 1, \"join_ms\": 200}]}", "overlap"},
      {"{\"users\": [{\"uid\": 1, \"audio\": 1}]}", "true or false"},
      {"{\"events\": [{\"at_ms\": 1, \"type\": \"explode\"}]}", "unknown event type"},
      {"{\"join_error\": {\"message\": \"x\"}}", "join_error"},
  };
  for (const auto& c : cases) {
    Script s;
    std::string error;
    EXPECT_FALSE(tavro::scripted::parseScript(c.json, &s, &error)) << c.json;
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << c.json << " -> " << error;
  }
  // Consecutive stays of one uid are fine.
  Script s;
  std::string error;
  EXPECT_TRUE(tavro::scripted::parseScript(
      "{\"users\": [{\"uid\": 1, \"leave_ms\": 300}, {\"uid\": 1, \"join_ms\": 300}]}", &s, &error))
      << error;
}

TEST(ScriptedScript, EnvironmentGivesInlineTextOrAFileAndTheSpeed) {
  Script s;
  std::string error;
  unsetenv("TAVRO_SCRIPTED_ENGINE_SCRIPT");
  unsetenv("TAVRO_SCRIPTED_ENGINE_SPEED");
  ASSERT_TRUE(tavro::scripted::loadScriptFromEnvironment(&s, &error));
  EXPECT_TRUE(s.users.empty());

  setenv("TAVRO_SCRIPTED_ENGINE_SCRIPT", "  {\"users\": [{\"uid\": 7}]}", 1);
  ASSERT_TRUE(tavro::scripted::loadScriptFromEnvironment(&s, &error)) << error;
  ASSERT_EQ(s.users.size(), 1u);
  EXPECT_EQ(s.users[0].uid, 7u);

  char path[] = "/tmp/scripted_script_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "{\"local_uid\": 42}";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  setenv("TAVRO_SCRIPTED_ENGINE_SCRIPT", path, 1);
  setenv("TAVRO_SCRIPTED_ENGINE_SPEED", "8", 1);
  ASSERT_TRUE(tavro::scripted::loadScriptFromEnvironment(&s, &error)) << error;
  EXPECT_EQ(s.localUid, 42u);
  EXPECT_DOUBLE_EQ(s.speed, 8);
  std::remove(path);

  EXPECT_FALSE(tavro::scripted::loadScriptFromEnvironment(&s, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);

  setenv("TAVRO_SCRIPTED_ENGINE_SCRIPT", "{}", 1);
  setenv("TAVRO_SCRIPTED_ENGINE_SPEED", "fast", 1);
  EXPECT_FALSE(tavro::scripted::loadScriptFromEnvironment(&s, &error));

  // A bad script makes the factory answer null, as a failed creation.
  setenv("TAVRO_SCRIPTED_ENGINE_SCRIPT", "{\"users\": 3}", 1);
  unsetenv("TAVRO_SCRIPTED_ENGINE_SPEED");
  EXPECT_EQ(createTavroRtcEngine(), nullptr);
  unsetenv("TAVRO_SCRIPTED_ENGINE_SCRIPT");
}

TEST(ScriptedScript, ShippedExampleScriptsParse) {
  for (const char* name : {"two_users.json", "mix_session.json"}) {
    std::ifstream in(std::string(SCRIPTED_ENGINE_SCRIPTS_DIR) + "/" + name);
    ASSERT_TRUE(in) << name;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Script s;
    std::string error;
    EXPECT_TRUE(tavro::scripted::parseScript(text, &s, &error)) << name << ": " << error;
    EXPECT_FALSE(s.users.empty()) << name;
  }
}

}  // namespace
