// Report messages on the wire: golden bytes written by hand from the
// encoding rules, one builder per kind of field, the envelope, the counter
// batch and the report id table a receiver decodes by.
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/ombris/protobuf-c/tests/wire_text.h"

namespace tavro {
namespace base {
namespace {

// The builders of the kinds of field.

// Event header: strings by name, unsigned 32-bit ids widened without sign.
template <class T>
void fillHeader(ProtobufInstance<T>& inst, const std::string& sid, uint32_t cid, uint32_t uid) {
  inst.setString("sid", sid);
  inst.message_->cid = static_cast<int64_t>(cid);
  inst.message_->uid = static_cast<int64_t>(uid);
}

// Repeated numbers: a malloc'ed array the message releases.
void setPorts(size_t& count, int32_t*& array, std::initializer_list<int32_t> ports) {
  array = static_cast<int32_t*>(protobufMalloc(ports.size() * sizeof(int32_t)));
  if (!array) return;
  count = 0;
  for (int32_t p : ports) array[count++] = p;
}

// A key map (one signed 64-bit value per key) into consecutive int64 fields.
void fillReserves(int64_t* const fields[], size_t n, int64_t value) {
  for (size_t i = 0; i < n; ++i) *fields[i] = value;
}

struct Golden {
  const char* what;
  std::function<std::string()> build;
  const char* bytes;
};

TEST(ReportMessagesTest, GoldenBytes) {
  const Golden rows[] = {
      {"envelope of the counter id", [] {
         auto m = makeProtobufInstance<Io__Tavro__Pb__Message__Message>();
         m.message_->id = 1;
         return packed(m);
       },
       "08 01"},
      {"envelope of id 154 around a 3-byte item", [] {
         auto api = makeProtobufInstance<Io__Tavro__Pb__Kelda__ApiExec>();
         api.setString("apipayload", "a");  // 52 01 61
         return packReport(api);
       },
       "08 9a 01 12 03 52 01 61"},
      {"envelope of an item with nothing set holds only the id", [] {
         auto quit = makeProtobufInstance<Io__Tavro__Pb__Kelda__Quit>();
         return packReport(quit);
       },
       "08 04"},
      {"int64 -1 is ten bytes", [] {
         auto res = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields>();
         res.message_->reserve19 = -1;
         return packed(res);
       },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {"uid 4294967295 stays positive; an empty child is still written", [] {
         auto join = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoin>();
         join.message_->uid = static_cast<int64_t>(uint32_t{4294967295u});
         auto res = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields>();
         handOverChild(join.message_->res15fields, res);
         return packed(join);
       },
       "30 ff ff ff ff 0f ba 01 00"},
      {"leave: all five reserves -1", [] {
         auto leave = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingLeave>();
         leave.message_->leavepathcode = 2 | 4;
         auto res = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingLeaveRes5Fields>();
         Io__Tavro__Pb__Kelda__RecordingLeaveRes5Fields* m = res.message_;
         int64_t* const fields[] = {&m->reserve102, &m->reserve103, &m->reserve104, &m->reserve105, &m->reserve106};
         fillReserves(fields, 5, -1);
         handOverChild(leave.message_->res5fields, res);
         return packed(leave);
       },
       "50 06 5a 37"
       " 08 ff ff ff ff ff ff ff ff ff 01 10 ff ff ff ff ff ff ff ff ff 01 18 ff ff ff ff ff ff ff ff ff 01"
       " 20 ff ff ff ff ff ff ff ff ff 01 28 ff ff ff ff ff ff ff ff ff 01"},
      {"ports one key per element, never a packed block", [] {
         auto test = makeProtobufInstance<Io__Tavro__Pb__Kelda__NetworkTestReport>();
         setPorts(test.message_->n_successudpports, test.message_->successudpports, {80, 443});
         return packed(test);
       },
       "68 50 68 bb 03"},
      {"domains through the list binding", [] {
         auto test = makeProtobufInstance<Io__Tavro__Pb__Kelda__NetworkTestReport>();
         *test.getStringList("faileddomains") = {"b"};
         *test.getStringList("successdomains") = {"a", "c"};
         test.message_->mtu = 65535;
         return packed(test);
       },
       "5a 01 61 5a 01 63 62 01 62 78 ff ff 03"},
      {"P2pStunLoginFailed has no field 10: serverIp is 11", [] {
         auto failed = makeProtobufInstance<Io__Tavro__Pb__Kelda__P2pStunLoginFailed>();
         failed.setString("serverip", "1.2.3.4");
         failed.message_->code = 5;
         return packed(failed);
       },
       "5a 07 31 2e 32 2e 33 2e 34 60 05"},
      {"ViLocalFrame: height 10, width 11", [] {
         auto frame = makeProtobufInstance<Io__Tavro__Pb__Kelda__ViLocalFrame>();
         frame.message_->height = 360;
         frame.message_->width = 640;
         return packed(frame);
       },
       "50 e8 02 58 80 05"},
      {"FirstJoinVurSuccess has no event header: uid is 5", [] {
         auto first = makeProtobufInstance<Io__Tavro__Pb__Kelda__FirstJoinVurSuccess>();
         first.message_->uid = 7;
         first.message_->configelapsed = -1;
         return packed(first);
       },
       "28 07 60 ff ff ff ff ff ff ff ff ff 01"},
      {"header with cid and uid 0 leaves both out", [] {
         auto online = makeProtobufInstance<Io__Tavro__Pb__Kelda__PeerOnlineStatus>();
         fillHeader(online, "s", 0, 0);
         online.message_->lts = 1;
         online.message_->peer = static_cast<int64_t>(uint32_t{4000000000u});
         return packed(online);
       },
       "0a 01 73 20 01 48 80 d0 ac f3 0e"},
      {"false is not written", [] {
         auto mute = makeProtobufInstance<Io__Tavro__Pb__Kelda__AudioMutePeerStatus>();
         fillHeader(mute, "s", 9, 8);
         mute.message_->muted = 0;
         return packed(mute);
       },
       "0a 01 73 18 09 30 08"},
      {"quorsdk child index and header", [] {
         auto logout = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Logout>();
         logout.setString("userid", "u");
         logout.message_->elapse = 3;
         auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
         index.setString("index1", "u");
         handOverChild(logout.message_->index, index);
         return packed(logout);
       },
       "12 01 75 20 03 2a 03 0a 01 75"},
      {"repeated children in list order", [] {
         auto expire = makeProtobufInstance<Io__Tavro__Pb__Kelda__PPrivilegeWillExpire>();
         std::list<ProtobufInstance<Io__Tavro__Pb__Kelda__PrivilegeExpireInfo>> infos;
         for (int32_t p : {1, 2}) emplaceProtobufInstance(infos).message_->privilege = p;
         handOverChildren(expire.message_->n_privilegeexpireinfos, expire.message_->privilegeexpireinfos, infos);
         return packed(expire);
       },
       "5a 02 08 01 5a 02 08 02"},
  };
  for (const auto& r : rows) EXPECT_EQ(hex(r.build()), r.bytes) << r.what;
}

TEST(ReportMessagesTest, TokensStayInTheSchemaAndNoBuilderWritesThem) {
  auto renew = makeProtobufInstance<Io__Tavro__Pb__Kelda__RenewToken>();
  fillHeader(renew, "s", 0, 0);
  EXPECT_STREQ(renew.message_->token, "");
  EXPECT_EQ(hex(packed(renew)), "0a 01 73");
}

TEST(ReportMessagesTest, CounterBatchGoesInListOrderAndEmptiesItself) {
  CounterBatch batch;
  batch.add(1, 2, 3, false);
  batch.add(1, 4, 0, true);  // value 0 is not written
  batch.add(1, 5, 6, false);
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_EQ(hex(batch.packEnvelope("s-1", 0)),
            "08 01 12 1d 0a 03 73 2d 31"
            " 1a 06 08 01 10 02 18 03"
            " 1a 06 08 01 10 04 20 06"
            " 1a 06 08 01 10 05 18 06");
  EXPECT_EQ(batch.size(), 0u);
  // A batch without counters still goes, with the session and the user.
  EXPECT_EQ(hex(batch.packEnvelope("s-1", 4000000000u)), "08 01 12 0b 0a 03 73 2d 31 10 80 d0 ac f3 0e");
}

TEST(ReportMessagesTest, EveryReportDecodesByItsIdThroughTheTable) {
  std::set<int> ids;
  std::set<const ProtobufCMessageDescriptor*> descriptors;
  for (const auto& r : kReportMessages) {
    EXPECT_GT(r.id, 0);
    EXPECT_TRUE(r.level == 0 || r.level == 10 || r.level == 20) << r.descriptor->name;
    EXPECT_TRUE(ids.insert(r.id).second) << "id " << r.id << " twice";
    descriptors.insert(r.descriptor);
  }
  EXPECT_EQ(kReportMessages.size(), 80u);  // 91 instance types, 11 of them only inside others
  EXPECT_EQ(descriptors.size(), kReportMessages.size());
  EXPECT_EQ(findReportMessage(0), nullptr);
  EXPECT_EQ(findReportMessage(2), nullptr);
  static_assert(findReportMessage(154)->level == 10, "the table is usable at compile time");

  // The receiving side: envelope, id, table, schema message.
  auto session = makeProtobufInstance<Io__Tavro__Pb__Kelda__Session>();
  session.setString("cpuid", "CPU_NA");
  auto tx = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__TxMessage>();
  tx.setString("payload", "hi");
  CounterBatch batch;
  batch.add(1, 2, 3, true);
  const struct {
    std::string envelope;
    const char* name;
    int level;
  } sent[] = {
      {packReport(session), "io.tavro.pb.kelda.Session", 0},
      {packReport(tx), "io.tavro.pb.quorsdk.TxMessage", 20},
      {batch.packEnvelope("s", 0), "io.tavro.pb.counter.Counter", 10},
  };
  for (const auto& s : sent) {
    Io__Tavro__Pb__Message__Message* env = io__tavro__pb__message__message__unpack(
        nullptr, s.envelope.size(), reinterpret_cast<const uint8_t*>(s.envelope.data()));
    ASSERT_NE(env, nullptr) << s.name;
    const ReportMessageInfo* info = findReportMessage(env->id);
    ASSERT_NE(info, nullptr) << s.name;
    EXPECT_STREQ(info->descriptor->name, s.name);
    EXPECT_EQ(info->level, s.level) << s.name;
    ProtobufCMessage* item = protobuf_c_message_unpack(info->descriptor, nullptr, env->msg.len, env->msg.data);
    EXPECT_NE(item, nullptr) << s.name;
    protobuf_c_message_free_unpacked(item, nullptr);
    io__tavro__pb__message__message__free_unpacked(env, nullptr);
  }
}

}  // namespace
}  // namespace base
}  // namespace tavro
