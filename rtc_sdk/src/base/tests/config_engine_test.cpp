#include "rtc_sdk/src/base/config_engine.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/parameter_helper.h"

namespace tavro {
namespace base {
namespace {

// A handler that records what reaches it and answers with a set result.
class RecordingHandler : public ParameterBase {
 public:
  explicit RecordingHandler(int result = 0) : result_(result) {}
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    char* text = cJSON_PrintUnformatted(value);
    seen.push_back(key + "=" + (text ? text : ""));
    cJSON_free(text);
    return result_;
  }
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& answer) override {
    gets.push_back(key + (argument ? std::string("|") + argument : std::string("|-")));
    answer.setStringValue(key.c_str());
    return get_result;
  }
  bool setOriginalValue(cJSON* const&) override {
    ++originals;
    return true;
  }
  using ParameterBase::setOriginalValue;

  std::vector<std::string> seen;
  std::vector<std::string> gets;
  int get_result = 0;
  int originals = 0;

 private:
  int result_;
};

class RecordingNotification : public INotification {
 public:
  void suppressApiCallNotification(bool s) override {
    suppressed = s;
    switches.push_back(s);
  }
  bool isApiCallNotificationSuppressed() const override { return suppressed; }
  void onApiCallExecuted(int result, const char* api, const char* extra) override {
    calls.push_back(std::string(api) + ":" + std::to_string(result) + (extra ? "+" : ""));
  }
  bool suppressed = false;
  std::vector<bool> switches;
  std::vector<std::string> calls;
};

int set(ConfigEngine& r, RecordingNotification* n, const char* text, bool cache,
        bool asOriginal = false) {
  JsonWrapper request(text);
  if (!request.isObject()) return r.onSetParameters(n, std::string(text), cache, true, "");
  return r.onSetParameters(n, request, cache, true, asOriginal, "");
}

TEST(ConfigEngine, InterfaceSetParametersResults) {
  ConfigEngine r;
  struct row {
    const char* text;
    int expect;
  };
  const row rows[] = {
      {"{}", -1}, {"[1]", -2}, {"not json", -2}, {"", -2}, {"{\"k.a\": 1}", -4},
  };
  for (const auto& x : rows) EXPECT_EQ(r.setParameters(x.text), x.expect) << x.text;
  EXPECT_EQ(r.setParameters(static_cast<const char*>(nullptr)), -2);
  EXPECT_FALSE(r.pending().isValid()) << "the interface never caches";
}

TEST(ConfigEngine, UnknownDottedKeyWaitsForItsHandler) {
  ConfigEngine r;
  RecordingNotification n;
  EXPECT_EQ(set(r, &n, "{\"k.a\": 1}", true), -20);
  EXPECT_TRUE(n.calls.empty()) << "pending values are not reported";
  EXPECT_EQ(set(r, &n, "{\"k\": 1}", true), -20);
  EXPECT_FALSE(r.pending().hasNode("k")) << "keys without a dot are dropped";

  RecordingHandler refuses(-2), accepts;
  ASSERT_TRUE(r.registerHandler("k.a", &refuses));
  EXPECT_EQ(refuses.seen, std::vector<std::string>{"k.a=1"});
  EXPECT_TRUE(r.pending().hasNode("k.a")) << "a refused pending value stays";
  r.unregisterHandler("k.a");
  ASSERT_TRUE(r.registerHandler("k.a", &accepts));
  EXPECT_EQ(accepts.seen, std::vector<std::string>{"k.a=1"});
  EXPECT_FALSE(r.pending().hasNode("k.a"));
}

TEST(ConfigEngine, PendingLookupIgnoresCaseButPrefixesDoNot) {
  ConfigEngine r;
  cJSON* one = cJSON_CreateNumber(1);
  EXPECT_EQ(r.setParameters("K.A", one), -20);
  EXPECT_EQ(r.setParameters("K.A", one), -20) << "replaces, never duplicates";
  cJSON_Delete(one);
  EXPECT_EQ(r.pending().getArraySize(), 1);

  RecordingHandler prefix, exact;
  ASSERT_TRUE(r.registerHandler2("k.", &prefix));
  EXPECT_TRUE(prefix.seen.empty());
  ASSERT_TRUE(r.registerHandler("k.a", &exact));
  EXPECT_EQ(exact.seen, std::vector<std::string>{"k.a=1"});

  cJSON* two = cJSON_CreateNumber(2);
  r.setParameters("che.x", two);
  r.setParameters("che.y", two);
  r.setParameters("rtc.z", two);
  cJSON_Delete(two);
  RecordingHandler che;
  ASSERT_TRUE(r.registerHandler2("che.", &che));
  EXPECT_EQ(che.seen, (std::vector<std::string>{"che.x=2", "che.y=2"}));
  EXPECT_EQ(r.pending().getArraySize(), 1) << "only rtc.z is left";
}

TEST(ConfigEngine, HandlersAreTriedExactDefaultThenPrefix) {
  struct row {
    const char* what;
    int exact, fallback, prefix;
    int expect;
    const char* reached;  // which handlers saw the key
  };
  const row rows[] = {
      {"exact takes it", 0, 0, 0, 0, "E"},
      {"exact refuses the type", -2, 0, 0, -2, "E"},
      {"exact passes on to default", -4, 0, 0, 0, "ED"},
      {"default passes on to prefix", -4, -4, 7, 7, "EDP"},
      {"nobody takes it", -4, -4, -4, -4, "EDP"},
  };
  for (const auto& x : rows) {
    SCOPED_TRACE(x.what);
    ConfigEngine r;
    RecordingHandler e(x.exact), d(x.fallback), p(x.prefix);
    r.registerHandler("che.a", &e);
    r.setDefaultHandler(&d);
    r.registerHandler2("che.", &p);
    RecordingNotification n;
    EXPECT_EQ(set(r, &n, "{\"che.a\": true}", false), x.expect);
    std::string reached;
    if (!e.seen.empty()) reached += "E";
    if (!d.seen.empty()) reached += "D";
    if (!p.seen.empty()) reached += "P";
    EXPECT_EQ(reached, x.reached);
    EXPECT_EQ(n.calls, std::vector<std::string>{"che.a:" + std::to_string(x.expect)});
  }
}

TEST(ConfigEngine, RequestReportsEachMemberAndReturnsTheLast) {
  ConfigEngine r;
  RecordingHandler a;
  r.registerHandler("k.a", &a);
  RecordingNotification n;
  n.suppressed = true;
  JsonWrapper request("{\"k.a\": 1, \"\": 2, \"k.b\": true}");
  EXPECT_EQ(r.onSetParameters(&n, request, false, false, false, "t"), -4);
  EXPECT_EQ(n.calls, (std::vector<std::string>{"k.a:0", ":-4", "k.b:-4"}));
  EXPECT_EQ(n.switches, (std::vector<bool>{false, true})) << "switch set, then put back";
  EXPECT_TRUE(n.suppressed);
}

TEST(ConfigEngine, DuplicateRegistrationKeepsTheFirst) {
  ConfigEngine r;
  RecordingHandler first, second;
  EXPECT_TRUE(r.registerHandler("k.a", &first));
  EXPECT_FALSE(r.registerHandler("k.a", &second));
  EXPECT_FALSE(r.registerHandler("", &second));
  EXPECT_FALSE(r.registerHandler("k.b", nullptr));
  EXPECT_EQ(r.findHandler("k.a"), &first);
  {
    // A slot refused for a taken key must not unregister the first owner.
    ParameterHelper<int> late(&r, "k.a", 0);
    EXPECT_FALSE(late.registered());
  }
  EXPECT_EQ(r.findHandler("k.a"), &first);
  EXPECT_TRUE(r.unregisterHandler("k.a"));
  EXPECT_FALSE(r.unregisterHandler("k.a"));
}

TEST(ConfigEngine, GetRequests) {
  ConfigEngine r;
  RecordingHandler a, silent, che, fallback;
  silent.get_result = -4;
  r.registerHandler("k.a", &a);
  r.registerHandler("k.s", &silent);
  r.registerHandler2("che.", &che);
  r.setDefaultHandler(&fallback);

  JsonWrapper answer;
  EXPECT_EQ(r.onGetParameters("{\"k.a\": 1}", answer), -2);
  EXPECT_EQ(r.onGetParameters("[\"k.a\", 5, \"\", \"k.s\", \"k.a:arg\", \"che.x:\", \"other\"]", answer), 0);
  EXPECT_EQ(a.gets, (std::vector<std::string>{"k.a|-", "k.a|arg"}));
  EXPECT_EQ(che.gets, std::vector<std::string>{"che.x|-"});
  EXPECT_EQ(fallback.gets, std::vector<std::string>{"other|-"});
  EXPECT_STREQ(answer.getStringValue("k.a", ""), "k.a");
  EXPECT_FALSE(answer.hasNode("k.s")) << "a handler that does not answer 0 is left out";
  EXPECT_TRUE(answer.hasNode("che.x"));
}

TEST(ConfigEngine, AcceptedValuesBecomeOriginalsOnRequest) {
  ConfigEngine r;
  RecordingHandler h;
  r.registerHandler("k.a", &h);
  set(r, nullptr, "{\"k.a\": 1}", false, false);
  EXPECT_EQ(h.originals, 0);
  set(r, nullptr, "{\"k.a\": 1}", false, true);
  EXPECT_EQ(h.originals, 1);

  ParameterHelperWithOriginalValue<int> slot(&r, "k.o", 3);
  set(r, nullptr, "{\"k.o\": 9}", false, true);
  set(r, nullptr, "{\"k.o\": 4}", false, false);
  EXPECT_EQ(slot.value(), 4);
  EXPECT_EQ(slot.originalValue(), 9);
}

TEST(ConfigEngine, CreateParameterMakesRegisteredSlots) {
  ConfigEngine r;
  using config::AnyValue;
  using config::IConfigEngine;
  EXPECT_EQ(r.createParameter("k.x", static_cast<AnyValue::Type>(6), IConfigEngine::PARAMETER_TYPE_NORMAL), nullptr);
  EXPECT_EQ(r.createParameter("k.x", AnyValue::VALUE_INT, static_cast<IConfigEngine::PARAMETER_TYPE>(5)), nullptr);

  cJSON* seven = cJSON_CreateNumber(7);
  r.setParameters("k.int", seven);
  cJSON_Delete(seven);
  for (int type = 0; type <= 5; ++type) {
    for (int kind = 0; kind <= 4; ++kind) {
      SCOPED_TRACE(testing::Message() << "type " << type << " kind " << kind);
      const char* key = "k.slot";
      config::IParameter* p = r.createParameter(key, static_cast<AnyValue::Type>(type),
                                                static_cast<IConfigEngine::PARAMETER_TYPE>(kind));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(r.createParameter(key, AnyValue::VALUE_INT, IConfigEngine::PARAMETER_TYPE_NORMAL), nullptr);
      EXPECT_EQ(r.getParameter(key), p);
      p->release();
      EXPECT_EQ(r.getParameter(key), nullptr) << "release unregisters";
    }
  }
  config::IParameter* p = r.createParameter("k.int", AnyValue::VALUE_INT, IConfigEngine::PARAMETER_TYPE_NORMAL);
  AnyValue v;
  ASSERT_TRUE(p->getValue(v));
  EXPECT_EQ(v.val_int, 7) << "the pending value is applied at once";
  EXPECT_EQ(r.setParameters("{\"k.int\": 8}"), 0);
  ASSERT_TRUE(p->getValue(v));
  EXPECT_EQ(v.val_int, 8);
  p->release();
}

TEST(ConfigEngine, SecretsNeverReachTheLog) {
  char dir[] = "/tmp/rtc_params_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/tavrosdk.log";
  commons::open_log(path.c_str(), 524288);
  ConfigEngine r;
  JsonWrapper request(
      "{\"rtc.renew_token\": \"tok-SECRET-1\", \"rtc.encryption.master_key\": \"key-SECRET-2\", "
      "\"rtc.lastmile_ticket\": \"ticket-SECRET-3\", \"rtc.x\": 5}");
  r.onSetParameters(nullptr, request, false, false, false, "api");
  commons::flush_log();
  commons::close_log();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[rp-api]"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("rtc.renew_token"), std::string::npos);
  EXPECT_EQ(text.str().find("SECRET"), std::string::npos) << text.str();
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace base
}  // namespace tavro
