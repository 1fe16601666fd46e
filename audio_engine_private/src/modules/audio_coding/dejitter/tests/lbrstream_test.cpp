#include "lbrstream.h"

#include <gtest/gtest.h>

#include <vector>

namespace TavroRTC {
namespace {

Packet* MakePacket(uint32_t timestamp, uint8_t marker = 0) {
  Packet* packet = new Packet;
  packet->header.timestamp = timestamp;
  packet->payload_length = 1;
  packet->payload.reset(new uint8_t[1]{marker});
  return packet;
}

std::vector<uint32_t> Drain(LbrStream* stream) {
  std::vector<uint32_t> out;
  while (Packet* packet = stream->GetNextPacket(nullptr)) {
    out.push_back(packet->header.timestamp);
    delete packet;
  }
  return out;
}

TEST(LbrStreamTest, HoldsPacketsInTimestampOrderWithWrapAround) {
  struct Case {
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
  } cases[] = {
      {{300, 100, 200}, {100, 200, 300}},
      {{0xFFFFFFF0u, 0x10}, {0xFFFFFFF0u, 0x10}},
      {{0x10, 0xFFFFFFF0u}, {0xFFFFFFF0u, 0x10}},
      {{5, 3, 4, 1, 2}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    LbrStream stream;
    for (uint32_t t : c.in) EXPECT_EQ(0, stream.InsertPacket(MakePacket(t)));
    EXPECT_EQ(c.out, Drain(&stream));
  }
}

TEST(LbrStreamTest, RepeatedTimestampKeepsTheFirst) {
  LbrStream stream;
  EXPECT_EQ(0, stream.InsertPacket(MakePacket(100, 1)));
  EXPECT_EQ(0, stream.InsertPacket(MakePacket(100, 2)));
  EXPECT_EQ(1u, stream.NumPackets());
  int discarded = -1;
  Packet* packet = stream.GetNextPacket(&discarded);
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ(1, packet->payload[0]);
  EXPECT_EQ(0, discarded);
  delete packet;
}

TEST(LbrStreamTest, InvalidPacketsAndEmptyStream) {
  LbrStream stream;
  EXPECT_EQ(4, stream.InsertPacket(nullptr));
  Packet* bare = new Packet;  // no payload: deleted by the stream
  EXPECT_EQ(4, stream.InsertPacket(bare));
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(nullptr, stream.NextRtpHeader());
  int discarded = 7;
  EXPECT_EQ(nullptr, stream.GetNextPacket(&discarded));
  EXPECT_EQ(7, discarded);
  EXPECT_EQ(3, stream.DiscardNextPacket());
}

TEST(LbrStreamTest, FullStreamIsFlushedAndKeepsTheNewPacket) {
  LbrStream stream(150);
  PacketList list;
  for (uint32_t i = 0; i < 150; ++i) list.push_back(MakePacket(i * 160));
  EXPECT_EQ(0, stream.InsertPacketList(&list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(150u, stream.NumPackets());
  EXPECT_EQ(1, stream.InsertPacket(MakePacket(999999)));
  EXPECT_EQ(1u, stream.NumPackets());
  ASSERT_NE(nullptr, stream.NextRtpHeader());
  EXPECT_EQ(999999u, stream.NextRtpHeader()->timestamp);
}

TEST(LbrStreamTest, ListInsertionReportsFlushAndStopsAtInvalidPacket) {
  LbrStream stream(2);
  PacketList list = {MakePacket(1), MakePacket(2), MakePacket(3)};
  EXPECT_EQ(1, stream.InsertPacketList(&list));
  EXPECT_EQ(std::vector<uint32_t>{3}, Drain(&stream));
  PacketList bad = {MakePacket(1), new Packet, MakePacket(3)};
  EXPECT_EQ(4, stream.InsertPacketList(&bad));
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(std::vector<uint32_t>{1}, Drain(&stream));
}

TEST(LbrStreamTest, DiscardOldPacketsAndWaitingTimes) {
  LbrStream stream;
  for (uint32_t t : {1000u, 1160u, 1320u}) stream.InsertPacket(MakePacket(t));
  stream.IncrementWaitingTimes(1);
  stream.IncrementWaitingTimes(2);
  EXPECT_EQ(0, stream.DiscardOldPackets(1000));
  EXPECT_EQ(1000u, stream.NextRtpHeader()->timestamp);
  EXPECT_EQ(0, stream.DiscardOldPackets(1001));
  EXPECT_EQ(1160u, stream.NextRtpHeader()->timestamp);
  // A limit half the clock away counts as older, not newer.
  EXPECT_EQ(0, stream.DiscardOldPackets(1160u + 0x80000000u));
  EXPECT_EQ(2u, stream.NumPackets());
  Packet* packet = stream.GetNextPacket(nullptr);
  EXPECT_EQ(3, packet->waiting_time);
  delete packet;
  EXPECT_EQ(0, stream.DiscardOldPackets(0xFFFFFFFFu));  // far past: nothing changes
  EXPECT_EQ(1u, stream.NumPackets());
}

}  // namespace
}  // namespace TavroRTC
