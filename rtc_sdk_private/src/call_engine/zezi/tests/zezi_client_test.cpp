// The ZEZI client against the loopback ZEZI stand-in on 127.0.0.1, .2 and
// .3 (one port), on a real worker and clock: the 1000 ms job timer and the
// 2000 ms answer time-out run as in the product.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_environment.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using signal::ZeziEventData;
using test_support::ZeziStandIn;

const char kChannel[] = "room-7";
const char kToken[] = "token-abc";

class ZeziClientTest : public commons::testing::LogFileTest, public sigslot::has_slots<> {
 protected:
  ZeziClientTest() : LogFileTest("zezi_client_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(standin_.ok());
    standin_.setVurPort(4100);
    standin_.setVid(77);
    worker_.reset(new BaseWorker(&factory_, "ZeziClientTest", 1, [] {}, BaseWorker::task_type()));
    clock_.reset(new base::WorkerRtcClock(worker_.get()));
    // A scripted call manager, so only the client under test acts on the join.
    fake_call::installFakeCallServices(&services_);
    onWorker([this] { call_.reset(new CallContext(host_, dir_)); });
  }
  void TearDown() override {
    onWorker([this] {
      client_.reset();
      call_.reset();
    });
    worker_->stop();
    fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  typedef base::BaseServiceWorker BaseWorker;

  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }
  int set(const std::string& json) {
    int r = 0;
    onWorker([&] { r = host_.set(json); });
    return r;
  }
  // The three stand-in listeners as the configured list, with their port.
  void configureServers() {
    ASSERT_EQ(set("{\"rtc.zezi_list\":[\"127.0.0.1\",\"127.0.0.2\",\"127.0.0.3\"],\"rtc.zezi_port\":" +
                  std::to_string(standin_.port()) + "}"),
              0);
  }
  void withPortAllocator() { ASSERT_EQ(set(R"({"rtc.udp_port_range":[42000,42100]})"), 0); }
  void make() {
    onWorker([this] {
      CallContext::SignalCollection& s = call_->signals();
      ZeziClient::Context c;
      c.join_channel = &s.joinRequested;
      c.refresh_vur_list = &s.refreshVurListRequested;
      c.zezi_event = &s.zeziEvent;
      c.find_vur = &s.findVurRequested;
      c.network_changed = &s.networkChanged;
      ZeziEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 0; };
      s.zeziEvent.connect(this, [this](const ZeziEventData& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        eventMs_.push_back(test_support::steady_ms());
      });
      client_.reset(new ZeziClient(*call_, std::move(c), nullptr, env));
    });
  }
  // Joins the call context and raises the join on the call's signal.
  void join(uint32_t uid = 0, const std::string& account = "", int strategy = 2) {
    onWorker([&] {
      protocol::CmdJoinChannel cmd;
      cmd.startTs = static_cast<int64_t>(clock_->steadyMs());
      cmd.channelKey = kToken;
      cmd.channelName = kChannel;
      cmd.info = "info-1";
      cmd.uid = uid;
      cmd.userAccount = account;
      ASSERT_EQ(call_->joinChannel(cmd), 0);
      call_->setLoginStrategy(strategy);
      call_->signals().joinRequested.emit(cmd);
    });
  }
  std::vector<ZeziEventData> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<int64_t> eventTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eventMs_;
  }
  bool waitEvents(size_t n, int ms = 3000) {
    return ZeziStandIn::waitUntil([&] { return events().size() >= n; }, ms);
  }
  bool waitRequests(uint16_t uri, size_t n, int ms = 3000) {
    return ZeziStandIn::waitUntil([&] { return standin_.count(uri) >= n; }, ms);
  }
  template <class T>
  T read(std::function<T()> f) {
    T v{};
    onWorker([&] { v = f(); });
    return v;
  }

  ZeziStandIn standin_{{"127.0.0.2", "127.0.0.3"}};
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseWorker> worker_;
  std::unique_ptr<base::IRtcClock> clock_;
  fake_call::ServiceLog services_;
  FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<ZeziClient> client_;
  std::mutex mutex_;
  std::vector<ZeziEventData> events_;
  std::vector<int64_t> eventMs_;
};

