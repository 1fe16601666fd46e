// The call reporter on the real call context and the real report service,
// its items decoded at the report-server stand-in on loopback; the call's
// clock is the manual clock.
#include "rtc_sdk/src/report/call/tests/call_reporter_fixture.h"

namespace tavro {
namespace rtc {
namespace reporter_test {

TEST_F(CallReporterTest, CommonFieldsLeaveOutEmptyNameAndZeroIds) {
  struct Case {
    std::string cname;
    uint32_t cid, uid;
  };
  const std::vector<Case> cases = {{"room", 0x80000001u, 4294967295u}, {"", 0, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    run([&] {
      call_->impl().channelName = cases[i].cname;
      call_->impl().cid = cases[i].cid;
      call_->impl().uid = cases[i].uid;
      call_->signals().maxVideoPayloadSet(1100 + static_cast<int>(i));
    });
  }
  auto got = waitFor(cases.size());
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].reportId, 135);
    auto* m = unpack<Io__Tavro__Pb__Kelda__MaxVideoPayloadSet>(got[i]);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->sid, "sid-1");
    EXPECT_EQ(m->lts, static_cast<int64_t>(kWall));
    EXPECT_STREQ(m->cname, cases[i].cname.c_str());
    EXPECT_EQ(m->cid, static_cast<int64_t>(cases[i].cid));
    EXPECT_EQ(m->uid, static_cast<int64_t>(cases[i].uid));  // zero-extended
    EXPECT_EQ(m->maxpayload, 1100 + static_cast<int>(i));
    EXPECT_EQ(m->elapse, 0);
    release(m);
  }
}

TEST_F(CallReporterTest, JoinSessionStateAndAudioEnabledFromTheCallSignals) {
  setParameters("{\"rtc.channel_mode\":2,\"rtc.client_type\":7,\"rtc.user_set_channel_profile\":1}");
  run([&] {
    CallContext::Impl& d = call_->impl();
    d.previousLastSid = "old-sid";
    protocol::CmdJoinChannel cmd;
    cmd.info = "extra info";
    call_->signals().joinRequested(cmd);
    call_->signals().connectionStateChanged(CONNECTION_STATE_CONNECTING, CONNECTION_STATE_CONNECTED,
                                            CONNECTION_CHANGED_JOIN_SUCCESS, 812);
    host_.clock.advance(2500);
    call_->signals().localAudioEnabledTrace();
  });
  auto got = waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[0].reportId, 3);
  auto* s = unpack<Io__Tavro__Pb__Kelda__Session>(got[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->sid, "sid-1");
  EXPECT_STREQ(s->info, "extra info");
  EXPECT_STREQ(s->lsid, "old-sid");
  EXPECT_STREQ(s->fsid, "");
  EXPECT_EQ(s->os1, 6);
  EXPECT_EQ(s->net1, host_.networkType);
  EXPECT_EQ(s->channelmode, 2);
  EXPECT_EQ(s->clienttype, 7);
  EXPECT_EQ(s->channelprofile, 1);
  EXPECT_EQ(s->clientrole, call_->clientRole());
  EXPECT_EQ(s->configelapsed, -1);
  // "rtc.lastmile_test" is off.
  EXPECT_EQ(s->pnq, 0);
  EXPECT_EQ(s->lost, 0);
  EXPECT_EQ(s->jitter, 0);
  EXPECT_EQ(s->elapse, 0);
  release(s);

  ASSERT_EQ(got[1].reportId, 131);
  auto* c = unpack<Io__Tavro__Pb__Kelda__ConnectionStateChange>(got[1]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->oldstate, 2);
  EXPECT_EQ(c->newstate, 3);
  EXPECT_EQ(c->reason, 1);
  EXPECT_EQ(c->timeconsumed, 812);
  release(c);

  ASSERT_EQ(got[2].reportId, 11);
  auto* a = unpack<Io__Tavro__Pb__Kelda__AudioEnabled>(got[2]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->elapse, 2500);
  release(a);
}

