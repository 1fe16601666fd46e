// The reporter's event items at the report-server stand-in: the tracer rows
// raised through the call's signals, statistics, leave, server events and
// the reports that need no reporter.
#include <protobuf-c/protobuf-c.h>

#include <set>

#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/report/call/tests/call_reporter_fixture.h"

namespace tavro {
namespace rtc {
namespace reporter_test {
namespace {

// The item of a datagram decoded by its report id; null when it does not.
struct Item {
  explicit Item(const ReportServerStandIn::Datagram& g) {
    const base::ReportMessageInfo* info = base::findReportMessage(g.reportId);
    if (info)
      m = protobuf_c_message_unpack(info->descriptor, nullptr, g.item.size(),
                                    reinterpret_cast<const uint8_t*>(g.item.data()));
  }
  ~Item() {
    if (m) protobuf_c_message_free_unpacked(m, nullptr);
  }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  const ProtobufCFieldDescriptor* field(const char* name) const {
    return m ? protobuf_c_message_descriptor_get_field_by_name(m->descriptor, name) : nullptr;
  }
  const char* at(const ProtobufCFieldDescriptor* f) const { return reinterpret_cast<const char*>(m) + f->offset; }

  // Every field that went on the wire (proto3: not at its default).
  std::set<std::string> set() const {
    std::set<std::string> out;
    if (!m) return out;
    for (unsigned i = 0; i < m->descriptor->n_fields; ++i) {
      const ProtobufCFieldDescriptor* f = &m->descriptor->fields[i];
      if (f->label == PROTOBUF_C_LABEL_REPEATED) {
        size_t n = 0;
        std::memcpy(&n, reinterpret_cast<const char*>(m) + f->quantifier_offset, sizeof(n));
        if (n) out.insert(f->name);
        continue;
      }
      bool on = false;
      switch (f->type) {
        case PROTOBUF_C_TYPE_STRING: {
          const char* s = nullptr;
          std::memcpy(&s, at(f), sizeof(s));
          on = s && *s;
          break;
        }
        case PROTOBUF_C_TYPE_MESSAGE: {
          const void* p = nullptr;
          std::memcpy(&p, at(f), sizeof(p));
          on = p != nullptr;
          break;
        }
        default:
          on = number(f->name) != 0;
      }
      if (on) out.insert(f->name);
    }
    return out;
  }
  int64_t number(const char* name) const {
    const ProtobufCFieldDescriptor* f = field(name);
    if (!f) return 0;
    switch (f->type) {
      case PROTOBUF_C_TYPE_INT64:
      case PROTOBUF_C_TYPE_UINT64:
      case PROTOBUF_C_TYPE_SINT64: {
        int64_t v = 0;
        std::memcpy(&v, at(f), sizeof(v));
        return v;
      }
      case PROTOBUF_C_TYPE_BOOL: {
        protobuf_c_boolean v = 0;
        std::memcpy(&v, at(f), sizeof(v));
        return v;
      }
      default: {
        int32_t v = 0;
        std::memcpy(&v, at(f), sizeof(v));
        return v;
      }
    }
  }
  std::string text(const char* name) const {
    const ProtobufCFieldDescriptor* f = field(name);
    if (!f || f->type != PROTOBUF_C_TYPE_STRING) return std::string();
    const char* s = nullptr;
    std::memcpy(&s, at(f), sizeof(s));
    return s ? s : "";
  }
  std::vector<std::string> texts(const char* name) const {
    std::vector<std::string> out;
    const ProtobufCFieldDescriptor* f = field(name);
    if (!f || f->label != PROTOBUF_C_LABEL_REPEATED) return out;
    size_t n = 0;
    std::memcpy(&n, reinterpret_cast<const char*>(m) + f->quantifier_offset, sizeof(n));
    char** list = nullptr;
    std::memcpy(&list, at(f), sizeof(list));
    for (size_t i = 0; i < n; ++i) out.push_back(list[i]);
    return out;
  }