TEST_F(ZeziClientTest, JoinAsksEveryServerOnceOverUdpAndEveryAnswerIsAnEvent) {
  configureServers();
  withPortAllocator();
  make();
  const uint64_t wallBefore = read<uint64_t>([this] { return clock_->wallMs(); });
  join(0, "alice");
  ASSERT_TRUE(waitEvents(1));
  ASSERT_TRUE(waitRequests(42, 3));

  std::set<std::string> listeners;
  for (const ZeziStandIn::Request& r : standin_.requests()) {
    EXPECT_FALSE(r.tcp);
    EXPECT_EQ(r.uri, 42);
    ASSERT_TRUE(r.decoded);
    listeners.insert(r.listener);
    EXPECT_EQ(r.create.key, kToken);
    EXPECT_EQ(r.create.channelName, kChannel);
    EXPECT_EQ(r.create.info, "info-1");
    EXPECT_EQ(r.create.uid, 0u);
    EXPECT_GE(r.create.ts, wallBefore);
    EXPECT_EQ(r.create.details.count(5), 0u);
    EXPECT_EQ(r.create.details.at(6), "alice");
    EXPECT_EQ(r.create.details.count(7), 1u);
    EXPECT_EQ(r.create.details.count(9), 1u);
    EXPECT_EQ(r.create.details.size(), 3u);
  }
  EXPECT_EQ(listeners, (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

  const ZeziEventData e = events()[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.serverCode, 0);
  EXPECT_EQ(e.cid, ZeziStandIn::cidFor(kChannel));
  EXPECT_NE(e.uid, 0u);
  ASSERT_TRUE(e.server.has_value());
  EXPECT_EQ(ntohs(e.server->sin.sin_port), standin_.port());
  EXPECT_FALSE(e.timedOutServers.has_value());
  ASSERT_EQ(e.vurList.size(), 1u);
  EXPECT_EQ(e.vurList[0].ip, "127.0.0.1");
  EXPECT_EQ(e.vurList[0].port, 4100);
  EXPECT_EQ(e.vurList[0].ticket, protocol::buildLocalTicket(77, kChannel));
  EXPECT_EQ(e.localWanIp, "127.0.0.1");
  EXPECT_EQ(e.connectType, 1);
  EXPECT_EQ(e.successCount, 1);
  EXPECT_EQ(e.vid, 77u);
  EXPECT_FALSE(e.minorIsp);
  EXPECT_EQ(read<uint32_t>([this] { return call_->vid(); }), 77u);
  const int64_t serverTs = read<int64_t>([this] { return call_->serverTime(); });
  EXPECT_GE(serverTs, static_cast<int64_t>(wallBefore));
  EXPECT_GT(read<int64_t>([this] { return call_->serverTimeArrival(); }), 0);
  EXPECT_FALSE(read<bool>([this] { return client_->jobPending(); }));

  // The other servers' answers after the job is done are events too, each
  // counted; the ticks that follow send nothing and the timer goes once
  // nothing is left in use.
  ASSERT_TRUE(waitEvents(3));
  EXPECT_TRUE(ZeziStandIn::waitUntil([&] { return !read<bool>([this] { return client_->hasTimer(); }); }, 5000));
  ASSERT_EQ(events().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events()[i].code, 0);
    EXPECT_EQ(events()[i].successCount, i + 1);
  }
  EXPECT_EQ(standin_.count(42), 3u);
  EXPECT_EQ(log_count(kToken), 0);  // the key never reaches the log
  EXPECT_EQ(log_count(protocol::buildLocalTicket(77, kChannel)), 0);
}

TEST_F(ZeziClientTest, WithoutAPortAllocatorOneTcpLinkCarriesTheRequestWithAFreshTimeStamp) {
  configureServers();
  ZeziStandIn::Behavior slow;
  slow.delayMs = 400;  // the link is up and has sent before the first answer
  standin_.setBehavior(42, slow);
  make();
  join(9);
  ASSERT_TRUE(waitEvents(1));
  std::vector<ZeziStandIn::Request> tcp, udp;
  for (const ZeziStandIn::Request& r : standin_.requests()) (r.tcp ? tcp : udp).push_back(r);
  ASSERT_EQ(tcp.size(), 1u);
  ASSERT_EQ(udp.size(), 3u);
  ASSERT_TRUE(tcp[0].decoded);
  EXPECT_EQ(tcp[0].create.uid, 9u);
  EXPECT_EQ(tcp[0].create.key, kToken);
  uint64_t firstUdpTs = UINT64_MAX;
  for (const auto& r : udp) firstUdpTs = std::min<uint64_t>(firstUdpTs, r.create.ts);
  EXPECT_GE(tcp[0].create.ts, firstUdpTs);
  EXPECT_FALSE(tcp[0].answered);  // the stand-in answers the first copy only
  const ZeziEventData e = events()[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.uid, 9u);
  EXPECT_EQ(e.connectType, 1);
  // A UDP success destroys the link.
  EXPECT_TRUE(ZeziStandIn::waitUntil([&] { return !read<bool>([this] { return client_->hasTcpLink(); }); }, 2000));
}

TEST_F(ZeziClientTest, TcpAnswerCountsAndClosesTheLink) {
  configureServers();
  ZeziStandIn::Behavior silent;
  silent.silent = true;
  // The UDP copies go unanswered; the TCP copy is the first the listener
  // answers once every copy is answered.
  standin_.answerEveryCopy(true);
  standin_.script(42, {silent, silent, silent});
  make();
  join(5);
  ASSERT_TRUE(waitEvents(1));
  const ZeziEventData e = events()[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.connectType, 2);
  EXPECT_FALSE(read<bool>([this] { return client_->hasTcpLink(); }));
}

TEST_F(ZeziClientTest, TokenRefusalStopsRequestsUntilANewTokenArrives) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior refused;
  refused.code = 12;
  standin_.setBehavior(42, refused);
  make();
  join(3);
  ASSERT_TRUE(waitEvents(1));
  ASSERT_TRUE(waitRequests(42, 3));
  usleep(300 * 1000);
  for (const ZeziEventData& e : events()) {
    EXPECT_EQ(e.code, 110);
    EXPECT_EQ(e.serverCode, 12);
    EXPECT_EQ(e.vid, 0u);
  }
  EXPECT_EQ(read<int>([this] { return call_->loginStrategy(); }), 3);
  EXPECT_EQ(read<int>([this] { return client_->onRefreshVurList(); }), -20);
  // The refusing servers are backed off.
  EXPECT_EQ(read<size_t>([this] {
              size_t n = 0;
              for (const auto& s : client_->selector().servers()) n += s->backoffMs == 4000;
              return n;
            }),
            standin_.count(42));

  const size_t sent = standin_.count(42);
  EXPECT_EQ(set(std::string("{\"rtc.renew_token\":\"") + kToken + "\"}"), 0);
  EXPECT_EQ(log_count("[zezi] dynamic token is not updated"), 1);
  usleep(1200 * 1000);  // a tick passes: still refused
  EXPECT_EQ(standin_.count(42), sent);

  standin_.setBehavior(42, ZeziStandIn::Behavior());
  const size_t before = events().size();
  EXPECT_EQ(set(R"({"rtc.renew_token":"token-new"})"), 0);
  EXPECT_EQ(read<int>([this] { return call_->loginStrategy(); }), 1);
  // The refusing servers come back once their 4 s back-off ends.
  ASSERT_TRUE(waitEvents(before + 1, 5000)) << standin_.count(42);
  EXPECT_EQ(events().back().code, 0);
  // Strategy 1: one server at a time, with the new key.
  const std::vector<ZeziStandIn::Request> reqs = standin_.requests();
  ASSERT_EQ(reqs.size(), sent + 1);
  EXPECT_EQ(reqs.back().create.key, "token-new");
  EXPECT_EQ(log_count("token-new"), 0);
}