TEST_F(CallReporterTest, OnlyTheFirstPeerOfEachJoinAndFirstFramesByKind) {
  run([&] {
    reporter_->onPeerJoinedEvent(3000000000u, -40);
    reporter_->onPeerJoinedEvent(7, 10);
    reporter_->onFirstVideoFrame(true, 9, 640, 360, 55);
    reporter_->onFirstVideoFrame(false, 9, 320, 180, 66);
    protocol::CmdJoinChannel cmd;
    call_->signals().joinRequested(cmd);
    reporter_->onPeerJoinedEvent(8, 20);
  });
  auto got = waitFor(5);
  ASSERT_EQ(got.size(), 5u);
  std::vector<int> ids;
  for (const auto& g : got) ids.push_back(g.reportId);
  EXPECT_EQ(ids, (std::vector<int>{120, 116, 117, 3, 120}));
  auto* p = unpack<Io__Tavro__Pb__Kelda__Peer>(got[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->peeruid, 3000000000LL);
  EXPECT_EQ(p->elapse, -40);
  release(p);
  auto* l = unpack<Io__Tavro__Pb__Kelda__ViLocalFrame>(got[1]);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->width, 640);
  EXPECT_EQ(l->height, 360);
  EXPECT_EQ(l->elapse, 55);
  release(l);
  auto* r = unpack<Io__Tavro__Pb__Kelda__ViRemoteFrame>(got[2]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->peeruid, 9);
  EXPECT_EQ(r->width, 320);
  release(r);
  auto* again = unpack<Io__Tavro__Pb__Kelda__Peer>(got[4]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->peeruid, 8);
  release(again);
}

TEST_F(CallReporterTest, TimeConsumptionInBothFormsAndVideoOptions) {
  int serviceResult = 1;
  run([&] {
    host_.clock.advance(300);
    reporter_->reportTimeConsumption("EngineStartCall", 1, 42);
    serviceResult = CallReporter::reportTimeConsumption(*reports_, "other-sid", nullptr, 2, 7);
    protocol::PVideoInitialOptions o;
    o.isVideoFecEnabled = true;
    o.videoFecMethod = 3;
    o.remoteFallbackOption = 2;
    reporter_->reportVideoInitialOptions(o);
  });
  EXPECT_EQ(serviceResult, 0);
  auto got = waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  auto* call = unpack<Io__Tavro__Pb__Kelda__TimeConsumption>(got[0]);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(got[0].reportId, 130);
  EXPECT_STREQ(call->itemname, "EngineStartCall");
  EXPECT_EQ(call->itemid, 1);
  EXPECT_EQ(call->timeconsumed, 42);
  EXPECT_EQ(call->elapse, 300);
  EXPECT_STREQ(call->cname, "room");
  release(call);
  auto* alone = unpack<Io__Tavro__Pb__Kelda__TimeConsumption>(got[1]);
  ASSERT_NE(alone, nullptr);
  EXPECT_STREQ(alone->sid, "other-sid");
  EXPECT_STREQ(alone->itemname, "");
  EXPECT_STREQ(alone->cname, "");
  EXPECT_EQ(alone->uid, 0);
  EXPECT_EQ(alone->elapse, 0);
  EXPECT_GT(alone->lts, 0);
  release(alone);
  EXPECT_EQ(got[2].reportId, 126);
  auto* v = unpack<Io__Tavro__Pb__Kelda__VideoInitialOptions>(got[2]);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->issendvideopacedenabled);
  EXPECT_TRUE(v->isvideofecenabled);
  EXPECT_EQ(v->videofecmethod, 3);
  EXPECT_EQ(v->remotefallbackoption, 2);
  release(v);
}

protocol::CmdRecordingEventReportOmbris recordingJoin(bool withPorts) {
  protocol::CmdRecordingEventReportOmbris cmd;
  cmd.type = 1;
  // Handed over in any order; the map sorts them.
  const uint32_t ids[] = {33, 1, 12, 7, 19, 2, 25, 8, 18, 3, 20, 4, 5, 6, 9, 10, 11, 13, 14, 15, 16, 17,
                          21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 32};
  for (uint32_t id : ids) cmd.events.emplace(id, id >= 21 ? -1 : static_cast<int64_t>(id) * 10);
  cmd.events[1] = 2;
  cmd.events[7] = 0x100001F40LL;
  cmd.events[12] = 0x123456789LL;
  if (!withPorts) cmd.events.erase(7);
  return cmd;
}

