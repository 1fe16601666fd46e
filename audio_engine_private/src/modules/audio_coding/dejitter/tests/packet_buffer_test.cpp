#include "packet_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder_database.h"
#include "payload_splitter.h"
#include "timestamp_scaler.h"

namespace TavroRTC {
namespace {

Packet* MakePacket(uint32_t timestamp, uint16_t sequence_number, uint8_t payload_type = 0,
                   int length = 10, uint8_t fill = 0) {
  Packet* packet = new Packet;
  packet->header.timestamp = timestamp;
  packet->header.sequenceNumber = sequence_number;
  packet->header.payloadType = payload_type;
  packet->payload_length = length;
  packet->payload.reset(new uint8_t[length]);
  for (int i = 0; i < length; ++i) packet->payload[i] = static_cast<uint8_t>(fill + i);
  return packet;
}

struct Held {
  uint32_t timestamp;
  uint16_t sequence_number;
  uint8_t first_byte;
  bool operator==(const Held& o) const {
    return timestamp == o.timestamp && sequence_number == o.sequence_number &&
           first_byte == o.first_byte;
  }
};

std::vector<Held> Drain(PacketBuffer* buffer) {
  std::vector<Held> out;
  while (Packet* packet = buffer->GetNextPacket(nullptr)) {
    out.push_back({packet->header.timestamp, packet->header.sequenceNumber, packet->payload[0]});
    delete packet;
  }
  return out;
}

TEST(PacketBufferTest, FullBufferIsFlushedAndKeepsTheNewPacket) {
  PacketBuffer buffer(50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(0, buffer.InsertPacket(MakePacket(1000 + 160 * i, static_cast<uint16_t>(i))));
  }
  EXPECT_EQ(50, buffer.NumPacketsInBuffer());
  EXPECT_EQ(1, buffer.InsertPacket(MakePacket(99999, 77)));
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  uint32_t next = 0;
  EXPECT_EQ(0, buffer.NextTimestamp(&next));
  EXPECT_EQ(99999u, next);
  int count = 0, capacity = 0;
  buffer.BufferStat(&count, &capacity);
  EXPECT_EQ(1, count);
  EXPECT_EQ(50, capacity);
}

// One packet per timestamp: which of two same-timestamp packets stays.
TEST(PacketBufferTest, ReplacementRules) {
  struct Side {
    uint16_t seq;
    bool primary;
    bool sync;
  };
  struct Case {
    const char* name;
    Side first, second;
    uint8_t kept;  // 1 the first, 2 the second
  } cases[] = {
      {"same number: second dropped", {5, true, false}, {5, true, false}, 1},
      {"older number stays (first older)", {4, true, false}, {5, true, false}, 1},
      {"older number stays (second older)", {5, true, false}, {4, true, false}, 2},
      {"older number across wrap", {0xFFFF, true, false}, {0, true, false}, 1},
      {"stored sync replaced", {5, true, true}, {5, true, false}, 2},
      {"new sync dropped", {5, true, false}, {5, true, true}, 1},
      {"stored redundant replaced by primary", {5, false, false}, {5, true, false}, 2},
      {"stored primary kept against redundant", {5, true, false}, {5, false, false}, 1},
      {"redundant against redundant", {5, false, false}, {5, false, false}, 1},
      {"stored redundant kept against new sync", {5, false, false}, {5, true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBuffer buffer(10);
    Packet* a = MakePacket(320, c.first.seq, 0, 4, 1);
    a->primary = c.first.primary;
    a->sync_packet = c.first.sync;
    Packet* b = MakePacket(320, c.second.seq, 0, 4, 2);
    b->primary = c.second.primary;
    b->sync_packet = c.second.sync;
    EXPECT_EQ(0, buffer.InsertPacket(a));
    EXPECT_EQ(0, buffer.InsertPacket(b));
    ASSERT_EQ(1, buffer.NumPacketsInBuffer());
    std::vector<Held> held = Drain(&buffer);
    EXPECT_EQ(c.kept, held[0].first_byte);
  }
}

TEST(PacketBufferTest, PlayoutOrderWithWrapAround) {
  PacketBuffer buffer(10);
  buffer.InsertPacket(MakePacket(0x10, 3, 0, 2, 3));
  buffer.InsertPacket(MakePacket(0xFFFFFF00u, 1, 0, 2, 1));
  buffer.InsertPacket(MakePacket(0xFFFFFFF0u, 2, 0, 2, 2));
  uint32_t newest = 0, oldest = 0;
  EXPECT_EQ(0, buffer.BufferedTimestampRange(&newest, &oldest));
  EXPECT_EQ(0x10u, newest);
  EXPECT_EQ(0xFFFFFF00u, oldest);
  EXPECT_EQ(0x10u, buffer.LastRtpHeader()->timestamp);
  EXPECT_EQ(0xFFFFFF00u, buffer.NextRtpHeader()->timestamp);
  std::vector<Held> expected = {{0xFFFFFF00u, 1, 1}, {0xFFFFFFF0u, 2, 2}, {0x10, 3, 3}};
  EXPECT_EQ(expected, Drain(&buffer));
}

TEST(PacketBufferTest, QueriesOnEmptyAndMissing) {
  PacketBuffer buffer(10);
  uint32_t ts = 0;
  EXPECT_EQ(3, buffer.NextTimestamp(&ts));
  EXPECT_EQ(3, buffer.BufferedTimestampRange(&ts, &ts));
  EXPECT_EQ(3, buffer.NextHigherTimestamp(0, &ts));
  EXPECT_EQ(3, buffer.DiscardNextPacket());
  EXPECT_EQ(nullptr, buffer.NextRtpHeader());
  EXPECT_EQ(nullptr, buffer.LastRtpHeader());
  EXPECT_EQ(nullptr, buffer.GetNextPacket(nullptr));
  EXPECT_EQ(4, buffer.InsertPacket(nullptr));
  EXPECT_EQ(4, buffer.InsertPacket(new Packet));
  buffer.InsertPacket(MakePacket(100, 1));
  buffer.InsertPacket(MakePacket(200, 2));
  EXPECT_EQ(5, buffer.NextTimestamp(nullptr));
  EXPECT_EQ(5, buffer.NextHigherTimestamp(0, nullptr));
  EXPECT_EQ(0, buffer.NextHigherTimestamp(150, &ts));
  EXPECT_EQ(200u, ts);
  EXPECT_EQ(0, buffer.NextHigherTimestamp(100, &ts));
  EXPECT_EQ(100u, ts);
  EXPECT_EQ(2, buffer.NextHigherTimestamp(201, &ts));
}

TEST(PacketBufferTest, DiscardsAndSampleCount) {
  PacketBuffer buffer(10);
  EXPECT_EQ(0, buffer.NumSamplesInBuffer(nullptr, 160));
  for (int i = 0; i < 4; ++i) buffer.InsertPacket(MakePacket(160 * i, static_cast<uint16_t>(i)));
  Packet* redundant = MakePacket(160 * 4, 4);
  redundant->primary = false;
  buffer.InsertPacket(redundant);
  EXPECT_EQ(4 * 160, buffer.NumSamplesInBuffer(nullptr, 160));  // redundancy not counted
  EXPECT_EQ(4 * 320, buffer.NumSamplesInBuffer(nullptr, 320));
  buffer.InsertPacket(MakePacket(160 * 5, 5));
  EXPECT_EQ(5 * 320, buffer.NumSamplesInBuffer(nullptr, 320));
  EXPECT_EQ(0, buffer.DiscardNextPacket());
  EXPECT_EQ(4 * 320, buffer.NumSamplesInBuffer(nullptr, 320));
  EXPECT_EQ(0, buffer.DiscardOldPackets(320));  // 320 itself stays
  EXPECT_EQ(320u, buffer.NextRtpHeader()->timestamp);
  EXPECT_EQ(0, buffer.DiscardOldPackets(321));
  EXPECT_EQ(480u, buffer.NextRtpHeader()->timestamp);
  EXPECT_EQ(2 * 320, buffer.NumSamplesInBuffer(nullptr, 320));
  buffer.Flush();
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(0, buffer.NumSamplesInBuffer(nullptr, 320));
}

TEST(PacketBufferTest, PeekCopiesAndWaitingTimes) {
  PacketBuffer buffer(10);
  buffer.InsertPacket(MakePacket(1000, 1, 9, 3, 10));
  buffer.InsertPacket(MakePacket(1160, 2, 9, 3, 20));
  buffer.IncrementWaitingTimes(2);
  buffer.ResetPeekCursor();
  Packet* first = buffer.GetNextPacketWoDelete(100);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1000u, first->header.timestamp);
  EXPECT_EQ(9, first->header.payloadType);
  EXPECT_EQ(10, first->payload[0]);
  delete first;
  Packet* second = buffer.GetNextPacketWoDelete(1000);  // cursor 1100
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(1160u, second->header.timestamp);
  delete second;
  EXPECT_EQ(nullptr, buffer.GetNextPacketWoDelete(0));  // cursor 2160
  EXPECT_EQ(2, buffer.NumPacketsInBuffer());
  // A later packet waits from its own insertion; one that arrived having
  // waited already (split from a longer one) keeps that too.
  Packet* late = MakePacket(1320, 3, 9, 3, 30);
  late->waiting_time = 4;
  buffer.InsertPacket(late);
  buffer.IncrementWaitingTimes(1);
  const int expected[] = {3, 3, 5};
  for (int want : expected) {
    Packet* taken = buffer.GetNextPacket(nullptr);
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(want, taken->waiting_time) << taken->header.timestamp;
    delete taken;
  }
  // An empty buffer's calls count for nobody.
  buffer.IncrementWaitingTimes(7);
  buffer.InsertPacket(MakePacket(1480, 4, 9, 3, 40));
  buffer.IncrementWaitingTimes(1);
  Packet* fresh = buffer.GetNextPacket(nullptr);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(1, fresh->waiting_time);
  delete fresh;
}

TEST(PacketBufferTest, TwoPartPayloadsAreMerged) {
  // Stored form: data length, part-B length, data; part B's data has the top bit.
  auto make_part = [](uint32_t ts, uint16_t seq, std::vector<uint8_t> data) {
    Packet* packet = new Packet;
    packet->header.payloadType = PacketBuffer::kTwoPartPayloadType;
    packet->header.timestamp = ts;
    packet->header.sequenceNumber = seq;
    packet->payload_length = static_cast<int>(data.size()) + 2;
    packet->payload.reset(new uint8_t[packet->payload_length]);
    packet->payload[0] = static_cast<uint8_t>(data.size());
    packet->payload[1] = 0;
    for (size_t i = 0; i < data.size(); ++i) packet->payload[2 + i] = data[i];
    return packet;
  };
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "part A first" : "part B first");
    PacketBuffer buffer(10);
    Packet* a = make_part(500, 7, {0x01, 0x02, 0x03});
    Packet* b = make_part(500, 8, {0x81, 0x82});
    EXPECT_EQ(0, buffer.InsertPacket(a_first ? a : b));
    EXPECT_EQ(6, buffer.InsertPacket(a_first ? b : a));
    ASSERT_EQ(1, buffer.NumPacketsInBuffer());
    Packet* merged = buffer.GetNextPacket(nullptr);
    std::vector<uint8_t> bytes(merged->payload.get(),
                               merged->payload.get() + merged->payload_length);
    EXPECT_EQ((std::vector<uint8_t>{5, 2, 0x01, 0x02, 0x03, 0x81, 0x82}), bytes);
    EXPECT_EQ(7, merged->header.sequenceNumber);  // part A's number
    delete merged;
  }
  PacketBuffer buffer(10);
  Packet* short_part = make_part(500, 1, {});
  EXPECT_EQ(4, buffer.InsertPacket(short_part));  // no first data byte to look at
}

class PacketListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, db_.RegisterPayload(0, kDecoderPCMu));
    ASSERT_EQ(0, db_.RegisterPayload(8, kDecoderPCMa));
    ASSERT_EQ(0, db_.RegisterPayload(9, kDecoderG722));
    ASSERT_EQ(0, db_.RegisterPayload(13, kDecoderCNGnb));
    ASSERT_EQ(0, db_.RegisterPayload(98, kDecoderCNGwb));
    ASSERT_EQ(0, db_.RegisterPayload(100, kDecoderCNGswb48kHz));
    ASSERT_EQ(0, db_.RegisterPayload(101, kDecoderTelephoneEvent));
    ASSERT_EQ(0, db_.RegisterPayload(103, kDecoderPCM16B));
  }
  DecoderDatabase db_;
};