TEST_F(ZeziClientTest, SuccessWithoutVurServersIsAFailureWithBackOff) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior empty;
  empty.emptyList = true;
  standin_.setBehavior(42, empty);
  make();
  join(3);
  ASSERT_TRUE(waitEvents(3));
  for (const ZeziEventData& e : events()) {
    EXPECT_EQ(e.code, 103);
    EXPECT_EQ(e.serverCode, 0);
    EXPECT_TRUE(e.vurList.empty());
  }
  EXPECT_TRUE(read<bool>([this] { return client_->jobPending(); }));
  EXPECT_EQ(read<int>([this] { return call_->loginStrategy(); }), 2);
  EXPECT_EQ(read<size_t>([this] {
              size_t n = 0;
              for (const auto& s : client_->selector().servers()) n += s->backoffMs == 4000;
              return n;
            }),
            3u);
  // Backed off for 4 s: the next tick has nobody to ask.
  usleep(1200 * 1000);
  EXPECT_EQ(standin_.count(42), 3u);
}

TEST_F(ZeziClientTest, SilenceGivesATimeOutEventAndAResendWithoutBackOff) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior silent;
  silent.silent = true;
  standin_.setBehavior(42, silent);
  make();
  join(3);
  ASSERT_TRUE(waitRequests(42, 3));
  const int64_t firstSend = standin_.requests()[0].atMs;
  ASSERT_TRUE(waitEvents(1, 4000));
  const ZeziEventData e = events()[0];
  const int64_t at = eventTimes()[0];
  EXPECT_EQ(e.code, 104);
  EXPECT_FALSE(e.server.has_value());
  ASSERT_TRUE(e.timedOutServers.has_value());
  EXPECT_TRUE(e.vurList.empty());
  EXPECT_EQ(e.cid, 0u);
  EXPECT_EQ(e.connectType, 0);
  EXPECT_GE(at - firstSend, 1990);
  EXPECT_LE(at - firstSend, 3300);
  // Servers selected a millisecond apart may time out on consecutive ticks:
  // together the events list all three.
  size_t listed = 0;
  ASSERT_TRUE(ZeziStandIn::waitUntil(
      [&] {
        listed = 0;
        for (const ZeziEventData& t : events())
          if (t.code == 104 && t.timedOutServers) listed += t.timedOutServers->size();
        return listed >= 3;
      },
      2000));
  for (const ZeziEventData& t : events()) {
    if (!t.timedOutServers) continue;
    for (const auto& a : *t.timedOutServers) {
      EXPECT_EQ(ntohs(a.sin.sin_port), standin_.port());
    }
  }
  ASSERT_TRUE(waitRequests(42, 4, 1000));
  EXPECT_LE(standin_.requests()[3].atMs - firstSend, 3300);
  EXPECT_EQ(read<size_t>([this] {
              size_t n = 0;
              for (const auto& s : client_->selector().servers()) n += s->backoffMs != 0;
              return n;
            }),
            0u);
}