TEST_F(CallReporterTest, RecordingJoinAndLeaveSettings) {
  run([&] {
    host_.clock.advance(1234);
    reporter_->sendRecordingOmbrisEvents(recordingJoin(true));
    protocol::CmdRecordingEventReportOmbris other = recordingJoin(true);
    other.type = 3;
    reporter_->sendRecordingOmbrisEvents(other);  // no report
    reporter_->sendRecordingOmbrisEvents(recordingJoin(false));
    protocol::CmdRecordingEventReportOmbris leave;
    leave.type = 2;
    leave.events = {{101, 16 | 4}, {102, -1}, {103, -1}, {104, -1}, {105, -1}, {106, -1}};
    reporter_->sendRecordingOmbrisEvents(leave);
    protocol::CmdRecordingEventReportOmbris partial;
    partial.type = 2;
    partial.events = {{103, 7}};  // no 101, one reserved value
    reporter_->sendRecordingOmbrisEvents(partial);
  });
  auto got = waitFor(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].reportId, 149);
  EXPECT_EQ(got[0].flags, 1);
  auto* j = unpack<Io__Tavro__Pb__Kelda__RecordingJoin>(got[0]);
  ASSERT_NE(j, nullptr);
  EXPECT_STREQ(j->sid, "sid-1");
  EXPECT_EQ(j->elapse, 1234);
  ASSERT_NE(j->property, nullptr);
  EXPECT_TRUE(j->property->mixmode);
  EXPECT_EQ(j->property->mixedvidoaudiomode, 20);
  EXPECT_EQ(j->property->mixkbps, 60);
  EXPECT_EQ(j->minudpport, 8000);  // low 32 bits
  EXPECT_EQ(j->maxudpport, 80);
  EXPECT_EQ(j->idle, 0x123456789LL);  // whole
  EXPECT_EQ(j->language, 180);
  ASSERT_NE(j->res15fields, nullptr);
  EXPECT_EQ(j->res15fields->reserve19, 190);
  EXPECT_EQ(j->res15fields->reserve20, 200);
  const int64_t reserved[] = {j->res15fields->reserve21, j->res15fields->reserve27, j->res15fields->reserve33};
  for (int64_t r : reserved) EXPECT_EQ(r, -1);
  release(j);

  ASSERT_EQ(got[1].reportId, 149);
  auto* noPorts = unpack<Io__Tavro__Pb__Kelda__RecordingJoin>(got[1]);
  ASSERT_NE(noPorts, nullptr);
  EXPECT_EQ(noPorts->minudpport, 0);
  EXPECT_EQ(noPorts->maxudpport, 80);
  release(noPorts);

  ASSERT_EQ(got[2].reportId, 150);
  auto* l = unpack<Io__Tavro__Pb__Kelda__RecordingLeave>(got[2]);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->leavepathcode, 20);
  ASSERT_NE(l->res5fields, nullptr);
  EXPECT_EQ(l->res5fields->reserve102, -1);
  EXPECT_EQ(l->res5fields->reserve106, -1);
  release(l);

  ASSERT_EQ(got[3].reportId, 150);
  auto* p = unpack<Io__Tavro__Pb__Kelda__RecordingLeave>(got[3]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->leavepathcode, 0);
  ASSERT_NE(p->res5fields, nullptr);
  EXPECT_EQ(p->res5fields->reserve102, 7);  // what exists fills from the first
  EXPECT_EQ(p->res5fields->reserve103, 0);
  release(p);
}

