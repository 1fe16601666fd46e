#include "rtc_sdk/src/call/call_signal_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Signals = tavro::rtc::CallContext::SignalCollection;

struct Listener : sigslot::has_slots<> {
  std::vector<std::string> seen;
  void onCallLeft() { seen.push_back("callLeft"); }
  void onRole(int o, int n) { seen.push_back("role " + std::to_string(o) + "->" + std::to_string(n)); }
  void onSeven(uint16_t id, std::string a, std::string b, std::string c, std::string d, std::string e,
               std::string f) {
    seen.push_back(std::to_string(id) + a + b + c + d + e + f);
  }
  void onState(tavro::rtc::CONNECTION_STATE_TYPE o, tavro::rtc::CONNECTION_STATE_TYPE n,
               tavro::rtc::CONNECTION_CHANGED_REASON_TYPE r, uint32_t ms) {
    seen.push_back("state " + std::to_string(o) + std::to_string(n) + std::to_string(r) + " " +
                   std::to_string(ms));
  }
};

TEST(CallSignalCollectionTest, SlotsRunInConnectionOrderOnEmit) {
  Signals s;
  Listener a, b;
  s.clientRoleChanged.connect(&a, &Listener::onRole);
  s.clientRoleChanged.connect(&b, &Listener::onRole);
  std::vector<std::string> order;
  s.callLeft.connect(&b, [&] { order.push_back("b"); });
  s.callLeft.connect(&a, [&] { order.push_back("a"); });
  s.clientRoleChanged.emit(2, 1);
  s.callLeft.emit();
  EXPECT_EQ(a.seen, std::vector<std::string>{"role 2->1"});
  EXPECT_EQ(b.seen, std::vector<std::string>{"role 2->1"});
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

TEST(CallSignalCollectionTest, SevenArgumentMemberAndEnumArguments) {
  Signals s;
  Listener a;
  s.signal55.connect(&a, &Listener::onSeven);
  s.connectionStateChanged.connect(&a, &Listener::onState);
  s.signal55.emit(9, "a", "b", "c", "d", "e", "f");
  s.connectionStateChanged.emit(tavro::rtc::CONNECTION_STATE_CONNECTING, tavro::rtc::CONNECTION_STATE_CONNECTED,
                                static_cast<tavro::rtc::CONNECTION_CHANGED_REASON_TYPE>(1), 1500);
  EXPECT_EQ(a.seen, (std::vector<std::string>{"9abcdef", "state 231 1500"}));
}

// Nothing is queued for a listener that connects later.
TEST(CallSignalCollectionTest, EmitWithoutConnectionsReachesNoLaterListener) {
  Signals s;
  s.callLeft.emit();
  s.clientRoleChanged.emit(1, 2);
  s.peerOffline.emit(1, "quit", 0);
  s.abTestConfiguration.emit(tavro::rtc::signal::ABTestData(), 0);
  Listener late;
  s.callLeft.connect(&late, &Listener::onCallLeft);
  s.clientRoleChanged.connect(&late, &Listener::onRole);
  EXPECT_TRUE(late.seen.empty());
  s.clientRoleChanged.emit(2, 1);
  EXPECT_EQ(late.seen, std::vector<std::string>{"role 2->1"});
}

// Run under ASan: a use of a freed listener or signal fails the test.
TEST(CallSignalCollectionTest, DestroyedListenerNeverReceivesALaterEmission) {
  Signals s;
  auto gone = std::make_unique<Listener>();
  Listener stays;
  s.callLeft.connect(gone.get(), &Listener::onCallLeft);
  s.clientRoleChanged.connect(gone.get(), &Listener::onRole);
  s.callLeft.connect(&stays, &Listener::onCallLeft);
  gone.reset();
  s.callLeft.emit();
  s.clientRoleChanged.emit(1, 2);
  EXPECT_EQ(stays.seen, std::vector<std::string>{"callLeft"});
}

TEST(CallSignalCollectionTest, CollectionDestroyedFirstLeavesListenersSafe) {
  Listener a;
  {
    Signals s;
    s.callLeft.connect(&a, &Listener::onCallLeft);
    s.connectionStateChanged.connect(&a, &Listener::onState);
    s.signal55.connect(&a, &Listener::onSeven);
  }
  // The listener's destructor must not reach the freed signals; a new
  // collection starts with nothing connected.
  Signals again;
  again.callLeft.emit();
  EXPECT_TRUE(a.seen.empty());
}

}  // namespace