TEST_F(ZeziClientTest, FindVurAnswersCarryPort5888InBothForms) {
  configureServers();
  withPortAllocator();
  make();
  for (uint16_t uri : {29, 39}) {
    standin_.setFindVurAnswerUri(uri);
    const size_t before = events().size();
    EXPECT_EQ(read<int>([this] { return client_->onFindVur(); }), 0);
    // Each of the round's three servers answers.
    ASSERT_TRUE(waitEvents(before + 3)) << uri;
    for (size_t i = before; i < before + 3; ++i) {
      const ZeziEventData e = events()[i];
      EXPECT_EQ(e.code, 0) << uri;
      EXPECT_EQ(e.cid, 0xFFFFFFFFu);
      EXPECT_EQ(e.uid, 0xFFFFFFFFu);
      EXPECT_EQ(e.connectType, 0);
      ASSERT_EQ(e.vurList.size(), 1u);
      EXPECT_EQ(e.vurList[0].ip, "127.0.0.1");
      EXPECT_EQ(e.vurList[0].port, ZeziClient::kFindVurPort);
      EXPECT_TRUE(e.vurList[0].ticket.empty());
    }
    usleep(400 * 1000);
    EXPECT_EQ(events().size(), before + 3) << uri;
  }
  for (const ZeziStandIn::Request& r : standin_.requests()) EXPECT_EQ(r.appId, host_.appId);
}

