#include "rtc_sdk/src/base/dns_parser_stat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tr = tavro::rtc;
using Record = tr::signal::DnsParserInfoData;

namespace {

struct StatFixture : ::testing::Test {
  int64_t now = 1000;
  std::vector<Record> records;
  std::unique_ptr<tr::DnsParserStat> stat{
      new tr::DnsParserStat([this](const Record& r) { records.push_back(r); }, [this] { return now; })};
};

void expect_record(const Record& r, const std::string& domain, bool success, bool cached, int elapsed, int error,
                   const std::vector<std::string>& addresses) {
  EXPECT_EQ(r.domain, domain);
  EXPECT_EQ(r.success, success);
  EXPECT_EQ(r.cached, cached);
  EXPECT_EQ(r.elapsed, elapsed);
  EXPECT_EQ(r.error, error);
  EXPECT_EQ(r.addresses, addresses);
}

TEST_F(StatFixture, EndedLookupsAreTimed) {
  struct Case {
    int err;
    std::vector<std::string> addresses;
    bool success;
  } cases[] = {{0, {"10.0.0.1", "10.0.0.2"}, true}, {5, {}, false}};
  unsigned id = 1;
  for (const auto& c : cases) {
    records.clear();
    stat->onStartParseDns(id, "a.test");
    now += 40;
    stat->onStartParseDns(id, "a.test");  // a repeated start keeps the first time
    now += 2;
    stat->onEndParseDns(id, c.err, c.addresses);
    ASSERT_EQ(records.size(), 1u);
    expect_record(records[0], "a.test", c.success, false, 42, c.err, c.addresses);
    stat->onEndParseDns(id, 0, {});  // already reported
    EXPECT_EQ(records.size(), 1u);
    ++id;
  }
}

TEST_F(StatFixture, CacheAnswersAndUnknownEnds) {
  stat->onEndParseDns(99, 0, {"10.0.0.1"});
  EXPECT_TRUE(records.empty());
  // Through a manager, as the service context reports cache answers.
  tavro::commons::dns_parser_manager m;
  std::shared_ptr<tavro::commons::IDnsParserObserver> obs(stat.release());
  m.registerObserver(obs);
  m.notifyParseDnsByCache("c.test", {"10.0.0.3"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0], "c.test", true, true, 0, 0, {"10.0.0.3"});
}

TEST_F(StatFixture, PendingLookupsReportedOnDestruction) {
  stat->onStartParseDns(7, "late.test");
  now += 5;
  stat->onStartParseDns(3, "early.test");
  now += 10;
  EXPECT_TRUE(records.empty());
  stat.reset();
  ASSERT_EQ(records.size(), 2u);
  expect_record(records[0], "early.test", false, false, 10, -1, {});
  expect_record(records[1], "late.test", false, false, 15, -1, {});
}

}  // namespace