  ProtobufCMessage* m = nullptr;
};

std::set<std::string> with(std::set<std::string> base, std::initializer_list<const char*> more) {
  for (const char* f : more) base.insert(f);
  return base;
}

const std::set<std::string> kCommon = {"sid", "lts", "cname", "cid", "uid"};
const std::set<std::string> kCommonElapse = with(kCommon, {"elapse"});

std::vector<int> idsOf(const std::vector<ReportServerStandIn::Datagram>& got) {
  std::vector<int> ids;
  for (const auto& g : got) ids.push_back(g.reportId);
  return ids;
}

}  // namespace

TEST_F(CallReporterTest, EachTracerRowSendsOneItemWithExactlyItsFields) {
  using Sockaddr = commons::ip::sockaddr_t;
  struct Row {
    int id;
    std::function<void(CallContext::SignalCollection&)> raise;
    std::set<std::string> fields;
  };
  const Sockaddr stun = commons::ip::to_address("127.0.0.9", 3478);
  Sockaddr zero;
  std::memset(&zero, 0, sizeof(zero));
  signal::ABTestData ab;
  ab.name = "feature-a";
  ab.key = "tag-b";
  ab.value = "{\"x\":1}";
  const uint64_t abTime = 1600000000123ULL;
  const unsigned kMaxUid = 4294967295u;
  CallReporter* r = nullptr;
  using S = CallContext::SignalCollection;
  const std::vector<Row> rows = {
      {7, [](S& s) { s.firstAudioPacketSent(3); }, with(kCommonElapse, {"codec"})},
      {8, [&](S& s) { s.tracedFirstRemoteAudio(kMaxUid, 5); }, with(kCommonElapse, {"peer", "codec"})},
      {9, [](S& s) { s.audioSendingStopped("muted"); }, with(kCommonElapse, {"reason"})},
      {10, [](S& s) { s.localAudioDisabledTrace(); }, kCommonElapse},
      {12, [](S& s) { s.firstVideoPacketSent(2); }, with(kCommonElapse, {"codec"})},
      {13, [](S& s) { s.tracedFirstRemoteVideo(7, 2); }, with(kCommonElapse, {"peer", "codec"})},
      {14, [](S& s) { s.videoSendingStopped("muted"); }, with(kCommonElapse, {"reason"})},
      {15, [](S& s) { s.localVideoDisabledTrace(); }, kCommonElapse},
      {16, [](S& s) { s.localVideoEnabledTrace(); }, kCommonElapse},
      {17, [](S& s) { s.peerJoined(7, 99); }, with(kCommonElapse, {"peer"})},
      {19, [](S& s) { s.peerLocalAudioMute(7, true); }, with(kCommonElapse, {"peer", "muted"})},
      {20, [](S& s) { s.peerLocalVideoMute(7, true); }, with(kCommonElapse, {"peer", "muted"})},
      {21, [](S& s) { s.muteAllPeersAudio(true); }, with(kCommonElapse, {"muted"})},
      {22, [](S& s) { s.muteAllPeersVideo(true); }, with(kCommonElapse, {"muted"})},
      {23, [](S& s) { s.renewToken("006token"); }, kCommonElapse},
      {24, [](S& s) { s.renewTokenResult(3); }, with(kCommonElapse, {"res_code"})},
      {94, [&](S& s) { s.stunJoinSucceeded("10.0.0.5", &stun, 4); }, with(kCommonElapse, {"ip", "serverIp", "vid"})},
      {95, [](S& s) { s.stunJoinFailed("10.0.0.5", nullptr, 9); }, with(kCommonElapse, {"ip", "code", "vid"})},
      {96, [](S& s) { s.icePeerUpdated(7, nullptr, nullptr); }, with(kCommonElapse, {"peer"})},
      {96, [&](S& s) { s.icePeerUpdated(7, &stun, &stun); }, with(kCommonElapse, {"peer", "peerLanIp", "peerWanIp"})},
      {97, [&](S& s) { s.icePeerConnected(7, &stun); }, with(kCommonElapse, {"peer", "peerIp"})},
      {97, [&](S& s) { s.icePeerConnected(7, &zero); }, with(kCommonElapse, {"peer"})},  // ""
      {98, [](S& s) { s.p2pPeerDisconnected(7, "gone"); }, with(kCommonElapse, {"peer", "reason"})},
      {99, [](S& s) { s.p2pStarted(3, "label"); }, with(kCommonElapse, {"threshold", "label"})},
      {100, [](S& s) { s.p2pStopped("done"); }, with(kCommonElapse, {"reason"})},
      {119, [&](S&) { r->onSwitchAudioCodec("OPUS", 2, 1); }, with(kCommon, {"codec", "frames", "interleaves"})},
      {121, [](S& s) { s.videoBandwidthAggressiveLevel(2); }, with(kCommonElapse, {"level"})},
      {122, [](S& s) { s.minPlayoutDelayChanged(40); }, with(kCommonElapse, {"playoutDelay"})},
      {123, [](S& s) { s.videoStartBitrate(500); }, with(kCommonElapse, {"startVideoBitRate"})},
      {124, [](S& s) { s.videoPaced(true); }, with(kCommonElapse, {"isEnabled"})},
      {125, [&](S& s) { s.abTestConfiguration(ab, abTime); }, with(kCommonElapse, {"feature", "tag", "params"})},
      {127,
       [&](S&) {
         protocol::PVqcStat v;
         v.totalFrames = 1;
         v.averageScore = 2;
         v.llRatio = 3;
         v.hhRatio = 4;
         r->reportVqcStat(v);
       },
       with(kCommonElapse, {"totalFrames", "averageScore", "llRatio", "hhRatio"})},
      {132, [](S& s) { s.videoStreamSwitched(1, 7, 1, 2, 100, 200); },
       with(kCommonElapse, {"eventType", "peer", "expectedStream", "requestId", "beginTs", "endTs"})},
      {133, [&](S&) { r->sendDeviceStatChange("dev-1", "Mic", 1, 2); },
       with(kCommonElapse, {"deviceId", "deviceName", "deviceType", "StateType"})},
      {136, [](S& s) { s.firstRemoteVideoDecoded(7, 640, 360); }, with(kCommonElapse, {"peer", "width", "height"})},
      {137, [](S& s) { s.firstRemoteVideoDrawn(7, 640, 360, true, 5); },
       with(kCommonElapse, {"peer", "width", "height"})},
      {138, [](S& s) { s.peerExpectedStreamType(7, 1); }, with(kCommonElapse, {"peer", "streamType"})},
      {139, [](S& s) { s.videoStreamTypeRequested(1); }, with(kCommonElapse, {"streamType"})},
      {140, [](S& s) { s.firstLocalDataStream(1); }, with(kCommonElapse, {"transportType"})},
      {141, [](S& s) { s.tracedFirstRemoteDataStream(7, 2); }, with(kCommonElapse, {"peer", "transportType"})},
      {142, [](S& s) { s.errorReported(17, "refused"); }, with(kCommonElapse, {"errorNo", "description"})},
      {143, [](S& s) { s.defaultSubscriptionReported(3); }, with(kCommonElapse, {"streamType"})},
      {152, [](S& s) { s.localFallbackStatusChanged(1); }, with(kCommonElapse, {"status"})},
      {153, [](S& s) { s.remoteFallbackStatusChanged(7, 1, 2); }, with(kCommonElapse, {"peer", "src", "dst"})},
  };
  run([&] {
    r = reporter_.get();
    call_->impl().vid = 77;
    host_.clock.advance(250);
    for (const Row& row : rows) row.raise(call_->signals());
  });
  auto got = waitFor(rows.size() + 1, 3000);
  ASSERT_EQ(got.size(), rows.size()) << "one item per row, nothing more";
  std::set<int> distinct;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    distinct.insert(rows[i].id);
    ASSERT_EQ(got[i].reportId, rows[i].id);
    EXPECT_EQ(got[i].flags, rows[i].id == 127 ? 1 : 21);  // level 0 or 10
    Item item(got[i]);
    ASSERT_NE(item.m, nullptr);
    EXPECT_EQ(item.set(), rows[i].fields);
    if (rows[i].fields.count("elapse")) {
      EXPECT_EQ(item.number("elapse"), 250);
    }
    if (rows[i].fields.count("vid")) {
      EXPECT_EQ(item.number("vid"), 77);
    }
    if (rows[i].fields.count("serverIp")) {
      EXPECT_EQ(item.text("serverIp"), "127.0.0.9");
    }
  }
  EXPECT_EQ(distinct.size(), 42u);
  Item received(got[1]);
  EXPECT_EQ(received.number("peer"), 4294967295LL);
  Item abItem(got[30]);
  ASSERT_EQ(got[30].reportId, 125);
  EXPECT_EQ(abItem.number("lts"), static_cast<int64_t>(abTime));
  EXPECT_EQ(abItem.text("params"), "{\"x\":1}");
}

namespace {

protocol::PRemoteVideoStat remote(uint32_t uid, int32_t bitrate, int32_t flags) {
  protocol::PRemoteVideoStat r;
  r.uid = uid;
  r.receivedBitrate = bitrate;
  r.width = 640;
  r.height = 360;
  r.flags = flags;
  return r;
}

bool hasItem(const Counters& c, int id, int value) {
  return std::find(c.items.begin(), c.items.end(), std::make_pair(id, value)) != c.items.end();
}
bool hasId(const Counters& c, int id) {
  for (const auto& i : c.items)
    if (i.first == id) return true;
  return false;
}

}  // namespace

TEST_F(CallReporterTest, ThreeVideoSamplesMakeOneReportPerUserOfTheThird) {
  run([&] {
    protocol::PVideoStats s;
    s.local.highBytesSent = 30;  // counter 83, average
    s.local.enc12 = 3ULL << 20;  // counter 199, reported shifted
    s.local.cameraKind = 5;  // role counter 168 of an audience member
    s.remotes = {remote(5, 100, 0), remote(6, 60, 1)};
    reporter_->onVideoStat(s);
    s.local.highBytesSent = 60;
    reporter_->onVideoStat(s);
    reporter_->onVideoRexferBitrate(40);
    reporter_->onVideoRexferBitrate(20);
    s.local.highBytesSent = 90;
    s.remotes = {remote(6, 60, 1), remote(8, 70, 0)};  // 5 left, 8 new
    reporter_->onVideoStat(s);
    // A fourth sample starts over; no report until three are in.
    reporter_->onVideoStat(s);
  });
  auto got = waitFor(4, 3000);
  ASSERT_EQ(got.size(), 3u);
  Counters local = decodeCounters(got[0]), six = decodeCounters(got[1]), eight = decodeCounters(got[2]);
  EXPECT_EQ(local.peer, 0);
  EXPECT_TRUE(hasId(local, 83));
  EXPECT_TRUE(hasItem(local, 199, 3));
  EXPECT_TRUE(hasItem(local, 306, 30)) << "the merged retransmission bitrate";
  EXPECT_TRUE(hasItem(local, 168, 15)) << "an audience member's role pair, summed";
  EXPECT_EQ(six.peer, 6);
  EXPECT_TRUE(hasId(six, 135)) << "odd field 10: the alternative ids";
  EXPECT_FALSE(hasId(six, 93));
  EXPECT_TRUE(hasItem(six, 137, 640));
  EXPECT_EQ(eight.peer, 8);
  EXPECT_TRUE(hasItem(eight, 93, 70)) << "a user new in the third sample: its own values";
  EXPECT_FALSE(hasId(eight, 300)) << "no type-3 role pair for an audience member";
  for (const Counters* c : {&local, &six, &eight})
    for (int tag : c->tags) EXPECT_EQ(tag, 6);
}

TEST_F(CallReporterTest, QuickReportModeReportsEverySample) {
  run([&] {
    services_.quickReport = true;
    call_->impl().callManager.reset(new fake_call::ScriptedCallManager(services_));
    protocol::PVideoStats s;
    s.remotes = {remote(5, 100, 0)};
    call_->signals().videoStats(s);
    call_->signals().videoStats(s);
  });
  auto got = waitFor(5, 1000);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(decodeCounters(got[0]).peer, 0);
  EXPECT_EQ(decodeCounters(got[1]).peer, 5);
  EXPECT_EQ(decodeCounters(got[2]).peer, 0);
  EXPECT_EQ(decodeCounters(got[3]).peer, 5);
  run([&] { call_->impl().callManager.reset(); });
}

TEST_F(CallReporterTest, RoleCounterIdsByProfileRoleAndRecordingClient) {
  struct Case {
    const char* what;
    const char* params;
    int role;
    bool promoted;
    CallReporter::ROLE_COUNTER_TYPE type;
    bool given;
    int first, second;
  };
  using R = CallReporter;
  const std::vector<Case> cases = {
      {"communication", "{\"rtc.channel_profile\":0}", 1, false, R::VIDEO_LOCAL_UPLINK, true, 156, 157},
      {"game", "{\"rtc.channel_profile\":2}", 2, false, R::VIDEO_REMOTE_DOWNLINK2, true, 300, 301},
      {"broadcaster", "{\"rtc.channel_profile\":1}", 1, false, R::AUDIO_REMOTE_DOWNLINK, true, 160, 161},
      {"promoted", "{\"rtc.channel_profile\":1}", 1, true, R::VIDEO_LOCAL_UPLINK, true, 168, 169},
      {"audience", "{\"rtc.channel_profile\":1}", 2, false, R::VIDEO_REMOTE_DOWNLINK, true, 175, 176},
      {"audience, no type 3", "{\"rtc.channel_profile\":1}", 2, false, R::VIDEO_REMOTE_DOWNLINK2, false, 0, 0},
      {"recording client", "{\"rtc.channel_profile\":0,\"rtc.client_type\":3,\"rtc.recording.config\":1}", 1,
       false, R::VIDEO_LOCAL_UPLINK, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setParameters("{\"rtc.client_type\":1,\"rtc.recording.config\":-1}");
    setParameters(c.params);
    bool given = !c.given;
    int first = 0, second = 0;
    run([&] {
      call_->impl().clientRole = c.role;
      call_->impl().roleRaised = c.promoted;
      given = reporter_->getRoleCounterIds(first, second, c.type);
    });
    EXPECT_EQ(given, c.given);
    if (c.given) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

TEST_F(CallReporterTest, NoRetransmissionBitrateNoCounter306) {
  run([&] {
    protocol::PVideoStats s;
    s.local.enc9 = 99;
    for (int i = 0; i < 3; ++i) reporter_->onVideoStat(s);
  });
  auto got = waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(hasId(decodeCounters(got[0]), 306));
}

TEST_F(CallReporterTest, AudioDataStreamAndWebAgentCounters) {
  int web = 1;
  run([&] {
    protocol::PAudioReport_v4 report;
    report.field2 = 11;  // local uid
    report.peerUid = 12;
    signal::AudioReportData2 data;
    data.valueA = 7;
    data.valueB = 8;
    call_->signals().audioReport(report, data);
    protocol::simple_receive_stat_data stats;
    stats.bitrate = 64;
    stats.packetRate = 50;
    stats.delay = 20;
    stats.jitter95 = 5;
    stats.lossRate = 3;
    call_->signals().dataStreamReceiveStatistics(12, 1, stats);
    call_->signals().dataStreamReceiveStatistics(12, 5, stats);
    call_->signals().dataStreamReceiveStatistics(12, 6, stats);  // not reported
    signal::DataStreamEventData broken;
    broken.uid = 12;
    broken.streamId = 1;
    broken.code = 117;
    broken.missed = 4;
    broken.cached = 2;
    call_->signals().dataStreamEvent(broken);
    protocol::CmdWebAgentVideoStats cmd;
    cmd.uid = 13;
    cmd.stat1 = 1;
    cmd.stat2 = 2;
    cmd.stat3 = 3;
    cmd.stat4 = 4;
    web = reporter_->sendWebAgentVideoStats(cmd);
  });
  EXPECT_EQ(web, 0);
  auto got = waitFor(6, 3000);
  ASSERT_EQ(got.size(), 5u);
  const int flags[] = {21, 41, 41, 21, 41};
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].flags, flags[i]) << i;
  Counters audio = decodeCounters(got[0]);
  EXPECT_EQ(audio.peer, 11);
  EXPECT_EQ(audio.items, (std::vector<std::pair<int, int>>{{177, 7}, {178, 8}}));
  Counters one = decodeCounters(got[1]);
  EXPECT_EQ(one.peer, 12);
  EXPECT_EQ(one.items, (std::vector<std::pair<int, int>>{{200, 64}, {201, 50}, {202, 25}, {203, 3}}));
  Counters five = decodeCounters(got[2]);
  EXPECT_EQ(five.items, (std::vector<std::pair<int, int>>{{204, 64}, {205, 50}, {206, 25}})) << "207 is no counter";
  Counters errors = decodeCounters(got[3]);
  EXPECT_EQ(errors.items, (std::vector<std::pair<int, int>>{{204, 117}, {205, 4}, {206, 2}}));
  Counters webAgent = decodeCounters(got[4]);
  EXPECT_EQ(webAgent.peer, 13);
  // 123 and 124 are level 30, above "rtc.report_level" 20.
  EXPECT_EQ(webAgent.items, (std::vector<std::pair<int, int>>{{122, 1}, {125, 2}}));
}

TEST_F(CallReporterTest, CamerasAndTheExpiryWarningWithoutToken) {
  int cameras = 1;
  const std::string token = "006secret-token";
  run([&] {
    std::vector<media::IChatEngineObserver::_tagCameraInfo> list(1);
    std::memset(&list[0], 0, sizeof(list[0]));
    std::strcpy(list[0].name, "Front");
    std::strcpy(list[0].uniqueId, "cam-0");
    list[0].chosen = true;
    cameras = reporter_->sendCameraInfo(list);
    reporter_->sendCameraInfo({});
    protocol::PPrivilegeWillExpireRes res;
    res.token = token;
    res.privilegeExpireInfos.resize(2);
    res.privilegeExpireInfos[0].privilege = 0xFFFF;  // -1 as signed 16 bits
    res.privilegeExpireInfos[0].remainingTime = 30;
    res.privilegeExpireInfos[0].expireTs = 1700000000;
    res.privilegeExpireInfos[1].privilege = 2;
    call_->signals().privilegeWillExpire(res);
  });
  EXPECT_EQ(cameras, 0);
  auto got = waitFor(3);
  ASSERT_EQ(idsOf(got), (std::vector<int>{134, 134, 151}));
  auto* c = unpack<Io__Tavro__Pb__Kelda__CameraInfo>(got[0]);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->n_items, 1u);
  EXPECT_STREQ(c->items[0]->friendname, "Front");
  EXPECT_STREQ(c->items[0]->deviceid, "cam-0");
  EXPECT_TRUE(c->items[0]->buse);
  EXPECT_EQ(c->elapse, 0);
  release(c);
  auto* empty = unpack<Io__Tavro__Pb__Kelda__CameraInfo>(got[1]);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->n_items, 0u);
  release(empty);
  EXPECT_EQ(got[2].bytes.find(token), std::string::npos);
  auto* p = unpack<Io__Tavro__Pb__Kelda__PPrivilegeWillExpire>(got[2]);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->token, "");
  ASSERT_EQ(p->n_privilegeexpireinfos, 2u);
  EXPECT_EQ(p->privilegeexpireinfos[0]->privilege, -1);
  EXPECT_EQ(p->privilegeexpireinfos[0]->remainingtime, 30);
  EXPECT_EQ(p->privilegeexpireinfos[0]->expirets, 1700000000);
  EXPECT_EQ(p->privilegeexpireinfos[1]->privilege, 2);
  release(p);
}

