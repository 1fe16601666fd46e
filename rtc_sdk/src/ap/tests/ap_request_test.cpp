// Request kinds: updates, validity, fan-out by attempts, masking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rtc_sdk/src/base/log.h"

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_request.h"

namespace tavro {
namespace base {
namespace {

TEST(InCallRequestTest, SameParametersAreNoChangeAnExtraFlagIsOne) {
  InCallRequest r("c");
  EXPECT_TRUE(r.update("c", "k", 7, 8, 1, "s", "", 100));
  for (int i = 0; i < 4; ++i) r.increaseAttempt();
  EXPECT_FALSE(r.update("c", "k", 7, 8, 1, "s", "", 200));
  EXPECT_EQ(r.attempts(), 5u);
  EXPECT_TRUE(r.update("c", "k", 7, 8, 2, "s", "", 300));
  EXPECT_EQ(r.flag(), 3);
  EXPECT_EQ(r.packet().flag, 3u);
  EXPECT_EQ(r.attempts(), 1u);
  EXPECT_EQ(r.ts(), 100u);
  EXPECT_TRUE(r.update("c", "k", 7, 8, 2, "s", "acct", 300));
  EXPECT_EQ(r.packet().details.at(6), "acct");
}

TEST(InCallRequestTest, ChannelIsCheckedBeforeKey) {
  std::string reason;
  InCallRequest empty;
  empty.update("", "", 0, 0, 1, "", "", 1);
  EXPECT_EQ(empty.checkRequestValidity(reason), -102);
  EXPECT_EQ(reason, "invalid channel name to create channel");
  InCallRequest nokey("c");
  nokey.update("c", "", 0, 0, 1, "", "", 1);
  EXPECT_EQ(nokey.checkRequestValidity(reason), -101);
  EXPECT_EQ(reason, "invalid app ID or token to create channel");
}

struct FanOut {
  const char* kind;
  std::function<IAPRequest*()> make;
  uint32_t udpEarly, udpLate, tcpEarly, tcpLate;
  bool workingLate;
};

TEST(RequestFanOutTest, ByAttemptCount) {
  std::map<std::string, std::string> none;
  const FanOut rows[] = {
      {"in-call", [] { auto r = new InCallRequest("c"); r->update("c", "k", 1, 1, 1, "", "", 1); return r; }, 3, 1, 1, 1, true},
      {"cds-tds", [&none] { return new CdsTdsRequest(none, 1, 0x48); }, 3, 0, 1, 0, false},
      {"proxy", [] { auto r = new ProxyRequest("k"); r->setWork(); return r; }, 3, 1, 1, 0, true},
      {"worker", [] { auto r = new WorkerManagerRequest("s", "x"); r->setWork(); return r; }, 3, 1, 1, 1, true},
      {"lastmile", [] { auto r = new LastmileTestRequest("k"); r->setWork(); return r; }, 3, 0, 1, 0, false},
      {"account", [] { return new UserAccountRequest("s", "a", "u", 1); }, 3, 1, 1, 1, true},
  };
  for (const FanOut& row : rows) {
    SCOPED_TRACE(row.kind);
    std::unique_ptr<IAPRequest> r(row.make());
    for (int i = 0; i < 9; ++i) r->increaseAttempt();  // 10
    EXPECT_EQ(r->getAvailableUdpServers(), row.udpEarly);
    EXPECT_EQ(r->getAvailableTcpServers(), row.tcpEarly);
    EXPECT_TRUE(r->isWorking());
    r->increaseAttempt();  // 11
    EXPECT_EQ(r->getAvailableUdpServers(), row.udpLate);
    EXPECT_EQ(r->getAvailableTcpServers(), row.tcpLate);
    EXPECT_EQ(r->isWorking(), row.workingLate);
  }
}

TEST(RequestTest, ConfigurationTakesOverParametersAndWorkerUpdateRestartsAttempts) {
  std::map<std::string, std::string> params{{"a", "1"}};
  CdsTdsRequest c(params, 1, 0x48);
  EXPECT_TRUE(params.empty());
  EXPECT_EQ(c.packet().params.size(), 1u);
  EXPECT_EQ(c.packet().cipher, 1);
  WorkerManagerRequest w("svc", "one");
  EXPECT_FALSE(w.update("svc", "one"));
  EXPECT_TRUE(w.update("svc", "two"));
  EXPECT_EQ(w.attempts(), 0u);
}

TEST(SecretsTest, MaskKeepsTwoEachEnd) {
  EXPECT_EQ(maskSecret("abcdefgh"), "ab****gh");
  EXPECT_EQ(maskSecret("abcd"), "****");
  const std::string masked = maskTokens("{\"workerToken\":\"secret-value\",\"addr\":\"1.2.3.4\",\"n\":{\"token\":\"xyzxyz\"}}");
  EXPECT_EQ(masked, "{\"workerToken\":\"se********ue\",\"addr\":\"1.2.3.4\",\"n\":{\"token\":\"xy**yz\"}}");
  EXPECT_EQ(maskTokens("not json"), "no****on");
}

TEST(DescramblerTest, ScrambleThenDescrambleIsIdentity) {
  std::string s = "{\"a\":[1,2,3]} longer than the key";
  const std::string original = s;
  scrambleConfig(s, "abcdefg");
  EXPECT_NE(s, original);
  descrambleConfig(s, "abcdefg");
  EXPECT_EQ(s, original);
  std::string one = "A";
  descrambleConfig(one, "abcdefg");
  EXPECT_EQ(static_cast<unsigned char>(one[0]), static_cast<unsigned char>((0x41 - 0x80) ^ 'a'));
}

}  // namespace
}  // namespace base
}  // namespace tavro

namespace tavro {
namespace base {
namespace {

TEST(RequestLogTest, SecretsNeverReachTheLogInClear) {
  char tmpl[] = "/tmp/rtc_ap_log.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/ap.log";
  commons::open_log(path.c_str(), 1 << 20);
  std::map<std::string, std::string> params{{"appid", "APPID-SECRET-1"}, {"os", "linux"}};
  CdsTdsRequest c(params, 1, 0x48);
  c.getPacket();
  ProxyRequest p("PROXY-KEY-SECRET");
  p.getPacket();
  UserAccountRequest u("s", "ACCOUNT-APP-SECRET", "alice", 1);
  u.getPacket();
  WorkerManagerRequest w("svc", "{\"key\":\"CHANNEL-KEY-SECRET\"}");
  w.getPacket();
  commons::flush_log();
  commons::close_log();
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("CdsTdsRequest"), std::string::npos);
  for (const char* secret : {"APPID-SECRET-1", "PROXY-KEY-SECRET", "ACCOUNT-APP-SECRET", "CHANNEL-KEY-SECRET"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("AP**********-1"), std::string::npos);
  EXPECT_NE(text.find("os: linux"), std::string::npos);
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

}  // namespace
}  // namespace base
}  // namespace tavro