TEST_F(ZeziClientTest, ConfiguredVurListReplacesTheAnsweredServers) {
  configureServers();
  withPortAllocator();
  ASSERT_EQ(set(R"({"rtc.vur_list":["127.0.0.9","vur.example"],"rtc.vur_port":4600})"), 0);
  make();
  join(3);
  ASSERT_TRUE(waitEvents(1));
  const ZeziEventData e = events()[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.successCount, 1);
  ASSERT_EQ(e.vurList.size(), 1u);
  EXPECT_EQ(e.vurList[0].ip, "127.0.0.9");
  EXPECT_EQ(e.vurList[0].port, 4600);
  EXPECT_EQ(e.vurList[0].ticket, protocol::buildLocalTicket(77, kChannel));
  // Still a success for the selector: the server leads the list again.
  EXPECT_EQ(read<bool>([this] { return client_->selector().servers().size() > 0; }), true);
}

TEST_F(ZeziClientTest, ForgedAndTruncatedAnswersChangeNothing) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior cut;
  cut.truncateBy = 3;
  standin_.setBehavior(42, cut);
  make();
  join(3);
  ASSERT_TRUE(waitRequests(42, 3));
  const uint16_t clientPort = read<uint16_t>([this] { return client_->udpPort(); });
  ASSERT_NE(clientPort, 0);

  // A well-formed success from a loopback port nobody asked.
  protocol::PCreateChannelAndGetAddrs_Res_v5 forged;
  forged.cid = 99;
  forged.uid = 99;
  protocol::vur_address_info_v2 a;
  a.address = {127, 0, 0, 66};
  a.port = 1;
  a.ticket = "forged";
  forged.addresses.push_back(a);
  forged.details[8] = "555";
  commons::packer p;
  forged.pack(p);
  uint16_t ownPort = 0;
  const int fd = test_support::open_loopback_udp(&ownPort);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(clientPort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(sendto(fd, p.buffer(), p.length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(p.length()));
  close(fd);

  usleep(600 * 1000);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(read<bool>([this] { return client_->jobPending(); }));
  EXPECT_EQ(read<uint32_t>([this] { return call_->vid(); }), 0u);
  EXPECT_EQ(log_count("not a server of the list, dropped"), 1);
  EXPECT_GE(log_count("truncated answer uri 43"), 3);
  // The truncated servers stay in use until their time-out.
  ASSERT_TRUE(waitEvents(1, 3000));
  EXPECT_EQ(events()[0].code, 104);
}

// Answers from a server of the list's own address (a forger of it) that
// answer no request in flight, answer another kind of request, repeat an
// answer taken or do not hold together: each is dropped and counted, never
// an event; a line a second for a flood of them. A real answer to the
// request in flight is still taken.
TEST_F(ZeziClientTest, AnswersToNoRequestOfOursOrNotHoldingTogetherAreDroppedAndCounted) {
  configureServers();
  withPortAllocator();
  make();
  join(3);
  ASSERT_TRUE(waitEvents(3));
  const uint16_t clientPort = read<uint16_t>([this] { return client_->udpPort(); });
  std::string taken;
  for (const ZeziStandIn::Answer& a : standin_.answers())
    if (a.listener == "127.0.0.1" && a.uri == 43) taken = a.bytes;
  ASSERT_FALSE(taken.empty());
  protocol::PCreateChannelAndGetAddrs_Res_v5 real;
  ASSERT_TRUE(commons::unpack_whole(taken.data(), taken.size(), real));
  auto flipped = [](std::string bytes, size_t byte, int bit) {
    bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
    return bytes;
  };
  auto packedAnswer = [](const commons::packet& p) { return commons::packed_bytes(p); };
  protocol::PCreateChannelAndGetAddrs_Res_v5 noChannel = real, noPort = real, fresh = real;
  noChannel.serverTs = fresh.serverTs = noPort.serverTs = real.serverTs + 5000;
  noChannel.cid = 0;
  noPort.addresses.at(0).port = 0;
  protocol::PGetVur_Res_v1 otherKind;
  otherKind.entries.push_back(protocol::vur_ipv4_entry{0x0100007F, 4000});

  struct Case {
    const char* name;
    bool inFlight;  // a create-channel request to the server waits for its answer
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {"the_answer_taken_again", false, taken, "to no request of ours, dropped"},
      {"its_code_flipped", false, flipped(taken, 6, 1), "to no request of ours, dropped"},
      {"its_cid_flipped", false, flipped(taken, 10, 3), "to no request of ours, dropped"},
      {"another_kind_of_answer", true, packedAnswer(otherKind), "to no request of ours, dropped"},
      {"the_answer_taken_again_while_one_is_asked", true, taken, "older than the last one of its server, dropped"},
      {"a_success_without_a_channel", true, packedAnswer(noChannel), "without a channel or a user, dropped"},
      {"a_server_without_a_port", true, packedAnswer(noPort), "a server without a port, dropped"},
  };
  ZeziStandIn::Behavior silent;
  silent.silent = true;
  standin_.setBehavior(42, silent);
  bool asked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inFlight && !asked) {
      const size_t before = standin_.count(42);
      EXPECT_EQ(read<int>([this] { return client_->onRefreshVurList(); }), 0);
      ASSERT_TRUE(waitRequests(42, before + 3));
      asked = true;
    }
    const size_t events0 = events().size();
    const uint64_t dropped0 = read<uint64_t>([this] { return client_->droppedAnswers(); });
    const int lines0 = log_count(c.line);
    // A flood of the one datagram: one line for it within the second.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(standin_.sendFrom("127.0.0.1", clientPort, c.bytes));
    ASSERT_TRUE(ZeziStandIn::waitUntil(
        [&] { return read<uint64_t>([this] { return client_->droppedAnswers(); }) >= dropped0 + 50; }, 2000));
    EXPECT_EQ(events().size(), events0);
    // The first of a kind is written; 50 cost two lines at most (one may
    // fall due as the second turns).
    EXPECT_LE(log_count(c.line), lines0 + 2);
    EXPECT_GE(log_count(c.line), 1);
  }
  EXPECT_EQ(read<int>([this] { return call_->loginStrategy(); }), 2) << "no refusal was acted on";
  // The real answer to the request in flight.
  const size_t before = events().size();
  ASSERT_TRUE(standin_.sendFrom("127.0.0.1", clientPort, packedAnswer(fresh)));
  ASSERT_TRUE(waitEvents(before + 1));
  EXPECT_EQ(events().back().code, 0);
  EXPECT_EQ(events().back().cid, real.cid);
}

