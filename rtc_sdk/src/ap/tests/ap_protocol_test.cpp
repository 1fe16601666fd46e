// Wire tests of the access-point packets: golden rows built by hand from
// the field tables, a round trip of every class, refusal of every prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_protocol.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

std::string packed(const commons::packet& pk) {
  commons::packer p;
  pk.pack(p);
  return std::string(p.buffer(), p.length());
}

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Unmarshalls a whole packet; false when the reader failed.
template <class P>
bool decode(const std::string& data, P& out) {
  commons::unpacker u(data.data(), data.size());
  out.unmarshall(u);
  return u.ok();
}

TEST(ApPacketsGolden, ConfigurationRequestWithoutParameters) {
  PAPCdsTdsReq req;
  req.flag = 0x48;
  req.cipher = 1;
  EXPECT_EQ(packed(req), bytes({0x0e, 0x00,                   // length 14
                                0x00, 0x00,                   // service id 0
                                0x36, 0x00,                   // uri 54
                                0x48, 0x00, 0x00, 0x00,       // flag CDS+TDS
                                0x00, 0x00,                   // no parameters
                                0x01, 0x00}));                // cipher 1
}

TEST(ApPacketsGolden, InCallRequestWithoutAccountEndsWithEmptyDetails) {
  PGetAPAddrsReq8 req;
  req.sid = "s";
  req.flag = 2;
  req.uid = 7;
  req.key = "k";
  req.channel = "c";
  const std::string expected = bytes({0x21, 0x00, 0x00, 0x00, 0x45, 0x00,  // length 33, service 0, uri 69
                                      0x01, 0x00, 's',                     // session id
                                      0x02, 0x00, 0x00, 0x00,              // flag STUN
                                      0, 0, 0, 0, 0, 0, 0, 0,              // u64 0
                                      0x07, 0x00, 0x00, 0x00,              // uid
                                      0x01, 0x00, 'k',                     // key
                                      0x01, 0x00, 'c',                     // channel
                                      0x00, 0x00});                        // empty detail map
  ASSERT_EQ(expected.size(), 33u);
  EXPECT_EQ(packed(req), expected);
  req.details[kDetailUserAccount] = "ua";
  const std::string with = packed(req);
  EXPECT_EQ(with.substr(with.size() - 10), bytes({0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 'u', 'a'}));
}

TEST(ApPacketsGolden, InCallAnswerWithV4V6AndSkippedAddress) {
  std::string row = bytes({0x00, 0x00, 0x00, 0x00, 0x46, 0x00,  // length (patched), service 0, uri 70
                           0x00, 0x00, 0x00, 0x00,              // code 0
                           0x01, 0x00, 0x00, 0x00,              // flag VUR
                           0, 0, 0, 0, 0, 0, 0, 0,              // unused
                           0x2a, 0x00, 0x00, 0x00,              // cid 42
                           0x07, 0x00, 0x00, 0x00,              // uid 7
                           0, 0, 0, 0, 0, 0, 0, 0,              // unused
                           0x01, 0x00, 'c',                     // channel
                           0x03, 0x00,                          // three servers
                           0x00, 0x00, 0x04, 0x00, 127, 0, 0, 1, 0x40, 0x1f, 0x01, 0x00, 't',
                           0x00, 0x00, 0x10, 0x00, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05,
                           0x50, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5, 0x01, 0x00, 0x00, 0x00,
                           0x01, 0x00,                          // one detail
                           0x01, 0x00, 0x00, 0x00, 0x09, 0x00, '1', '2', '7', '.', '0', '.', '0', '.', '1'});
  row[0] = static_cast<char>(row.size());
  PGetAPAddrsRes8 res;
  ASSERT_TRUE(decode(row, res));
  EXPECT_EQ(res.uri, 70);
  EXPECT_EQ(res.flag, 1u);
  EXPECT_EQ(res.cid, 42u);
  EXPECT_EQ(res.uid, 7u);
  EXPECT_EQ(res.channel, "c");
  ASSERT_EQ(res.addresses.size(), 3u);
  EXPECT_EQ(res.addresses[0].ip.size(), 4u);
  EXPECT_EQ(res.addresses[0].port, 8000);
  EXPECT_EQ(res.addresses[0].ticket, "t");
  EXPECT_EQ(res.addresses[1].ip.size(), 16u);
  EXPECT_EQ(res.addresses[1].port, 80);
  EXPECT_EQ(res.addresses[2].ip.size(), 5u);  // the client skips it
  EXPECT_EQ(res.details.at(kDetailWanIp), "127.0.0.1");
  EXPECT_EQ(packed(res), row);
}

TEST(ApPacketsGolden, LocalTicketOfVid1234Room1) {
  EXPECT_EQ(buildLocalTicket(1234, "room-1"), "HAABAAcA0gQAAAAAAAAAAAAAAAAAAAYAcm9vbS0xAAA=");
}

