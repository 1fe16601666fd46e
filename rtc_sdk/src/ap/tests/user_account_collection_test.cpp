// The uid <-> account registry: one-to-one both ways, conflicts replace the
// known pair, the local user is never displaced, and long accounts are not
// handed out.
#include "rtc_sdk/src/ap/user_account_collection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"

namespace tavro {
namespace rtc {
namespace {

using Pairs = std::map<uint32_t, std::string>;

// Every remote pair, checked in both directions.
Pairs remotePairs(const UserAccountCollection& c, const std::vector<uint32_t>& uids,
                  const std::vector<std::string>& accounts) {
  Pairs out;
  UserInfo info;
  for (uint32_t uid : uids) {
    if (!c.GetUserInfoByUid(uid, &info)) continue;
    out[uid] = info.userAccount;
    UserInfo back;
    EXPECT_TRUE(c.GetUserInfoByUserAccount(std::string(info.userAccount), &back));
    EXPECT_EQ(back.uid, uid);
  }
  for (const std::string& a : accounts) {
    if (!c.GetUserInfoByUserAccount(a, &info)) continue;
    EXPECT_EQ(out[info.uid], a) << a;
  }
  return out;
}

class UserAccountCollectionTest : public commons::testing::LogFileTest {
 protected:
  UserAccountCollectionTest() : LogFileTest("user_account_collection_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    c_.SetLocalUser(1, "me");
  }
  UserAccountCollection c_;
};

TEST_F(UserAccountCollectionTest, UpdatesKeepBothDirectionsOneToOne) {
  struct Step {
    uint32_t uid;
    const char* account;
    bool changed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Pairs expected;
    const char* warning;  // logged by the last step, or null
  };
  const std::vector<Case> cases = {
      {"same pair twice", {{7, "bob", true}, {7, "bob", false}}, {{7, "bob"}}, nullptr},
      {"account moves to a new uid", {{7, "bob", true}, {8, "bob", true}}, {{8, "bob"}},
       "conflict user account, new bob(8), old bob(7)"},
      {"uid takes a new account", {{7, "bob", true}, {7, "carol", true}}, {{7, "carol"}},
       "conflict uid, new carol(7), old bob(7)"},
      {"both known", {{7, "bob", true}, {8, "carol", true}, {7, "carol", true}}, {{7, "carol"}},
       "conflict both uid and user account, new carol(7), old carol(8) bob(7)"},
      {"local uid", {{1, "dave", false}}, {}, "remote user dave(1) conflicts with local user me(1)"},
      {"local account", {{9, "me", false}}, {}, "remote user me(9) conflicts with local user me(1)"},
      {"empty account", {{9, "", false}}, {}, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c_.SetLocalUser(1, "me");
    for (const Step& s : k.steps) EXPECT_EQ(c_.UpdateRemoteUser(s.uid, s.account), s.changed);
    EXPECT_EQ(remotePairs(c_, {7, 8, 9}, {"bob", "carol", "dave", ""}), k.expected);
    EXPECT_EQ(c_.size(), k.expected.size() + 1);  // plus the local pair
    UserInfo info;
    ASSERT_TRUE(c_.GetUserInfoByUid(1, &info));
    EXPECT_STREQ(info.userAccount, "me");
    if (k.warning) {
      EXPECT_EQ(log_count(k.warning), 1);
    }
  }
  // Neither the repeated pair nor the empty account warned.
  EXPECT_EQ(log_count("[uac] warning"), 5);
}

TEST_F(UserAccountCollectionTest, AccountsOfMaximumLengthOnly) {
  const std::string ok(255, 'a'), tooLong(256, 'b');
  ASSERT_TRUE(c_.UpdateRemoteUser(7, ok));
  ASSERT_TRUE(c_.UpdateRemoteUser(8, tooLong));
  UserInfo info;
  ASSERT_TRUE(c_.GetUserInfoByUid(7, &info));
  EXPECT_EQ(std::string(info.userAccount), ok);
  ASSERT_TRUE(c_.GetUserInfoByUserAccount(ok.c_str(), &info));
  EXPECT_EQ(info.uid, 7u);
  EXPECT_FALSE(c_.GetUserInfoByUid(8, &info));
  EXPECT_FALSE(c_.GetUserInfoByUserAccount(tooLong, &info));
  EXPECT_FALSE(c_.GetUserInfoByUserAccount(tooLong.c_str(), &info));
}

TEST_F(UserAccountCollectionTest, RefusedQueries) {
  c_.UpdateRemoteUser(7, "bob");
  UserInfo info;
  EXPECT_FALSE(c_.GetUserInfoByUid(7, nullptr));
  EXPECT_FALSE(c_.GetUserInfoByUserAccount("bob", nullptr));
  EXPECT_FALSE(c_.GetUserInfoByUserAccount(static_cast<const char*>(nullptr), &info));
  EXPECT_FALSE(c_.GetUserInfoByUid(8, &info));
  EXPECT_FALSE(c_.GetUserInfoByUserAccount("carol", &info));
}

TEST_F(UserAccountCollectionTest, SnapshotsShareNothing) {
  c_.UpdateRemoteUser(7, "bob");
  UserAccountCollection copy = c_;
  c_.UpdateRemoteUser(7, "carol");
  UserInfo info;
  ASSERT_TRUE(copy.GetUserInfoByUid(7, &info));
  EXPECT_STREQ(info.userAccount, "bob");
  c_.ClearAll();
  EXPECT_FALSE(c_.GetUserInfoByUid(1, &info));
  EXPECT_EQ(c_.localAccount(), "me");
  EXPECT_TRUE(copy.GetUserInfoByUid(1, &info));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