TEST_F(CallReporterTest, LeaveSendsQuitThenTheReportStatisticsFiveSecondsLater) {
  run([&] {
    call_->impl().vid = 77;
    call_->signals().callLeft();
  });
  auto first = waitFor(2, 1000);
  ASSERT_EQ(idsOf(first), (std::vector<int>{4})) << "the statistics wait 5000 ms";
  auto* quit = unpack<Io__Tavro__Pb__Kelda__Quit>(first[0]);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->dnsparsedtime, reports_->longestDnsTime());
  EXPECT_STREQ(quit->sid, "sid-1");
  release(quit);
  waitForAcks(1);
  run([&] { host_.clock.advance(4999); });
  EXPECT_EQ(waitFor(2, 500).size(), 1u);
  run([&] { host_.clock.advance(1); });
  auto second = waitFor(2);
  ASSERT_EQ(idsOf(second), (std::vector<int>{4, 145}));
  auto* stats = unpack<Io__Tavro__Pb__Kelda__ReportStats>(second[1]);
  ASSERT_NE(stats, nullptr);
  EXPECT_STREQ(stats->sid, "sid-1");
  EXPECT_GE(stats->alltotaltxpackets, 1) << "the Quit at least";
  EXPECT_GE(stats->eventtotaltxpackets, 1);
  release(stats);
  uint32_t extra[2];
  std::memcpy(extra, second[1].bytes.data() + 12, sizeof(extra));
  EXPECT_EQ(extra[0], 77u);
  EXPECT_EQ(extra[1], 0x80000001u);

  // A second leave within 5 s sends the first one's statistics at once,
  // right after its own Quit.
  run([&] {
    call_->signals().switchChannel();
    host_.clock.advance(1000);
    call_->signals().callLeft();
  });
  auto again = waitFor(5);
  ASSERT_EQ(idsOf(again), (std::vector<int>{4, 145, 4, 4, 145}));
  waitForAcks(5);
  run([&] { host_.clock.advance(4999); });
  EXPECT_EQ(waitFor(6, 500).size(), 5u);
  run([&] { host_.clock.advance(1); });
  EXPECT_EQ(idsOf(waitFor(6)), (std::vector<int>{4, 145, 4, 4, 145, 145}));
}

