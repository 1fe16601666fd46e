// Echo-test packets against golden bytes, and refusal of every short frame.
#include "rtc_sdk/src/net_test/echo_packets.h"

#include <gtest/gtest.h>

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

TEST(EchoPackets, GoldenFrames) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a fresh ping", [] { return commons::packed_bytes(PPing2ET()); },
       bytes({0x0c, 0x00, 0x01, 0x00, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"a ping with seq, ts and a payload",
       [] {
         PPing2ET p;
         p.seq = 0x0102;
         p.ts = 0xA0B0;
         p.payload = "aaa";
         return commons::packed_bytes(p);
       },
       bytes({0x0f, 0x00, 0x01, 0x00, 0x71, 0x00, 0x02, 0x01, 0xB0, 0xA0, 0x03, 0x00, 'a', 'a', 'a'})},
      {"a pong",
       [] {
         PPongET p;
         p.seq = 7;
         p.ts = 0xFFFF;
         return commons::packed_bytes(p);
       },
       bytes({0x0a, 0x00, 0x01, 0x00, 0x41, 0x00, 0x07, 0x00, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.make(), c.expected) << c.what;
}

TEST(EchoPackets, LargestPingAndPayloadSizes) {
  PPing2ET p;
  p.payload.assign(1400, 'a');
  const std::string frame = commons::packed_bytes(p);
  ASSERT_EQ(frame.size(), 1412u);
  EXPECT_EQ(static_cast<uint8_t>(frame[0]) | static_cast<uint8_t>(frame[1]) << 8, 1412);
  const uint16_t expected[] = {800, 900, 1000, 1100, 1200, 1300, 1400, 800};
  for (uint16_t seq = 0; seq < 8; ++seq) EXPECT_EQ(echoPayloadSize(seq), expected[seq]) << seq;
  // The counter wraps; the size follows seq mod 7.
  EXPECT_EQ(echoPayloadSize(65535), 800 + 100 * (65535 % 7));
}

TEST(EchoPackets, RoundTripReadsTheFramesOwnHeader) {
  PPing2ET sent;
  sent.seq = 65535;
  sent.ts = 12;
  sent.payload = std::string(900, 'a');
  const std::string frame = commons::packed_bytes(sent);
  PPing2ET got;
  got.uri = 0;
  got.service_id = 9;
  commons::unpacker u(frame.data(), frame.size());
  got.unmarshall(u);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(got.service_id, 1);
  EXPECT_EQ(got.uri, 113);
  EXPECT_EQ(got.seq, 65535);
  EXPECT_EQ(got.ts, 12);
  EXPECT_EQ(got.payload, sent.payload);
  EXPECT_EQ(u.remaining(), 0u);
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
    EXPECT_FALSE(u.ok()) << "prefix of " << n << " bytes";
  }
}

TEST(EchoPackets, StrictPrefixesAreRefused) {
  PPing2ET ping;
  ping.seq = 3;
  ping.payload = std::string(20, 'a');
  expectPrefixesRefused(ping);
  PPongET pong;
  pong.seq = 3;
  expectPrefixesRefused(pong);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
