// Packets and list nodes reused by one jitter buffer instance: where a
// reused packet or node could carry the last use into the next one.
#include "packet_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoder_database.h"
#include "packet_buffer.h"
#include "payload_splitter.h"

namespace TavroRTC {
namespace {

Packet* Filled(PacketPool* pool, uint32_t timestamp, uint16_t sequence_number,
               const std::vector<uint8_t>& bytes, uint8_t payload_type = 0) {
  Packet* packet = pool->Take();
  packet->header.timestamp = timestamp;
  packet->header.sequenceNumber = sequence_number;
  packet->header.payloadType = payload_type;
  packet->payload_length = static_cast<int>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), packet->payload.Reserve(packet->payload_length));
  return packet;
}

std::vector<uint8_t> BytesOf(const Packet& packet) {
  return std::vector<uint8_t>(packet.payload.get(), packet.payload.get() + packet.payload_length);
}

TEST(PacketPoolTest, AReusedPacketStartsClearedButKeepsItsPayloadRoom) {
  PacketPool pool(4);
  Packet* packet = pool.Take();
  packet->header.timestamp = 1234;
  packet->header.ssrc = 99;
  packet->header.numCSRCs = 2;
  packet->header.markerBit = true;
  packet->primary = false;
  packet->waiting_time = 7;
  packet->sync_packet = true;
  packet->carried_value = 5;
  packet->payload_length = 100;
  const uint8_t* bytes = packet->payload.Reserve(100);
  PacketPool::Release(packet);
  EXPECT_EQ(1u, pool.idle());

  Packet* again = pool.Take();
  ASSERT_EQ(packet, again);
  EXPECT_EQ(&pool, again->pool);
  EXPECT_EQ(0u, again->header.timestamp);
  EXPECT_EQ(0u, again->header.ssrc);
  EXPECT_EQ(0, again->header.numCSRCs);
  EXPECT_FALSE(again->header.markerBit);
  EXPECT_TRUE(again->primary);
  EXPECT_EQ(0, again->waiting_time);
  EXPECT_FALSE(again->sync_packet);
  EXPECT_EQ(0, again->carried_value);
  EXPECT_EQ(0, again->payload_length);
  // The room stays for a payload up to it; a longer one takes a new array
  // with the kept bytes.
  EXPECT_EQ(bytes, again->payload.Reserve(80));
  again->payload[0] = 0x5A;
  uint8_t* grown = again->payload.Reserve(again->payload.room() + 1, 1);
  EXPECT_GT(again->payload.room(), 100);
  EXPECT_EQ(0x5A, grown[0]);
  EXPECT_EQ(1u, pool.packets_made());
  PacketPool::Release(again);
}

TEST(PacketPoolTest, KeepsAtMostItsBoundIdleAndMakesMoreWhenAllAreOut) {
  struct Case {
    size_t keep;
    size_t out;  // taken and listed at once, then all released
  };
  const Case cases[] = {{0, 3}, {2, 2}, {2, 5}, {8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " out " << c.out);
    PacketPool pool(c.keep);
    for (int round = 0; round < 3; ++round) {
      PacketList list;
      for (size_t i = 0; i < c.out; ++i) PacketPool::PushBack(&list, pool.Take());
      PacketBuffer::DeleteAllPackets(&list);
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(std::min(c.keep, c.out), pool.idle());
      EXPECT_EQ(std::min(c.keep, c.out), pool.spare_nodes());
    }
    // The first round makes all; each later one what the idle ones could
    // not serve.
    const size_t served = std::min(c.keep, c.out);
    EXPECT_EQ(c.out + 2 * (c.out - served), pool.packets_made());
    EXPECT_EQ(c.out + 2 * (c.out - served), pool.nodes_made());
  }
}

// Packets moved from list to list (insertion, buffer, extraction) leave
// every list whole, and a steady flow takes nothing new.
TEST(PacketPoolTest, PacketsMovingBetweenListsReuseTheirNodes) {
  PacketPool pool(16);
  PacketBuffer buffer(10);
  DecoderDatabase db;
  ASSERT_EQ(0, db.RegisterPayload(0, kDecoderPCMu));
  uint8_t pt = PacketBuffer::kNoPayloadType;
  uint8_t cng_pt = PacketBuffer::kNoPayloadType;
  size_t made_after_first = 0;
  for (int i = 0; i < 50; ++i) {
    PacketList in;
    PacketPool::PushBack(&in, Filled(&pool, 160u * i, static_cast<uint16_t>(i),
                                     {static_cast<uint8_t>(i), 1, 2}));
    ASSERT_EQ(0, buffer.InsertPacketList(&in, db, &pt, &cng_pt));
    EXPECT_TRUE(in.empty());
    if (i < 2) continue;  // two packets wait in the buffer
    PacketList out;
    PacketPool::PushBack(&out, buffer.GetNextPacket(nullptr));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(160u * (i - 2), out.front()->header.timestamp);
    EXPECT_EQ((std::vector<uint8_t>{static_cast<uint8_t>(i - 2), 1, 2}), BytesOf(*out.front()));
    PacketBuffer::DeleteAllPackets(&out);
    EXPECT_EQ(2, buffer.NumPacketsInBuffer());
    if (i == 2) made_after_first = pool.packets_made() + pool.nodes_made();
  }
  EXPECT_EQ(made_after_first, pool.packets_made() + pool.nodes_made());
  EXPECT_LE(pool.packets_made(), 3u);
}

