#include "rtc_sdk/src/call/broadcast_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace rtc {
namespace {

// One user's broadcasts as a forger on the server's path sends them: each
// record of the server followed by copies of it with one bit flipped.
TEST(BroadcastScreenTest, CopiesDamagedInTheirNumberOrTheirFieldsAreRefusedAndTheRecordsToComeTaken) {
  BroadcastScreen screen;
  struct Case {
    const char* what;
    uint16_t seq;
    uint16_t sentTs;
    std::string payload;
    BroadcastScreen::Verdict verdict;
  };
  const Case cases[] = {
      {"a state", 4, 1000, "state 0x110", BroadcastScreen::kTaken},
      {"its repeat", 4, 1000, "state 0x110", BroadcastScreen::kRepeat},
      {"a copy numbered as the next record", 5, 1000, "state 0x110", BroadcastScreen::kRenumbered},
      {"a copy numbered far ahead", 4 + 4096, 1000, "state 0x110", BroadcastScreen::kRenumbered},
      {"a copy with a mute bit flipped", 4, 1000, "state 0x111", BroadcastScreen::kOtherAtItsNumber},
      {"a copy with its time flipped", 4, 1000 ^ 64, "state 0x110", BroadcastScreen::kOtherAtItsNumber},
      {"the next record, whose number the copy named", 5, 4000, "state 0x111", BroadcastScreen::kTaken},
      {"a copy of it numbered as the one before", 4, 4000, "state 0x111", BroadcastScreen::kOtherAtItsNumber},
      {"the same payload under a new number and time", 6, 7000, "state 0x110", BroadcastScreen::kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(screen.screen(c.seq, c.sentTs, c.payload, 0), c.verdict);
  }
}

// Numbers and records are kept a second at least, whenever the sweep comes;
// then a number may carry another record (a sender that started again), and
// a forger's flood keeps the memory bounded.
TEST(BroadcastScreenTest, ARecordIsKeptASecondAndTheMemoryIsBounded) {
  BroadcastScreen screen;
  ASSERT_EQ(screen.screen(1, 10, "a", 5000), BroadcastScreen::kTaken);
  screen.sweep(5000 + BroadcastScreen::kKeepMs - 1);
  EXPECT_EQ(screen.screen(1, 10, "b", 5998), BroadcastScreen::kOtherAtItsNumber) << "the sweep came too early";
  screen.sweep(5000 + BroadcastScreen::kKeepMs);
  EXPECT_EQ(screen.kept(), 0u);
  EXPECT_EQ(screen.screen(1, 20, "b", 6000), BroadcastScreen::kTaken);
  for (uint16_t seq = 2; seq < 2 + 2 * BroadcastScreen::kCapacity; ++seq)
    screen.screen(seq, seq, "flood", 6000);
  EXPECT_EQ(screen.kept(), BroadcastScreen::kCapacity);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
