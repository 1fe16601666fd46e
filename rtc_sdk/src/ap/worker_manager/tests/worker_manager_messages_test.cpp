// The worker manager's wire texts: member order, escapes and whole numbers
// as the servers read them, answers read tolerantly, and the message frame.
#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tavro {
namespace base {
namespace {

using namespace protocol;

template <class R>
R filled(R r) {
  r.appId = "app";
  r.cname = "room";
  r.uid = "7";
  r.sdkVersion = "3.1";
  r.sid = "s1";
  r.seq = 3;
  r.ts = 3000000000ULL;
  r.requestId = 9;
  return r;
}

const std::string kEnvelope =
    R"({"appId":"app","cname":"room","uid":"7","sdkVersion":"3.1","sid":"s1","seq":3,"ts":3000000000,)"
    R"("requestId":9,"allocate":true,"clientRequest":)";

TEST(JpackTest, EveryRequestIsOneLineWithItsMembersInOrder) {
  PSetDestChannel dest = filled(PSetDestChannel());
  dest.destUids = {"1", "2"};
  dest.channelNames = {"x", "y"};
  dest.tokens = {"t1", "t2"};
  PSetDestChannel update = filled(PSetDestChannel());
  update.command = "UpdateDestChannel";
  PSetSourceChannel source = filled(PSetSourceChannel());
  source.sourceUid = "5";
  source.channelName = "from";
  source.token = "tok";
  PSetVideoProfile video = filled(PSetVideoProfile());
  video.width = 640;
  video.height = -1;
  PSetSdkProfile sdk = filled(PSetSdkProfile());
  sdk.type = "a\tb\"c";
  PSetSourceUserId user = filled(PSetSourceUserId());
  user.sourceUid = "8";
  PPacketTransferControl stop = filled(PPacketTransferControl());
  stop.command = "StopPacketTransfer";
  PAllocateRequest allocate;
  allocate.command = "convergeAllocateEdge";
  allocate.sid = "s1";
  allocate.appId = "app";
  allocate.uid = "7";
  allocate.token = "key";
  allocate.ts = 18446744073709551615ULL;
  allocate.seq = 4294967295u;
  allocate.cname = "room";
  allocate.requestId = 2;
  PPacketHeartbeat ping;
  ping.appId = "app";
  ping.cname = "room";
  ping.uid = "7";
  ping.sid = "s1";
  ping.ts = 12;
  ping.requestId = 1;

  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"two destinations", jpacker::jpack(dest),
       kEnvelope +
           R"({"command":"SetDestChannel","channelName":["x", "y"],"token":["t1", "t2"],"uid":["1", "2"]}})"},
      {"no destination", jpacker::jpack(update),
       kEnvelope + R"({"command":"UpdateDestChannel","channelName":[],"token":[],"uid":[]}})"},
      {"source channel", jpacker::jpack(source),
       kEnvelope + R"({"command":"SetSourceChannel","token":"tok","channelName":"from","uid":"5"}})"},
      {"video profile", jpacker::jpack(video),
       kEnvelope + R"({"command":"SetVideoProfile","width":640,"height":-1}})"},
      {"tab and quote escaped", jpacker::jpack(sdk),
       kEnvelope + R"({"command":"SetSdkProfile","type":"a\tb\"c"}})"},
      {"source user", jpacker::jpack(user), kEnvelope + R"({"command":"SetSourceUserId","uid":"8"}})"},
      {"transfer", jpacker::jpack(stop), kEnvelope + R"({"command":"StopPacketTransfer"}})"},
      {"reconnect", jpacker::jpack(filled(PReconnect())), kEnvelope + R"({"command":"Reconnect"}})"},
      {"proxy join", jpacker::jpack(filled(PProxyJoin())), kEnvelope + R"({"command":"join"}})"},
      {"allocate, 64-bit values whole", jpacker::jpack(allocate),
       R"({"command":"convergeAllocateEdge","sid":"s1","appId":"app","uid":"7","token":"key",)"
       R"("ts":18446744073709551615,"seq":4294967295,"cname":"room","requestId":2})"},
      {"heartbeat", jpacker::jpack(ping),
       R"({"appId":"app","cname":"room","uid":"7","command":"ping","sid":"s1","ts":12,"requestId":1})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.text, row.expected) << row.name;
    EXPECT_EQ(row.text.find_first_of("\n\t"), std::string::npos) << row.name;
  }
  // The only blanks follow array commas.
  EXPECT_EQ(std::count(rows[0].text.begin(), rows[0].text.end(), ' '), 3);
}

