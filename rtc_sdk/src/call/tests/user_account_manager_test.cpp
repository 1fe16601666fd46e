// Account announcements on the reserved data stream: the packet's bytes,
// the broadcaster's timer, answers to newcomers, and packets cut short.
#include "rtc_sdk/src/call/user_account_manager.h"

#include "rtc_sdk/src/call/user_account_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

std::string hex(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// Key-1 announcement of (9, "bob") as another user sends it.
const std::string kBobAsks = hex({0x0d, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 'b', 'o', 'b'});
const std::string kBobAnnounces = hex({0x0d, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 'b', 'o', 'b'});

struct Update {
  uint32_t uid;
  std::string account;
  std::shared_ptr<UserAccountCollection> snapshot;
};

class UserAccountManagerTest : public commons::testing::LogFileTest {
 protected:
  UserAccountManagerTest() : LogFileTest("user_account_manager_test") {}

  std::unique_ptr<UserAccountManager> make(const std::string& account, bool withSend = true) {
    UserAccountManager::Callbacks cb;
    cb.createTimer = [this](std::function<void()> fn, unsigned long ms) {
      ++timersMade_;
      interval_ = ms;
      return clock_.createTimer(std::move(fn), ms, true);
    };
    if (withSend) cb.sendPacket = [this](data_stream_packet_t& p) { sent_.push_back(p); };
    cb.userInfoUpdated = [this](uint32_t uid, const std::string& a, std::shared_ptr<UserAccountCollection> s) {
      updates_.push_back({uid, a, s});
    };
    return std::unique_ptr<UserAccountManager>(new UserAccountManager(7, account, std::move(cb)));
  }
  static data_stream_packet_t from(uint32_t uid, const std::string& payload, uint16_t streamId = 0x2000) {
    data_stream_packet_t p;
    p.uid = uid;
    p.streamId = streamId;
    p.payload = payload;
    return p;
  }
  static uint32_t key(const data_stream_packet_t& p) { return static_cast<uint8_t>(p.payload.at(4)); }

  tavro::testing::ManualRtcClock clock_;
  std::vector<data_stream_packet_t> sent_;
  std::vector<Update> updates_;
  int timersMade_ = 0;
  unsigned long interval_ = 0;
};

TEST_F(UserAccountManagerTest, BroadcasterSendsKeyOneAtOnceThenKeyTwoEveryHalfSecond) {
  auto m = make("alice");
  ASSERT_TRUE(m->StartBroadcaster());
  EXPECT_TRUE(m->StartBroadcaster()) << "already broadcasting";
  EXPECT_EQ(timersMade_, 1);
  EXPECT_EQ(interval_, 500u);
  ASSERT_EQ(sent_.size(), 1u);
  const data_stream_packet_t& first = sent_[0];
  EXPECT_EQ(first.streamId, 0x2000);
  EXPECT_EQ(first.seq, 0u);
  EXPECT_EQ(first.payload, hex({0x0f, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 'a', 'l', 'i', 'c', 'e'}));
  clock_.advance(1500);
  ASSERT_EQ(sent_.size(), 4u);
  for (size_t i = 1; i < sent_.size(); ++i) {
    EXPECT_EQ(key(sent_[i]), 2u);
    EXPECT_EQ(sent_[i].seq, i) << "key-1 and key-2 packets share the counter";
  }
  m.reset();
  clock_.advance(1000);
  EXPECT_EQ(sent_.size(), 4u) << "the timer went with the manager";
}

TEST_F(UserAccountManagerTest, KeyOneFromANewcomerIsRecordedAndAnsweredAtOnce) {
  auto m = make("alice");
  data_stream_packet_t p = from(9, kBobAsks);
  EXPECT_EQ(m->onFilterDataStreamPacket(p), 1);
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_EQ(updates_[0].uid, 9u);
  EXPECT_EQ(updates_[0].account, "bob");
  UserInfo info;
  ASSERT_TRUE(updates_[0].snapshot->GetUserInfoByUid(9, &info));
  EXPECT_STREQ(info.userAccount, "bob");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(key(sent_[0]), 2u);

  // The snapshot handed out does not follow later changes.
  data_stream_packet_t carol = from(9, hex({0x0f, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 'c', 'a',
                                           'r', 'o', 'l'}));
  m->onFilterDataStreamPacket(carol);
  EXPECT_TRUE(updates_[0].snapshot->GetUserInfoByUid(9, &info));
  EXPECT_STREQ(info.userAccount, "bob");
  ASSERT_TRUE(m->GetUserAccountCollection()->GetUserInfoByUid(9, &info));
  EXPECT_STREQ(info.userAccount, "carol");
}

TEST_F(UserAccountManagerTest, TheSameKeyTwoPacketTwiceUpdatesOnce) {
  auto m = make("alice");
  data_stream_packet_t p = from(9, kBobAnnounces);
  EXPECT_EQ(m->onFilterDataStreamPacket(p), 1);
  EXPECT_EQ(m->onFilterDataStreamPacket(p), 1);
  EXPECT_EQ(updates_.size(), 1u);
  EXPECT_TRUE(sent_.empty()) << "a plain announcement asks for no answer";
}

TEST_F(UserAccountManagerTest, EmptyAccountBroadcastsNothingAndRecordsNothing) {
  auto m = make("");
  EXPECT_FALSE(m->StartBroadcaster());
  EXPECT_EQ(timersMade_, 0);
  data_stream_packet_t p = from(9, kBobAsks);
  EXPECT_EQ(m->onFilterDataStreamPacket(p), 1);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(updates_.empty());
}

TEST_F(UserAccountManagerTest, OtherStreamsPassAndRetransmissionsAlwaysPass) {
  auto m = make("alice");
  data_stream_packet_t p = from(9, kBobAsks, 1);
  EXPECT_EQ(m->onFilterDataStreamPacket(p), 0);
  data_stream_rexferred_packet_t r;
  r.streamId = 0x2000;
  r.payload = kBobAsks;
  EXPECT_EQ(m->onFilterDataStreamRexferredPacket(r), 0);
  EXPECT_TRUE(updates_.empty());
}

TEST_F(UserAccountManagerTest, PacketsCutShortAreConsumedAndIgnored) {
  auto m = make("alice");
  for (size_t n = 0; n < kBobAsks.size(); ++n) {
    data_stream_packet_t p = from(9, kBobAsks.substr(0, n));
    EXPECT_EQ(m->onFilterDataStreamPacket(p), 1) << n;
  }
  // A count larger than the entries present.
  data_stream_packet_t more = from(9, hex({0x0d, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 'b', 'o', 'b'}));
  EXPECT_EQ(m->onFilterDataStreamPacket(more), 1);
  EXPECT_TRUE(updates_.empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UserAccountManagerTest, ConflictsWithTheLocalUserAreRefused) {
  auto m = make("alice");
  data_stream_packet_t same = from(9, hex({0x0f, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 'a', 'l', 'i',
                                          'c', 'e'}));
  EXPECT_EQ(m->onFilterDataStreamPacket(same), 1);
  EXPECT_TRUE(updates_.empty());
  EXPECT_EQ(log_count("[uac] warning: remote user alice(9) conflicts with local user alice(7) ignores him"), 1);
}

TEST_F(UserAccountManagerTest, TimerWithoutASendCallbackEndsTheBroadcast) {
  auto m = make("alice", false);
  ASSERT_TRUE(m->StartBroadcaster());
  EXPECT_TRUE(m->broadcasting());
  clock_.advance(500);
  EXPECT_FALSE(m->broadcasting());
}

TEST_F(UserAccountManagerTest, ResetForgetsRemoteUsersAndTellsTheEngine) {
  auto m = make("alice");
  data_stream_packet_t p = from(9, kBobAnnounces);
  m->onFilterDataStreamPacket(p);
  m->StartBroadcaster();
  m->Reset();
  EXPECT_FALSE(m->broadcasting());
  ASSERT_EQ(updates_.size(), 2u);
  EXPECT_EQ(updates_[1].uid, 0u);
  UserInfo info;
  EXPECT_FALSE(updates_[1].snapshot->GetUserInfoByUid(9, &info));
  EXPECT_TRUE(updates_[1].snapshot->GetUserInfoByUid(7, &info));
}

TEST_F(UserAccountManagerTest, TheEngineLooksUpTheLatestSnapshot) {
  auto m = make("alice");
  data_stream_packet_t p = from(9, kBobAnnounces);
  m->onFilterDataStreamPacket(p);
  ASSERT_EQ(updates_.size(), 1u);
  UserAccountSnapshot lookup(updates_[0].snapshot);
  UserInfo info;
  ASSERT_TRUE(lookup.GetUserInfoByUserAccount("bob", &info));
  EXPECT_EQ(info.uid, 9u);
  EXPECT_TRUE(lookup.GetUserInfoByUid(7, &info));
  EXPECT_STREQ(info.userAccount, "alice");
  EXPECT_FALSE(lookup.GetUserInfoByUserAccount(nullptr, &info));
  UserAccountSnapshot empty(nullptr);
  EXPECT_FALSE(empty.GetUserInfoByUid(7, &info));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
