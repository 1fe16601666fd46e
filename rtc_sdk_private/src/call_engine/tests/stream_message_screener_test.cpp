#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/stream_message_screener.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"

namespace tavro {
namespace rtc {
namespace testing {
namespace {

constexpr uint16_t kReliable = 0x8002;

class StreamScreenerTest : public TransportCallTest, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    TransportCallTest::SetUp();
    cc().signals().dataStreamEvent.connect(this, [this](const signal::DataStreamEventData& e) { errors.push_back(e); });
  }
  void TearDown() override {
    disconnect_all();
    TransportCallTest::TearDown();
  }
  data_stream_packet_t message(uint32_t seq, uint16_t streamId = kReliable, const std::string& payload = "") {
    data_stream_packet_t p;
    p.uid = 3;
    p.seq = seq;
    p.streamId = streamId;
    p.recvTs = static_cast<int64_t>(now());
    p.payload = payload.empty() ? "m" + std::to_string(seq) : payload;
    return p;
  }
  int receive(transport::StreamMessageScreener& s, uint32_t seq, uint16_t streamId = kReliable) {
    data_stream_packet_t p = message(seq, streamId);
    return s.onFilterPacket(p);
  }
  // The messages the screener handed to the application itself.
  std::vector<std::string> delivered() const {
    std::vector<std::string> out;
    for (const std::string& e : host_.events)
      if (e.rfind("onStreamMessage ", 0) == 0) out.push_back(e.substr(e.rfind(' ') + 1));
    return out;
  }
  std::vector<signal::DataStreamEventData> errors;
};

TEST_F(StreamScreenerTest, AReliableStreamIsDeliveredInOrder) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  EXPECT_EQ(receive(s, 1), 0) << "the first message is handed on";
  EXPECT_EQ(receive(s, 2), 1);
  EXPECT_EQ(receive(s, 4), 1);
  EXPECT_EQ(receive(s, 5), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"m2"}));
  EXPECT_EQ(s.heldCount(), 2u);
  EXPECT_EQ(s.nakList(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(receive(s, 3), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"m2", "m3", "m4", "m5"}));
  EXPECT_TRUE(s.nakList().empty());
  EXPECT_EQ(receive(s, 4), 1) << "a repeat";
  EXPECT_EQ(receive(s, 1006), 1) << "more than 1000 ahead";
  EXPECT_EQ(s.heldCount(), 0u);
}

TEST_F(StreamScreenerTest, AGapOpenForFiveSecondsBreaksTheStream) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  EXPECT_EQ(receive(s, 1), 0);
  EXPECT_EQ(receive(s, 4), 1);
  advance(4999);
  EXPECT_FALSE(s.checkStreamBroken(now()));
  advance(1);
  EXPECT_TRUE(s.checkStreamBroken(now()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].uid, 3u);
  EXPECT_EQ(errors[0].streamId, kReliable);
  EXPECT_EQ(errors[0].code, 117);
  EXPECT_EQ(errors[0].missed, 2);
  EXPECT_EQ(errors[0].cached, 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"m4"}));
  // The peer replaces a broken stream's screener: 5 starts the new one.
  transport::StreamMessageScreener next(cc(), 3, kReliable);
  EXPECT_EQ(receive(next, 5), 0);
}

TEST_F(StreamScreenerTest, ASilentStreamBreaksWithNothingMissed) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  EXPECT_FALSE(s.checkStreamBroken(now())) << "nothing delivered yet";
  receive(s, 1);
  advance(5001);
  EXPECT_TRUE(s.checkStreamBroken(now()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].missed, 0);
  EXPECT_EQ(errors[0].cached, 0);
}

