// Capability sets: the byte form, the capability-set text both ways, the
// refusal of texts that run past their bytes, and the exchange with the
// media server on the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk_private/src/call_engine/capability_client.h"
#include "rtc_sdk_private/src/call_engine/capability_manager.h"
#include "rtc_sdk_private/src/call_engine/tests/log_lines.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace {

using tavro::capability::Capabilities;
using tavro::capability::CapabilityItem;
using tavro::rtc::CapabilityClient;
using tavro::rtc::CapabilityManager;
using tavro::rtc::protocol::PSyncCapabilitySetReq;
using tavro::rtc::protocol::PSyncCapabilitySetRes;
using tavro::testing::ManualRtcClock;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::vector<CapabilityItem> items(std::initializer_list<int> ids) {
  std::vector<CapabilityItem> out;
  for (int id : ids) out.push_back(CapabilityItem{static_cast<uint8_t>(id), std::string()});
  return out;
}

std::vector<int> idsOf(const std::vector<CapabilityItem>& list) {
  std::vector<int> out;
  for (const CapabilityItem& i : list) out.push_back(i.id);
  return out;
}

TEST(CapabilitySetBytes, GenerateAndParse) {
  struct Case {
    const char* name;
    std::vector<int> items;
    std::string bytes;
  } cases[] = {
      {"0 and 9", {0, 9}, bytes({0x01, 0x02})},
      {"3", {3}, bytes({0x08})},
      {"255 alone", {255}, std::string(31, '\0') + bytes({0x80})},
      {"0 and 7", {0, 7}, bytes({0x81})},
      {"empty", {}, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapabilityManager::CapabilitySet set;
    for (int i : c.items) set.set(i);
    std::string out = "junk";
    CapabilityManager::GenerateCapabilitiesToString(set, &out);
    EXPECT_EQ(out, c.bytes);
    CapabilityManager::CapabilitySet parsed;
    parsed.set(100);  // replaced, not added to
    CapabilityManager::ParseCapabilitiesFromString(c.bytes, &parsed);
    EXPECT_EQ(parsed, set);
  }
  // Bytes beyond the 32nd are ignored.
  CapabilityManager::CapabilitySet parsed;
  CapabilityManager::ParseCapabilitiesFromString(std::string(32, '\0') + bytes({0xFF}), &parsed);
  EXPECT_TRUE(parsed.none());
  // Null outputs do nothing.
  CapabilityManager::GenerateCapabilitiesToString(parsed, nullptr);
  CapabilityManager::ParseCapabilitiesFromString("x", nullptr);
  CapabilityManager::ConvertCapabilitiesToCapabilitySet(Capabilities(), nullptr);
  CapabilityManager::ConvertCapabilitySetToCapabilities(CapabilityManager::CapabilitySets(), nullptr);
}

TEST(CapabilitySetBytes, ListsAndSetsConvertBothWays) {
  Capabilities lists;
  lists[1] = items({9, 0, 9});
  lists[2] = items({});
  lists[4] = items({200});
  CapabilityManager::CapabilitySets sets;
  sets[77].set(1);  // cleared first
  CapabilityManager::ConvertCapabilitiesToCapabilitySet(lists, &sets);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[1].test(0) && sets[1].test(9));
  EXPECT_EQ(sets[1].count(), 2u);
  EXPECT_TRUE(sets[4].test(200));
  Capabilities back;
  back[9] = items({1});
  CapabilityManager::ConvertCapabilitySetToCapabilities(sets, &back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(idsOf(back[1]), (std::vector<int>{0, 9}));
  EXPECT_EQ(idsOf(back[4]), (std::vector<int>{200}));
  EXPECT_TRUE(back[1].front().name.empty());
}

// The manager with its two functions recorded.
class CapabilityManagerTest : public ::testing::Test {
 protected:
  size_t capLines() { return log_.count("[cap]"); }
  CapabilityManager manager(bool answer = true) {
    return CapabilityManager(
        [this, answer](Capabilities& out) {
          ++localCalls_;
          out = local_;
          return answer;
        },
        [this](const Capabilities& in) { remote_.push_back(in); });
  }

  call_engine_test::LogLines log_;
  Capabilities local_;
  int localCalls_ = 0;
  std::vector<Capabilities> remote_;
};

TEST_F(CapabilityManagerTest, TextIsBuiltOnceInTypeOrder) {
  local_[2] = items({});
  local_[1] = items({0, 9});
  CapabilityManager m = manager();
  // length 9, count 1, type 1, byte count 2, bytes 01 02.
  const std::string expected = bytes({0x09, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01, 0x02});
  EXPECT_EQ(m.CapabilitiesString(), expected);
  local_[3] = items({5});
  EXPECT_EQ(m.CapabilitiesString(), expected);
  EXPECT_EQ(localCalls_, 1);

  Capabilities two;
  two[5] = items({255});
  two[3] = items({3});
  local_ = two;
  CapabilityManager m2 = manager();
  EXPECT_EQ(m2.CapabilitiesString(),
            bytes({43, 0, 2, 0, 3, 1, 0, 0x08, 5, 32, 0}) + std::string(31, '\0') + bytes({0x80}));
}

TEST_F(CapabilityManagerTest, NoLocalCapabilitiesGiveAnEmptyText) {
  CapabilityManager refused = manager(false);
  EXPECT_EQ(refused.CapabilitiesString(), "");
  EXPECT_EQ(refused.CapabilitiesString(), "");
  EXPECT_EQ(localCalls_, 2);  // nothing stored, asked again
  CapabilityManager none(nullptr, nullptr);
  EXPECT_EQ(none.CapabilitiesString(), "");
  // An empty list: the text holds no entry.
  CapabilityManager empty = manager();
  EXPECT_EQ(empty.CapabilitiesString(), bytes({4, 0, 0, 0}));
}

TEST_F(CapabilityManagerTest, RemoteTextBecomesLists) {
  CapabilityManager m = manager();
  // Type 1 twice (the later entry holds), type 6 with an empty set.
  const std::string text =
      bytes({16, 0, 3, 0, 1, 1, 0, 0x01, 6, 0, 0, 1, 2, 0, 0x81, 0x01}) ;
  m.OnRemoteCapabilitySetChanged(text);
  ASSERT_EQ(remote_.size(), 1u);
  ASSERT_EQ(remote_[0].size(), 1u);
  EXPECT_EQ(idsOf(remote_[0][1]), (std::vector<int>{0, 7, 8}));
  // Bytes after the length field's end are not read.
  m.OnRemoteCapabilitySetChanged(bytes({4, 0, 0, 0, 0xEE, 0xEE}));
  ASSERT_EQ(remote_.size(), 2u);
  EXPECT_TRUE(remote_[1].empty());
  // The text a manager builds is read back as its lists.
  local_[1] = items({0, 9});
  local_[200] = items({31, 32});
  CapabilityManager builder = manager();
  m.OnRemoteCapabilitySetChanged(builder.CapabilitiesString());
  ASSERT_EQ(remote_.size(), 3u);
  EXPECT_EQ(idsOf(remote_[2][1]), (std::vector<int>{0, 9}));
  EXPECT_EQ(idsOf(remote_[2][200]), (std::vector<int>{31, 32}));
}

TEST_F(CapabilityManagerTest, TextsRunningPastTheirBytesAreRefused) {
  CapabilityManager m = manager();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", std::string()},
      {"one byte", bytes({9})},
      {"length beyond the text", bytes({10, 0, 1, 0, 1, 2, 0, 1, 2})},
      {"length below the header", bytes({3, 0, 0, 0})},
      {"entry runs past the end", bytes({9, 0, 1, 0, 1, 3, 0, 1, 2})},
      {"more entries than bytes", bytes({9, 0, 2, 0, 1, 2, 0, 1, 2})},
      {"entry past the length field", bytes({7, 0, 1, 0, 1, 2, 0, 1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = capLines();
    m.OnRemoteCapabilitySetChanged(c.text);
    EXPECT_EQ(capLines(), before + 1);
    EXPECT_TRUE(remote_.empty());
  }
}

TEST_F(CapabilityManagerTest, EveryStrictPrefixOfAValidTextIsRefused) {
  local_[1] = items({0, 9});
  local_[2] = items({255});
  local_[3] = items({1, 2, 3});
  const std::string text = manager().CapabilitiesString();
  ASSERT_GT(text.size(), 4u);
  CapabilityManager m = manager();
  for (size_t n = 0; n < text.size(); ++n) {
    // A copy of exactly n bytes, so ASan sees a read past it.
    std::unique_ptr<char[]> copy(new char[n]);
    std::copy(text.data(), text.data() + n, copy.get());
    m.OnRemoteCapabilitySetChanged(std::string(copy.get(), n));
  }
  EXPECT_TRUE(remote_.empty());
  m.OnRemoteCapabilitySetChanged(text);
  EXPECT_EQ(remote_.size(), 1u);
}

// A manager stand-in that records what the client hands it.
struct RecordingManager : tavro::rtc::ICapabilityManager {
  void OnRemoteCapabilitySetChanged(const std::string& text) override { texts.push_back(text); }
  std::string CapabilitiesString() override { return std::string(); }
  std::vector<std::string> texts;
};

class CapabilityClientTest : public tavro::commons::testing::LogFileTest {
 protected:
  CapabilityClientTest() : LogFileTest("capability_client") { client_ = makeClient(); }

  std::unique_ptr<CapabilityClient> makeClient() {
    return std::make_unique<CapabilityClient>(
        manager_,
        [this](std::function<void()> task, uint64_t periodMs) {
          ++timersMade_;
          return clock_.createTimer(std::move(task), static_cast<unsigned long>(periodMs), true);
        },
        [this](uint64_t seq, uint32_t code) {
          responses_.emplace_back(seq, code);
          return 0;
        },
        [this](uint64_t seq, const std::string& text) {
          requests_.emplace_back(seq, text);
          if (onRequest_) onRequest_();
          return 0;
        });
  }
  PSyncCapabilitySetRes ack(uint64_t seq) {
    PSyncCapabilitySetRes res;
    res.seq = seq;
    return res;
  }
  PSyncCapabilitySetReq request(uint64_t seq, const std::string& text) {
    PSyncCapabilitySetReq req;
    req.seq = seq;
    req.capabilities = text;
    return req;
  }

  ManualRtcClock clock_;
  RecordingManager manager_;
  int timersMade_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> responses_;
  std::vector<std::pair<uint64_t, std::string>> requests_;
  std::function<void()> onRequest_;
  std::unique_ptr<CapabilityClient> client_;
};

TEST_F(CapabilityClientTest, NewTextIsRetriedEvery200MsUntilItsAck) {
  client_->SynchroniseCapabilitySet("A");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0], std::make_pair(uint64_t{1}, std::string("A")));
  clock_.advance(199);
  EXPECT_EQ(requests_.size(), 1u);
  clock_.advance(1);
  EXPECT_EQ(requests_.size(), 2u);
  clock_.advance(400);
  EXPECT_EQ(requests_.size(), 4u);
  EXPECT_EQ(timersMade_, 1);
  // An ack of another version changes nothing.
  auto other = ack(2);
  client_->OnSyncCapabilitySetResponse(other);
  clock_.advance(200);
  EXPECT_EQ(requests_.size(), 5u);
  auto mine = ack(1);
  client_->OnSyncCapabilitySetResponse(mine);
  clock_.advance(1000);
  EXPECT_EQ(requests_.size(), 5u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  for (const auto& r : requests_) EXPECT_EQ(r.first, 1u);
}

TEST_F(CapabilityClientTest, SameTextTwiceIsSentOnceAndANewOneRestarts) {
  client_->SynchroniseCapabilitySet("A");
  EXPECT_EQ(client_->SynchroniseCapabilitySet("A"), 0);
  EXPECT_EQ(requests_.size(), 1u);
  clock_.advance(100);
  client_->SynchroniseCapabilitySet("B");
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1], std::make_pair(uint64_t{2}, std::string("B")));
  // The old retries stopped; the new ones run from now.
  clock_.advance(199);
  EXPECT_EQ(requests_.size(), 2u);
  clock_.advance(1);
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_[2].first, 2u);
  EXPECT_EQ(clock_.pendingTimers(), 1u);
  // The old version's ack no longer stops anything.
  auto old = ack(1);
  client_->OnSyncCapabilitySetResponse(old);
  EXPECT_EQ(clock_.pendingTimers(), 1u);
}

TEST_F(CapabilityClientTest, RequestsAreAcknowledgedAndOnlyNewerOnesApplied) {
  auto seven = request(7, "seven");
  auto five = request(5, "five");
  auto eight = request(8, "eight");
  client_->OnSyncCapabilitySetRequest(seven);
  client_->OnSyncCapabilitySetRequest(five);
  client_->OnSyncCapabilitySetRequest(seven);
  client_->OnSyncCapabilitySetRequest(eight);
  const std::vector<std::pair<uint64_t, uint32_t>> acks = {{7, 0}, {5, 0}, {7, 0}, {8, 0}};
  EXPECT_EQ(responses_, acks);
  EXPECT_EQ(manager_.texts, (std::vector<std::string>{"seven", "eight"}));
  EXPECT_EQ(client_->remoteVersion(), 8u);
  // Copies of old requests played again are one line a second.
  for (int i = 0; i < 20; ++i) client_->OnSyncCapabilitySetRequest(five);
  EXPECT_EQ(log_count("[cap] Receive the old capability set version: 5"), 1);
  // Version 0 is never newer.
  auto zero = request(0, "zero");
  client_->Reset();
  client_->OnSyncCapabilitySetRequest(zero);
  EXPECT_EQ(manager_.texts.size(), 2u);
}

