// A join end to end on loopback: the real call context and call manager, the
// kit's media-server session with the real ZEZI client inside, against the
// ZEZI stand-in on 127.0.0.1, on a real worker; and the session ids the
// call manager keeps in the persistent cache file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_zezi_vur_controller.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using fake_call::TransportLog;
using test_support::ApStandIn;
using test_support::ZeziStandIn;

class CallManagerJoinTest : public commons::testing::LogFileTest {
 protected:
  typedef base::BaseServiceWorker Worker;

  CallManagerJoinTest() : LogFileTest("call_manager_join_test") {}

  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(standin_.ok());
    cacheDir_ = dir_ + "/cache";
    ASSERT_EQ(::mkdir(cacheDir_.c_str(), 0700), 0);
    worker_.reset(new Worker(&factory_, "CallJoinTest", 1, [] {}, Worker::task_type()));
    clock_.reset(new base::WorkerRtcClock(worker_.get()));
    ZeziEnvironment env;
    env.clock = clock_.get();
    env.engine = worker_->getIoEngine();
    env.factory = &factory_;
    env.random = [] { return 0; };
    CallServiceCreators creators;
    fake_call::addFakeCallTransport(creators, transport_, false, false);
    fake_call::addFakeZeziVurController(creators, transport_, env);
    installCallServiceCreators(creators);
    transport_.joinOnZeziEvent = true;
  }

  void TearDown() override {
    onWorker([this] {
      call_.reset();
      host_.cache = nullptr;
      cache_.reset();
    });
    worker_->stop();
    installCallServiceCreators(CallServiceCreators());
    std::remove((cacheDir_ + "/" + base::CacheFileManager::kCacheFile).c_str());
    std::remove((cacheDir_ + "/" + base::CacheFileManager::kReportCacheFile).c_str());
    ::rmdir(cacheDir_.c_str());
    LogFileTest::TearDown();
  }

  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }

  // The cache (with what an earlier run left in it) and the call context,
  // pointed at the stand-in.
  void start(const std::string& leftoverSid) {
    if (!leftoverSid.empty()) {
      base::CacheManager earlier(cacheDir_);
      earlier.initialize();
      *earlier.document().getString("lastsid") = leftoverSid;
      ASSERT_TRUE(earlier.flush());
    }
    onWorker([this] {
      cache_.reset(new base::CacheManager(cacheDir_));
      cache_->initialize();
      host_.cache = cache_.get();
      call_.reset(new CallContext(host_, dir_));
      host_.set("{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" + std::to_string(standin_.port()) + "}");
    });
  }

  int state() {
    int s = 0;
    onWorker([&] { s = call_->getConnectionState(); });
    return s;
  }

  std::string cacheText(const char* key) {
    base::CacheManager reopened(cacheDir_);
    reopened.initialize();
    std::string* slot = reopened.document().getString(key);
    return slot ? *slot : std::string("<none>");
  }

  // An account join whose registration cannot be asked for fails at once,
  // without a ZEZI request, instead of waiting for ever.
  void expectJoinFailsWithoutRegistration() {
    onWorker([&] {
      protocol::CmdJoinChannel cmd;
      cmd.channelKey = "0123456789abcdef0123456789ABCDEF";
      cmd.channelName = "room-9";
      cmd.userAccount = "alice";
      EXPECT_EQ(call_->joinChannel(cmd), 0);
      EXPECT_EQ(call_->getConnectionState(), 5);
    });
    EXPECT_EQ(log_count("[cc] cannot register the local account: "), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(standin_.requests().empty());
    onWorker([&] { EXPECT_EQ(call_->leaveChannel(), 0); });
  }

  ZeziStandIn standin_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<base::IRtcClock> clock_;
  std::string cacheDir_;
  std::unique_ptr<base::CacheManager> cache_;
  FakeCallEngineContext host_;
  TransportLog transport_;
  std::unique_ptr<CallContext> call_;
};

TEST_F(CallManagerJoinTest, JoinReachesConnectedAndTheCacheFollowsTheSession) {
  start("");
  std::string sid;
  onWorker([&] {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "token-abc";
    cmd.channelName = "room-9";
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    sid = call_->sessionId();
  });
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000)) << "state " << state();
  size_t answered = 0;
  for (const ZeziStandIn::Request& r : standin_.requests()) answered += r.uri == 42 && r.answered;
  EXPECT_EQ(answered, 1u) << "one create-channel answer (UDP and TCP copies of one join)";
  uint32_t cid = 0, uid = 0;
  onWorker([&] {
    cid = call_->impl().cid;
    uid = call_->localUid();
  });
  EXPECT_EQ(cid, ZeziStandIn::cidFor("room-9"));
  EXPECT_NE(uid, 0u) << "the server's uid";
  EXPECT_EQ(host_.count("onJoinedChannel"), 1);
  EXPECT_EQ(cacheText("failedsid"), "");
  EXPECT_EQ(cacheText("lastsid"), sid);
  EXPECT_EQ(log_count("was not terminated properly"), 0);

  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
  EXPECT_EQ(cacheText("lastsid"), "");
}

