#include "tools/channel_script.h"

#include <gtest/gtest.h>

namespace tavro {
namespace tools {
namespace {

TEST(ChannelScriptTest, ReadsMembersAndWindows) {
  ChannelScript s;
  std::string error;
  ASSERT_TRUE(ChannelScript::parse(R"({"channel":"room","duration":12.5,"clock_from_login":4242,
      "members":[{"uid":7,"join":1,"leave":5,"streams":3,"audio_packets":"/tmp/a.txt"},
                 {"account":"bob","join":0.25,"stop_ping":4}],
      "windows":[{"kind":"silence","uid":7,"from":2,"to":3},
                 {"kind":"loss","direction":"to_server","rate":0.5,"burst":0.02,"burst_length":3,
                  "reorder_ms":10,"from":1,"to":2},
                 {"kind":"damage","uid":4242,"copies":10,"from":2,"to":5},
                 {"kind":"hold","from":6,"to":7.5},
                 {"kind":"damage","uid":4242,"copies":1,"ahead":true,"from":2,"to":5},
                 {"kind":"misplaced","uid":4242,"lose":true,"copy":false,"from":3,"to":4},
                 {"kind":"stranger","uid":4242,"copies":4,"from":1,"to":2},
                 {"kind":"hold","uid":4242,"from":8,"to":20},
                 {"kind":"replay","uid":4242,"copies":5,"seed":9,"exact":2,"from":1,"to":3}],
      "login_results":[{"uid":7,"res":3},{"res":12}],"registrations":[{"account":"rec","uid":4242}]})",
                                   &s, &error))
      << error;
  EXPECT_EQ(s.channel, "room");
  EXPECT_EQ(s.durationMs, 12500);
  EXPECT_EQ(s.clockFromLoginUid, 4242u);
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].uid, 7u);
  EXPECT_EQ(s.members[0].joinMs, 1000);
  EXPECT_EQ(s.members[0].leaveMs, 5000);
  EXPECT_EQ(s.members[0].streams, 3u);
  EXPECT_EQ(s.members[0].audioPackets, "/tmp/a.txt");
  EXPECT_EQ(s.members[1].audioPackets, "");
  EXPECT_EQ(s.members[1].account, "bob");
  EXPECT_EQ(s.members[1].uid, 10000u);
  EXPECT_EQ(s.members[1].joinMs, 250);
  EXPECT_EQ(s.members[1].leaveMs, -1);
  EXPECT_EQ(s.members[1].stopPingMs, 4000);
  ASSERT_EQ(s.windows.size(), 9u);
  EXPECT_EQ(s.windows[8].kind, ChannelScript::Window::kReplay);
  EXPECT_EQ(s.windows[8].copies, 5u);
  EXPECT_EQ(s.windows[8].seed, 9u);
  EXPECT_EQ(s.windows[8].exact, 2u);
  EXPECT_EQ(s.windows[7].kind, ChannelScript::Window::kHold);
  EXPECT_EQ(s.windows[7].uid, 4242u);
  EXPECT_EQ(s.windows[7].toMs, 20000);
  EXPECT_EQ(s.windows[6].kind, ChannelScript::Window::kStranger);
  EXPECT_EQ(s.windows[6].uid, 4242u);
  EXPECT_EQ(s.windows[6].copies, 4u);
  EXPECT_EQ(s.windows[5].kind, ChannelScript::Window::kMisplaced);
  EXPECT_EQ(s.windows[5].uid, 4242u);
  EXPECT_EQ(s.windows[5].fromMs, 3000);
  EXPECT_TRUE(s.windows[5].lose);
  EXPECT_FALSE(s.windows[5].copy);
  EXPECT_EQ(s.windows[4].kind, ChannelScript::Window::kDamage);
  EXPECT_TRUE(s.windows[4].ahead);
  EXPECT_EQ(s.windows[3].kind, ChannelScript::Window::kHold);
  EXPECT_EQ(s.windows[3].fromMs, 6000);
  EXPECT_EQ(s.windows[3].toMs, 7500);
  EXPECT_EQ(s.windows[3].uid, 0u) << "the whole server";
  EXPECT_EQ(s.windows[2].kind, ChannelScript::Window::kDamage);
  EXPECT_EQ(s.windows[2].uid, 4242u);
  EXPECT_EQ(s.windows[2].copies, 10u);
  EXPECT_FALSE(s.windows[2].ahead);
  EXPECT_EQ(s.windows[0].kind, ChannelScript::Window::kSilence);
  EXPECT_EQ(s.windows[0].uid, 7u);
  EXPECT_EQ(s.windows[1].kind, ChannelScript::Window::kLoss);
  EXPECT_FALSE(s.windows[1].toClient);
  EXPECT_DOUBLE_EQ(s.windows[1].rate, 0.5);
  EXPECT_DOUBLE_EQ(s.windows[1].burst, 0.02);
  EXPECT_EQ(s.windows[1].burstLength, 3u);
  EXPECT_EQ(s.windows[1].reorderMs, 10u);
  EXPECT_EQ(s.windows[0].burstLength, 4u);
  EXPECT_EQ(s.windows[0].reorderMs, 0u);
  ASSERT_EQ(s.loginResults.size(), 2u);
  EXPECT_EQ(s.loginResults[0].uid, 7u);
  EXPECT_EQ(s.loginResults[0].res, 3u);
  EXPECT_EQ(s.loginResults[1].uid, 0u);
  EXPECT_EQ(s.loginResults[1].res, 12u);
  ASSERT_EQ(s.registrations.size(), 1u);
  EXPECT_EQ(s.registrations[0].account, "rec");
  EXPECT_EQ(s.registrations[0].uid, 4242u);
}