// A full buffer's flush gives all its packets back, as far as the bound
// lets; refilling it then takes nothing new.
TEST(PacketPoolTest, AFlushOfAFullBufferGivesThePacketsBack) {
  for (size_t keep : {size_t{8}, size_t{50 + 16}}) {
    SCOPED_TRACE(testing::Message() << "keep " << keep);
    PacketPool pool(keep);
    PacketBuffer buffer(50);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0, buffer.InsertPacket(Filled(&pool, 160u * i, static_cast<uint16_t>(i), {1})));
      }
      EXPECT_EQ(1, buffer.InsertPacket(Filled(&pool, 99999, 77, {2})));
      EXPECT_EQ(1, buffer.NumPacketsInBuffer());
      EXPECT_EQ(std::min<size_t>(keep, 50), pool.idle());
      buffer.Flush();
    }
    EXPECT_EQ(keep >= 51 ? 51u : 51u + (51 - keep), pool.packets_made());
  }
}

// A split RED packet's blocks come from the RED packet's pool and go back
// there, after a length error too.
TEST(PacketPoolTest, SplitRedBlocksComeFromAndGoBackToThePool) {
  // A redundant 2-byte block 160 earlier, then a 3-byte primary.
  const std::vector<uint8_t> whole = {0x80 | 8, 160 >> 6, (160 & 0x3F) << 2, 2, 0,
                                     0xB0,     0xB1,      0xC0,              0xC1, 0xC2};
  std::vector<uint8_t> cut = whole;
  cut[3] = 40;  // the redundant block runs past the payload
  struct Case {
    const char* name;
    std::vector<uint8_t> red;
    int result;
    size_t blocks;
  };
  const Case cases[] = {{"whole", whole, PayloadSplitter::kOK, 2},
                        {"cut", cut, PayloadSplitter::kRedLengthMismatch, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketPool pool(8);
    PayloadSplitter splitter;
    for (int round = 0; round < 3; ++round) {
      PacketList list;
      PacketPool::PushBack(&list, Filled(&pool, 1000, 5, c.red, 127));
      EXPECT_EQ(c.result, splitter.SplitRed(&list));
      ASSERT_EQ(c.blocks, list.size());
      for (const Packet* p : list) EXPECT_EQ(&pool, p->pool);
      if (c.blocks == 2) {
        EXPECT_EQ((std::vector<uint8_t>{0xC0, 0xC1, 0xC2}), BytesOf(*list.front()));
        EXPECT_EQ((std::vector<uint8_t>{0xB0, 0xB1}), BytesOf(*list.back()));
        EXPECT_EQ(840u, list.back()->header.timestamp);
      }
      PacketBuffer::DeleteAllPackets(&list);
      EXPECT_EQ(c.blocks + 1, pool.idle());
    }
    EXPECT_EQ(c.blocks + 1, pool.packets_made());
  }
}

// The merge of two parts builds in the held packet's payload room, whichever
// part came first.
TEST(PacketPoolTest, TwoPartsMergeInReusedPackets) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "part A first" : "part B first");
    PacketPool pool(4);
    PacketBuffer buffer(10);
    for (int round = 0; round < 3; ++round) {
      Packet* a = Filled(&pool, 500, 7, {3, 0, 0x01, 0x02, 0x03}, PacketBuffer::kTwoPartPayloadType);
      Packet* b = Filled(&pool, 500, 8, {2, 0, 0x81, 0x82}, PacketBuffer::kTwoPartPayloadType);
      EXPECT_EQ(0, buffer.InsertPacket(a_first ? a : b));
      EXPECT_EQ(6, buffer.InsertPacket(a_first ? b : a));
      ASSERT_EQ(1, buffer.NumPacketsInBuffer());
      Packet* merged = buffer.GetNextPacket(nullptr);
      EXPECT_EQ((std::vector<uint8_t>{5, 2, 0x01, 0x02, 0x03, 0x81, 0x82}), BytesOf(*merged));
      EXPECT_EQ(7, merged->header.sequenceNumber);
      PacketPool::Release(merged);
      EXPECT_EQ(2u, pool.idle());
    }
    EXPECT_EQ(2u, pool.packets_made());
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(PacketPoolDeathTest, AUseAfterTheReleaseOrASecondReleaseIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PacketPool pool(4);
  EXPECT_DEATH(
      {
        Packet* packet = pool.Take();
        packet->payload.Reserve(10);
        PacketPool::Release(packet);
        packet->header.timestamp = 7;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Packet* packet = pool.Take();
        uint8_t* bytes = packet->payload.Reserve(10);
        PacketPool::Release(packet);
        bytes[0] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Packet* packet = pool.Take();
        PacketPool::Release(packet);
        PacketPool::Release(packet);
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace TavroRTC
