// The worker-manager selector on the manual clock: selection order, the
// life of a server in use, and failures of managers and of their workers.
#include "rtc_sdk/src/ap/worker_manager/worker_manager_selector.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using commons::ip::to_string;

constexpr WorkerManagerConnectType kTcp = kWorkerManagerTcp;
constexpr WorkerManagerConnectType kUdp = kWorkerManagerUdp;

class WorkerManagerSelectorTest : public ::testing::Test {
 protected:
  void add(const std::string& ip, uint16_t port, WorkerManagerConnectType type = kTcp) {
    const sockaddr_t a = to_address(ip, port);
    selector_.addServer(type, &a);
  }
  // The text of the selected server, "" when none.
  std::string pick(WorkerManagerConnectType type = kTcp, bool ipv4 = true) {
    sockaddr_t out{};
    return selector_.select(out, ipv4, type) ? to_string(out) : "";
  }

  testing::ManualRtcClock clock_;
  WorkerManagerSelector selector_{clock_};
};

TEST_F(WorkerManagerSelectorTest, TheLastNamedIsTriedFirstAndEachServerIsKeptOnce) {
  add("127.0.0.1", 1);
  add("127.0.0.2", 2);
  add("127.0.0.3", 3);
  add("127.0.0.2", 2);                 // again: no second record
  add("127.0.0.2", 2, kUdp);           // another type is another server
  add("127.0.0.2", 9);                 // another port too
  EXPECT_EQ(selector_.availSize(kTcp), 4u);
  EXPECT_EQ(selector_.availSize(kUdp), 1u);
  EXPECT_EQ(pick(), "127.0.0.2:9");
  EXPECT_EQ(pick(), "127.0.0.3:3");
  EXPECT_EQ(pick(), "127.0.0.2:2");
  EXPECT_EQ(pick(), "127.0.0.1:1");
  EXPECT_EQ(pick(), "");
  EXPECT_EQ(selector_.inuseSize(kTcp), 4u);
  EXPECT_EQ(pick(kUdp), "127.0.0.2:2");
  // Everything back, in the order of the records.
  selector_.recycleAll();
  EXPECT_EQ(selector_.inuseSize(kTcp), 0u);
  EXPECT_EQ(pick(), "127.0.0.2:9");
  selector_.reinitialize();
  EXPECT_EQ(selector_.availSize(kTcp), 0u);
  EXPECT_EQ(pick(), "");
}

TEST_F(WorkerManagerSelectorTest, TheAddressFamilyIsChosen) {
  add("::1", 5);
  EXPECT_EQ(pick(kTcp, true), "");  // only IPv6, IPv4 wanted
  EXPECT_EQ(selector_.availSize(kTcp), 1u);
  EXPECT_EQ(pick(kTcp, false), "[::1]:5");
}

TEST_F(WorkerManagerSelectorTest, ASuccessfulServerComesFirstAndAFailedOneLeavesTheRotation) {
  add("127.0.0.1", 1);
  add("127.0.0.2", 2);
  const sockaddr_t first = to_address("127.0.0.1", 1), second = to_address("127.0.0.2", 2);
  EXPECT_EQ(pick(), "127.0.0.2:2");
  EXPECT_EQ(pick(), "127.0.0.1:1");
  selector_.reportSuccess(first, kTcp);
  selector_.reportFailure(second, kTcp, 7);
  EXPECT_EQ(selector_.availSize(kTcp), 1u);
  EXPECT_EQ(selector_.inuseSize(kTcp), 0u);
  EXPECT_EQ(pick(), "127.0.0.1:1");
  EXPECT_EQ(pick(), "");
  // A report for a server not in use changes nothing.
  selector_.reportSuccess(second, kTcp);
  EXPECT_EQ(selector_.availSize(kTcp), 0u);
}

TEST_F(WorkerManagerSelectorTest, SilenceInUseIsATimeOutButTouchingKeepsAServerAlive) {
  add("127.0.0.1", 1);
  add("127.0.0.2", 2);
  const sockaddr_t a = to_address("127.0.0.1", 1), b = to_address("127.0.0.2", 2);
  // Not in use: touching does nothing and nothing expires.
  selector_.touch(kTcp, a);
  clock_.advance(10000);
  EXPECT_FALSE(selector_.checkTimeout(kTcp, 5000, a));
  EXPECT_EQ(pick(), "127.0.0.2:2");
  EXPECT_EQ(pick(), "127.0.0.1:1");
  clock_.advance(4000);
  selector_.touch(kTcp, a);
  clock_.advance(1000);
  EXPECT_FALSE(selector_.checkTimeout(kTcp, 5000, a));
  std::list<sockaddr_t> expired;
  EXPECT_EQ(selector_.checkTimeout(kTcp, 5000, expired), 1);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(to_string(expired.front()), "127.0.0.2:2");
  EXPECT_FALSE(selector_.checkTimeout(kTcp, 5000, b));  // already out
  clock_.advance(4000);
  EXPECT_TRUE(selector_.checkTimeout(kTcp, 5000, a));
  EXPECT_EQ(selector_.inuseSize(kTcp), 0u);
  EXPECT_EQ(pick(), "");
}

TEST_F(WorkerManagerSelectorTest, AWorkersFailureSkipsItsManagerForFourSeconds) {
  add("127.0.0.1", 1);
  add("127.0.0.2", 2);
  const sockaddr_t manager = to_address("127.0.0.2", 2), worker = to_address("127.0.0.9", 9);
  ASSERT_EQ(pick(), "127.0.0.2:2");
  selector_.selectWorker(manager, kTcp, worker);
  selector_.reportSuccess(manager, kTcp);
  selector_.reportWorkerFailure(worker, kTcp);
  EXPECT_EQ(selector_.availSize(kTcp), 2u);
  EXPECT_EQ(pick(), "127.0.0.1:1");
  EXPECT_EQ(pick(), "");
  clock_.advance(4000);
  EXPECT_EQ(pick(), "");
  clock_.advance(1);
  EXPECT_EQ(pick(), "127.0.0.2:2");
  // The worker of a manager in use fails: the manager leaves the rotation.
  selector_.reportWorkerFailure(worker, kTcp);
  EXPECT_EQ(selector_.inuseSize(kTcp), 1u);  // only 127.0.0.1 is left in use
  selector_.recycleAll();
  EXPECT_EQ(selector_.availSize(kTcp), 2u);
  EXPECT_EQ(pick(), "127.0.0.2:2");  // recycled: no longer disabled
}

TEST(WorkerManagerSelectorNames, ConnectTypeTexts) {
  EXPECT_STREQ(WorkerManagerSelector::stringifyConnectType(0), "tcp");
  EXPECT_STREQ(WorkerManagerSelector::stringifyConnectType(1), "udp");
  EXPECT_STREQ(WorkerManagerSelector::stringifyConnectType(2), "unknown");
}

}  // namespace
}  // namespace base
}  // namespace tavro