TEST_F(PacketListTest, PayloadTypeChangesFlush) {
  PacketBuffer buffer(10);
  uint8_t pt = PacketBuffer::kNoPayloadType;
  uint8_t cng_pt = PacketBuffer::kNoPayloadType;
  PacketList list = {MakePacket(0, 0, 0), MakePacket(160, 1, 101), MakePacket(320, 2, 13)};
  EXPECT_EQ(0, buffer.InsertPacketList(&list, db_, &pt, &cng_pt));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(0, pt);
  EXPECT_EQ(13, cng_pt);
  EXPECT_EQ(3, buffer.NumPacketsInBuffer());
  list = {MakePacket(480, 3, 98)};  // another comfort-noise type
  EXPECT_EQ(1, buffer.InsertPacketList(&list, db_, &pt, &cng_pt));
  EXPECT_EQ(PacketBuffer::kNoPayloadType, pt);
  EXPECT_EQ(98, cng_pt);
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  list = {MakePacket(640, 4, 8), MakePacket(800, 5, 0)};  // two speech types
  EXPECT_EQ(1, buffer.InsertPacketList(&list, db_, &pt, &cng_pt));
  EXPECT_EQ(0, pt);
  EXPECT_EQ(PacketBuffer::kNoPayloadType, cng_pt);
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  list = {MakePacket(960, 6, 0), new Packet, MakePacket(1120, 7, 0)};
  EXPECT_EQ(4, buffer.InsertPacketList(&list, db_, &pt, &cng_pt));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(2, buffer.NumPacketsInBuffer());
}