TEST(ChannelScriptTest, AccountMembersWithoutAUidTakeFreeOnesPastTheGivenUids) {
  ChannelScript s;
  std::string error;
  ASSERT_TRUE(ChannelScript::parse(R"({"members":[{"account":"a"},{"uid":10000},{"account":"b"}]})", &s, &error))
      << error;
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(s.members[0].uid, 10001u);
  EXPECT_EQ(s.members[1].uid, 10000u);
  EXPECT_EQ(s.members[2].uid, 10002u);
}

TEST(ChannelScriptTest, ReadsSendersWithTheirMediaMutesAndARejoin) {
  ChannelScript s;
  std::string error;
  ASSERT_TRUE(ChannelScript::parse(R"({"members":[{"uid":7}],
      "senders":[{"uid":201,"join":1,"leave":4,"audio":"AACLC","video":"VP8","width":640,"height":360,
                  "fps":25,"bitrate":800,"tone":660,"level":0.5,"marker":2,"profile":"communication",
                  "mute":[{"from":2.5,"to":3}],"encryption":"aes-128-gcm","secret":"s3cr3t","receive":true,
                  "replay":true},
                 {"uid":201,"join":4},{"uid":202,"video":"none"}]})",
                                   &s, &error))
      << error;
  ASSERT_EQ(s.senders.size(), 3u);
  const ChannelScript::Sender& a = s.senders[0];
  EXPECT_EQ(a.uid, 201u);
  EXPECT_EQ(a.joinMs, 1000);
  EXPECT_EQ(a.leaveMs, 4000);
  EXPECT_EQ(a.audio, "AACLC");
  EXPECT_EQ(a.video, "VP8");
  EXPECT_EQ(a.profile, "communication");
  EXPECT_EQ(a.width, 640u);
  EXPECT_EQ(a.height, 360u);
  EXPECT_EQ(a.fps, 25u);
  EXPECT_EQ(a.bitrateKbps, 800u);
  EXPECT_DOUBLE_EQ(a.toneHz, 660);
  EXPECT_DOUBLE_EQ(a.level, 0.5);
  EXPECT_EQ(a.markerMs, 2000);
  ASSERT_EQ(a.mutes.size(), 1u);
  EXPECT_EQ(a.mutes[0].fromMs, 2500);
  EXPECT_EQ(a.mutes[0].toMs, 3000);
  EXPECT_EQ(a.encryption, "aes-128-gcm");
  EXPECT_EQ(a.secret, "s3cr3t");
  EXPECT_TRUE(a.receive);
  EXPECT_TRUE(a.replay);
  // The defaults: OPUS and H.264 at 320x180, 15 fps, 440 Hz, for the whole
  // script, receiving nothing.
  const ChannelScript::Sender& b = s.senders[1];
  EXPECT_EQ(b.joinMs, 4000);
  EXPECT_EQ(b.leaveMs, -1);
  EXPECT_EQ(b.audio, "OPUS");
  EXPECT_EQ(b.video, "H264");
  EXPECT_EQ(b.profile, "live");
  EXPECT_EQ(b.width, 320u);
  EXPECT_EQ(b.fps, 15u);
  EXPECT_DOUBLE_EQ(b.toneHz, 440);
  EXPECT_EQ(b.markerMs, -1);
  EXPECT_EQ(b.encryption, "");
  EXPECT_EQ(b.secret, "");
  EXPECT_FALSE(b.receive);
  EXPECT_FALSE(b.replay);
  EXPECT_EQ(s.senders[2].video, "none");
}