TEST_F(ZeziClientTest, TwoKnownWanIpsTravelAsDetailFiveAndAnAnswerWithoutItMarksAMinorIsp) {
  configureServers();
  withPortAllocator();
  standin_.setIspName("isp-1");
  standin_.setCountry("CN");
  standin_.setLoginHint("hint-1");
  standin_.answerEveryCopy(true);  // the second request follows within 2 s
  make();
  onWorker([this] {
    client_->updateWanIp("10.0.0.1", ZeziClient::WAN_IP_ZEZI);
    client_->updateWanIp("10.0.0.2", ZeziClient::WAN_IP_VUR);
  });
  join(3);
  ASSERT_TRUE(waitEvents(3));  // one per server
  for (const ZeziStandIn::Request& r : standin_.requests())
    EXPECT_EQ(r.create.details.at(5), R"({"zezi_ip":["10.0.0.1"],"vur_ip":["10.0.0.2"]})");
  ZeziEventData e = events()[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(e.minorIsp);  // the server handles several addresses (detail 5)
  EXPECT_EQ(e.ispName, "isp-1");
  EXPECT_EQ(read<int>([this] { return call_->countryFlag(); }), 1);
  EXPECT_EQ(read<std::string>([this] { return call_->vurLoginHint(); }), "hint-1");
  EXPECT_EQ(read<std::set<std::string>>([this] { return client_->wanIps(); }),
            (std::set<std::string>{"10.0.0.1", "10.0.0.2", "127.0.0.1"}));

  standin_.setMultiIpDetail(false);
  EXPECT_EQ(read<int>([this] { return client_->rejoinChannelForMultiIp(); }), 0);
  ASSERT_TRUE(waitEvents(4));
  e = events()[3];
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(e.minorIsp);
  EXPECT_TRUE(read<bool>([this] { return client_->isRefreshNeeded(); }));
}

TEST_F(ZeziClientTest, StrategyOneKeepsOneServerInFlight) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior silent;
  silent.silent = true;
  standin_.setBehavior(42, silent);
  make();
  join(3, "", 1);
  ASSERT_TRUE(waitRequests(42, 1));
  usleep(1300 * 1000);  // a tick tops up nothing
  EXPECT_EQ(standin_.count(42), 1u);
  ASSERT_TRUE(waitEvents(1, 3000));
  EXPECT_EQ(events()[0].code, 104);
  ASSERT_TRUE(events()[0].timedOutServers.has_value());
  EXPECT_EQ(events()[0].timedOutServers->size(), 1u);
  ASSERT_TRUE(waitRequests(42, 2, 1000));
  EXPECT_EQ(standin_.count(42), 2u);
}

