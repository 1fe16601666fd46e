#include "rtc_sdk/src/net_test/ping/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavro {
namespace commons {
namespace {

uint32_t addr(const char* text) {
  uint32_t a = 0;
  inet_pton(AF_INET, text, &a);
  return a;
}

TEST(IcmpChecksum, FollowsTheWorkedExampleAndVerifiesToZero) {
  // The worked example of RFC 1071: sum ddf2, checksum 220d.
  const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  const uint16_t sum = icmp::checksum(example, sizeof(example));
  uint8_t stored[2];
  std::memcpy(stored, &sum, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);
  // An odd byte counts as the high half of a last word.
  const uint8_t odd[] = {0x01};
  const uint16_t odd_sum = icmp::checksum(odd, 1);
  std::memcpy(stored, &odd_sum, 2);
  EXPECT_EQ(stored[0], 0xfe);
  EXPECT_EQ(stored[1], 0xff);
}

TEST(IcmpEchoRequest, LaysOutItsFieldsAndItsChecksumVerifies) {
  struct Case {
    uint16_t id;
    uint16_t seq;
    uint64_t ms;
    const char* destination;
  } cases[] = {{0x1234, 1, 1000000, "127.0.0.1"}, {0xFFFF, 255, UINT64_MAX, "10.1.2.3"}, {0, 0, 0, "0.0.0.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    uint8_t request[icmp::kEchoRequestSize];
    std::memset(request, 0xAA, sizeof(request));
    icmp::build_echo_request(request, c.id, c.seq, c.ms, addr(c.destination));
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    uint16_t id, seq;
    uint64_t ms;
    uint32_t destination;
    std::memcpy(&id, request + 4, 2);
    std::memcpy(&seq, request + 6, 2);
    std::memcpy(&ms, request + 8, 8);
    std::memcpy(&destination, request + 16, 4);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(seq, c.seq);
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(destination, addr(c.destination));
    for (int i = 20; i < 24; ++i) EXPECT_EQ(request[i], 0) << i;
    EXPECT_EQ(icmp::checksum(request, sizeof(request)), 0);
  }
}

std::vector<uint8_t> with_ip_header(const std::vector<uint8_t>& message, uint8_t words) {
  std::vector<uint8_t> datagram(words * 4u, 0);
  datagram[0] = static_cast<uint8_t>(0x40 | words);
  datagram.insert(datagram.end(), message.begin(), message.end());
  return datagram;
}

TEST(IcmpEchoParse, RefusesWhatIsNotOurReply) {
  std::vector<uint8_t> reply(icmp::kEchoRequestSize);
  icmp::build_echo_request(reply.data(), 0x4242, 7, 123456, addr("127.0.0.1"));
  reply[0] = 0;
  std::vector<uint8_t> longer = reply;
  longer.push_back(0);
  std::vector<uint8_t> shorter(reply.begin(), reply.end() - 1);
  std::vector<uint8_t> header4 = with_ip_header(reply, 5);
  header4[0] = 0x44;

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool datagram;
    uint16_t id;
    icmp::parse_result want;
  } cases[] = {
      {"datagram reply", reply, true, 0x4242, icmp::parse_result::ok},
      {"foreign id", reply, true, 0x4343, icmp::parse_result::mismatched},
      {"25 bytes", longer, true, 0x4242, icmp::parse_result::mismatched},
      {"23 bytes", shorter, true, 0x4242, icmp::parse_result::mismatched},
      {"7 bytes", std::vector<uint8_t>(reply.begin(), reply.begin() + 7), true, 0x4242,
       icmp::parse_result::mismatched},
      {"raw, plain header", with_ip_header(reply, 5), false, 0x4242, icmp::parse_result::ok},
      {"raw, header with options", with_ip_header(reply, 7), false, 0x4242, icmp::parse_result::ok},
      {"raw, header length 4", header4, false, 0x4242, icmp::parse_result::malformed},
      {"raw, header and 7 bytes", with_ip_header(std::vector<uint8_t>(7, 0), 5), false, 0x4242,
       icmp::parse_result::malformed},
      {"raw, empty", {}, false, 0x4242, icmp::parse_result::malformed},
      {"raw, header claims more than arrived", with_ip_header({}, 15), false, 0x4242,
       icmp::parse_result::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact-size copies so a read past the end shows under the sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + 1]);
    if (!c.data.empty()) std::memcpy(exact.get(), c.data.data(), c.data.size());
    icmp::echo_message m;
    EXPECT_EQ(icmp::parse_echo(exact.get(), c.data.size(), c.datagram, c.id, &m), c.want);
    if (c.want == icmp::parse_result::ok) {
      EXPECT_EQ(m.type, 0);
      EXPECT_EQ(m.sequence, 7);
      EXPECT_EQ(m.send_ms, 123456u);
      EXPECT_EQ(icmp::ipv4_text(m.destination_be), "127.0.0.1");
    }
  }
}

}  // namespace
}  // namespace commons
}  // namespace tavro