TEST_F(CallReporterTest, AccessPointZeziAndWorkerEventsFromTheCallSignals) {
  run([&] {
    host_.networkType = 2;
    call_->impl().cid = 0;  // the answer's ids fill in
    signal::APEventData ap;
    ap.cid = 55;
    ap.uid = 66;
    ap.server = commons::ip::to_address("127.0.0.1", 8000);
    ap.addresses.resize(1);
    ap.addresses[0].ip = "10.0.0.1";
    ap.successCount = 1;
    ap.responseTime = 12;
    ap.localWanIp = "1.2.3";
    ap.ispName = "isp";
    ap.minorIsp = true;
    ap.flag = 0x4000;
    call_->signals().apEvent(ap);
    ap.successCount = 2;
    ap.localWanIp = "0.0.0.0";
    call_->signals().apEvent(ap);
    ap.flag = 256;
    ap.serviceName = "wm";
    ap.responseDetail = "ok";
    call_->signals().apEvent(ap);
    signal::ZeziEventData z;
    z.server = commons::ip::to_address("127.0.0.2", 9000);
    z.timedOutServers.emplace();
    z.timedOutServers->push_back(commons::ip::to_address("127.0.0.3", 1));
    z.successCount = 1;
    z.localWanIp = "fe80::1%eth0";
    z.connectType = 2;
    call_->signals().zeziEvent(z);
    z.server.reset();
    z.code = 104;
    call_->signals().zeziEvent(z);
  });
  auto got = waitFor(5);
  ASSERT_EQ(idsOf(got), (std::vector<int>{144, 144, 160, 5, 5}));
  auto* a = unpack<Io__Tavro__Pb__Kelda__APEvent>(got[0]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cid, 55) << "the call had none";
  EXPECT_EQ(a->uid, 4294967295LL) << "the call's own";
  EXPECT_TRUE(a->firstsuccess);
  EXPECT_EQ(a->responsetime, 12);
  EXPECT_STREQ(a->serverip, "127.0.0.1");
  ASSERT_EQ(a->n_serveriplist, 1u);
  EXPECT_STREQ(a->localwanip, "") << "two dots";
  EXPECT_STREQ(a->ispname, "isp");
  EXPECT_TRUE(a->minorisp);
  EXPECT_STREQ(a->ssid, "") << "area mark not 1";
  EXPECT_EQ(a->connecttype, 0);
  EXPECT_EQ(got[0].flags, 1);
  release(a);
  auto* second = unpack<Io__Tavro__Pb__Kelda__APEvent>(got[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->firstsuccess);
  EXPECT_TRUE(second->success);
  EXPECT_STREQ(second->localwanip, "");
  release(second);
  auto* w = unpack<Io__Tavro__Pb__Kelda__APWorkerEvent>(got[2]);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->servicename, "wm");
  EXPECT_STREQ(w->response_detail, "ok");
  EXPECT_STREQ(w->serverip, "127.0.0.1");
  release(w);
  auto* z = unpack<Io__Tavro__Pb__Kelda__Zezi>(got[3]);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(z->serverip, "127.0.0.2");
  EXPECT_EQ(z->n_serveriplist, 0u) << "a server: no list";
  EXPECT_STREQ(z->localwanip, "fe80::1");
  EXPECT_EQ(z->connecttype, 2);
  release(z);
  auto* t = unpack<Io__Tavro__Pb__Kelda__Zezi>(got[4]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ec, 104);
  EXPECT_FALSE(t->success);
  ASSERT_EQ(t->n_serveriplist, 1u);
  EXPECT_STREQ(t->serveriplist[0], "127.0.0.3");
  release(t);
}