TEST_F(ZeziClientTest, NetworkChangeAfterTheJobAsksAgainWithFreshWanIps) {
  configureServers();
  withPortAllocator();
  standin_.answerEveryCopy(true);  // the second request follows within 2 s
  make();
  join(3);
  ASSERT_TRUE(waitEvents(3));  // one per server
  onWorker([this] { client_->updateWanIp("10.0.0.2", ZeziClient::WAN_IP_VUR); });
  EXPECT_EQ(read<size_t>([this] { return client_->wanIps().size(); }), 2u);
  const size_t sent = standin_.count(42);
  onWorker([this] { call_->signals().networkChanged.emit(true, 0, 0); });
  ASSERT_TRUE(waitEvents(4));
  ASSERT_TRUE(waitRequests(42, sent + 3));
  // The WAN IPs were forgotten before asking: no detail 5.
  for (const ZeziStandIn::Request& r : standin_.requests()) EXPECT_EQ(r.create.details.count(5), 0u);
  EXPECT_EQ(events()[3].code, 0);
  EXPECT_EQ(read<std::set<std::string>>([this] { return client_->wanIps(); }),
            (std::set<std::string>{"127.0.0.1"}));
}

TEST_F(ZeziClientTest, TimerResendsTheRequestOfTheCurrentJobKind) {
  configureServers();
  withPortAllocator();
  ZeziStandIn::Behavior silent;
  silent.silent = true;
  standin_.setBehavior(42, silent);
  standin_.setBehavior(28, silent);
  make();
  join(3);
  ASSERT_TRUE(waitRequests(42, 3));
  // Three servers still in flight: the find-VUR job sends nothing yet.
  EXPECT_EQ(read<int>([this] { return client_->onFindVur(); }), 0);
  EXPECT_EQ(standin_.count(28), 0u);
  ASSERT_TRUE(waitEvents(1, 3500));
  EXPECT_EQ(events()[0].code, 104);
  ASSERT_TRUE(waitRequests(28, 3, 2500));
  EXPECT_EQ(standin_.count(42), 3u);
}

TEST_F(ZeziClientTest, RejoinAndRefreshTriggersAskAgainWhileTheJobKindStays) {
  configureServers();
  withPortAllocator();
  standin_.answerEveryCopy(true);  // the further requests follow within 2 s
  make();
  join(3);
  ASSERT_TRUE(waitEvents(1));
  ASSERT_TRUE(waitRequests(42, 3));
  struct Row {
    const char* name;
    std::function<void()> trigger;
  };
  const std::vector<Row> rows = {
      {"rejoin", [this] { client_->onRejoinChannel(); }},
      {"refresh signal", [this] { call_->signals().refreshVurListRequested.emit(); }},
      {"multi-IP rejoin", [this] { client_->rejoinChannelForMultiIp(); }},
  };
  for (const Row& row : rows) {
    // Wait for the earlier round's servers to leave the in-use list.
    ASSERT_TRUE(ZeziStandIn::waitUntil(
        [&] { return read<size_t>([this] { return client_->selector().inuse_size(ZeziSelector::kIpv4); }) == 0; },
        4000))
        << row.name;
    const size_t sent = standin_.count(42), seen = events().size();
    const int counted = read<int>([this] { return client_->successCount(); });
    onWorker(row.trigger);
    ASSERT_TRUE(waitEvents(seen + 1)) << row.name;
    EXPECT_EQ(events()[seen].code, 0) << row.name;
    // The job goes on counting: no new join began.
    EXPECT_EQ(events()[seen].successCount, counted + 1) << row.name;
    EXPECT_TRUE(waitRequests(42, sent + 3, 1000)) << row.name;
    EXPECT_EQ(standin_.count(28), 0u) << row.name;
  }
}