TEST_F(PacketListTest, RedSplitsIntoPrimaryFirst) {
  // Two redundant blocks of 20 bytes (offsets 320 and 160) and a 30-byte primary.
  std::vector<uint8_t> red = {0x80 | 0, 320 >> 6, static_cast<uint8_t>((320 & 0x3F) << 2), 20,
                              0x80 | 8, 160 >> 6, static_cast<uint8_t>((160 & 0x3F) << 2), 20,
                              103};
  for (int i = 0; i < 20; ++i) red.push_back(0xA0);
  for (int i = 0; i < 20; ++i) red.push_back(0xB0);
  for (int i = 0; i < 30; ++i) red.push_back(0xC0);
  Packet* packet = MakePacket(1000, 42, 127, static_cast<int>(red.size()));
  std::copy(red.begin(), red.end(), packet->payload.get());
  packet->waiting_time = 3;
  PacketList list = {packet};
  PayloadSplitter splitter;
  EXPECT_EQ(0, splitter.SplitRed(&list));
  ASSERT_EQ(3u, list.size());
  struct Expect {
    uint8_t pt;
    uint32_t ts;
    int length;
    uint8_t byte;
    bool primary;
  } expected[] = {{103, 1000, 30, 0xC0, true}, {8, 840, 20, 0xB0, false},
                  {0, 680, 20, 0xA0, false}};
  int i = 0;
  for (const Packet* p : list) {
    EXPECT_EQ(expected[i].pt, p->header.payloadType);
    EXPECT_EQ(expected[i].ts, p->header.timestamp);
    EXPECT_EQ(expected[i].length, p->payload_length);
    EXPECT_EQ(expected[i].byte, p->payload[0]);
    EXPECT_EQ(expected[i].primary, p->primary);
    EXPECT_EQ(42, p->header.sequenceNumber);
    EXPECT_EQ(0, p->waiting_time);
    ++i;
  }
  // Mixed types after RED: the first speech type wins, DTMF and CNG stay.
  list.push_back(MakePacket(1160, 43, 101));
  EXPECT_EQ(2, splitter.CheckRedPayloads(&list, db_));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(101, list.back()->header.payloadType);
  PacketBuffer::DeleteAllPackets(&list);
}