TEST_F(CallReporterTest, FirstJoinVurEventSendsItsOwnItemFirst) {
  run([&] {
    host_.clock.advance(70);
    signal::VurEventData e;
    e.joinCount = 1;
    e.elapsed = 33;
    e.clientServer = commons::ip::to_address("127.0.0.4", 4000);
    const commons::ip::sockaddr_t acked = commons::ip::to_address("127.0.0.5", 4001);
    e.server = &acked;
    e.message = "203.0.113.7";
    e.firstJoin = true;
    call_->signals().vurEvent(e);
    e.firstJoin = false;
    e.code = 107;
    e.value = 9;
    e.server = nullptr;
    e.message.clear();
    call_->signals().vurEvent(e);
  });
  auto got = waitFor(3);
  ASSERT_EQ(idsOf(got), (std::vector<int>{194, 6, 6}));
  auto* f = unpack<Io__Tavro__Pb__Kelda__FirstJoinVurSuccess>(got[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->serverip, "127.0.0.4");
  EXPECT_STREQ(f->ackedloginserverip, "127.0.0.5");
  EXPECT_STREQ(f->wanip, "203.0.113.7");
  EXPECT_EQ(f->responsetime, 33);
  EXPECT_EQ(f->elapse, 70);
  EXPECT_EQ(f->configelapsed, -1);
  release(f);
  auto* ok = unpack<Io__Tavro__Pb__Kelda__Vur>(got[1]);
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->success);
  EXPECT_TRUE(ok->firstsuccess);
  EXPECT_STREQ(ok->serverip, "127.0.0.4");
  EXPECT_STREQ(ok->wanip, "203.0.113.7");
  release(ok);
  auto* failed = unpack<Io__Tavro__Pb__Kelda__Vur>(got[2]);
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->success);
  EXPECT_FALSE(failed->firstsuccess) << "even with a join count of 1";
  EXPECT_EQ(failed->ec, 107);
  EXPECT_EQ(failed->sc, 9);
  EXPECT_STREQ(failed->ackedloginserverip, "");
  release(failed);
}

TEST_F(CallReporterTest, ReportsWithoutAReporterRefuseAnEmptySessionId) {
  struct Results {
    int ap = 0, test = 0, rating = 0, noApp = 0, rated = 1, custom = 1, plain = 1, testSent = 1;
  } r;
  run([&] {
    r.ap = CallReporter::sendApEvent(*reports_, "", signal::APEventData());
    r.test = CallReporter::sendNetworkTestReport(*reports_, "", base::NetTestReportStat());
    r.rating = CallReporter::sendCallRating(*reports_, "app", "", 5, "fine");
    r.noApp = CallReporter::sendCallRating(*reports_, "", "call-1", 5, "fine");
    r.rated = CallReporter::sendCallRating(*reports_, "app", "call-1", 5, "fine");
    signal::CustomizedData data;
    data.eventType = 3;
    data.ec = 12;
    data.elapse = 40;
    data.index = signal::CommonIndexType{"a", "b", "c"};
    r.custom = CallReporter::sendCustomizedDataEvent(*reports_, "given-sid", data);
    signal::CustomizedData own;
    own.sid = "app-sid";
    r.plain = CallReporter::sendCustomizedDataEvent(*reports_, "given-sid", own);
    base::NetTestReportStat stat;
    stat.successUdpPorts = {25000, 4001};
    stat.failedDomains = {"a.example"};
    stat.mtu = 1400;
    r.testSent = CallReporter::sendNetworkTestReport(*reports_, "test-sid", stat);
  });
  EXPECT_EQ(r.ap, -2);
  EXPECT_EQ(r.test, -2);
  EXPECT_EQ(r.rating, -2);
  EXPECT_EQ(r.noApp, -101);
  EXPECT_EQ(r.rated, 0);
  EXPECT_EQ(r.custom, 0);
  EXPECT_EQ(r.plain, 0);
  EXPECT_EQ(r.testSent, 0);
  auto got = waitFor(5, 3000);
  ASSERT_EQ(idsOf(got), (std::vector<int>{118, 159, 159, 158}));
  auto* rating = unpack<Io__Tavro__Pb__Kelda__Rating>(got[0]);
  ASSERT_NE(rating, nullptr);
  EXPECT_STREQ(rating->vk, "app");
  EXPECT_STREQ(rating->sid, "call-1");
  EXPECT_EQ(rating->rating, 5);
  EXPECT_EQ(rating->lts, 0) << "no common fields";
  EXPECT_EQ(got[0].flags, 41);
  release(rating);
  auto* c = unpack<Io__Tavro__Pb__Kelda__CustomizedData>(got[1]);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->sid, "given-sid");
  EXPECT_EQ(c->eventtype, 3);
  EXPECT_EQ(c->ec, 12);
  EXPECT_EQ(c->errorcode, 0);
  EXPECT_EQ(c->elapse, 40);
  EXPECT_EQ(c->elapsed, 0);
  ASSERT_NE(c->index, nullptr);
  EXPECT_STREQ(c->index->index3, "c");
  EXPECT_GT(c->lts, 0);
  release(c);
  auto* own = unpack<Io__Tavro__Pb__Kelda__CustomizedData>(got[2]);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->sid, "app-sid");
  EXPECT_EQ(own->index, nullptr);
  release(own);
  auto* t = unpack<Io__Tavro__Pb__Kelda__NetworkTestReport>(got[3]);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->n_successudpports, 2u);
  EXPECT_EQ(t->successudpports[0], 4001);
  EXPECT_EQ(t->successudpports[1], 25000);
  EXPECT_EQ(t->n_successdomains, 0u);
  EXPECT_EQ(t->n_faileddomains, 1u);
  EXPECT_EQ(t->mtu, 1400);
  release(t);
  // Unpacked: each port its own tag (field 13, varint: 0x68).
  EXPECT_EQ(std::count(got[3].item.begin(), got[3].item.end(), '\x68'), 2);
}

