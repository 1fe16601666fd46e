#include "tools/channel_script.h"

#include <gtest/gtest.h>

namespace tavro {
namespace tools {
namespace {

TEST(ChannelScriptTest, ReadsMembersAndWindows) {
  ChannelScript s;
  std::string error;
  ASSERT_TRUE(ChannelScript::parse(R"({"channel":"room","duration":12.5,"clock_from_login":4242,
      "members":[{"uid":7,"join":1,"leave":5,"streams":3},{"account":"bob","join":0.25,"stop_ping":4}],
      "windows":[{"kind":"silence","uid":7,"from":2,"to":3},
                 {"kind":"loss","direction":"to_server","rate":0.5,"from":1,"to":2}],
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
  EXPECT_EQ(s.members[1].account, "bob");
  EXPECT_EQ(s.members[1].uid, 10000u);
  EXPECT_EQ(s.members[1].joinMs, 250);
  EXPECT_EQ(s.members[1].leaveMs, -1);
  EXPECT_EQ(s.members[1].stopPingMs, 4000);
  ASSERT_EQ(s.windows.size(), 2u);
  EXPECT_EQ(s.windows[0].kind, ChannelScript::Window::kSilence);
  EXPECT_EQ(s.windows[0].uid, 7u);
  EXPECT_EQ(s.windows[1].kind, ChannelScript::Window::kLoss);
  EXPECT_FALSE(s.windows[1].toClient);
  EXPECT_DOUBLE_EQ(s.windows[1].rate, 0.5);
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
      {"{\"windows\":[{\"kind\":\"storm\",\"from\":1,\"to\":2}]}", "windows[0]: \"kind\""},
      {"{\"windows\":[{\"kind\":\"silence\",\"from\":1}]}", "windows[0]: \"to\""},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":1.5,\"from\":1,\"to\":2}]}", "windows[0]: \"rate\""},
      {"{\"windows\":[{\"kind\":\"loss\",\"rate\":0.1,\"direction\":\"up\",\"from\":1,\"to\":2}]}",
       "windows[0]: \"direction\""},
      {"{\"login_results\":{}}", "\"login_results\""},
      {"{\"login_results\":[{\"uid\":3}]}", "login_results[0]: must be an object with \"res\""},
      {"{\"login_results\":[{\"res\":-1}]}", "login_results[0]: \"res\""},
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