TEST_F(PacketListTest, RedBlockPastTheEndIsALengthError) {
  // A redundant block claiming 50 bytes of a 20-byte payload.
  std::vector<uint8_t> red = {0x80, 0, 0, 50, 0};
  for (int i = 0; i < 15; ++i) red.push_back(1);
  Packet* packet = MakePacket(1000, 1, 127, static_cast<int>(red.size()));
  std::copy(red.begin(), red.end(), packet->payload.get());
  PacketList list = {packet, MakePacket(2000, 2, 127, 3, 0)};  // second: header only
  PayloadSplitter splitter;
  EXPECT_EQ(-4, splitter.SplitRed(&list));
  // The second RED packet, one primary header byte and two bytes, still splits.
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(2, list.front()->payload_length);
  PacketBuffer::DeleteAllPackets(&list);
}

TEST_F(PacketListTest, RandomRedPayloadsStayInsideTheirBytes) {
  // Arbitrary bytes from the network: every block read stays within the payload.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  PayloadSplitter splitter;
  for (int round = 0; round < 300; ++round) {
    const int length = 1 + next() % 40;
    Packet* packet = MakePacket(1000, 1, 127, length);
    for (int i = 0; i < length; ++i) packet->payload[i] = next();
    PacketList list = {packet};
    const int ret = splitter.SplitRed(&list);
    EXPECT_TRUE(ret == 0 || ret == -4);
    int total = 0;
    for (const Packet* p : list) total += p->payload_length;
    EXPECT_LE(total, length);
    PacketBuffer::DeleteAllPackets(&list);
  }
}

