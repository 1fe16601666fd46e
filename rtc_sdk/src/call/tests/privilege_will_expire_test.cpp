#include "rtc_sdk/src/call/privilege_will_expire.h"

#include <gtest/gtest.h>

#include <string>

namespace tp = tavro::rtc::protocol;
namespace tc = tavro::commons;

namespace {

// Two items, token "tk".
const unsigned char kGolden[] = {
    0x2c, 0x00,              // length 44
    0x01, 0x00,              // service id 1
    0x88, 0x00,              // uri 136
    0x07, 0x00, 0x00, 0x00,  // notification 7
    0x02, 0x00, 't',  'k',   // token
    0x02, 0x00,              // two items
    0x01, 0x00,              // privilege 1
    0x1e, 0x00, 0x00, 0x00,  // remainingTime 30
    0x00, 0x5e, 0xd0, 0xb2, 0x00, 0x00, 0x00, 0x00,  // expireTs 3000000000
    0xff, 0xff,              // privilege -1
    0xff, 0xff, 0xff, 0xff,  // remainingTime -1
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // expireTs 1
};

tp::PPrivilegeWillExpireRes sample() {
  tp::PPrivilegeWillExpireRes r;
  r.notification = 7;
  r.token = "tk";
  r.items.push_back({1, 30, 3000000000LL});
  r.items.push_back({-1, -1, 1});
  return r;
}

TEST(PrivilegeWillExpireTest, GoldenBytesAndRoundTrip) {
  tc::packer p;
  sample().pack(p);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(std::string(p.buffer(), p.length()), std::string(reinterpret_cast<const char*>(kGolden), sizeof(kGolden)));

  tp::PPrivilegeWillExpireRes back;
  tc::unpacker u(reinterpret_cast<const char*>(kGolden), sizeof(kGolden));
  back.unmarshall(u);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(back.service_id, 1);
  EXPECT_EQ(back.uri, 136);
  EXPECT_EQ(back.notification, 7u);
  EXPECT_EQ(back.token, "tk");
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[0].privilege, 1);
  EXPECT_EQ(back.items[0].remainingTime, 30);
  EXPECT_EQ(back.items[0].expireTs, 3000000000LL);
  EXPECT_EQ(back.items[1].privilege, -1);
  EXPECT_EQ(back.items[1].expireTs, 1);
}

TEST(PrivilegeWillExpireTest, EveryStrictPrefixIsRefused) {
  for (size_t n = 0; n < sizeof(kGolden); ++n) {
    const std::string prefix(reinterpret_cast<const char*>(kGolden), n);
    tp::PPrivilegeWillExpireRes r;
    tc::unpacker u(prefix.data(), prefix.size());
    r.unmarshall(u);
    EXPECT_FALSE(u.ok()) << n << " bytes";
  }
}

}  // namespace
