#include "rtc_sdk/src/base/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>


namespace {

struct Receiver : sigslot::has_slots<> {
  std::vector<std::string>* log = nullptr;
  std::string name;
  void on7(int a, int b, int c, int d, int e, int f, const std::string& g) {
    log->push_back(name + ":" + std::to_string(a + b + c + d + e + f) + g);
  }
  void on0() { log->push_back(name); }
};

TEST(SigslotTest, SevenArgumentsReachEveryReceiverInConnectionOrder) {
  std::vector<std::string> log;
  Receiver a, b;
  a.log = b.log = &log;
  a.name = "a";
  b.name = "b";
  sigslot::signal7<int, int, int, int, int, int, const std::string&> s;
  s.connect(&b, &Receiver::on7);
  s.connect(&a, &Receiver::on7);
  s.emit(1, 2, 3, 4, 5, 6, "x");
  EXPECT_EQ(log, (std::vector<std::string>{"b:21x", "a:21x"}));
}

TEST(SigslotTest, DestroyedReceiverIsNeverCalled) {
  std::vector<std::string> log;
  sigslot::signal0<> s;
  auto gone = std::make_unique<Receiver>();
  gone->log = &log;
  gone->name = "gone";
  s.connect(gone.get(), &Receiver::on0);
  gone.reset();
  EXPECT_EQ(s.size(), 0u);
  s.emit();
  EXPECT_TRUE(log.empty());
}

TEST(SigslotTest, ReceiverDestroyedByAnEarlierSlotDuringAnEmitIsSkipped) {
  std::vector<std::string> log;
  sigslot::signal0<> s;
  Receiver killer;
  auto victim = std::make_unique<Receiver>();
  victim->log = &log;
  victim->name = "victim";
  s.connect(&killer, [&] { victim.reset(); });
  s.connect(victim.get(), &Receiver::on0);
  s.emit();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(s.size(), 1u);
}

TEST(SigslotTest, SignalDestroyedBeforeItsReceiversLeavesThemClean) {
  Receiver r;
  {
    sigslot::signal1<int> s;
    s.connect(&r, [](int) {});
    sigslot::signal2<int, bool, sigslot::thread::mt> locked;
    locked.connect(&r, [](int, bool) {});
    EXPECT_TRUE(s.connected(&r));
  }
  // r's destructor must not touch the signals that are gone (ASan).
}

TEST(SigslotTest, DisconnectDropsOnlyThatReceiver) {
  std::vector<std::string> log;
  Receiver a, b;
  a.log = b.log = &log;
  a.name = "a";
  b.name = "b";
  sigslot::signal0<> s;
  s.connect(&a, &Receiver::on0);
  s.connect(&b, &Receiver::on0);
  s.disconnect(&a);
  s();
  EXPECT_EQ(log, std::vector<std::string>{"b"});
  s.disconnect_all();
  s();
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