TEST_F(CallReporterTest, CounterReportsAndTheirSampling) {
  int external = 1;
  int afterSignal = 0;
  sigslot::has_slots<sigslot::thread::st> listener;
  run([&] {
    call_->impl().vid = 77;
    call_->signals().countersReported.connect(&listener, [&afterSignal] { ++afterSignal; });
    // 2G and no chosen counter changed: nothing eligible.
    host_.networkType = 3;
    reporter_->reportCounters();
    host_.networkType = 2;
    call_->impl().startTime -= 30000;  // outside the full period
    reporter_->incEventCounter(5, 1);  // -1 + 1 = 0: level 10, changed
    reporter_->gatewayRtts() = {30, 10, 20};
    reporter_->calcRttValue();
    reporter_->reportCounters();
    protocol::CmdReportOmbrisCounters cmd;
    cmd.uid = 4000000000u;
    cmd.counters = {{2999, 1}, {3000, 2}, {3999, 3}, {4000, 4}};
    external = reporter_->sendExternalOmbrisCounters(cmd);
    reporter_->reportPeerAudioBitrates({{9, 64}, {3, 32}});
    reporter_->reportPeerAudioBitrates({{3, 32}});  // unchanged: held back, still sent
  });
  EXPECT_EQ(external, 0);
  EXPECT_EQ(afterSignal, 2);
  auto got = waitFor(6);
  ASSERT_EQ(got.size(), 6u);
  const int flags[] = {21, 21, 41, 21, 21, 21};  // level 10, external ones level 20
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].reportId, 1);
    EXPECT_EQ(got[i].flags, flags[i]);
    // The datagram header carries {vid, cid}.
    ASSERT_GE(got[i].bytes.size(), 20u);
    uint32_t extra[2];
    std::memcpy(extra, got[i].bytes.data() + 12, sizeof(extra));
    EXPECT_EQ(extra[0], 77u);
    EXPECT_EQ(extra[1], 0x80000001u);
  }
  Counters empty = decodeCounters(got[0]);
  EXPECT_EQ(empty.sid, "sid-1");
  EXPECT_EQ(empty.peer, 0);
  EXPECT_TRUE(empty.items.empty());

  Counters periodic = decodeCounters(got[1]);
  auto has = [](const Counters& c, int id, int value) {
    return std::find(c.items.begin(), c.items.end(), std::make_pair(id, value)) != c.items.end();
  };
  EXPECT_TRUE(has(periodic, 120, 20)) << "mean of 30, 10, 20 at index 74";
  EXPECT_TRUE(has(periodic, 508, 20)) << "jitter at index 134";
  EXPECT_TRUE(has(periodic, 8, -1)) << "level 0 goes while unset";
  EXPECT_TRUE(has(periodic, 6, 0)) << "index 5 incremented from -1";
  EXPECT_FALSE(has(periodic, 1, -1)) << "level 20 outside the full period";

  Counters ext = decodeCounters(got[2]);
  EXPECT_EQ(ext.peer, 4000000000LL);
  EXPECT_EQ(ext.items, (std::vector<std::pair<int, int>>{{3000, 2}, {3999, 3}}));
  EXPECT_EQ(ext.tags, (std::vector<int>{6, 6}));

  Counters first = decodeCounters(got[3]), second = decodeCounters(got[4]), held = decodeCounters(got[5]);
  EXPECT_EQ(first.peer, 3);  // ascending user ids
  EXPECT_EQ(first.items, (std::vector<std::pair<int, int>>{{509, 32}}));
  EXPECT_EQ(second.peer, 9);
  EXPECT_EQ(held.peer, 3);
  EXPECT_TRUE(held.items.empty());
}

TEST(CounterMerge, ByStatisticType) {
  struct Case {
    int id, count, newValue, stored, expected;
  };
  const std::vector<Case> cases = {
      {186, 2, 5, 9, 5},    // latest
      {91, 1, 5, 9, 9},     // maximum
      {152, 1, 5, 9, 14},   // sum
      {75, 2, 10, 20, 17},  // average: (2 * 21 + 10) / 3
      {1, 0, 10, 0, 10},    // not in the table: average
  };
  for (const Case& c : cases) EXPECT_EQ(calcPeerCounterStat(c.id, c.count, c.newValue, c.stored), c.expected) << c.id;
}