TEST(ChannelScriptTest, RefusesWhatIsOutOfShapeNamingTheField) {
  const struct {
    const char* json;
    const char* error;
  } rows[] = {
      {"[]", "not a JSON object"},
      {"{\"channel\":\"\"}", "\"channel\""},
      {"{\"channel\":\"a\\\"b\"}", "\"channel\""},
      {"{\"channel\":\"a\\nb\"}", "\"channel\""},
      {"{\"duration\":-1}", "\"duration\""},
      {"{\"duration\":\"10\"}", "\"duration\""},
      {"{\"clock_from_login\":-1}", "\"clock_from_login\""},
      {"{\"members\":{}}", "\"members\""},
      {"{\"members\":[{}]}", "members[0]: \"uid\" or \"account\""},
      {"{\"members\":[{\"uid\":0}]}", "members[0]: \"uid\" must not be 0"},
      {"{\"members\":[{\"uid\":1.5}]}", "members[0]: \"uid\""},
      {"{\"members\":[{\"uid\":5},{\"uid\":5}]}", "members[1]: uid 5 appears twice"},
      {"{\"members\":[{\"uid\":5,\"streams\":8}]}", "members[0]: \"streams\""},
      {"{\"members\":[{\"uid\":5,\"join\":3,\"leave\":2}]}", "members[0]: \"leave\" is before"},
      {"{\"members\":[{\"account\":\"\"}]}", "members[0]: \"account\""},
      {"{\"members\":[{\"uid\":5,\"audio_packets\":3}]}", "members[0]: \"audio_packets\""},
      {"{\"windows\":[{\"kind\":\"storm\",\"from\":1,\"to\":2}]}", "windows[0]: \"kind\""},
      {"{\"windows\":[{\"kind\":\"silence\",\"from\":1}]}", "windows[0]: \"to\""},
      {"{\"windows\":[{\"kind\":\"hold\",\"from\":3,\"to\":2}]}", "windows[0]: \"to\" is missing or before"},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":1.5,\"from\":1,\"to\":2}]}", "windows[0]: \"rate\""},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":0.1,\"direction\":\"up\",\"from\":1,\"to\":2}]}",
       "windows[0]: \"direction\""},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":0.1,\"burst\":2,\"from\":1,\"to\":2}]}", "windows[0]: \"burst\""},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":0.1,\"burst_length\":0,\"from\":1,\"to\":2}]}",
       "windows[0]: \"burst_length\""},
      {"{\"windows\":[{\"kind\":\"damage\",\"uid\":5,\"from\":1,\"to\":2}]}", "windows[0]: a damage window needs"},
      {"{\"windows\":[{\"kind\":\"damage\",\"uid\":5,\"copies\":101,\"from\":1,\"to\":2}]}", "windows[0]: \"copies\""},
      {"{\"windows\":[{\"kind\":\"damage\",\"uid\":5,\"copies\":1,\"ahead\":1,\"from\":1,\"to\":2}]}",
       "windows[0]: \"ahead\" must be true or false"},
      {"{\"windows\":[{\"kind\":\"forged_lists\",\"from\":1,\"to\":2}]}", "windows[0]: a forged_lists window needs"},
      {"{\"windows\":[{\"kind\":\"misplaced\",\"from\":1,\"to\":2}]}", "windows[0]: a misplaced window needs"},
      {"{\"login_results\":{}}", "\"login_results\""},
      {"{\"login_results\":[{\"uid\":3}]}", "login_results[0]: must be an object with \"res\""},
      {"{\"login_results\":[{\"res\":-1}]}", "login_results[0]: \"res\""},
      {"{\"senders\":{}}", "\"senders\""},
      {"{\"senders\":[{}]}", "senders[0]: must be an object with \"uid\""},
      {"{\"senders\":[{\"uid\":0}]}", "senders[0]: needs a uid other than 0"},
      {"{\"senders\":[{\"uid\":5,\"audio\":\"MP3\"}]}", "senders[0]: \"audio\" must be one of"},
      {"{\"senders\":[{\"uid\":5,\"video\":\"H265\"}]}", "senders[0]: \"video\" must be one of"},
      {"{\"senders\":[{\"uid\":5,\"audio\":\"none\",\"video\":\"none\"}]}", "audio or video"},
      {"{\"senders\":[{\"uid\":5,\"width\":8}]}", "senders[0]: needs"},
      {"{\"senders\":[{\"uid\":5,\"tone\":5}]}", "senders[0]: \"tone\""},
      {"{\"senders\":[{\"uid\":5,\"encryption\":\"rot13\",\"secret\":\"k\"}]}", "senders[0]: \"encryption\""},
      {"{\"senders\":[{\"uid\":5,\"encryption\":\"sm4-128-ecb\"}]}", "senders[0]: \"encryption\" and"},
      {"{\"senders\":[{\"uid\":5,\"secret\":\"k\"}]}", "senders[0]: \"encryption\" and"},
      {"{\"senders\":[{\"uid\":5,\"encryption\":\"sm4-128-ecb\",\"secret\":\"\"}]}", "senders[0]: \"secret\""},
      {"{\"senders\":[{\"uid\":5,\"receive\":1}]}", "senders[0]: \"receive\" must be true or false"},
      {"{\"senders\":[{\"uid\":5,\"join\":3,\"leave\":2}]}", "senders[0]: \"leave\" is before"},
      {"{\"senders\":[{\"uid\":5,\"join\":2,\"mute\":[{\"from\":1,\"to\":3}]}]}", "senders[0]: mute[0]:"},
      {"{\"senders\":[{\"uid\":5,\"mute\":[{\"from\":1}]}]}", "senders[0]: mute[0]:"},
      {"{\"senders\":[{\"uid\":5,\"mute\":[3]}]}", "senders[0]: mute[0]: must be an object"},
      {"{\"members\":[{\"uid\":5}],\"senders\":[{\"uid\":5}]}", "senders[0]: uid 5 is a member's"},
      {"{\"senders\":[{\"uid\":5,\"leave\":4},{\"uid\":5,\"join\":3}]}", "senders[1]: uid 5 joins again"},
      {"{\"senders\":[{\"uid\":5},{\"uid\":5,\"join\":3}]}", "senders[1]: uid 5 joins again"},
      {"{\"senders\":[{\"uid\":5,\"count\":0}]}", "senders[0]: \"count\" must be at least 1"},
      {"{\"senders\":[{\"uid\":4294967290,\"count\":6}]}", "senders[0]: \"count\" must be at least 1"},
      {"{\"members\":[{\"uid\":7}],\"senders\":[{\"uid\":5,\"count\":3}]}", "senders[0]: uid 7 is a member's"},
      {"{\"senders\":[{\"uid\":5,\"count\":4},{\"uid\":8}]}", "senders[1]: uid 8 joins again"},
      {"{\"senders\":[{\"uid\":8},{\"uid\":5,\"count\":4}]}", "senders[1]: uid 8 joins again"},
      {"{\"registrations\":{}}", "\"registrations\""},
      {"{\"registrations\":[{\"uid\":3}]}", "registrations[0]: must be an object with \"account\""},
      {"{\"registrations\":[{\"account\":\"a\"}]}", "registrations[0]: must be an object"},
      {"{\"registrations\":[{\"account\":\"a\",\"uid\":0}]}", "registrations[0]: \"uid\" must not be 0"},
  };
  for (const auto& row : rows) {
    ChannelScript s;
    std::string error;
    EXPECT_FALSE(ChannelScript::parse(row.json, &s, &error)) << row.json;
    EXPECT_NE(error.find(row.error), std::string::npos) << row.json << " -> " << error;
  }
}

}  // namespace
}  // namespace tools
}  // namespace tavro