TEST_F(PacketListTest, SplitAudioBySamples) {
  struct Case {
    uint8_t pt;
    int length;
    std::vector<int> lengths;
    uint32_t ts_step;
  } cases[] = {
      {103, 2560, std::vector<int>(8, 320), 160},  // 160 ms of 8 kHz L16
      {0, 560, {280, 280}, 280},                   // 70 ms G.711
      {0, 240, {240}, 0},                          // 30 ms G.711
      {8, 800, {200, 200, 200, 200}, 200},         // 100 ms G.711
      {9, 480, {240, 240}, 480},                   // 60 ms G.722, 16 kHz clock
  };
  PayloadSplitter splitter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    PacketList list = {MakePacket(5000, 9, c.pt, c.length)};
    EXPECT_EQ(0, splitter.SplitAudio(&list, db_));
    std::vector<int> lengths;
    uint32_t ts = 5000;
    uint8_t expected_byte = 0;
    for (const Packet* p : list) {
      lengths.push_back(p->payload_length);
      EXPECT_EQ(ts, p->header.timestamp);
      EXPECT_EQ(expected_byte, p->payload[0]);  // the bytes follow on
      EXPECT_EQ(9, p->header.sequenceNumber);
      ts += c.ts_step;
      expected_byte = static_cast<uint8_t>(expected_byte + p->payload_length);
    }
    EXPECT_EQ(c.lengths, lengths);
    PacketBuffer::DeleteAllPackets(&list);
  }
  PacketList unknown = {MakePacket(0, 0, 55)};
  EXPECT_EQ(-3, splitter.SplitAudio(&unknown, db_));
  PacketBuffer::DeleteAllPackets(&unknown);
}

TEST_F(PacketListTest, SplitNeverCutsASampleInTwo) {
  // 1270 bytes of 8 kHz L16 halve to an odd 635; pieces stay whole samples.
  PayloadSplitter splitter;
  PacketList list = {MakePacket(0, 0, 103, 1270)};
  EXPECT_EQ(0, splitter.SplitAudio(&list, db_));
  int total = 0;
  for (const Packet* p : list) {
    EXPECT_EQ(0, p->payload_length % 2);
    EXPECT_EQ(static_cast<uint32_t>(total / 2), p->header.timestamp);
    total += p->payload_length;
  }
  EXPECT_EQ(1270, total);
  PacketBuffer::DeleteAllPackets(&list);
}