TEST_F(CallReporterTest, LogUploadReportsAndAnEnvelopeOfNothing) {
  int nothing = 0;
  run([&] {
    base::LogCollectData data;
    data.sid = "log-sid";
    data.installId = "install-1";
    data.requestId = "req-9";
    data.startMs = static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    CallReporter::reportStartUploadLog(*reports_, 12, data);
    CallReporter::reportEndUploadLog(*reports_, 12, -3, data);
    // Id 0 and an empty item pack to no bytes.
    auto empty = base::makeProtobufInstance<Io__Tavro__Pb__Kelda__AudioEnabled>();
    nothing = CallReporter::sendReport(empty, 0, 0, *reports_, nullptr, 1, 5);
  });
  EXPECT_EQ(nothing, -1);
  auto got = waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].reportId, 192);
  EXPECT_EQ(got[0].flags, 1);
  auto* start = unpack<Io__Tavro__Pb__Kelda__LogUploadStart>(got[0]);
  ASSERT_NE(start, nullptr);
  EXPECT_STREQ(start->sid, "log-sid");
  EXPECT_STREQ(start->installid, "install-1");
  EXPECT_STREQ(start->requestid, "req-9");
  EXPECT_EQ(start->sessionid, 12);
  EXPECT_GT(start->lts, 0);
  release(start);
  EXPECT_EQ(got[1].reportId, 193);
  auto* end = unpack<Io__Tavro__Pb__Kelda__LogUploadEnd>(got[1]);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, -3);
  EXPECT_GE(end->elapsed, 0);
  EXPECT_LT(end->elapsed, 10000);
  release(end);
  EXPECT_EQ(waitFor(3, 500).size(), 2u) << "nothing for the empty envelope";
}

// The service form of access-point events: an answer with the server and
// the addresses it lists, a time-out with the servers asked; nothing of the
// call and nothing without a session id.
TEST_F(CallReporterTest, AccessPointEventsUnderAGivenSessionId) {
  int refused = 0, answered = 1, timedOut = 1;
  run([&] {
    signal::APEventData answer;
    answer.cid = 7;
    answer.server = commons::ip::to_address("127.0.0.1", 8000);
    answer.addresses.resize(2);
    answer.addresses[0].ip = "10.0.0.1";
    answer.addresses[1].ip = "10.0.0.2";
    answer.successCount = 1;
    answer.responseTime = 33;
    answer.localWanIp = "203.0.113.9";
    answer.ispName = "isp";
    answer.flag = 0x4000;
    answer.connectType = 1;
    refused = CallReporter::sendApEvent(*reports_, "", answer);
    answered = CallReporter::sendApEvent(*reports_, "ap-sid", answer);
    signal::APEventData timeout;
    timeout.uid = 99;
    timeout.timedOutServers.emplace();
    timeout.timedOutServers->push_back(commons::ip::to_address("127.0.0.2", 1));
    timeout.timedOutServers->push_back(commons::ip::to_address("127.0.0.3", 2));
    timeout.errorCode = 104;
    timeout.serverCode = 9010001;
    timeout.flag = 0x4000;
    timedOut = CallReporter::sendApEvent(*reports_, "ap-sid", timeout);
  });
  EXPECT_EQ(refused, -2);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(timedOut, 0);
  auto got = waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& g : got) EXPECT_EQ(g.reportId, 144);
  auto* a = unpack<Io__Tavro__Pb__Kelda__APEvent>(got[0]);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->sid, "ap-sid");
  EXPECT_STREQ(a->cname, "");
  EXPECT_GT(a->lts, 0);
  EXPECT_EQ(a->cid, 7);
  EXPECT_EQ(a->uid, 0);
  EXPECT_TRUE(a->success);
  EXPECT_TRUE(a->firstsuccess);
  EXPECT_EQ(a->ec, 0);
  EXPECT_EQ(a->sc, 0);
  EXPECT_EQ(a->elapse, 0);
  EXPECT_EQ(a->responsetime, 0);
  EXPECT_STREQ(a->serverip, "127.0.0.1");  // the address alone
  ASSERT_EQ(a->n_serveriplist, 2u);
  EXPECT_STREQ(a->serveriplist[0], "10.0.0.1");
  EXPECT_STREQ(a->serveriplist[1], "10.0.0.2");
  EXPECT_STREQ(a->localwanip, "");
  EXPECT_STREQ(a->ispname, "");
  EXPECT_EQ(a->flag, 0x4000);
  EXPECT_EQ(a->connecttype, 1);
  release(a);
  auto* t = unpack<Io__Tavro__Pb__Kelda__APEvent>(got[1]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->uid, 99);
  EXPECT_FALSE(t->success);
  EXPECT_FALSE(t->firstsuccess);
  EXPECT_EQ(t->ec, 104);
  EXPECT_EQ(t->sc, 9010001);
  EXPECT_STREQ(t->serverip, "");
  ASSERT_EQ(t->n_serveriplist, 2u);
  EXPECT_STREQ(t->serveriplist[0], "127.0.0.2");
  EXPECT_STREQ(t->serveriplist[1], "127.0.0.3");
  EXPECT_EQ(t->connecttype, 0);
  release(t);
}

