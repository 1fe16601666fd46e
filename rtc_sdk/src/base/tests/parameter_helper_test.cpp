#include "rtc_sdk/src/base/parameter_helper.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace base {

// Every combination the RTC core uses must compile in full.
template class ParameterHelper<bool>;
template class ParameterHelper<int>;
template class ParameterHelper<unsigned>;
template class ParameterHelper<unsigned short>;
template class ParameterHelper<double>;
template class ParameterHelper<std::string>;
template class ParameterHelper<JsonWrapper>;
template class ParameterHelperWithObserver<bool>;
template class ParameterHelperWithObserver<int>;
template class ParameterHelperWithObserver<unsigned short>;
template class ParameterHelperWithObserver<std::string>;
template class ParameterHelperWithObserver<JsonWrapper>;
template class ParameterHelperWithFilter<int>;
template class ParameterHelperWithFilter<std::string>;
template class ParameterHelper2<int, bool>;
template class ParameterHelper2<int, int>;
template class ParameterHelper2<std::string, int>;
template class ParameterHelperWithFilter2<int, int>;
template class ParameterHelperWithFilter2<int, bool>;
template class ParameterHelperWithFilter2<std::string, int>;
template class ParameterHelper3<int, std::string, int>;
template class ParameterHelper3<std::string, std::string, unsigned short>;
template class ParameterHelperWithFilter3<int, std::string, int>;
template class TriggerParameterHelper<std::string>;
template class TriggerParameterHelperWithObserver<std::string>;
template class ListParameterHelper<std::list<unsigned short>>;
template class ListParameterHelper<std::list<unsigned>>;
template class ListParameterHelper2<std::list<unsigned>, unsigned>;
template class ListParameterHelper2<std::list<unsigned short>, unsigned short>;
template class ListParameterHelper2<std::list<std::string>, std::string>;
template class ListParameterHelperWithObserver2<std::list<std::string>, std::string>;

namespace {

using config::AnyValue;

int set(ConfigEngine& r, const std::string& text) { return r.setParameters(text.c_str()); }

std::string get(ConfigEngine& r, const char* key) {
  JsonWrapper answer;
  r.onGetParameters(std::string("[\"") + key + "\"]", answer);
  JsonWrapper value(answer.findNode(key), false);
  if (!value.isValid()) return "<none>";
  return value.isString() ? "\"" + value.toString(false) + "\"" : value.toString(false);
}

// Each row makes one slot under "k.v", sets a JSON value through the registry
// and reads it back.
TEST(ParameterSlots, ScalarConversionsFromJson) {
  using maker = std::function<std::unique_ptr<ParameterBase>(ConfigEngine*)>;
  const maker int_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<int>>(r, "k.v", 1); };
  const maker uint_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<unsigned>>(r, "k.v", 1u); };
  const maker ushort_slot = [](ConfigEngine* r) {
    return std::make_unique<ParameterHelper<unsigned short>>(r, "k.v", static_cast<unsigned short>(1));
  };
  const maker bool_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<bool>>(r, "k.v", false); };
  const maker double_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<double>>(r, "k.v", 0.5); };
  const maker string_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<std::string>>(r, "k.v"); };
  const maker json_slot = [](ConfigEngine* r) { return std::make_unique<ParameterHelper<JsonWrapper>>(r, "k.v"); };
  const maker trigger = [](ConfigEngine* r) { return std::make_unique<TriggerParameterHelper<std::string>>(r, "k.v"); };
  struct row {
    const char* what;
    const maker* make;
    const char* json;
    int result;
    const char* after;
  };
  const row rows[] = {
      {"int truncates", &int_slot, "2.7", 0, "2"},
      {"int refuses true", &int_slot, "true", -2, "1"},
      {"uint wraps -1", &uint_slot, "-1", 0, "4294967295"},
      {"uint truncates", &uint_slot, "3.9", 0, "3"},
      {"uint saturates huge", &uint_slot, "1e300", 0, "4294967295"},
      {"uint refuses text", &uint_slot, "\"1.2.3.4\"", -2, "1"},
      {"ushort cuts to 16 bits", &ushort_slot, "65537", 0, "1"},
      {"ushort refuses text", &ushort_slot, "\"x\"", -2, "1"},
      {"bool takes true", &bool_slot, "true", 0, "true"},
      {"bool refuses 1", &bool_slot, "1", -2, "false"},
      {"double", &double_slot, "2.25", 0, "2.25"},
      {"double refuses null", &double_slot, "null", -2, "0.5"},
      {"string", &string_slot, "\"abc\"", 0, "\"abc\""},
      {"string refuses number", &string_slot, "5", -2, "\"\""},
      {"json takes anything", &json_slot, "{\"a\":[1]}", 0, "{\"a\":[1]}"},
      {"trigger takes text", &trigger, "\"go\"", 0, "<none>"},
      {"trigger refuses number", &trigger, "5", -2, "<none>"},
  };
  for (const auto& x : rows) {
    SCOPED_TRACE(x.what);
    ConfigEngine r;
    auto slot = (*x.make)(&r);
    EXPECT_EQ(set(r, std::string("{\"k.v\": ") + x.json + "}"), x.result);
    EXPECT_EQ(get(r, "k.v"), x.after);
  }
}