TEST_F(CallReporterTest, SessionAndNetworkItemsCarryTheNetworkByItsType) {
  base::NetworkMonitor monitor{base::NetworkMonitorHost()};
  struct Case {
    int type;
    int areaMark;
    bool lastmile;
    bool names, rssi;
  };
  const std::vector<Case> cases = {
      {2, -1, false, false, false}, {2, 1, true, true, false}, {4, 1, false, false, true}, {6, 1, false, false, false}};
  run([&] {
    host_.networkMonitor = &monitor;
    host_.identity.sdkVersion = "3.1.0_abc";
    host_.identity.sdkBuildNumber = 12;
    host_.identity.mediaEngineVersion = "2.0";
    host_.identity.mediaEngineBuildNumber = 34;
    host_.identity.deviceId = "device-1";
    host_.identity.serviceId = "service-1";
    host_.identity.appType = 4;
  });
  for (const Case& c : cases) {
    run([&] {
      commons::network::network_info_t info;
      info.ipv4 = "192.0.2.10";
      info.network_type = c.type;
      info.subtype = 7;
      info.level = 3;
      info.rssi = -60;
      info.ssid = "wlan";
      info.bssid = "00:11";
      monitor.onNetworkChange(std::move(info));
      call_->setCountryFlag(c.areaMark);
      setParameters(c.lastmile ? "{\"rtc.lastmile_test\":true}" : "{\"rtc.lastmile_test\":false}");
      call_->signals().joinRequested(protocol::CmdJoinChannel());
      call_->signals().networkChanged(true, 0, c.type);
    });
  }
  auto got = waitFor(cases.size() * 2);
  ASSERT_EQ(got.size(), cases.size() * 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    ASSERT_EQ(got[2 * i].reportId, 3);
    auto* s = unpack<Io__Tavro__Pb__Kelda__Session>(got[2 * i]);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->localip, "192.0.2.10");
    EXPECT_STREQ(s->ssid, c.names ? "wlan" : "");
    EXPECT_STREQ(s->bssid, c.names ? "00:11" : "");
    EXPECT_EQ(s->rssi, c.rssi ? -60 : 0);
    EXPECT_EQ(s->netsubtype, 7);
    EXPECT_EQ(s->siglevel, 3);
    EXPECT_NE(std::string(s->cpuid), "") << "always";
    EXPECT_STREQ(s->ver, "3.1.0_abc");
    EXPECT_EQ(s->sdkbuildnumber, 12);
    EXPECT_STREQ(s->chever, "2.0");
    EXPECT_EQ(s->chebuildnumber, 34);
    EXPECT_STREQ(s->did, "device-1");
    EXPECT_STREQ(s->serviceid, "service-1");
    EXPECT_EQ(s->apptype, 4);
    EXPECT_EQ(s->os1, 6);
    // The echo test never stopped: quality 0, loss and jitter -1.
    EXPECT_EQ(s->lost, c.lastmile ? -1 : 0);
    EXPECT_EQ(s->jitter, c.lastmile ? -1 : 0);
    release(s);
    ASSERT_EQ(got[2 * i + 1].reportId, 128);
    auto* n = unpack<Io__Tavro__Pb__Kelda__NetworkInformation>(got[2 * i + 1]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->networktype, c.type);
    EXPECT_EQ(n->networksubtype, 7);
    EXPECT_STREQ(n->ssid, c.names ? "wlan" : "");
    EXPECT_EQ(n->rssi, c.rssi ? -60 : 0);
    EXPECT_EQ(n->elapse, 0);
    release(n);
  }
  run([&] { host_.networkMonitor = nullptr; });
}

