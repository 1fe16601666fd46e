#include "rtc_sdk/src/call/subscription_state.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using tavro::rtc::SubscriptionPriority;
using tavro::rtc::SubscriptionState;
using Change = std::tuple<int, int, int>;

constexpr auto P1 = static_cast<SubscriptionPriority>(1);
constexpr auto P2 = static_cast<SubscriptionPriority>(2);
constexpr auto P3 = static_cast<SubscriptionPriority>(3);
constexpr auto P4 = static_cast<SubscriptionPriority>(4);
constexpr auto P5 = static_cast<SubscriptionPriority>(5);

struct Recorded {
  std::vector<Change> changes;
  SubscriptionState::Callback fn() {
    return [this](uint8_t o, uint8_t n, SubscriptionPriority p) { changes.emplace_back(o, n, p); };
  }
};

TEST(SubscriptionStateTest, MaskFromConstructionValuesAndFirstCallback) {
  struct Case {
    bool audioMuted, videoMuted;
    uint8_t type;
    int mask;
  } cases[] = {
      {false, false, 1, 3}, {false, false, 0, 5}, {true, true, 0, 0},
      {true, false, 1, 2},  {false, true, 1, 1},  {false, false, 7, 5},
  };
  for (const Case& c : cases) {
    Recorded r;
    SubscriptionState s(P4, c.audioMuted, c.videoMuted, c.type, r.fn());
    EXPECT_EQ(s.getSubscribedStreamType(), c.mask);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0], Change(0, c.mask, 4));
  }
}

TEST(SubscriptionStateTest, HigherPrecedencePartyOverridesAndUnsetRestores) {
  Recorded r;
  SubscriptionState s(P4, false, false, 0, r.fn());
  r.changes.clear();
  EXPECT_TRUE(s.setAudioMuteState(true, P2));
  EXPECT_EQ(s.getSubscribedStreamType(), 4);
  bool muted = false;
  ASSERT_TRUE(s.getAudioMuteState(muted, P5));
  EXPECT_TRUE(muted);
  // A lower-precedence party writing "not muted" changes nothing in force.
  EXPECT_FALSE(s.setAudioMuteState(false, P3));
  EXPECT_TRUE(s.unsetAudioMuteState(P2));
  EXPECT_EQ(s.getSubscribedStreamType(), 5);
  EXPECT_EQ(r.changes, (std::vector<Change>{Change(5, 4, 2), Change(4, 5, 2)}));
}

TEST(SubscriptionStateTest, UnsetAtBasePriorityKeepsTheEntry) {
  Recorded r;
  SubscriptionState s(P4, true, false, 1, r.fn());
  EXPECT_FALSE(s.unsetAudioMuteState(P4));
  EXPECT_FALSE(s.unsetVideoMuteState(P4));
  EXPECT_FALSE(s.unsetVideoStreamType(P4));
  bool muted = false;
  EXPECT_TRUE(s.getAudioMuteState(muted, P4));
  EXPECT_TRUE(muted);
  EXPECT_EQ(r.changes.size(), 1u);
}

TEST(SubscriptionStateTest, NoChangeWithoutMaskChange) {
  Recorded r;
  SubscriptionState s(P4, false, true, 0, r.fn());
  r.changes.clear();
  EXPECT_FALSE(s.setVideoStreamType(1, P1)) << "video muted: stream type is not in the mask";
  EXPECT_FALSE(s.setAudioMuteState(false, P4)) << "same value";
  EXPECT_TRUE(s.setVideoMuteState(false, P3));
  EXPECT_EQ(s.getSubscribedStreamType(), 3) << "type 1 at priority 1 now in force";
  EXPECT_TRUE(r.changes.size() == 1u && r.changes[0] == Change(1, 3, 3));
}

TEST(SubscriptionStateTest, QueryAtAPriorityNobodyWroteIsNotFound) {
  SubscriptionState s(P4, false, false, 0, nullptr);
  bool muted = true;
  uint8_t type = 9;
  EXPECT_FALSE(s.getAudioMuteState(muted, P3));
  EXPECT_FALSE(s.getVideoStreamType(type, P3));
  EXPECT_TRUE(muted);
  EXPECT_EQ(type, 9);
}

TEST(SubscriptionStateTest, AssignmentKeepsOwnCallbackAndReportsAtPriority5) {
  Recorded a, b;
  SubscriptionState target(P4, false, false, 0, a.fn());
  SubscriptionState source(P4, true, true, 0, b.fn());
  a.changes.clear();
  target = source;
  EXPECT_EQ(target.getSubscribedStreamType(), 0);
  EXPECT_EQ(a.changes, (std::vector<Change>{Change(5, 0, 5)}));
  EXPECT_EQ(b.changes.size(), 1u);

  SubscriptionState other(P4, false, false, 1, nullptr);
  target = std::move(other);
  EXPECT_EQ(target.getSubscribedStreamType(), 3);
  EXPECT_EQ(a.changes.back(), Change(0, 3, 5));

  // The moved-to state by construction has no callback.
  SubscriptionState moved(std::move(target));
  a.changes.clear();
  EXPECT_TRUE(moved.setAudioMuteState(true, P1));
  EXPECT_TRUE(a.changes.empty());
  EXPECT_EQ(moved.getSubscribedStreamType(), 2);
}

}  // namespace