TEST_F(StreamScreenerTest, SyncsAnnounceMissingNumbers) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  for (uint32_t seq = 1; seq <= 5; ++seq) receive(s, seq);
  s.touch(6);
  ASSERT_EQ(s.highest(), 6u);
  s.touch(10);
  EXPECT_EQ(s.nakList(), (std::vector<uint32_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(s.highest(), 10u);
  s.touch(5);
  EXPECT_EQ(s.nakList().size(), 5u) << "a sync at the last delivered number only refreshes";
  s.touch(3);
  s.touch(400);
  EXPECT_EQ(s.nakList().size(), 5u) << "a gap of more than 200 is not NAKed";
  EXPECT_EQ(s.highest(), 10u) << "nor taken as the highest number";
}

// A copy or sync damaged in its number lands far ahead of the stream. Per
// case, messages (and syncs, as negative numbers) of a reliable stream,
// then what is asked for and held: one further ahead than a gap that can be
// asked for is not taken, and the losses of the real stream after it are
// still asked for.
TEST_F(StreamScreenerTest, NumbersTooFarAheadAreNotTakenAndHideNoLoss) {
  struct Case {
    const char* name;
    std::vector<int64_t> steps;
    std::vector<uint32_t> asked;
    size_t held;
  };
  std::vector<uint32_t> lost;  // the widest gap asked for
  for (uint32_t n = 3; n <= 202; ++n) lost.push_back(n);
  const std::vector<Case> cases = {
      {"a message 256 ahead, then a loss", {1, 2, 258, 4}, {3}, 1},
      {"a sync 512 ahead, then a loss", {1, 2, -514, 4}, {3}, 1},
      {"a message 201 ahead: a loss of 200", {1, 2, 203}, lost, 1},
      {"a message 202 ahead", {1, 2, 204}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport::StreamMessageScreener s(cc(), 3, kReliable);
    for (int64_t step : c.steps) {
      if (step < 0)
        s.touch(static_cast<uint32_t>(-step));
      else
        receive(s, static_cast<uint32_t>(step));
    }
    EXPECT_EQ(s.nakList(), c.asked);
    EXPECT_EQ(s.heldCount(), c.held);
  }
}

TEST_F(StreamScreenerTest, ResendListsCarryTenNumbersAtMostAndRepeatLater) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  receive(s, 1);
  receive(s, 17);
  ASSERT_EQ(s.nakList().size(), 15u);
  std::vector<uint32_t> first, second, third;
  s.getResendSeqList(now(), 100, first);
  s.getResendSeqList(now(), 100, second);
  s.getResendSeqList(now() + 99, 100, third);
  EXPECT_EQ(first, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(second, (std::vector<uint32_t>{12, 13, 14, 15, 16}));
  EXPECT_TRUE(third.empty());
  std::vector<uint32_t> again;
  s.getResendSeqList(now() + 100, 100, again);
  EXPECT_EQ(again.size(), 10u);
}

TEST_F(StreamScreenerTest, BestEffortStreamsOnlyDropRepeatsForTenSeconds) {
  transport::StreamMessageScreener s(cc(), 3, 0x0001);
  EXPECT_EQ(receive(s, 7, 0x0001), 0);
  EXPECT_EQ(receive(s, 9, 0x0001), 0) << "no ordering";
  EXPECT_EQ(receive(s, 7, 0x0001), 1);
  advance(9999);
  s.sweep(now(), true);
  EXPECT_EQ(receive(s, 7, 0x0001), 1);
  advance(1);
  s.sweep(now(), true);
  EXPECT_EQ(receive(s, 7, 0x0001), 0);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(StreamScreenerTest, BitFourteenAloneStillOrdersAndTheFirstNumberIsFree) {
  transport::StreamMessageScreener s(cc(), 3, 0x4001);
  EXPECT_TRUE(s.reliable());
  EXPECT_EQ(receive(s, 5000, 0x4001), 0);
  EXPECT_EQ(receive(s, 5002, 0x4001), 1);
  EXPECT_EQ(s.nakList(), (std::vector<uint32_t>{5001}));
  // Reliable entries are remembered only until the next sweep.
  s.sweep(now(), false);
  s.sweep(now(), true);
  EXPECT_EQ(s.receivedCount(), 0u);
}

TEST_F(StreamScreenerTest, RetransmittedMessagesFillGapsWithoutAddingNaks) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  receive(s, 1);
  data_stream_rexferred_packet_t late;
  late.uid = 3;
  late.seq = 5;
  late.streamId = kReliable;
  late.payload = "m5";
  late.recvTs = 0;  // taken as now
  EXPECT_EQ(s.onFilterPacket(late), 1);
  EXPECT_TRUE(s.nakList().empty());
  EXPECT_EQ(s.heldCount(), 1u);
  data_stream_rexferred_packet_t two = late;
  two.seq = 2;
  two.payload = "m2";
  EXPECT_EQ(s.onFilterPacket(two), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"m2"}));
}

TEST_F(StreamScreenerTest, AnEmptyMessageAfterAGapEndsTheStream) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  receive(s, 1);
  receive(s, 3);
  data_stream_packet_t end = message(6);
  end.payload.clear();
  EXPECT_EQ(s.onFilterPacket(end), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].missed, 3);  // 2, 4 and 5
  EXPECT_EQ(errors[0].cached, 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"m3"}));
  EXPECT_EQ(s.heldCount(), 0u);
}