TEST_F(PacketListTest, SplitByFrames) {
  PayloadSplitter splitter;
  Packet* packet = MakePacket(100, 1, 0, 60);
  PacketList out;
  EXPECT_EQ(-2, splitter.SplitByFrames(packet, 25, 10, &out));
  EXPECT_EQ(1, splitter.SplitByFrames(packet, 60, 10, &out));
  EXPECT_EQ(0, splitter.SplitByFrames(packet, 20, 160, &out));
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(420u, out.back()->header.timestamp);
  EXPECT_EQ(40, out.back()->payload[0]);
  PacketBuffer::DeleteAllPackets(&out);
  delete packet;
}

class FecDecoder : public AudioDecoder {
 public:
  explicit FecDecoder(DejitterDecoder kind) : AudioDecoder(kind) {}
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return 0; }
  int Init() override { return 0; }
  bool CarriesFec(const uint8_t* encoded, size_t) const override { return encoded[0] == 1; }
  int FecPayloadDuration(const uint8_t*, size_t) override { return 960; }
};

TEST(PayloadSplitterFecTest, FecCopiesGoBeforeTheirPackets) {
  FecDecoder opus(kDecoderOpusFb);
  FecDecoder other(kDecoderPCMu);
  DecoderDatabase db;
  ASSERT_EQ(0, db.InsertExternal(111, kDecoderOpusFb, 48000, &opus));
  ASSERT_EQ(0, db.InsertExternal(112, kDecoderPCMu, 8000, &other));
  PayloadSplitter splitter;
  Packet* with_fec = MakePacket(10000, 5, 111, 4, 1);
  with_fec->waiting_time = 2;
  PacketList list = {with_fec, MakePacket(10960, 6, 111, 4, 0)};
  EXPECT_EQ(0, splitter.SplitFec(&list, &db));
  ASSERT_EQ(3u, list.size());
  const Packet* copy = list.front();
  EXPECT_EQ(10000u - 960u, copy->header.timestamp);
  EXPECT_FALSE(copy->primary);
  EXPECT_EQ(2, copy->waiting_time);
  EXPECT_EQ(4, copy->payload_length);
  EXPECT_EQ(with_fec, *std::next(list.begin()));
  PacketBuffer::DeleteAllPackets(&list);

  list = {MakePacket(0, 0, 112, 4, 1)};
  EXPECT_EQ(-5, splitter.SplitFec(&list, &db));
  PacketBuffer::DeleteAllPackets(&list);
  list = {MakePacket(0, 0, 50, 4, 1)};
  EXPECT_EQ(-3, splitter.SplitFec(&list, &db));
  PacketBuffer::DeleteAllPackets(&list);
}

TEST_F(PacketListTest, TimestampScalerG722) {
  TimestampScaler scaler(db_);
  EXPECT_EQ(1234u, scaler.ToInternal(1234, 0));  // PCMu: 1:1
  std::vector<uint32_t> internal;
  for (uint32_t ext : {0xFFFFFF60u, 0u, 160u, 320u}) internal.push_back(scaler.ToInternal(ext, 9));
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFF60u, 0xFFFFFF60u + 320, 0xFFFFFF60u + 640,
                                   0xFFFFFF60u + 960}),
            internal);
  EXPECT_EQ(320u, scaler.ToExternal(0xFFFFFF60u + 960));
  EXPECT_EQ(160u, scaler.ToExternal(0xFFFFFF60u + 640));
  // Narrow-band comfort noise and DTMF follow the G.722 clock.
  EXPECT_EQ(0xFFFFFF60u + 1280, scaler.ToInternal(480, 13));
  EXPECT_EQ(0xFFFFFF60u + 1600, scaler.ToInternal(640, 101));
  // 48 kHz comfort noise resets to 1:1.
  EXPECT_EQ(800u, scaler.ToInternal(800, 100));
  EXPECT_EQ(777u, scaler.ToExternal(777));
  EXPECT_EQ(960u, scaler.ToInternal(960, 13));
  // Packet and list forms.
  scaler.Reset();
  PacketList list = {MakePacket(100, 0, 9), MakePacket(260, 1, 9)};
  scaler.ToInternal(&list);
  EXPECT_EQ(100u, list.front()->header.timestamp);
  EXPECT_EQ(420u, list.back()->header.timestamp);
  PacketBuffer::DeleteAllPackets(&list);
}

}  // namespace
}  // namespace TavroRTC