TEST_F(CapabilityClientTest, ResetForgetsRemoteVersionAndTextButNotLocalVersion) {
  auto seven = request(7, "seven");
  client_->OnSyncCapabilitySetRequest(seven);
  client_->SynchroniseCapabilitySet("A");
  client_->Reset();
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  clock_.advance(1000);
  EXPECT_EQ(requests_.size(), 1u);
  auto one = request(1, "one");
  client_->OnSyncCapabilitySetRequest(one);
  EXPECT_EQ(manager_.texts, (std::vector<std::string>{"seven", "one"}));
  // The same text after a rejoin goes out again, with the next version.
  client_->SynchroniseCapabilitySet("A");
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].first, 2u);
}

TEST_F(CapabilityClientTest, DestroyedInsideItsOwnRetry) {
  client_->SynchroniseCapabilitySet("A");
  // The second send (the first retry) ends the client.
  onRequest_ = [this] { client_.reset(); };
  clock_.advance(200);
  EXPECT_EQ(client_, nullptr);
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  clock_.advance(1000);
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(CapabilityClientTest, DestroyedWhileSynchronisingSendsNothingMore) {
  client_->SynchroniseCapabilitySet("A");
  client_.reset();
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  clock_.advance(1000);
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(manager_.texts.empty());
}

TEST_F(CapabilityClientTest, WithoutTimerFactoryOnlyTheFirstSendGoesOut) {
  CapabilityClient bare(manager_, nullptr, nullptr,
                        [this](uint64_t seq, const std::string& text) {
                          requests_.emplace_back(seq, text);
                          return 0;
                        });
  bare.SynchroniseCapabilitySet("A");
  clock_.advance(1000);
  EXPECT_EQ(requests_.size(), 1u);
  // No response sender: the request is still taken.
  auto req = request(3, "three");
  bare.OnSyncCapabilitySetRequest(req);
  EXPECT_EQ(manager_.texts, std::vector<std::string>{"three"});
}

}  // namespace