TEST(JunpackTest, AnswersAreReadTolerantly) {
  PAllocateResponse allocated;
  jpacker::junpack(allocated, R"({"sid":"s","ts":3000000000,"seq":2,"cname":"room","requestId":5,"code":200,
      "reason":"ok","vid":77,"serverTs":1700000000123,"workerToken":"wt",
      "servers":[{"address":"127.0.0.1","tcp":4000},{"address":"::1"},{"tcp":"9"}],"extra":1})");
  EXPECT_EQ(allocated.sid, "s");
  EXPECT_EQ(allocated.ts, 3000000000ULL);
  EXPECT_EQ(allocated.seq, 2u);
  EXPECT_EQ(allocated.requestId, 5u);
  EXPECT_EQ(allocated.code, 200);
  EXPECT_EQ(allocated.reason, "ok");
  EXPECT_EQ(allocated.vid, 77u);
  EXPECT_EQ(allocated.serverTs, 1700000000123ULL);
  EXPECT_EQ(allocated.workerToken, "wt");
  ASSERT_EQ(allocated.servers.size(), 3u);
  EXPECT_EQ(allocated.servers[0].address, "127.0.0.1");
  EXPECT_EQ(allocated.servers[0].tcp, 4000);
  EXPECT_EQ(allocated.servers[1].address, "::1");
  EXPECT_EQ(allocated.servers[1].tcp, 0);
  EXPECT_EQ(allocated.servers[2].address, "");
  EXPECT_EQ(allocated.servers[2].tcp, 0);  // a text is no number

  // Without "servers", and over an earlier answer: nothing stays behind.
  jpacker::junpack(allocated, R"({"code":429,"workerToken":5})");
  EXPECT_EQ(allocated.code, 429);
  EXPECT_EQ(allocated.workerToken, "");
  EXPECT_EQ(allocated.sid, "");
  EXPECT_TRUE(allocated.servers.empty());

  PCrossChannelResponse response;
  jpacker::junpack(response, R"({"command":"serverResponse","seq":4,"cname":"c","code":200,"requestId":6,
      "serverResponse":{"command":"SetSourceChannel","result":0}})");
  EXPECT_EQ(response.command, "serverResponse");
  EXPECT_EQ(response.seq, 4u);
  EXPECT_EQ(response.code, 200);
  EXPECT_EQ(response.requestId, 6u);
  EXPECT_EQ(response.serverResponse.command, "SetSourceChannel");
  PCrossChannelResponse bare;
  bare.serverResponse.result = 7;
  jpacker::junpack(bare, R"({"command":"serverResponse","code":200})");
  EXPECT_EQ(bare.serverResponse.command, "");
  EXPECT_EQ(bare.serverResponse.result, 0);

  PCrossChannelStatus status;
  jpacker::junpack(status, R"({"command":"serverStatus","code":200,"reason":"r",
      "serverStatus":{"command":"SetDestChannelStatus","state":2,"channelName":"x"}})");
  EXPECT_EQ(status.command, "serverStatus");
  EXPECT_EQ(status.reason, "r");
  EXPECT_EQ(status.serverStatus.command, "SetDestChannelStatus");
  EXPECT_EQ(status.serverStatus.state, 2);
  EXPECT_EQ(status.serverStatus.channelName, "x");

  PHeartbeatResponse pong;
  jpacker::junpack(pong, R"({"command":"pong","sid":"s","cname":"c","requestId":3,"uid":"7"})");
  EXPECT_EQ(pong.command, "pong");
  EXPECT_EQ(pong.sid, "s");
  EXPECT_EQ(pong.requestId, 3u);
  EXPECT_EQ(pong.uid, "7");

  PProxyResponse proxy;
  jpacker::junpack(proxy, R"({"code":200,"reason":"","serverResponse":{"port":8443}})");
  EXPECT_EQ(proxy.code, 200);
  EXPECT_EQ(proxy.port, 8443);
  // Not JSON at all: every member at its empty value.
  EXPECT_EQ(jpacker::junpack(proxy, "not json"), 0);
  EXPECT_EQ(proxy.code, 0);
  EXPECT_EQ(proxy.port, 0);
}

TEST(WorkerManagerMessageTest, FramesTheTextUpToTheLargestPacket) {
  const struct {
    size_t size;
    bool packs;
  } rows[] = {{0, true}, {65527, true}, {65528, false}};
  for (const auto& row : rows) {
    const PWorkerManagerMessage sent(std::string(row.size, 'j'));
    const std::string bytes = commons::packed_bytes(sent);
    if (!row.packs) {
      EXPECT_TRUE(bytes.empty()) << row.size;
      continue;
    }
    ASSERT_EQ(bytes.size(), row.size + 8) << row.size;
    uint16_t total = 0;
    std::memcpy(&total, bytes.data(), 2);
    EXPECT_EQ(total, row.size + 8);
    PWorkerManagerMessage got;
    ASSERT_TRUE(commons::unpack_whole(bytes.data(), bytes.size(), got)) << row.size;
    EXPECT_EQ(got.service_id, 1000);
    EXPECT_EQ(got.uri, 1000);
    EXPECT_EQ(got.json, sent.json);
  }
  // A frame cut inside its text is refused.
  const std::string bytes = commons::packed_bytes(PWorkerManagerMessage("{\"a\":1}"));
  PWorkerManagerMessage got;
  EXPECT_FALSE(commons::unpack_whole(bytes.data(), bytes.size() - 1, got));
}

}  // namespace
}  // namespace base
}  // namespace tavro