// ---- round trip and prefixes of every class ------------------------------

struct Row {
  const char* name;
  std::function<std::unique_ptr<commons::packet>()> make;   // filled
  std::function<std::unique_ptr<commons::packet>()> empty;  // same class, default
};

template <class P>
std::function<std::unique_ptr<commons::packet>()> blank() {
  return [] { return std::unique_ptr<commons::packet>(new P); };
}

ap_address_info address4() {
  ap_address_info a;
  a.reserved = 3;
  a.ip = {10, 0, 0, 1};
  a.port = 25000;
  a.ticket = "tk";
  return a;
}

std::vector<Row> rows() {
  return {
      {"Req8",
       [] {
         auto p = new PGetAPAddrsReq8;
         p->sid = "sid";
         p->flag = 3;
         p->uid = 9;
         p->key = "key";
         p->channel = "ch";
         p->details[6] = "acct";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAddrsReq8>()},
      {"Req7",
       [] {
         auto p = new PGetAPAddrsReq7;
         p->flag = 0x200;
         p->key = "uuid";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAddrsReq7>()},
      {"CdsTdsReq",
       [] {
         auto p = new PAPCdsTdsReq;
         p->flag = 0x48;
         p->params = {{"a", "1"}, {"bb", "22"}};
         p->cipher = 1;
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PAPCdsTdsReq>()},
      {"ProxyReq",
       [] {
         auto p = new PAPProxyAddrsReq;
         p->key = "pk";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PAPProxyAddrsReq>()},
      {"AccountReq",
       [] {
         auto p = new PGetAPAccountReq;
         p->serviceName = "svc";
         p->request = "{}";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAccountReq>()},
      {"RegisterReq",
       [] {
         auto p = new PRegisterUserAccountReq;
         p->sid = "s";
         p->appId = "app";
         p->userAccount = "ua";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PRegisterUserAccountReq>()},
      {"Res8",
       [] {
         auto p = new PGetAPAddrsRes8;
         p->code = 7;
         p->flag = 1;
         p->cid = 5;
         p->uid = 6;
         p->channel = "ch";
         p->addresses = {address4()};
         p->details = {{1, "1.2.3.4"}, {2, "isp"}};
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAddrsRes8>()},
      {"Res7",
       [] {
         auto p = new PGetAPAddrsRes7;
         p->code = 0;
         p->flag = 0x200;
         p->field8 = "x";
         p->addresses = {address4(), address4()};
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAddrsRes7>()},
      {"CdsRes",
       [] {
         auto p = new PAPCdsRes;
         p->code = 0;
         p->config = "scrambled";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PAPCdsRes>()},
      {"TdsRes",
       [] {
         auto p = new PAPTdsRes;
         p->entries = {{"n", "v"}};
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PAPTdsRes>()},
      {"AccountRes",
       [] {
         auto p = new PGetAPAccountRes;
         p->serviceName = "svc";
         p->response = "{\"a\":1}";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PGetAPAccountRes>()},
      {"RegisterRes",
       [] {
         auto p = new PRegisterUserAccountRes;
         p->uid = 77;
         p->userAccount = "ua";
         p->appId = "app";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<PRegisterUserAccountRes>()},
      {"JoinInfo7",
       [] {
         auto p = new zezi_join_info7;
         p->vid = 1234;
         p->channel = "room-1";
         return std::unique_ptr<commons::packet>(p);
       },
       blank<zezi_join_info7>()},
  };
}

TEST(ApPacketsRoundTrip, EveryClassDecodesToWhatWasEncoded) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    const std::string wire = packed(*r.make());
    std::unique_ptr<commons::packet> back = r.empty();
    commons::unpacker u(wire.data(), wire.size());
    back->unmarshall(u);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.remaining(), 0u);
    EXPECT_EQ(packed(*back), wire);
  }
}

TEST(ApPacketsRoundTrip, EveryStrictPrefixIsRefused) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    const std::string wire = packed(*r.make());
    for (size_t n = 2; n < wire.size(); ++n) {
      // A copy of exactly n bytes, so ASan sees any read past it.
      std::unique_ptr<char[]> copy(new char[n]);
      memcpy(copy.get(), wire.data(), n);
      std::unique_ptr<commons::packet> back = r.empty();
      commons::unpacker u(copy.get(), n);
      back->unmarshall(u);
      EXPECT_FALSE(u.ok()) << "prefix of " << n << " bytes";
    }
  }
}

TEST(ApPacketsRoundTrip, TicketRecordReadsBack) {
  commons::packer p;
  login_vur_signed_ticket t{"info", ""};
  p << t;
  p.finish();
  commons::unpacker u(p.buffer(), p.length());
  login_vur_signed_ticket back;
  u >> back;
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(back.info, "info");
  EXPECT_EQ(back.signature, "");
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