// A message copied under another number, as a damaged bit in its number
// would move it: refused, neither held nor delivered, and the real message
// of that number reaches the application. Message k is sent at 1000 + 10 k.
TEST_F(StreamScreenerTest, ACopyUnderAnotherNumberIsRefusedAndTheRealMessageDelivered) {
  struct Case {
    const char* what;
    std::vector<uint32_t> before;
    uint32_t original, at;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {"the last delivered, one on", {1, 2, 3}, 3, 4, {4, 5}},
      {"the last delivered, five on", {1, 2, 3}, 3, 8, {4, 5, 6, 7, 8, 9}},
      {"an older one, into a gap below a held message", {1, 2, 3, 5}, 2, 4, {4, 6}},
      {"a held message, into the gap below it", {1, 2, 3, 6}, 6, 4, {4, 5, 7}},
      {"a held message, one on", {1, 2, 4}, 4, 5, {3, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.events.clear();
    errors.clear();
    transport::StreamMessageScreener s(cc(), 3, kReliable);
    auto real = [&](uint32_t seq) {
      data_stream_packet_t p = message(seq);
      p.sentTs = 1000 + 10 * seq;
      return p;
    };
    for (uint32_t seq : c.before) {
      data_stream_packet_t p = real(seq);
      s.onFilterPacket(p);
    }
    const size_t held = s.heldCount();
    data_stream_packet_t copy = real(c.original);
    copy.seq = c.at;
    EXPECT_EQ(s.onFilterPacket(copy), 1);
    EXPECT_EQ(s.heldCount(), held);
    EXPECT_EQ(s.refusedCopies(), 1u);
    for (uint32_t seq : c.after) {
      data_stream_packet_t p = real(seq);
      s.onFilterPacket(p);
    }
    std::vector<std::string> expected;
    for (uint32_t seq = 2; seq <= c.after.back(); ++seq) expected.push_back("m" + std::to_string(seq));
    EXPECT_EQ(delivered(), expected);
    EXPECT_EQ(s.heldCount(), 0u);
    EXPECT_TRUE(s.nakList().empty());
    EXPECT_TRUE(errors.empty());
  }
}

// A sender's two equal messages in one millisecond look like a copy: the
// second is refused, asked for once the next message shows it missing, and
// its answer is taken.
TEST_F(StreamScreenerTest, TwoEqualMessagesOfOneMillisecondArriveOnceAskedFor) {
  transport::StreamMessageScreener s(cc(), 3, kReliable);
  auto sent = [&](uint32_t seq, const std::string& payload, uint64_t at) {
    data_stream_packet_t p = message(seq, kReliable, payload);
    p.sentTs = at;
    return p;
  };
  data_stream_packet_t p = sent(1, "a", 10);
  EXPECT_EQ(s.onFilterPacket(p), 0);
  p = sent(2, "same", 20);
  EXPECT_EQ(s.onFilterPacket(p), 1);
  p = sent(3, "same", 20);
  EXPECT_EQ(s.onFilterPacket(p), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"same"}));
  p = sent(4, "b", 30);
  EXPECT_EQ(s.onFilterPacket(p), 1);
  EXPECT_EQ(s.nakList(), (std::vector<uint32_t>{3}));
  data_stream_rexferred_packet_t answer;
  answer.uid = 3;
  answer.seq = 3;
  answer.streamId = kReliable;
  answer.sentTs = 20;
  answer.payload = "same";
  EXPECT_EQ(s.onFilterPacket(answer), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"same", "same", "b"}));
  EXPECT_TRUE(s.nakList().empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(StreamScreenerTest, ListenerStatisticsCountEveryMessage) {
  transport::ListenerStat2 stat(cc());
  protocol::simple_receive_stat_data out;
  EXPECT_FALSE(stat.onListenerStat(now(), 3, out));
  for (uint32_t seq = 1; seq <= 30; ++seq) {
    data_stream_packet_t p = message(seq);
    p.sentTs = seq * 50;
    stat.onFilterPacket(p);
    if (seq < 30) advance(50);
  }
  // The figures lag the newest packet by the five-second defer time.
  advance(5000);
  EXPECT_TRUE(stat.onListenerStat(now(), 3, out));
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavro
