// User-account registration against the loopback access-point stand-in: one
// request per (account, application id), final and retried codes, the uid
// index, and which events reach the two callbacks.
#include "rtc_sdk/src/ap/user_account_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "tests/support/network/ap_standin.h"

namespace tavro {
namespace base {
namespace {

using rtc::signal::APEventData;
using test_support::ApStandIn;

const std::string kAppId = "0123456789abcdef0123456789ABCDEF";
// A version 006 token carrying kAppId.
const std::string kToken = "006" + kAppId + "AwBzaWcLAAAAFgAAAAoABQAAAAYAAAAAAA==";

struct Result {
  uint32_t uid;
  std::string account, key;
  bool success;
  int32_t code;
  bool operator==(const Result& o) const {
    return std::tie(uid, account, key, success, code) == std::tie(o.uid, o.account, o.key, o.success, o.code);
  }
};

class UserAccountClientTest : public commons::testing::LogFileTest {
 protected:
  UserAccountClientTest() : LogFileTest("uac_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(standin_.ok());
    worker_.reset(new BaseServiceWorker(&factory_, "UacTest", 1, [] {}, BaseServiceWorker::task_type()));
    clock_.reset(new WorkerRtcClock(worker_.get()));
    onWorker([this] {
      APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 4u; };
      APManager::DefaultConfig config;
      config.customizedApList = {"127.0.0.1"};
      config.customizedApPort = standin_.port();
      UserAccountClient::Callbacks cb;
      cb.report = [this](const std::string& sid, const APEventData&) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(sid);
      };
      cb.result = [this](uint32_t uid, const std::string& account, const std::string& key, bool success,
                         int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back({uid, account, key, success, code});
      };
      client_.reset(new UserAccountClient(env, std::move(cb), config));
    });
  }
  void TearDown() override {
    onWorker([this] { client_.reset(); });
    worker_->stop();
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
  void registerAccount(const std::string& key, const std::string& account, const std::string& sid = "sid-1") {
    onWorker([&] { client_->RegisterLocalUserAccount(sid, key, account); });
  }
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  std::vector<std::string> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  bool registered(uint32_t uid, const std::string& key, std::string* account = nullptr) {
    bool r = false;
    std::string a;
    onWorker([&] { r = client_->IsUserAccountRegistered(uid, key, a); });
    if (account) *account = a;
    return r;
  }
  bool waitResults(size_t n, int ms = 4000) {
    return ApStandIn::waitUntil([&] { return results().size() >= n; }, ms);
  }
  std::vector<rtc::protocol::PRegisterUserAccountReq> registrations() {
    std::vector<rtc::protocol::PRegisterUserAccountReq> out;
    for (const auto& q : standin_.requests()) {
      if (q.uri != 72) continue;
      rtc::protocol::PRegisterUserAccountReq req;
      if (commons::unpack_whole(q.bytes.data(), q.bytes.size(), req)) out.push_back(req);
    }
    return out;
  }

  ApStandIn standin_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> clock_;
  std::unique_ptr<UserAccountClient> client_;
  std::mutex mutex_;
  std::vector<Result> results_;
  std::vector<std::string> reports_;
};

TEST_F(UserAccountClientTest, AnAnswerGivesTheUidToTheResultAndTheIndex) {
  registerAccount(kAppId, "alice");
  ASSERT_TRUE(waitResults(1));
  const uint32_t uid = ApStandIn::uidFor(kAppId, "alice");
  EXPECT_EQ(results()[0], (Result{uid, "alice", kAppId, true, 0}));
  const auto sent = registrations();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].userAccount, "alice");
  EXPECT_EQ(sent[0].appId, kAppId);  // the key goes out verbatim
  std::string account;
  EXPECT_TRUE(registered(uid, kAppId, &account));
  EXPECT_EQ(account, "alice");
  EXPECT_TRUE(registered(uid, kToken));  // a token of the same application
  EXPECT_FALSE(registered(uid, "fedcba9876543210fedcba9876543210"));
  EXPECT_FALSE(registered(uid + 1, kAppId));
  // A copy of the answer over the other transport is reported too.
  ASSERT_FALSE(reports().empty());
  for (const auto& sid : reports()) EXPECT_EQ(sid, "sid-1");
}

