#include "rtc_sdk_private/src/call_engine/system_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "tests/support/call/recording_call_stat_env.h"

namespace tavro {
namespace rtc {
namespace {

using Strings = std::vector<std::string>;

class SystemMonitorTest : public ::testing::Test {
 protected:
  void make() { monitor_.reset(new SystemMonitor(env_)); }
  int counter(int id) const { return env_.reporterObject.eventCounter(id); }

  fake_call::RecordingCallStatEnv env_;
  std::unique_ptr<SystemMonitor> monitor_;
};

TEST_F(SystemMonitorTest, RecordingAndPlayoutRatesGradeOnOneScale) {
  env_.hasEvents = true;
  make();
  const struct {
    int rate, grade;
  } cases[] = {{49, 1}, {45, 2}, {44, 3}, {40, 3}, {39, 4}, {0, 4}};
  for (const auto& c : cases) {
    env_.events[22] += static_cast<uint32_t>(c.rate * 2);  // events in 2000 ms
    env_.events[23] += static_cast<uint32_t>(c.rate * 2);
    monitor_->onUpdate(2000);
    EXPECT_EQ(monitor_->chatEngine().recordingRate, c.rate);
    EXPECT_EQ(monitor_->quality().recording.grades[0], c.grade) << c.rate;
    EXPECT_EQ(monitor_->quality().playout.grades[0], c.grade) << c.rate;
  }
  // The history keeps the two newest.
  EXPECT_EQ(monitor_->quality().recording.grades[1], 4);
}

TEST_F(SystemMonitorTest, AudioCodecTimesArePerFiftyFramesOfTheEventRecord) {
  env_.hasEvents = true;
  make();
  env_.events[29] = 100;  // frames
  env_.events[32] = 60;   // encoder ms
  env_.events[33] = 40;   // decoder ms
  monitor_->onUpdate(2000);
  EXPECT_EQ(monitor_->chatEngine().audioEncoderTime, 30);
  EXPECT_EQ(monitor_->chatEngine().audioDecoderTime, 20);
  monitor_->onUpdate(2000);  // no new frames
  EXPECT_EQ(monitor_->chatEngine().audioEncoderTime, 0);
  // A failing query leaves the figures as they were.
  env_.hasEvents = false;
  env_.events[22] = 5000;
  monitor_->onUpdate(2000);
  EXPECT_EQ(monitor_->chatEngine().recordingRate, 0);
}

TEST_F(SystemMonitorTest, CpuAndThroughputGrades) {
  make();
  const struct {
    unsigned total;
    int grade;
  } cpu[] = {{5000, 2}, {4999, 1}, {10000, 5}, {9999, 4}, {8500, 4}, {8499, 3}, {7000, 3}, {6999, 2}};
  for (const auto& c : cpu) {
    env_.cpu.total = c.total;
    monitor_->onUpdate(2000);
    EXPECT_EQ(monitor_->quality().cpu, c.grade) << c.total;
  }
  const struct {
    int deviation, grade;
  } throughput[] = {{0, 1}, {20, 1}, {21, 2}, {25, 2}, {30, 2}, {31, 3}, {100, 3}, {101, 4}};
  for (const auto& t : throughput) {
    monitor_->setTimerDeviation(t.deviation);
    monitor_->onUpdate(2000);
    EXPECT_EQ(monitor_->quality().throughput.grades[0], t.grade) << t.deviation;
  }
}

TEST_F(SystemMonitorTest, UpdatesFeedTheReportersCountersAndTheEvent) {
  env_.cpu = {6000, 1234, 8, 6, 3, 80, true};
  env_.baseFigure = 7;
  make();
  ASSERT_EQ(env_.qualities.size(), 1u);  // at construction
  monitor_->processTime().add(SystemMonitor::kAudioSend, 10);
  monitor_->processTime().add(SystemMonitor::kAudioSend, 30);
  monitor_->processTime().add(SystemMonitor::kVideoRecv, 4);
  monitor_->setTimerDeviation(12);
  monitor_->onUpdate(2000);
  // The first update emits no event.
  EXPECT_EQ(env_.qualities.size(), 1u);
  EXPECT_EQ(env_.eventProcessingEmits, 1);
  EXPECT_EQ(counter(43), 12);
  EXPECT_EQ(counter(44), 60);
  EXPECT_EQ(counter(45), 100);
  EXPECT_EQ(counter(46), 8);
  EXPECT_EQ(counter(47), 6);
  EXPECT_EQ(counter(131), 3);
  EXPECT_EQ(counter(49), 80);
  EXPECT_EQ(counter(53), 12);
  EXPECT_EQ(counter(54), 40 * 50 / 2);
  EXPECT_EQ(counter(57), 4 * 50);
  EXPECT_EQ(counter(59), 7);

  // "max" counters keep the larger; the averages are set; an unknown
  // battery is not reported.
  env_.cpu = {1000, 100, 8, 6, 2, 255, true};
  monitor_->onUpdate(2000);
  EXPECT_EQ(counter(43), 12);
  EXPECT_EQ(counter(44), 60);
  EXPECT_EQ(counter(54), 0);
  EXPECT_EQ(counter(131), 2);
  EXPECT_EQ(counter(49), 80);
  ASSERT_EQ(env_.qualities.size(), 2u);
  EXPECT_EQ(env_.qualities.back().cpuQuality, 1);
  EXPECT_EQ(env_.qualities.back().throughputQuality, 1);

  monitor_->onDoneReportCounters();
  for (int id : {43, 44, 46, 47, 45, 50, 51, 52, 53, 54, 55, 56, 57, 73, 74}) EXPECT_EQ(counter(id), 0) << id;
  EXPECT_EQ(counter(131), 2);
}

TEST(SystemMonitorGrades, NamesAndTheWorstOfTheNewest) {
  const Strings names = {"unknown", "excellent", "good", "poor", "bad", "very bad", "down", "unknown"};
  for (int g = 0; g < 8; ++g) EXPECT_EQ(qualityName(g), names[static_cast<size_t>(g)]);
  SystemMonitor::QualityItem item;
  EXPECT_EQ(item.getWorstQuality(1), 0);
  item.update(4);
  item.update(2);
  EXPECT_EQ(item.getWorstQuality(1), 2);
  EXPECT_EQ(item.getWorstQuality(2), 4);
}

commons::network::network_info_t network(const std::string& ipv4, const std::string& gateway4, int type = 1,
                                         const std::string& ipv6 = "", const std::string& gateway6 = "") {
  commons::network::network_info_t n;
  n.ipv4 = ipv4;
  n.ipv4_gateway = gateway4;
  n.ipv6 = ipv6;
  n.ipv6_gateway = gateway6;
  n.network_type = type;
  return n;
}

// Only texts for the recording ping client: nothing is sent anywhere.
TEST_F(SystemMonitorTest, NetworkChangesPickTheGatewayToPing) {
  const struct {
    const char* name;
    commons::network::network_info_t info;
    bool setting;
    std::string target;
    Strings pings;
  } cases[] = {
      {"private LAN", network("192.168.1.20", "192.168.1.1"), true, "192.168.1.1", {"add 192.168.1.1 1000"}},
      {"setting off", network("192.168.1.20", "192.168.1.1"), false, "", {}},
      {"private, no IPv4 gateway: the IPv6 rule gives it back", network("10.0.0.5", ""), true, "", {}},
      {"172.16 with a third number of 16 or more counts as public", network("172.16.20.3", "172.16.20.1"), true,
       "172.16.20.1", {"add 172.16.20.1 1000"}},
      {"loopback falls to the IPv6 rule: the IPv4 gateway", network("127.0.0.1", "192.168.1.1"), true,
       "192.168.1.1", {"add 192.168.1.1 1000"}},
      {"loopback with global IPv6 on a LAN: the IPv6 gateway, not pinged",
       network("127.0.0.1", "192.168.1.1", 1, "2001:db8::5", "fe80::1%eth0"), true, "fe80::1", {}},
      {"global IPv6 on a mobile network keeps the IPv4 gateway",
       network("", "192.168.1.1", 0, "2001:db8::5", "fe80::1"), true, "192.168.1.1", {"add 192.168.1.1 1000"}},
      {"link-local IPv6 is not global", network("169.254.3.3", "192.168.1.1", 1, "fe80::5", "fe80::1"), true,
       "192.168.1.1", {"add 192.168.1.1 1000"}},
      {"2G", network("192.168.1.20", "192.168.1.1", 3), true, "", {}},
      {"3G", network("192.168.1.20", "192.168.1.1", 4), true, "", {}},
      {"4G", network("192.168.1.20", "192.168.1.1", 5), true, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.network = network("", "");
    env_.gatewaySetting = c.setting;
    make();
    env_.pings.clear();
    env_.network = c.info;
    monitor_->onNetworkChanged(true, 0, 0);
    Strings expected = {"clear"};
    expected.insert(expected.end(), c.pings.begin(), c.pings.end());
    EXPECT_EQ(env_.pings, expected);
    EXPECT_EQ(monitor_->gatewayTarget(), c.target);
  }
}

TEST_F(SystemMonitorTest, TheGatewayAtConstructionOnlyWithTheSetting) {
  env_.network = network("192.168.1.20", "192.168.1.1");
  make();
  EXPECT_EQ(env_.pings, Strings{"made 1000"});
  env_.gatewaySetting = true;
  env_.interval = 500;
  env_.pings.clear();
  make();
  EXPECT_EQ(env_.pings, (Strings{"made 500", "add 192.168.1.1 500"}));
  // Without a ping client nothing is pinged, and the rest goes on.
  env_.canPing = false;
  env_.pings.clear();
  make();
  monitor_->onNetworkChanged(true, 0, 0);
  EXPECT_TRUE(env_.pings.empty());
  EXPECT_EQ(monitor_->gatewayTarget(), "192.168.1.1");
}

signal::ZeziEventData zeziEvent(const std::string& ip, int code = 0) {
  signal::ZeziEventData e;
  e.code = code;
  e.server = commons::ip::to_address(ip, 8000);
  return e;
}

TEST_F(SystemMonitorTest, ZeziServersArePingedAndRepliesLandInTheirLists) {
  env_.gatewaySetting = true;
  env_.network = network("192.168.1.20", "192.168.1.1");
  make();
  env_.pings.clear();
  monitor_->onZeziEvent(zeziEvent("127.0.0.1", 103));  // a failed answer changes nothing
  EXPECT_TRUE(env_.pings.empty());
  monitor_->onZeziEvent(zeziEvent("127.0.0.1"));
  monitor_->onZeziEvent(zeziEvent("127.0.0.1"));  // the same server once
  EXPECT_EQ(env_.pings, Strings{"add 127.0.0.1 1000"});
  EXPECT_EQ(monitor_->serverTarget(), "127.0.0.1");

  env_.ping->reply("192.168.1.1", 0, 12);
  env_.ping->reply("127.0.0.1", 0, 3);
  env_.ping->reply("127.0.0.1", 1, 99);  // a missed reply
  env_.ping->reply("10.9.9.9", 0, 5);
  EXPECT_EQ(env_.reporterObject.gatewayRtts(), std::vector<int32_t>{12});
  EXPECT_EQ(env_.reporterObject.serverRtts(), std::vector<int32_t>{3});

  env_.pings.clear();
  monitor_->onZeziEvent(zeziEvent("2001:db8::7"));
  EXPECT_EQ(monitor_->serverTarget(), "2001:db8::7");
  EXPECT_TRUE(env_.pings.empty());

  // On a mobile network the server target stays unset.
  env_.network.network_type = 4;
  monitor_->onNetworkChanged(true, 4, 0);
  monitor_->onZeziEvent(zeziEvent("127.0.0.1"));
  EXPECT_EQ(monitor_->serverTarget(), "");
  EXPECT_EQ(env_.pings, Strings{"clear"});
}

TEST_F(SystemMonitorTest, ZeziServerIsPingedWithTheGatewaySettingOff) {
  make();
  env_.pings.clear();
  monitor_->onZeziEvent(zeziEvent("127.0.0.1"));
  EXPECT_EQ(env_.pings, Strings{"add 127.0.0.1 1000"});
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