TEST_F(ZeziClientTest, ServerCodesMapToEventCodes) {
  struct Row {
    bool create;
    uint32_t serverCode;
    int event;
  };
  const std::vector<Row> rows = {
      {true, 5, 101},  {true, 11, 101}, {true, 14, 101}, {true, 7, 102},   {true, 10, 109}, {true, 13, 109},
      {true, 9, 110},  {true, 12, 110}, {true, 15, 110}, {true, 3, 105},   {false, 5, 101}, {false, 7, 102},
      {false, 12, 105}, {false, 9, 105},
  };
  uint32_t uid = 100;
  for (const Row& r : rows) {
    // A fresh call and client per row: no back-off and strategy 2 again.
    onWorker([this] {
      client_.reset();
      call_.reset();
      call_.reset(new CallContext(host_, dir_));
    });
    configureServers();
    withPortAllocator();
    ZeziStandIn::Behavior b;
    b.code = r.serverCode;
    standin_.setBehavior(r.create ? 42 : 28, b);
    make();
    const size_t seen = events().size();
    if (r.create)
      join(++uid);
    else
      EXPECT_EQ(read<int>([this] { return client_->onFindVur(); }), 0);
    ASSERT_TRUE(waitEvents(seen + 1)) << r.serverCode;
    const ZeziEventData e = events()[seen];
    EXPECT_EQ(e.code, r.event) << (r.create ? "create " : "find ") << r.serverCode;
    EXPECT_EQ(e.serverCode, static_cast<int>(r.serverCode));
    // Only create-channel refusals stop further requests.
    EXPECT_EQ(read<int>([this] { return call_->loginStrategy(); }), r.create ? 3 : 2) << r.serverCode;
    usleep(100 * 1000);  // the round's other answers land before the client goes
  }
}

// The product's road: a client built without an environment takes the one
// the installed maker makes from the service context.
TEST(ZeziClientProduct, InstalledMakerGivesClientsTheServiceContextsSockets) {
  ZeziStandIn standin;
  ASSERT_TRUE(standin.ok());
  char tmpl[] = "/tmp/zezi_client_product.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    base::BaseContextConfig config;
    config.data_dir = dir;
    config.config_dir = dir;
    config.device_id = "dev-1";
    base::BaseContext context(config, nullptr);
    std::shared_ptr<base::BaseServiceWorker> worker = context.acquireDefaultWorker();
    ASSERT_TRUE(worker);
    ZeziClient::installEnvironmentMaker([&context](CallContext&) { return zeziEnvironmentFrom(context); });
    FakeCallEngineContext host;
    sigslot::has_slots<> receiver;
    std::unique_ptr<CallContext> call;
    std::unique_ptr<ZeziClient> client;
    int events = 0, code = -1;
    auto onWorker = [&worker](std::function<void()> f) {
      worker->await_async_call(
          [&f] {
            f();
            return commons::cjson::JsonWrapper();
          },
          nullptr, 5000);
    };
    onWorker([&] {
      call.reset(new CallContext(host, dir));
      host.set("{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" + std::to_string(standin.port()) + "}");
      host.set(R"({"rtc.udp_port_range":[42200,42300]})");
      ZeziClient::Context c;
      c.join_channel = &call->signals().joinRequested;
      c.zezi_event = &call->signals().zeziEvent;
      client.reset(new ZeziClient(*call, std::move(c), nullptr));
      call->signals().zeziEvent.connect(&receiver, [&](const ZeziEventData& e) {
        ++events;
        code = e.code;
      });
      protocol::CmdJoinChannel cmd;
      cmd.channelKey = kToken;
      cmd.channelName = kChannel;
      call->joinChannel(cmd);
      call->signals().joinRequested.emit(cmd);
    });
    EXPECT_TRUE(ZeziStandIn::waitUntil([&] { return standin.count(42) >= 1; }, 3000));
    bool done = false;
    EXPECT_TRUE(ZeziStandIn::waitUntil(
        [&] {
          onWorker([&] { done = events > 0; });
          return done;
        },
        3000));
    onWorker([&] {
      EXPECT_EQ(code, 0);
      client.reset();
      call.reset();
    });
    ZeziClient::installEnvironmentMaker(nullptr);
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