TEST_F(UserAccountClientTest, TheSameApplicationByIdThenByTokenSendsOneRequest) {
  registerAccount(kAppId, "alice");
  ASSERT_TRUE(waitResults(1));
  registerAccount(kToken, "alice");
  const uint32_t uid = ApStandIn::uidFor(kAppId, "alice");
  ASSERT_EQ(results().size(), 2u);  // answered at once, on the worker
  EXPECT_EQ(results()[1], (Result{uid, "alice", kToken, true, 0}));
  usleep(300 * 1000);
  for (const auto& r : registrations()) EXPECT_EQ(r.appId, kAppId);  // the token never went out
}

TEST_F(UserAccountClientTest, ATokenNeverReachesTheLogInClear) {
  registerAccount(kToken, "alice");
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(results()[0].key, kToken);
  EXPECT_EQ(log_count("[uac] UserAccount responsed, user alice["), 1);
  EXPECT_GE(log_count("[ap] userAccountRequest, userAccount: alice"), 1);
  EXPECT_EQ(log_count(kToken), 0);
  EXPECT_EQ(log_count(kAppId), 0);
}

TEST_F(UserAccountClientTest, TwoApplicationsGiveTwoRecordsAndTwoRequests) {
  const std::string other = "fedcba9876543210fedcba9876543210";
  ApStandIn::UriBehavior b;
  b.delayMs = 500;  // keeps the first requests pending
  standin_.setBehavior(72, b);
  registerAccount(kAppId, "alice");
  registerAccount(other, "alice");
  registerAccount(other, "alice");  // still pending: nothing more
  ASSERT_TRUE(waitResults(2));
  std::set<std::string> apps;
  for (const auto& r : registrations()) apps.insert(r.appId);
  EXPECT_EQ(apps, (std::set<std::string>{kAppId, other}));
  EXPECT_TRUE(registered(ApStandIn::uidFor(other, "alice"), other));
  EXPECT_EQ(results().size(), 2u);
}

TEST_F(UserAccountClientTest, AFinalFailureIsReportedOnceAndCancelsTheRequest) {
  ApStandIn::UriBehavior b;
  b.code = UserAccountClient::kCodeFailed1;
  standin_.setBehavior(72, b);
  registerAccount(kAppId, "alice");
  ASSERT_TRUE(waitResults(1));
  const uint32_t uid = results()[0].uid;
  EXPECT_EQ(results()[0].code, UserAccountClient::kCodeFailed1);
  const size_t sent = standin_.count(72);
  usleep(2500 * 1000);  // past the client's retry rounds
  EXPECT_EQ(standin_.count(72), sent);
  EXPECT_FALSE(registered(uid, kAppId));
  registerAccount(kAppId, "alice");  // answered from the record
  ASSERT_EQ(results().size(), 2u);
  EXPECT_EQ(results()[1].code, UserAccountClient::kCodeFailed1);
}

TEST_F(UserAccountClientTest, AnotherCodeIsNotFinalAndIsSentAgain) {
  ApStandIn::UriBehavior b;
  b.code = 3;
  standin_.setBehavior(72, b);
  registerAccount(kAppId, "alice");
  // Every answer is still reported; a later round sends the request again.
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return !reports().empty(); }, 4000));
  const size_t sent = standin_.count(72);
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return standin_.count(72) > sent; }, 6000));
  EXPECT_TRUE(results().empty());
}

TEST_F(UserAccountClientTest, EventsOutsideARecordReachOnlyWhatTheyShould) {
  ApStandIn::UriBehavior b;
  b.silent = true;  // answers come only from the test
  standin_.setBehavior(72, b);
  registerAccount(kAppId, "alice");
  APEventData e;
  e.flag = 0x4000;
  e.appId = kAppId;
  e.uid = 99;
  e.userAccount = "alice";
  const auto feed = [&] { onWorker([&] { client_->OnApEvent(e); }); };
  feed();
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(reports().size(), 1u);
  feed();  // a second answer for an answered record: report only
  e.userAccount = "bob";  // never registered here: nothing
  feed();
  e.userAccount = "alice";
  e.flag = 0x8;  // another service's event: nothing
  feed();
  EXPECT_EQ(results().size(), 1u);
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_TRUE(registered(99, kAppId));
}

}  // namespace
}  // namespace base
}  // namespace tavro
