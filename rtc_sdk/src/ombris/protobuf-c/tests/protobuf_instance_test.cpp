// The wrapper's ownership, named access and packing, under ASan/LSan: every
// byte placed into a message is released exactly once.
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/ombris/protobuf-c/tests/wire_text.h"

namespace tavro {
namespace base {
namespace {

using Session = Io__Tavro__Pb__Kelda__Session;
using ApEventK = Io__Tavro__Pb__Kelda__APEvent;
using CacheDoc = Io__Tavro__Pb__Cache__CacheDocument;
using ReportDoc = Io__Tavro__Pb__Cache__ReportCacheDocument;

// Allocations succeed until the budget is spent; -1 never fails.
int g_budget = -1;
void* budgetedMalloc(size_t size) {
  if (g_budget == 0) return nullptr;
  if (g_budget > 0) --g_budget;
  return std::malloc(size);
}

class FailingAllocation {
 public:
  explicit FailingAllocation(int budget) {
    g_budget = budget;
    setProtobufMallocHook(budgetedMalloc);
  }
  ~FailingAllocation() {
    setProtobufMallocHook(nullptr);
    g_budget = -1;
  }
};

TEST(ProtobufInstanceTest, NothingSetPacksToNothingAndLeavesOutAsItWas) {
  auto fresh = makeProtobufInstance<Session>();
  std::string out = "keep";
  EXPECT_EQ(fresh.PackInstance(out), 0u);
  EXPECT_EQ(out, "keep");

  // Bindings whose values never changed write the empty initial values back.
  auto bound = makeProtobufInstance<CacheDoc>();
  ASSERT_NE(bound.getString("installid"), nullptr);
  ASSERT_NE(bound.getString("dnslist"), nullptr);
  EXPECT_EQ(bound.PackInstance(out), 0u);
  EXPECT_EQ(out, "keep");

  // A handed-over instance has nothing left to pack.
  auto child = makeProtobufInstance<Io__Tavro__Pb__Kelda__CommonIndex>();
  child.setString("index2", "x");
  Io__Tavro__Pb__Kelda__CommonIndex* m = child.HandOver();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(child.message_, nullptr);
  EXPECT_EQ(child.PackInstance(out), 0u);
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(child.getString("index2"), nullptr);
  EXPECT_STREQ(m->index2, "x");  // the bindings were written before the hand-over
  child.freeUnpacked_(m, nullptr);
}

TEST(ProtobufInstanceTest, LookupsFindStringAndBytesFieldsByNameInAnyLetterCase) {
  auto session = makeProtobufInstance<Session>();
  auto ap = makeProtobufInstance<ApEventK>();
  auto cache = makeProtobufInstance<CacheDoc>();
  auto report = makeProtobufInstance<ReportDoc>();
  auto join = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoin>();
  const struct {
    const char* what;
    std::string* single;
    std::vector<std::string>* list;
    bool single_found, list_found;
  } rows[] = {
      {"sid", session.getString("sid"), session.getStringList("sid"), true, false},
      {"INSTALLID (camel case in the schema)", session.getString("INSTALLID"), nullptr, true, false},
      {"prefix si", session.getString("si"), nullptr, false, false},
      {"longer sidx", session.getString("sidx"), nullptr, false, false},
      {"empty name", session.getString(""), session.getStringList(""), false, false},
      {"number field lts", session.getString("lts"), session.getStringList("lts"), false, false},
      {"bool field isabtestsuccess", session.getString("isabtestsuccess"), nullptr, false, false},
      {"serveriplist (repeated)", ap.getString("serveriplist"), ap.getStringList("serveriplist"), false, true},
      {"serverip", ap.getString("serverip"), ap.getStringList("serverip"), true, false},
      {"bytes dnslist", cache.getString("dnslist"), nullptr, true, false},
      {"int32 netengine", cache.getString("netengine"), nullptr, false, false},
      {"repeated bytes reportcachelist", report.getString("reportcachelist"),
       report.getStringList("reportcachelist"), false, true},
      {"child message property", join.getString("property"), join.getStringList("property"), false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.single != nullptr, r.single_found) << r.what;
    EXPECT_EQ(r.list != nullptr, r.list_found) << r.what;
  }
  // A failed lookup creates nothing; a repeated lookup returns the same text.
  EXPECT_EQ(session.wrappers_.size(), 2u);  // "sid" and "INSTALLID"
  EXPECT_EQ(session.getString("sid"), session.getString("sid"));
  EXPECT_FALSE(session.setString("lts", "5"));
  EXPECT_EQ(session.message_->lts, 0);
  EXPECT_EQ(session.wrappers_.size(), 2u);
  EXPECT_TRUE(session.setString("vk", "app"));
  EXPECT_EQ(packed(session), std::string("\x52\x03" "app", 5));
}

TEST(ProtobufInstanceTest, EachSpellingBindsApartAndTheNameSortingLastDecides) {
  auto session = makeProtobufInstance<Session>();
  *session.getString("SID") = "A";
  *session.getString("Sid") = "B";
  *session.getString("sid") = "C";
  EXPECT_EQ(session.wrappers_.size(), 3u);
  EXPECT_NE(session.getString("SID"), session.getString("sid"));
  EXPECT_EQ(hex(packed(session)), "0a 01 43");
  EXPECT_EQ(hex(packed(session)), "0a 01 43");  // again: same bytes, earlier copies released

  // One binding by its exact name; another letter case or no binding: nothing.
  session.PrePack("Sid");
  EXPECT_STREQ(session.message_->sid, "B");
  session.PrePack("sId");
  session.PrePack("vk");
  EXPECT_STREQ(session.message_->sid, "B");
}

TEST(ProtobufInstanceTest, AValueReachesTheMessageOnlyAtTheNextPack) {
  auto session = makeProtobufInstance<Session>();
  session.setString("sid", "a");
  EXPECT_EQ(hex(packed(session)), "0a 01 61");
  session.setString("sid", "b");
  EXPECT_STREQ(session.message_->sid, "a");
  // A change made in the field itself is overwritten by the binding.
  session.PrePack("");
  EXPECT_STREQ(session.message_->sid, "b");
}

TEST(ProtobufInstanceTest, StringsEndAtTheirFirstNulBytesKeepEveryByte) {
  auto session = makeProtobufInstance<Session>();
  session.setString("sid", std::string("ab\0cd", 5));
  EXPECT_EQ(session.getString("sid")->size(), 5u);  // the binding keeps the whole value
  EXPECT_EQ(hex(packed(session)), "0a 02 61 62");

  auto cache = makeProtobufInstance<CacheDoc>();
  cache.setString("dnslist", std::string("a\0b", 3));
  EXPECT_EQ(hex(packed(cache)), "0a 03 61 00 62");
}

TEST(ProtobufInstanceTest, ListsPackInOrderRepeatedlyAndAnEmptyListLeavesNothing) {
  auto ap = makeProtobufInstance<ApEventK>();
  ap.setString("sid", "s");
  std::vector<std::string>* list = ap.getStringList("serveriplist");
  ASSERT_NE(list, nullptr);
  *list = {"a", "bb", "a"};
  const std::string first = packed(ap);
  EXPECT_EQ(hex(first), "0a 01 73 7a 01 61 7a 02 62 62 7a 01 61");
  EXPECT_EQ(packed(ap), first);
  ASSERT_EQ(ap.message_->n_serveriplist, 3u);
  EXPECT_STREQ(ap.message_->serveriplist[1], "bb");
  list->clear();
  EXPECT_EQ(hex(packed(ap)), "0a 01 73");
  EXPECT_EQ(ap.message_->n_serveriplist, 0u);
  EXPECT_EQ(ap.message_->serveriplist, nullptr);

  // Repeated bytes keep embedded zeros; an empty element is written empty.
  auto report = makeProtobufInstance<ReportDoc>();
  std::string out = "keep";
  EXPECT_EQ(report.PackInstance(out), 0u);  // no elements: no bytes
  *report.getStringList("reportcachelist") = {std::string("\0x", 2), ""};
  EXPECT_EQ(hex(packed(report)), "0a 02 00 78 0a 00");
  EXPECT_EQ(hex(packed(report)), "0a 02 00 78 0a 00");
}

TEST(ProtobufInstanceTest, ParentsReleaseTheChildrenHandedToThem) {
  // Singular children: both fields of a join report.
  auto join = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoin>();
  {
    auto property = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingMixModeProperty>();
    property.message_->mixfps = 15;
    auto res = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields>();
    handOverChild(join.message_->property, property);
    handOverChild(join.message_->res15fields, res);
    EXPECT_EQ(property.message_, nullptr);
    // A second hand-over into the same field replaces (and releases) the first.
    auto again = makeProtobufInstance<Io__Tavro__Pb__Kelda__RecordingJoinRes15Fields>();
    again.message_->reserve20 = 2;
    handOverChild(join.message_->res15fields, again);
  }
  EXPECT_EQ(hex(packed(join)), "52 02 28 0f ba 01 02 10 02");

  // Repeated children with texts of their own, built in a list.
  auto camera = makeProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfo>();
  std::list<ProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfoItem>> items;
  for (const char* name : {"a", "b", "c"}) {
    auto& item = emplaceProtobufInstance(items);
    item.setString("friendname", name);
    item.message_->buse = name[0] == 'b';
  }
  ASSERT_TRUE(handOverChildren(camera.message_->n_items, camera.message_->items, items));
  for (auto& item : items) {
    EXPECT_EQ(item.message_, nullptr);
    EXPECT_TRUE(item.wrappers_.empty());
  }
  items.clear();
  camera.setString("sid", "s");
  EXPECT_EQ(hex(packed(camera)), "0a 01 73 52 03 0a 01 61 52 05 0a 01 62 18 01 52 03 0a 01 63");

  // An empty list hands nothing over.
  auto expire = makeProtobufInstance<Io__Tavro__Pb__Kelda__PPrivilegeWillExpire>();
  std::list<ProtobufInstance<Io__Tavro__Pb__Kelda__PrivilegeExpireInfo>> none;
  EXPECT_TRUE(handOverChildren(expire.message_->n_privilegeexpireinfos, expire.message_->privilegeexpireinfos, none));
  EXPECT_EQ(expire.message_->n_privilegeexpireinfos, 0u);
}

TEST(ProtobufInstanceTest, AReplacedDocumentIsReadAgainByNewBindings) {
  auto writer = makeProtobufInstance<CacheDoc>();
  writer.setString("installid", "new-id");
  writer.setString("dnslist", std::string("\x01\x00", 2));
  writer.message_->netengine = 3;
  const std::string stored = packed(writer);

  auto doc = makeProtobufInstance<CacheDoc>();
  doc.setString("installid", "old-id");
  doc.PrePack("");
  ASSERT_TRUE(doc.ReplaceMessage(stored));
  EXPECT_TRUE(doc.wrappers_.empty());
  EXPECT_EQ(*doc.getString("installid"), "new-id");
  EXPECT_EQ(*doc.getString("dnslist"), std::string("\x01\x00", 2));
  EXPECT_EQ(doc.message_->netengine, 3);
  doc.setString("installid", "third");
  EXPECT_EQ(packed(doc).size(), stored.size() - 1);

  // Bytes that do not decode leave no message; a fresh one can follow.
  EXPECT_FALSE(doc.ReplaceMessage(std::string("\x0a\x05" "ab", 4)));
  EXPECT_EQ(doc.getString("installid"), nullptr);
  std::string out = "keep";
  EXPECT_EQ(doc.PackInstance(out), 0u);
  EXPECT_EQ(out, "keep");
  ASSERT_TRUE(doc.ReplaceMessage());
  EXPECT_EQ(*doc.getString("installid"), "");
  ASSERT_TRUE(doc.ReplaceMessage(std::string()));  // no bytes: an empty document
  EXPECT_EQ(*doc.getString("installid"), "");
}

TEST(ProtobufInstanceTest, FailedAllocationsLeaveEmptyMessagesAndFieldsNeverHalfWritten) {
  {
    FailingAllocation none(0);
    auto inst = makeProtobufInstance<Session>();
    EXPECT_EQ(inst.message_, nullptr);
    EXPECT_EQ(inst.getString("sid"), nullptr);
    EXPECT_FALSE(inst.setString("sid", "x"));
    std::string out = "keep";
    EXPECT_EQ(inst.PackInstance(out), 0u);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(inst.HandOver(), nullptr);
  }
  auto session = makeProtobufInstance<Session>();
  session.setString("sid", "s");
  session.setString("vk", "v");
  {
    FailingAllocation one(1);  // "sid" packs before "vk": only its copy is made
    EXPECT_EQ(hex(packed(session)), "0a 01 73");
  }
  auto ap = makeProtobufInstance<ApEventK>();
  *ap.getStringList("serveriplist") = {"a", "b", "c"};
  {
    FailingAllocation two(2);  // the array and one element
    std::string out;
    EXPECT_EQ(ap.PackInstance(out), 0u);
    EXPECT_EQ(ap.message_->n_serveriplist, 0u);
  }
  EXPECT_EQ(hex(packed(ap)), "7a 01 61 7a 01 62 7a 01 63");
  auto report = makeProtobufInstance<ReportDoc>();
  *report.getStringList("reportcachelist") = {"a", "b"};
  {
    FailingAllocation two(2);
    std::string out;
    EXPECT_EQ(report.PackInstance(out), 0u);
  }
  auto cache = makeProtobufInstance<CacheDoc>();
  cache.setString("policy", "p");
  {
    FailingAllocation none(0);
    std::string out;
    EXPECT_EQ(cache.PackInstance(out), 0u);
    EXPECT_EQ(cache.message_->policy.data, nullptr);
  }
  // Repeated children stay with their instances when the array fails.
  auto camera = makeProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfo>();
  std::list<ProtobufInstance<Io__Tavro__Pb__Kelda__CameraInfoItem>> items;
  emplaceProtobufInstance(items);
  {
    FailingAllocation none(0);
    EXPECT_FALSE(handOverChildren(camera.message_->n_items, camera.message_->items, items));
  }
  EXPECT_NE(items.front().message_, nullptr);
  EXPECT_EQ(camera.message_->n_items, 0u);
}

TEST(ProtobufInstanceTest, EveryFunctionMustBeGiven) {
  using M = ProtobufMaker<Session>;
  EXPECT_THROW(ProtobufInstance<Session>(M::init, M::get_packed_size, M::pack, M::unpack, nullptr),
               std::bad_function_call);
  EXPECT_THROW(ProtobufInstance<Session>(nullptr, M::get_packed_size, M::pack, M::unpack, M::free_unpacked),
               std::bad_function_call);
}

}  // namespace
}  // namespace base
}  // namespace tavro