TEST_F(CallManagerJoinTest, ALeftoverSessionIsReportedAtTheNextJoin) {
  start("crashed-session");
  onWorker([&] {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "token-abc";
    cmd.channelName = "room-9";
    ASSERT_EQ(call_->joinChannel(cmd), 0);
  });
  EXPECT_EQ(log_count("[cm] session 'crashed-session' was not terminated properly"), 1);
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000));
}

// A join with a user account registers it with the access-point stand-in
// first; the answer decides whether the join goes on.
TEST_F(CallManagerJoinTest, AnAccountJoinWithoutAnAccessPointServiceFails) {
  start("");
  expectJoinFailsWithoutRegistration();
}

class AccountJoinTest : public CallManagerJoinTest, public sigslot::has_slots<> {
 protected:
  struct Report {
    std::string sid;
    uint16_t flag;
    int32_t serverCode;
  };

  // Where the call is told registrations go.
  virtual std::string accountServers() {
    return "{\"rtc.user_account_server_list\":[\"127.0.0.1\"],\"rtc.user_account_server_port\":" +
           std::to_string(ap_.port()) + "}";
  }

  void SetUp() override {
    CallManagerJoinTest::SetUp();
    ASSERT_TRUE(ap_.ok());
    ap_.setAccountUid("alice", kAliceUid);
    CallServiceCreators creators = callServiceCreators();
    creators.apEventReport = [this](CallContext&, const std::string& sid, const signal::APEventData& event) {
      reports_.push_back({sid, event.flag, event.serverCode});
      return 0;
    };
    installCallServiceCreators(creators);
    onWorker([this] {
      base::APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 4u; };
      apManager_.reset(new base::APManager(env, nullptr));
      host_.apManager = apManager_.get();
    });
    start("");
    onWorker([this] {
      host_.set(accountServers());
      call_->signals().connectionStateChanged.connect(this, &AccountJoinTest::onState);
    });
  }
  void TearDown() override {
    onWorker([this] {
      call_.reset();
      host_.apManager = nullptr;
      apManager_.reset();
    });
    CallManagerJoinTest::TearDown();
  }
  void onState(CONNECTION_STATE_TYPE, CONNECTION_STATE_TYPE state, CONNECTION_CHANGED_REASON_TYPE reason, uint32_t) {
    states_.push_back({state, reason});
  }

  void joinAs(const std::string& account) {
    onWorker([&] {
      protocol::CmdJoinChannel cmd;
      cmd.channelKey = kAppId;
      cmd.channelName = "room-9";
      cmd.userAccount = account;
      ASSERT_EQ(call_->joinChannel(cmd), 0);
    });
  }
  std::vector<rtc::protocol::PRegisterUserAccountReq> registrations() {
    std::vector<rtc::protocol::PRegisterUserAccountReq> out;
    for (const ApStandIn::Request& q : ap_.requests()) {
      rtc::protocol::PRegisterUserAccountReq req;
      if (q.uri == 72 && commons::unpack_whole(q.bytes.data(), q.bytes.size(), req)) out.push_back(req);
    }
    return out;
  }
  // The latest create-channel request that decoded whole.
  ZeziStandIn::Request lastCreate() {
    ZeziStandIn::Request found;
    for (const ZeziStandIn::Request& r : standin_.requests())
      if (r.uri == 42 && r.decoded) found = r;
    return found;
  }
  size_t zeziCreates() {
    size_t n = 0;
    for (const ZeziStandIn::Request& r : standin_.requests()) n += r.uri == 42;
    return n;
  }
  int events(const std::string& part) {
    int n = 0;
    onWorker([&] { n = host_.count(part); });
    return n;
  }

  const std::string kAppId = "0123456789abcdef0123456789ABCDEF";
  static constexpr uint32_t kAliceUid = 4242;
  ApStandIn ap_;
  std::unique_ptr<base::APManager> apManager_;
  std::vector<std::pair<int, int>> states_;  // worker only
  std::vector<Report> reports_;              // worker only
};

