// Last-mile probe packets against golden bytes, round trips and refusal of
// every short frame.
#include "rtc_sdk/src/net_test/call/lastmile_packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

PLastmileDetectionReq request() {
  PLastmileDetectionReq p;
  p.version = 0x01020304;
  p.downlinkKbps = 1600;
  p.downlinkDuration = 5000;
  p.ticket = kDefaultLastmileTicket;
  p.uplinkSetting = 50;
  p.sendTs = 0x1122334455667788ULL;
  return p;
}
PLastmileDetectionRes response() {
  PLastmileDetectionRes p;
  p.version = 2;
  p.code = 4;
  p.extra = 0xAABBCCDDEEFF0011ULL;
  p.values = {{0, 7}, {2, 0x01000000}};
  return p;
}
PLastmileDetectionData data() {
  PLastmileDetectionData p;
  p.seq = 9;
  p.version = 3;
  p.payload = std::string(2, '\0');
  return p;
}
PLastmileDetectionStat stat() {
  PLastmileDetectionStat p;
  p.seq = 1;
  p.version = 3;
  p.values = {{2, 800}};
  return p;
}
PLastmileDetectionPing ping() {
  PLastmileDetectionPing p;
  p.seq = 5;
  p.sendTs = 1000;
  p.payload = std::string(3, '\0');
  return p;
}
PLastmileDetectionPong pong() {
  PLastmileDetectionPong p;
  p.seq = 5;
  p.pingTs = 1000;
  p.serverTs = 0x0102;
  p.payload = "x";
  return p;
}

TEST(LastmilePackets, GoldenFrames) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"request", [] { return commons::packed_bytes(request()); },
       bytes({37, 0, 3, 0, 0, 0,                            // length, service 3, uri 0
              0x04, 0x03, 0x02, 0x01,                        // version @6
              0x40, 0x06, 0, 0,                              // kbps @10
              0x88, 0x13, 0, 0,                              // duration @14
              5, 0, 'W', 'G', 'U', 'C', '8',                 // ticket @18
              50, 0, 0, 0,                                   // uplinkSetting @25
              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},  // sendTs @29
      {"response", [] { return commons::packed_bytes(response()); },
       bytes({34, 0, 3, 0, 1, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x11, 0, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA,
              2, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1})},
      {"data", [] { return commons::packed_bytes(data()); },
       bytes({18, 0, 3, 0, 2, 0, 9, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0})},
      {"stat", [] { return commons::packed_bytes(stat()); },
       bytes({21, 0, 3, 0, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 2, 0x20, 0x03, 0, 0})},
      {"ping", [] { return commons::packed_bytes(ping()); },
       bytes({23, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0})},
      {"pong", [] { return commons::packed_bytes(pong()); },
       bytes({29, 0, 3, 0, 5, 0, 5, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1, 0,
              'x'})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.make(), c.expected) << c.what;
}

// Decodes into a fresh packet with other header values, as the receiver
// does, and packs again: the same frame with the frame's own header.
template <class P>
void expectRoundTrip(const P& sent) {
  const std::string frame = commons::packed_bytes(sent);
  P got;
  got.service_id = 0;
  got.uri = 77;
  commons::unpacker u(frame.data(), frame.size());
  got.unmarshall(u);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u.remaining(), 0u);
  EXPECT_EQ(got.service_id, kLastmileService);
  EXPECT_EQ(got.uri, sent.uri);
  EXPECT_EQ(commons::packed_bytes(got), frame);
}

// Each strict prefix is copied into a buffer of exactly its size, so a
// read past its end shows under the address sanitizer.
template <class P>
void expectPrefixesRefused(const P& sent) {
  const std::string frame = commons::packed_bytes(sent);
  for (size_t n = 0; n < frame.size(); ++n) {
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    std::copy(frame.begin(), frame.begin() + static_cast<long>(n), copy.get());
    commons::unpacker u(copy.get(), n);
    P got;
    got.unmarshall(u);
    EXPECT_FALSE(u.ok()) << "uri " << sent.uri << ", prefix of " << n << " bytes";
  }
}

TEST(LastmilePackets, AllSixRoundTripAndRefuseStrictPrefixes) {
  expectRoundTrip(request());
  expectRoundTrip(response());
  expectRoundTrip(data());
  expectRoundTrip(stat());
  expectRoundTrip(ping());
  expectRoundTrip(pong());
  expectPrefixesRefused(request());
  expectPrefixesRefused(response());
  expectPrefixesRefused(data());
  expectPrefixesRefused(stat());
  expectPrefixesRefused(ping());
  expectPrefixesRefused(pong());
}

TEST(LastmilePackets, RepeatedMapKeyKeepsTheFirstValue) {
  // Stat with two entries under key 2: 800, then 5.
  const std::string frame =
      bytes({26, 0, 3, 0, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 2, 0x20, 0x03, 0, 0, 2, 5, 0, 0, 0});
  PLastmileDetectionStat got;
  commons::unpacker u(frame.data(), frame.size());
  got.unmarshall(u);
  ASSERT_TRUE(u.ok());
  ASSERT_EQ(got.values.size(), 1u);
  EXPECT_EQ(got.values[2], 800u);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