// The application's rating and customized data: service forms, nothing of
// the call; an absent member stays unset, the data's own sid wins.
TEST_F(CallReporterTest, RatingAndCustomizedDataInTheirServiceForms) {
  int noApp = 0, noCall = 0, rated = 1, custom = 1, bare = 1;
  run([&] {
    noApp = CallReporter::sendCallRating(*reports_, "", "call-1", 4, "ok");
    noCall = CallReporter::sendCallRating(*reports_, "app", "", 4, "ok");
    rated = CallReporter::sendCallRating(*reports_, "app", "call-1", 4, "fine");
    signal::CustomizedData data;
    data.eventType = 3;
    data.sid = "own-sid";
    data.success = false;
    data.elapse = 120;
    data.ec = 9;
    data.osVersion = "12";
    data.index = signal::CommonIndexType{"a", "b", "c"};
    custom = CallReporter::sendCustomizedDataEvent(*reports_, "call-sid", data);
    bare = CallReporter::sendCustomizedDataEvent(*reports_, "call-sid", signal::CustomizedData());
  });
  EXPECT_EQ(noApp, -101);
  EXPECT_EQ(noCall, -2);
  EXPECT_EQ(rated, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(bare, 0);
  auto got = waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].reportId, 118);
  auto* r = unpack<Io__Tavro__Pb__Kelda__Rating>(got[0]);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->vk, "app");
  EXPECT_STREQ(r->sid, "call-1");
  EXPECT_EQ(r->rating, 4);
  EXPECT_STREQ(r->description, "fine");
  EXPECT_EQ(r->cid, 0);
  release(r);
  EXPECT_EQ(got[1].reportId, 159);
  auto* c = unpack<Io__Tavro__Pb__Kelda__CustomizedData>(got[1]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->eventtype, 3);
  EXPECT_STREQ(c->sid, "own-sid");
  EXPECT_FALSE(c->success);
  EXPECT_EQ(c->elapse, 120);
  EXPECT_EQ(c->elapsed, 0);
  EXPECT_EQ(c->ec, 9);
  EXPECT_EQ(c->errorcode, 0);
  EXPECT_STREQ(c->osversion, "12");
  EXPECT_STREQ(c->appversion, "");
  EXPECT_GT(c->lts, 0);
  ASSERT_NE(c->index, nullptr);
  EXPECT_STREQ(c->index->index1, "a");
  EXPECT_STREQ(c->index->index3, "c");
  release(c);
  auto* b = unpack<Io__Tavro__Pb__Kelda__CustomizedData>(got[2]);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->sid, "call-sid");
  EXPECT_EQ(b->index, nullptr);
  release(b);
}

TEST_F(CallReporterTest, TokenRenewalCarriesNoToken) {
  const std::string token = "006secret-token-value";
  run([&] {
    host_.clock.advance(40);
    call_->signals().renewToken(token);
    call_->signals().renewTokenResult(3);
  });
  auto got = waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& g : got) EXPECT_EQ(g.bytes.find(token), std::string::npos);
  EXPECT_EQ(got[0].reportId, 23);
  auto* renew = unpack<Io__Tavro__Pb__Kelda__RenewToken>(got[0]);
  ASSERT_NE(renew, nullptr);
  EXPECT_STREQ(renew->token, "");
  EXPECT_EQ(renew->elapse, 40);
  release(renew);
  EXPECT_EQ(got[1].reportId, 24);
  auto* res = unpack<Io__Tavro__Pb__Kelda__RenewTokenRes>(got[1]);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->res_code, 3);
  release(res);
}