TEST_F(AccountJoinTest, TheAnsweredUidJoinsWithTheAccount) {
  joinAs("alice");
  const uint32_t uid = kAliceUid;
  const std::string registered = "onLocalUserRegistered " + std::to_string(uid) + " alice";
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return events(registered) == 1; }, 5000));
  const auto sent = registrations();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].userAccount, "alice");
  EXPECT_EQ(sent[0].appId, kAppId);  // verbatim

  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000)) << "state " << state();
  bool seen = false;
  for (const ZeziStandIn::Request& r : standin_.requests()) {
    if (r.uri != 42 || !r.decoded) continue;
    seen = true;
    EXPECT_EQ(r.create.uid, uid);
    ASSERT_EQ(r.create.details.count(6), 1u);
    EXPECT_EQ(r.create.details.at(6), "alice");
  }
  EXPECT_TRUE(seen);
  uint32_t local = 0;
  onWorker([&] { local = call_->localUid(); });
  EXPECT_EQ(local, uid);
  // The answer was reported as a user-account event under the call's
  // session id.
  onWorker([this] {
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_[0].sid, call_->reportSid());
    EXPECT_EQ(reports_[0].flag, 0x4000);
    EXPECT_EQ(reports_[0].serverCode, 0);
  });
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });

  // A later join by the registered uid alone carries the account again, from
  // the record, without asking the service.
  const size_t creates = zeziCreates();
  const size_t asked = registrations().size();
  onWorker([&] {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = kAppId;
    cmd.channelName = "room-9";
    cmd.uid = uid;
    ASSERT_EQ(call_->joinChannel(cmd), 0);
  });
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000)) << "state " << state();
  ASSERT_GT(zeziCreates(), creates);
  const ZeziStandIn::Request last = lastCreate();
  EXPECT_EQ(last.create.uid, uid);
  EXPECT_EQ(last.create.details.count(6) ? last.create.details.at(6) : "", "alice");
  EXPECT_EQ(registrations().size(), asked);
  EXPECT_EQ(events("onLocalUserRegistered"), 2);
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
}

TEST_F(AccountJoinTest, AnUnregisteredUidJoinsWithoutAnAccount) {
  joinAs("alice");
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000));
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
  onWorker([&] {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = kAppId;
    cmd.channelName = "room-9";
    cmd.uid = 77;
    ASSERT_EQ(call_->joinChannel(cmd), 0);
  });
  EXPECT_EQ(log_count("[cc] Can't find user account for uid: 77"), 1);
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000));
  const ZeziStandIn::Request last = lastCreate();
  EXPECT_EQ(last.create.uid, 77u);
  EXPECT_EQ(last.create.details.count(6), 0u);
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
}

TEST_F(AccountJoinTest, ARefusedRegistrationFailsTheJoinWithoutContactingZezi) {
  ApStandIn::UriBehavior refused;
  refused.code = 9010001;
  ap_.setBehavior(72, refused);
  joinAs("alice");
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 5; }, 5000)) << "state " << state();
  onWorker([this] { EXPECT_EQ(states_.back(), std::make_pair(5, 6)); });
  EXPECT_EQ(events("onLocalUserRegistered"), 1);
  EXPECT_EQ(zeziCreates(), 0u);
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
}

// Without user-account servers the configured access points register.
class ApListAccountJoinTest : public AccountJoinTest {
 protected:
  std::string accountServers() override {
    return "{\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap_.port()) + "}";
  }
};

TEST_F(ApListAccountJoinTest, TheConfiguredAccessPointsRegisterTheAccount) {
  joinAs("alice");
  ASSERT_TRUE(ZeziStandIn::waitUntil([this] { return state() == 3; }, 5000)) << "state " << state();
  ASSERT_FALSE(registrations().empty());
  EXPECT_EQ(lastCreate().create.uid, kAliceUid);
  onWorker([this] { EXPECT_EQ(call_->leaveChannel(), 0); });
}

class UnconfiguredAccountJoinTest : public AccountJoinTest {
 protected:
  std::string accountServers() override { return "{}"; }
};

TEST_F(UnconfiguredAccountJoinTest, FailsTheJoinAndAsksNobody) {
  expectJoinFailsWithoutRegistration();
  // Failed with "join failed", before the leave.
  onWorker([this] {
    ASSERT_GE(states_.size(), 2u);
    EXPECT_EQ(states_[states_.size() - 2], std::make_pair(5, 4));
  });
  EXPECT_TRUE(ap_.requests().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
