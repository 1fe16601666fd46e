// The engine as the product assembles it (its call-service creators and the
// ZEZI client's environment), joining a channel of the loopback ZEZI and
// VUR stand-ins; a scripted member is there before the join.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRtcEngineEx.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ScriptedVurClient;
using test_support::VurStandIn;
using test_support::ZeziStandIn;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUid = 4242;

class Handler : public IRtcEngineEventHandlerEx {
 public:
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    add("join " + std::string(channel) + " " + std::to_string(uid), elapsed);
  }
  void onUserJoined(unsigned int uid, int) override { add("user " + std::to_string(uid)); }
  void onLeaveChannel(const RtcStats& stats) override { add("leave", static_cast<int>(stats.rxBytes)); }
  void onError(int err, const char*) override { add("error " + std::to_string(err)); }

  // The value that came with the first event `text`; -1 when none came.
  int waitFor(const std::string& text, int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    int value = -1;
    changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      auto it = events_.find(text);
      if (it == events_.end()) return false;
      value = it->second;
      return true;
    });
    return value;
  }
  std::string dump() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string s;
    for (const auto& e : order_) s += e + "\n";
    return s;
  }

 private:
  void add(const std::string& text, int value = 0) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.emplace(text, value);
    order_.push_back(text);
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int> events_;
  std::vector<std::string> order_;
};

class AssembledEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_assembly_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(zezi_.ok() && vur_.ok());
    zezi_.setVurPort(vur_.port());
    engine_ = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
    ASSERT_NE(engine_, nullptr);
    RtcEngineContextEx r{};
    r.eventHandler = &handler_;
    r.isExHandler = true;
    r.appId = "0123456789abcdef0123456789abcdef";
    r.configDir = dir_.c_str();
    r.dataDir = dir_.c_str();
    ASSERT_EQ(engine_->initializeEx(r), 0);
    // No gateway pings from a test: only the loopback ZEZI stand-in is pinged.
    const std::string servers = "{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" +
                                std::to_string(zezi_.port()) + ",\"rtc.ping_gateway\":false}";
    ASSERT_EQ(engine_->setParameters(servers.c_str()), 0);
  }
  void TearDown() override {
    if (engine_) engine_->release(true);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }

  std::string dir_;
  ZeziStandIn zezi_;
  VurStandIn vur_;
  Handler handler_;
  IRtcEngineEx* engine_ = nullptr;
};

TEST_F(AssembledEngine, JoinsWithinTwoSecondsAndLeavesWithTheQuitAndTheCallsEnd) {
  // A member already in the channel, announced by a state broadcast.
  ScriptedVurClient member(vur_.address(), ZeziStandIn::cidFor("room"), 101);
  ASSERT_TRUE(member.login({}));

  const auto start = Clock::now();
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  const int elapsed = handler_.waitFor("join room " + std::to_string(kUid), 2000);
  const auto joinedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_GE(elapsed, 0) << handler_.dump();
  EXPECT_LT(elapsed, 2000);
  EXPECT_LT(joinedAfter, 2000);
  // Asked once over UDP and once over the TCP link, with the uid.
  EXPECT_EQ(zezi_.count(42), 2u);
  for (const auto& r : zezi_.requests()) {
    if (r.uri == 42) {
      EXPECT_EQ(r.create.uid, kUid);
    }
  }
  EXPECT_GE(handler_.waitFor("user 101", 3000), 0) << handler_.dump();

  EXPECT_EQ(engine_->leaveChannel(), 0);
  EXPECT_GE(handler_.waitFor("leave", 3000), 0) << handler_.dump();
  EXPECT_TRUE(VurStandIn::waitUntil(
      [&] {
        int quits = 0;
        for (const auto& d : vur_.record())
          if (d.direction == VurStandIn::kToServer && d.uid == kUid && d.uri == 3) ++quits;
        return quits == 2;
      },
      2000));
  EXPECT_EQ(handler_.dump().find("error "), std::string::npos) << handler_.dump();
}

// The application's own media-server setting ("rtc.vur_list" with
// "rtc.vur_port", as the recorder's "vur" setting gives it) replaces the
// servers the channel allocator hands out.
TEST_F(AssembledEngine, TheConfiguredMediaServerReplacesTheAllocatorsOnes) {
  VurStandIn other;
  ASSERT_TRUE(other.ok());
  zezi_.setVurPort(other.port());
  const std::string configured = "{\"rtc.vur_list\":[\"127.0.0.1\"],\"rtc.vur_port\":" + std::to_string(vur_.port()) + "}";
  ASSERT_EQ(engine_->setParameters(configured.c_str()), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();
  auto logins = [&](const VurStandIn& server) {
    int n = 0;
    for (const auto& d : server.record())
      if (d.direction == VurStandIn::kToServer && d.uri == 71) ++n;
    return n;
  };
  EXPECT_GE(logins(vur_), 1);
  EXPECT_EQ(logins(other), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