TEST_F(CallReporterTest, FullReportPeriodFromTheJoinTime) {
  struct Case {
    int64_t offset;  // now minus the join time
    bool full;
  };
  const std::vector<Case> cases = {{0, true},      {5999, true},   {6000, false},   {60000, true},
                                   {65999, true},  {66000, false}, {-1, false},     {-60000, true},
                                   {-59999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    bool full = !c.full;
    run([&] {
      call_->impl().startTime = static_cast<int64_t>(host_.clock.steadyMs()) - c.offset;
      full = reporter_->isInFullReportPeriod();
    });
    EXPECT_EQ(full, c.full);
  }
}

TEST_F(CallReporterTest, ShouldReportSamplingRules) {
  struct Case {
    const char* what;
    int networkType;
    int64_t offset;  // since the join: < 6000 is in the full period
    int index, level, value, last;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"2G chosen index changed", 3, 100, 17, 5, 4, 3, true},
      {"2G chosen index unchanged", 3, 100, 120, 5, 4, 4, false},
      {"2G other index, level 0", 3, 100, 7, 0, 4, 3, false},
      {"level 0 unset", 2, 30000, 7, 0, -1, -1, true},
      {"level 20 full period with a value", 2, 100, 15, 20, 5, -1, true},
      {"level 20 full period unset", 2, 100, 15, 20, -1, -1, false},
      {"level 20 outside the full period", 2, 30000, 15, 20, 6, 5, false},
      {"level 10 outside changed", 2, 30000, 3, 10, 6, 5, true},
      {"level 10 outside unchanged", 2, 30000, 3, 10, 5, 5, false},
      {"p2p index outside p2p", 2, 100, 67, 5, 1, -1, false},
      {"non-p2p index outside p2p", 2, 30000, 126, 5, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool got = !c.expected;
    run([&] {
      host_.networkType = c.networkType;
      call_->impl().startTime = static_cast<int64_t>(host_.clock.steadyMs()) - c.offset;
      reporter_->setEventCounter(c.index, c.value);
      reporter_->setLastReported(c.index, c.last);
      got = reporter_->shouldReport(c.index, c.level);
    });
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CallReporterTest, ReportLevelHoldsBackLevelTwentyButNotPeerIdsFromTwoHundred) {
  setParameters("{\"rtc.report_level\":10}");
  bool event = true, peerLow = true, peerHigh = false, unknown = true, unchanged = true, changed = false,
       fresh = false;
  run([&] {
    call_->impl().startTime = static_cast<int64_t>(host_.clock.steadyMs());  // full period
    reporter_->setEventCounter(15, 5);
    event = reporter_->shouldReport(15, 20);
    peerLow = reporter_->shouldPeerReport(5, 122, 1);   // level 20, below 200
    peerHigh = reporter_->shouldPeerReport(5, 200, 1);  // level 20, from 200
    unknown = reporter_->shouldPeerReport(5, 1, 1);
    call_->impl().startTime -= 30000;  // outside the full period
    reporter_->setLastPeerCounter(5, 85, 9);
    unchanged = reporter_->shouldPeerReport(5, 85, 9);
    changed = reporter_->shouldPeerReport(5, 85, 10);
    fresh = reporter_->shouldPeerReport(6, 85, 9);
  });
  EXPECT_FALSE(event);
  EXPECT_FALSE(peerLow);
  EXPECT_TRUE(peerHigh);
  EXPECT_FALSE(unknown);
  EXPECT_FALSE(unchanged);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(fresh);
}

TEST(CounterTables, EveryIndexAndIdOnceInLevelOrder) {
  const auto& table = eventCounterTable();
  ASSERT_EQ(table.size(), 117u);
  std::vector<bool> index(CallReporter::kEventCounterCount, false);
  std::vector<int> ids;
  int level = 0;
  for (const CounterId& row : table) {
    EXPECT_GE(row.level, level);
    level = row.level;
    ASSERT_LT(row.index, CallReporter::kEventCounterCount);
    EXPECT_FALSE(index[row.index]) << row.index;
    index[row.index] = true;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), row.id), 0) << row.id;
    ids.push_back(row.id);
  }
  int peers = 0;
  for (int id = 0; id < 1000; ++id) peers += findPeerCounter(id) != nullptr;
  EXPECT_EQ(peers, 83);
  ASSERT_NE(findPeerCounter(305), nullptr);
  EXPECT_EQ(findPeerCounter(305)->type, kPeerSum);
  EXPECT_EQ(findPeerCounter(199)->type, kPeerMaximum);
}

}  // namespace reporter_test
}  // namespace rtc
}  // namespace tavro