TEST(ParameterSlots, AnyValueConversions) {
  ConfigEngine r;
  ParameterHelper<std::string> text(&r, "k.s");
  EXPECT_TRUE(text.setValue(AnyValue(0x0100007Fu), false));
  EXPECT_EQ(text.value(), "127.0.0.1") << "network byte order, as in memory";
  EXPECT_FALSE(text.setValue(AnyValue(5), false));
  AnyValue v;
  ASSERT_TRUE(text.getValue(v));
  EXPECT_EQ(v.type, AnyValue::VALUE_CSTR);
  EXPECT_STREQ(v.val_cstr, "127.0.0.1");

  ParameterHelper<unsigned> addr(&r, "k.u", 9u);
  EXPECT_TRUE(addr.setValue(AnyValue("127.0.0.1"), false));
  EXPECT_EQ(addr.value(), 0x0100007Fu);
  EXPECT_FALSE(addr.setValue(AnyValue("no address"), false));
  EXPECT_EQ(addr.value(), 0x0100007Fu) << "a bad text keeps the value";

  ParameterHelper<unsigned short> port(&r, "k.p", static_cast<unsigned short>(3));
  EXPECT_FALSE(port.getValue(v)) << "no AnyValue form";

  ParameterHelper<int> number(&r, "k.i", 4);
  JsonWrapper str("\"x\"");
  EXPECT_TRUE(number.setValue(AnyValue(str.node()), false)) << "other JSON is accepted";
  EXPECT_EQ(number.value(), 4) << "but leaves the value";

  ParameterHelper<JsonWrapper> tree(&r, "k.j");
  EXPECT_TRUE(tree.setValue(AnyValue(true), false));
  EXPECT_EQ(tree.value().toString(false), "true");
  JsonWrapper obj("{\"a\":1}");
  EXPECT_TRUE(tree.setValue(AnyValue(obj.node()), false));
  obj.setIntValue("a", 2);
  EXPECT_EQ(tree.value().toString(false), "{\"a\":1}") << "a deep copy";
}

TEST(ParameterSlots, ObserverAndFilterCallbacks) {
  ConfigEngine r;
  ParameterHasSlots owner;
  std::vector<int> seen;
  ParameterHelperWithObserver<int> observed(&r, "k.o", 1);
  observed.setRefuseUnchanged(true);
  observed.connect(&owner, [&](const int& v) { seen.push_back(v); }, true);
  EXPECT_EQ(set(r, "{\"k.o\": 2}"), 0);
  EXPECT_EQ(set(r, "{\"k.o\": 2}"), -11);
  EXPECT_EQ(seen, (std::vector<int>{1, 2})) << "fired now, then once per change";
  EXPECT_TRUE(observed.setValue(AnyValue(5), false));
  EXPECT_EQ(seen.size(), 2u) << "setValue calls nothing";

  struct row {
    const char* what;
    int filter_result;
    int rewrite;
    int expect_result;
    int expect_value;
  };
  const row rows[] = {
      {"filter refuses with its code", 7, -1, 7, 1},
      {"filter rewrites its argument", 0, 5, 0, 5},
      {"filter lets it through", 0, -1, 0, 9},
  };
  for (const auto& x : rows) {
    SCOPED_TRACE(x.what);
    ParameterHelperWithFilter<int> filtered(&r, "k.f", 1);
    filtered.connect(&owner, [&](int& v) {
      if (x.rewrite >= 0) v = x.rewrite;
      return x.filter_result;
    });
    EXPECT_EQ(set(r, "{\"k.f\": 9}"), x.expect_result);
    EXPECT_EQ(filtered.value(), x.expect_value);
  }
}

TEST(ParameterSlots, OwnerGoingAwayCutsCallbacksAndSlotsMayGoFirst) {
  ConfigEngine r;
  int calls = 0;
  ParameterHelperWithObserver<bool> slot(&r, "k.b", false);
  {
    ParameterHasSlots owner;
    slot.connect(&owner, [&](const bool&) { ++calls; }, false);
    {
      ParameterHelperWithFilter<std::string> short_lived(&r, "k.s");
      short_lived.connect(&owner, [](std::string&) { return 0; });
      EXPECT_EQ(owner.slotCount(), 2u);
    }
    EXPECT_EQ(owner.slotCount(), 1u) << "a destroyed slot leaves its owner";
    EXPECT_EQ(set(r, "{\"k.b\": true}"), 0);
  }
  EXPECT_EQ(set(r, "{\"k.b\": false}"), 0);
  EXPECT_EQ(calls, 1);
}

TEST(ParameterSlots, PairsTriplesAndLists) {
  ConfigEngine r;
  ParameterHelper2<int, bool> pair(&r, "k.p");
  ParameterHelper3<std::string, std::string, unsigned short> triple(&r, "k.t");
  ListParameterHelper<std::list<unsigned short>> ports(&r, "k.l");
  ListParameterHelper2<std::list<std::string>, std::string> names(&r, "k.n");
  struct row {
    const char* request;
    int result;
    const char* key;
    const char* after;
  };
  const row rows[] = {
      {"{\"k.p\": [3, true]}", 0, "k.p", "[3,true]"},
      {"{\"k.p\": [4, true, 1]}", -2, "k.p", "[3,true]"},
      {"{\"k.p\": [true, 4]}", -2, "k.p", "[3,true]"},
      {"{\"k.p\": 4}", -2, "k.p", "[3,true]"},
      {"{\"k.t\": [\"a\", \"b\", 80]}", 0, "k.t", "[\"a\",\"b\",80]"},
      {"{\"k.l\": [1, \"x\", 2]}", 0, "k.l", "[1,2]"},
      {"{\"k.l\": []}", 0, "k.l", "[]"},
      {"{\"k.l\": {}}", -2, "k.l", "[]"},
      {"{\"k.n\": [\"a\", 1, \"b\"]}", 0, "k.n", "[\"a\",\"b\"]"},
  };
  for (const auto& x : rows) {
    SCOPED_TRACE(x.request);
    EXPECT_EQ(set(r, x.request), x.result);
    EXPECT_EQ(get(r, x.key), x.after);
  }

  ParameterHasSlots owner;
  ParameterHelperWithFilter2<int, int> size(&r, "k.size", 1, 1);
  size.connect(&owner, [](int& w, int& h) {
    if (w <= 0 || h <= 0) return -2;
    w &= ~1;  // even widths only
    return 0;
  });
  EXPECT_EQ(set(r, "{\"k.size\": [641, 480]}"), 0);
  EXPECT_EQ(size.first(), 640);
  EXPECT_EQ(set(r, "{\"k.size\": [0, 480]}"), -2);
  EXPECT_EQ(size.first(), 640);

  std::vector<size_t> lists;
  ListParameterHelperWithObserver2<std::list<std::string>, std::string> watched(&r, "k.w");
  watched.connect(&owner, [&](const std::list<std::string>& l) { lists.push_back(l.size()); });
  set(r, "{\"k.w\": [\"a\", \"b\"]}");
  set(r, "{\"k.w\": 3}");
  EXPECT_EQ(lists, std::vector<size_t>{2});

  std::vector<std::string> commands;
  TriggerParameterHelperWithObserver<std::string> cmd(&r, "k.cmd");
  cmd.connect(&owner, [&](const std::string& c) { commands.push_back(c); });
  EXPECT_EQ(set(r, "{\"k.cmd\": \"start\"}"), 0);
  EXPECT_EQ(set(r, "{\"k.cmd\": 1}"), -2);
  EXPECT_EQ(commands, std::vector<std::string>{"start"});
}

class RecordingObserver : public config::IObserver, public config::IFilter {
 public:
  bool onValueChanged(const AnyValue& v) override {
    changes.push_back(v.val_int);
    return accept;
  }
  bool filterValue(const AnyValue& v) override {
    filtered.push_back(v.val_int);
    return allow;
  }
  bool queryValue(AnyValue& v) override {
    if (!answer) return false;
    v = AnyValue(42);
    return true;
  }
  std::vector<int> changes, filtered;
  bool allow = true;
  bool answer = false;
  bool accept = true;
};

TEST(ParameterSlots, ExternalObserversFiltersAndTriggers) {
  ConfigEngine r;
  RecordingObserver o;

  TriggerParameterHelperWithExternalObserver<int> trig(&r, "k.t");
  EXPECT_EQ(set(r, "{\"k.t\": 3}"), 0);
  EXPECT_TRUE(trig.pending());
  trig.connectExternalObserver(&o, true);
  trig.connectExternalObserver(&o, true);
  EXPECT_EQ(o.changes, std::vector<int>{3}) << "fired once on connect, not again";
  EXPECT_EQ(set(r, "{\"k.t\": 4}"), 0);
  EXPECT_EQ(o.changes, (std::vector<int>{3, 4}));

  o.changes.clear();
  ParameterHelperWithExternalObserver<int> watched(&r, "k.o", 1);
  watched.connectExternalObserver(&o, true);
  EXPECT_EQ(set(r, "{\"k.o\": 2}"), 0);
  EXPECT_TRUE(watched.setValue(AnyValue(6), false));
  EXPECT_TRUE(watched.setValue(AnyValue(7), true));
  EXPECT_EQ(o.changes, (std::vector<int>{1, 2, 6})) << "force skips the observer";
  EXPECT_EQ(get(r, "k.o"), "7");
  o.accept = false;
  EXPECT_FALSE(watched.setValue(AnyValue(8), false)) << "an observer's refusal is reported";
  EXPECT_EQ(set(r, "{\"k.o\": 9}"), 0) << "a JSON set reports success regardless";
  o.accept = true;
  o.answer = true;
  EXPECT_EQ(get(r, "k.o"), "42") << "the observer may answer instead";
  o.answer = false;

  ParameterHelperWithExternalFilter<int> guarded(&r, "k.f", 1);
  EXPECT_FALSE(guarded.setValue(AnyValue(2), false)) << "no filter, no unforced set";
  EXPECT_TRUE(guarded.setValue(AnyValue(2), true));
  guarded.connectExternalFilter(&o, false);
  o.allow = false;
  EXPECT_FALSE(guarded.setValue(AnyValue(3), false));
  EXPECT_EQ(guarded.value(), 2);
  EXPECT_EQ(set(r, "{\"k.f\": 5}"), 0) << "a set request does not ask the filter's answer";
  EXPECT_EQ(guarded.value(), 5);
  EXPECT_EQ(o.filtered, (std::vector<int>{3, 2})) << "the request shows the old value";
  EXPECT_EQ(set(r, "{\"k.f\": \"x\"}"), -2);
}

TEST(ParameterSlots, TriggerKeepsACommandThatWaitedForItsKey) {
  ConfigEngine r;
  JsonWrapper request("{\"k.t\": 5}");
  EXPECT_EQ(r.onSetParameters(nullptr, request, true, false, false, ""), -20);
  TriggerParameterHelperWithExternalObserver<int> trig(&r, "k.t");
  EXPECT_TRUE(trig.pending());
  RecordingObserver o;
  trig.connectExternalObserver(&o, false);
  EXPECT_TRUE(o.changes.empty()) << "only fireNow delivers it";
  trig.connectExternalObserver(&o, true);
  trig.connectExternalObserver(&o, true);
  EXPECT_EQ(o.changes, std::vector<int>{5});

  TriggerParameterHelperWithExternalObserver<int> fresh(&r, "k.u");
  EXPECT_FALSE(fresh.pending()) << "nothing waited for this key";
}

TEST(ParameterSlots, JsonObserverAlwaysTakesTheNewTree) {
  ConfigEngine r;
  ParameterHasSlots owner;
  std::vector<std::string> trees;
  ParameterHelperWithObserver<JsonWrapper> slot(&r, "k.j");
  slot.setRefuseUnchanged(true);
  slot.connect(&owner, [&](const JsonWrapper& j) { trees.push_back(j.toString(false)); }, false);
  EXPECT_EQ(set(r, "{\"k.j\": {\"a\": 1}}"), 0);
  EXPECT_EQ(set(r, "{\"k.j\": {\"a\": 1}}"), 0) << "no unchanged test for trees";
  EXPECT_EQ(trees, (std::vector<std::string>{"{\"a\":1}", "{\"a\":1}"}));
}

TEST(ParameterSlots, PendingValueIsAppliedAtConstructionWithoutCallbacks) {
  ConfigEngine r;
  JsonWrapper request("{\"k.a\": 8}");
  EXPECT_EQ(r.onSetParameters(nullptr, request, true, true, false, ""), -20);
  int calls = 0;
  ParameterHasSlots owner;
  ParameterHelperWithObserver<int> slot(&r, "k.a", 0);
  EXPECT_EQ(slot.value(), 8);
  slot.connect(&owner, [&](const int&) { ++calls; }, false);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(r.pending().hasNode("k.a"));
}

}  // namespace
}  // namespace base
}  // namespace tavro