TEST_F(CallReporterTest, DnsResultsPeerOfflineAndPenetration) {
  run([&] {
    host_.clock.advance(15);
    signal::DnsParserInfoData dns;
    dns.domain = "report.example";
    dns.success = true;
    dns.elapsed = 21;
    dns.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    call_->signals().dnsParserInfo(dns);
    reporter_->setLastPeerCounter(9, 85, 1);
    call_->signals().peerOffline(9, "quit", 1);
    call_->signals().peerOffline(9, "again", 1);  // no counters left: logged
    call_->signals().p2pPenetration({"127.0.0.7"}, "10.0.0.9", true);
  });
  auto got = waitFor(4);
  ASSERT_EQ(idsOf(got), (std::vector<int>{129, 18, 18, 157}));
  auto* d = unpack<Io__Tavro__Pb__Kelda__DnsParserInfo>(got[0]);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->ip1, "10.0.0.1");
  EXPECT_STREQ(d->ip3, "10.0.0.3");
  EXPECT_TRUE(d->issuccess);
  EXPECT_EQ(d->timeconsumed, 21);
  EXPECT_EQ(d->elapse, 0);
  release(d);
  auto* off = unpack<Io__Tavro__Pb__Kelda__PeerOfflineStatus>(got[1]);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->peer, 9);
  EXPECT_STREQ(off->reason, "quit");
  EXPECT_EQ(off->elapse, 15);
  release(off);
  bool left = true;
  run([&] { left = reporter_->hasLastPeerCounters(9); });
  EXPECT_FALSE(left);
  auto* p = unpack<Io__Tavro__Pb__Kelda__P2PPenetration>(got[3]);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->n_stunip, 1u);
  EXPECT_STREQ(p->stunip[0], "127.0.0.7");
  EXPECT_STREQ(p->ip, "10.0.0.9");
  EXPECT_TRUE(p->success);
  release(p);
}

}  // namespace reporter_test
}  // namespace rtc
}  // namespace tavro
