#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "IChatEngine.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_parts.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

using base::JsonWrapper;
using config::AnyValue;

struct JsonDeleter {
  void operator()(cJSON* n) const { cJSON_Delete(n); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;
JsonPtr Parse(const char* text) { return JsonPtr(cJSON_Parse(text)); }

struct ChatEngineDeleter {
  void operator()(IChatEngine* e) const { e->release(); }
};
using ChatEnginePtr = std::unique_ptr<IChatEngine, ChatEngineDeleter>;

int CountLines(const std::vector<me_test::TraceRecord>& records, const std::string& needle) {
  int n = 0;
  for (const auto& r : records) n += r.text.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// Counts what a slot hands an external observer or filter.
class Probe : public config::IObserver, public config::IFilter {
 public:
  bool onValueChanged(const AnyValue&) override {
    ++changes;
    return true;
  }
  bool filterValue(const AnyValue&) override {
    ++filters;
    return true;
  }
  bool queryValue(AnyValue&) override { return false; }
  int changes = 0;
  int filters = 0;
};

class CollectionTest : public ::testing::Test {
 protected:
  void Build() { collection_.reset(new MediaEngineParameterCollection(&registry_)); }
  int Set(const std::string& json) {
    return registry_.onSetParameters(nullptr, json, false, false, std::string());
  }
  bool Bool(const char* key) {
    bool v = false;
    EXPECT_TRUE(collection_->readBool(key, &v)) << key;
    return v;
  }
  int Int(const char* key) {
    int v = 0;
    EXPECT_TRUE(collection_->readInt(key, &v)) << key;
    return v;
  }

  base::ConfigEngine registry_;
  std::unique_ptr<MediaEngineParameterCollection> collection_;
};

// Group sizes of the key table by (type, kind, default).
struct Group {
  AnyValue::Type type;
  ParameterKind kind;
  const char* value;
  int count;
};
constexpr AnyValue::Type B = AnyValue::VALUE_BOOL, I = AnyValue::VALUE_INT,
                         U = AnyValue::VALUE_UINT, D = AnyValue::VALUE_DOUBLE,
                         S = AnyValue::VALUE_CSTR, J = AnyValue::VALUE_JSON;
constexpr ParameterKind P = ParameterKind::kPlain, O = ParameterKind::kObserved,
                        T = ParameterKind::kTrigger, F = ParameterKind::kFiltered;
const Group kGroups[] = {
    {B, P, "false", 59}, {B, P, "true", 30},   {I, P, "-2", 1},      {I, P, "-1", 35},
    {I, P, "0", 26},     {I, P, "1", 16},      {I, P, "2", 2},       {I, P, "3", 10},
    {I, P, "4", 1},      {I, P, "5", 1},       {I, P, "6", 1},       {I, P, "7", 1},
    {I, P, "10", 1},     {I, P, "15", 2},      {I, P, "22", 1},      {I, P, "40", 1},
    {I, P, "100", 3},    {I, P, "250", 1},     {I, P, "360", 1},     {I, P, "480", 1},
    {I, P, "640", 2},    {I, P, "16000", 2},   {I, P, "32000", 1},   {I, P, "48000", 9},
    {I, P, "100301", 1}, {I, P, "300000", 1},  {D, P, "0.5", 1},     {D, P, "1.5", 1},
    {D, P, "2", 1},      {D, P, "13", 1},      {D, P, "90", 1},      {S, P, "", 2},
    {S, P, "/sdcard/", 1}, {S, P, "default", 1}, {J, P, "null", 1},  {B, O, "false", 28},
    {B, O, "true", 8},   {I, O, "-1", 15},     {I, O, "0", 5},       {I, O, "1", 1},
    {I, O, "2", 3},      {I, O, "3", 1},       {I, O, "9", 1},       {I, O, "80", 1},
    {I, O, "100", 3},    {I, O, "1272", 1},    {I, O, "16000", 1},   {I, O, "52000", 1},
    {S, O, "", 6},       {S, O, "ZIRA", 1},    {J, O, "null", 9},    {I, F, "200", 1},
    {B, T, "false", 26}, {I, T, "0", 13},      {U, T, "0", 1},       {D, T, "0", 2},
    {S, T, "", 9},       {J, T, "null", 23},
};

// The value a slot holds, as text comparable with the groups above.
std::string ValueText(const AnyValue& v) {
  char buf[64];
  switch (v.type) {
    case AnyValue::VALUE_BOOL:
      return v.val_bool ? "true" : "false";
    case AnyValue::VALUE_INT:
      return std::to_string(v.val_int);
    case AnyValue::VALUE_UINT:
      return std::to_string(v.val_uint);
    case AnyValue::VALUE_DOUBLE:
      snprintf(buf, sizeof(buf), "%g", v.val_double);
      return buf;
    case AnyValue::VALUE_CSTR:
      return v.val_cstr ? v.val_cstr : "(null)";
    case AnyValue::VALUE_JSON:
      return v.val_json ? "(node)" : "null";
  }
  return "?";
}

// Which kind a registry slot behaves as, seen from outside.
ParameterKind ProbeKind(config::IParameter* p) {
  Probe probe;
  const bool filter = p->connectExternalFilter(&probe, false);
  if (filter) {
    p->disconnectExternalFilter();
    return ParameterKind::kFiltered;
  }
  if (!p->connectExternalObserver(&probe, true)) return ParameterKind::kPlain;
  p->disconnectExternalObserver();
  // An observed key hands its value over at once; a trigger only a pending one.
  return probe.changes == 1 ? ParameterKind::kObserved : ParameterKind::kTrigger;
}

TEST_F(CollectionTest, EveryKeyReadsBackItsTypeKindAndDefaultThroughTheRegistry) {
  Build();
  const std::vector<ParameterDefinition>& defs = mediaEngineParameterDefinitions();
  EXPECT_EQ(382u, defs.size());
  EXPECT_EQ(380, collection_->createdCount());

  std::map<std::tuple<int, int, std::string>, int> seen;
  std::map<std::string, int> keys;
  for (const ParameterDefinition& def : defs) {
    if (keys[def.key]++) continue;  // the second creation holds nothing
    config::IParameter* p = registry_.getParameter(def.key);
    ASSERT_NE(nullptr, p) << def.key;
    EXPECT_EQ(p, collection_->parameter(def.key)) << def.key;
    AnyValue v;
    ASSERT_TRUE(p->getValue(v)) << def.key;
    EXPECT_EQ(def.type, v.type) << def.key;
    const ParameterKind kind = ProbeKind(p);
    EXPECT_EQ(def.kind, kind) << def.key;
    EXPECT_EQ(kind != ParameterKind::kPlain, collection_->binding(def.key) != nullptr) << def.key;
    ++seen[std::make_tuple(static_cast<int>(v.type), static_cast<int>(kind), ValueText(v))];
  }
  EXPECT_EQ(380u, keys.size());

  std::map<std::tuple<int, int, std::string>, int> expected;
  for (const Group& g : kGroups)
    expected[std::make_tuple(static_cast<int>(g.type), static_cast<int>(g.kind),
                             std::string(g.value))] = g.count;
  EXPECT_EQ(expected, seen);
}

TEST_F(CollectionTest, TheCollectionConnectsExactlyItsOwnRowsAndEveryBoundKeyHasABinder) {
  Build();
  int own = 0;
  for (const ParameterDefinition& def : mediaEngineParameterDefinitions()) {
    EXPECT_EQ(def.kind == ParameterKind::kPlain, def.binder == ParameterBinder::kNone) << def.key;
    const bool mine = def.binder == ParameterBinder::kCollection;
    own += mine ? 1 : 0;
    EXPECT_EQ(mine, collection_->connectedByCollection(def.key)) << def.key;
  }
  EXPECT_EQ(7, own);
}

TEST_F(CollectionTest, DuplicateCreationsKeepTheFirstDefaults) {
  Build();
  EXPECT_EQ(0, Int("che.audio.rawcallbackPipe"));
  EXPECT_EQ(3, Int("che.audio.simulator.streamType"));
  JsonWrapper answer;
  ASSERT_EQ(0, registry_.onGetParameters(
                   "[\"che.audio.rawcallbackPipe\",\"che.audio.simulator.streamType\"]", answer));
  EXPECT_EQ("{\"che.audio.rawcallbackPipe\":0,\"che.audio.simulator.streamType\":3}",
            answer.toString(false));
}

TEST_F(CollectionTest, ReleasingTheCollectionFreesEveryKeyOfTheRegistry) {
  Build();
  collection_.reset();
  for (const ParameterDefinition& def : mediaEngineParameterDefinitions())
    EXPECT_EQ(nullptr, registry_.findHandler(def.key)) << def.key;
  // A second collection over the same registry gets every key again.
  Build();
  EXPECT_EQ(380, collection_->createdCount());
}

TEST_F(CollectionTest, ValuesSetBeforeConstructionReachTheOwnHandlersOnceAtConnect) {
  ASSERT_EQ(base::kParamPending,
            registry_.onSetParameters(nullptr,
                                      "{\"che.engine_mode\":{\"mode\":4},"
                                      "\"che.audio.profile\":{\"config\":5,\"scenario\":2},"
                                      "\"che.audio.do.setmode\":true}",
                                      true, false, std::string()));
  me_test::ScopedTraceCapture trace;
  Build();
  const auto lines = trace.Flush();
  EXPECT_EQ(1, CountLines(lines, "ChatEngineParameterHelper::applyMediaEngineMode: {\"mode\":4}"));
  EXPECT_EQ(1, CountLines(lines, "Audio Profile is set to: (config = 5, scenario = 2)"));
  EXPECT_EQ(1, CountLines(lines, "do.setmode is not supported on current platform"));
  EXPECT_EQ(2, collection_->engineMode);
  EXPECT_EQ(5, collection_->audioProfileConfig);
  EXPECT_EQ(2, collection_->audioProfileScenario);
}

TEST_F(CollectionTest, ValuesSetBeforeConstructionOutliveTheDefaults) {
  ASSERT_EQ(base::kParamPending,
            registry_.onSetParameters(nullptr,
                                      "{\"che.audio.external_device\":true,"
                                      "\"che.video.capture_width\":320,"
                                      "\"che.audio.rawcallbackPipe\":7}",
                                      true, false, std::string()));
  Build();
  EXPECT_TRUE(Bool("che.audio.external_device"));
  EXPECT_EQ(320, Int("che.video.capture_width"));
  // A key the table creates twice keeps the earlier value over both defaults.
  EXPECT_EQ(7, Int("che.audio.rawcallbackPipe"));
  EXPECT_FALSE(Bool("che.audio.bssOn"));
}

TEST_F(CollectionTest, WithoutEarlierValuesConnectingRunsNoHandler) {
  me_test::ScopedTraceCapture trace;
  Build();
  const auto lines = trace.Flush();
  EXPECT_EQ(0, CountLines(lines, "applyMediaEngineMode"));
  EXPECT_EQ(0, CountLines(lines, "do.setmode"));
  EXPECT_EQ(0, CountLines(lines, "Audio Profile is set"));
  EXPECT_EQ(1, collection_->engineMode);
  EXPECT_EQ(-1, collection_->audioProfileConfig);
}

TEST_F(CollectionTest, TriggerKeysFireOnEverySetEvenOfTheSameValue) {
  Build();
  int calls = 0;
  IntObserverBinding* b = collection_->observerBinding<int>("che.audio.game_stop_effect");
  ASSERT_NE(nullptr, b);
  std::vector<int> got;
  b->setCallback = [&](const int& v) {
    got.push_back(v);
    ++calls;
    return 0;
  };
  ASSERT_TRUE(b->connect(true));
  EXPECT_EQ(0, calls);
  Set("{\"che.audio.game_stop_effect\":7}");
  Set("{\"che.audio.game_stop_effect\":7}");
  EXPECT_EQ((std::vector<int>{7, 7}), got);
}

TEST_F(CollectionTest, ProcessingOverridesTellTheWrapperAndSilentSetsReachNobody) {
  me_test::ScopedFakeEngineFactories factories;
  Build();
  ChatEnginePtr engine(createChatEngine(collection_.get(), nullptr, nullptr));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine.get(), collection_->owner());
  ASSERT_EQ(0, engine->init(nullptr));

  collection_->parameter("che.audio.enable.ns")->setValue(AnyValue(false), true);
  EXPECT_FALSE(Bool("che.audio.override_apm"));
  EXPECT_EQ(0, factories.log().Count("audio:overrideApm(3,0)"));

  struct Case {
    const char* json;
    const char* call;
  } cases[] = {
      {"{\"che.audio.enable.ns\":false}", "audio:overrideApm(3,0)"},
      {"{\"che.audio.enable.aec\":true}", "audio:overrideApm(1,1)"},
      {"{\"che.audio.enable.agc\":false}", "audio:overrideApm(2,0)"},
  };
  for (const Case& c : cases) {
    Set(c.json);
    EXPECT_EQ(1, factories.log().Count(c.call)) << c.json;
  }
  EXPECT_TRUE(Bool("che.audio.override_apm"));
  engine.reset();
  EXPECT_EQ(nullptr, collection_->owner());
}

TEST_F(CollectionTest, ProcessingOverrideWithoutOwnerStillMarksTheOverride) {
  Build();
  collection_->parameter("che.audio.enable.agc")->setValue(AnyValue(false), false);
  EXPECT_TRUE(Bool("che.audio.override_apm"));
}

TEST_F(CollectionTest, FilteredKeyIsStoredOnlyWhenTheFilterAccepts) {
  Build();
  config::IParameter* p = collection_->parameter("che.video.live.default_min_delay");
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(p->setValue(AnyValue(50), false));
  EXPECT_EQ(200, Int("che.video.live.default_min_delay"));

  FilterBinding* f = collection_->filterBinding("che.video.live.default_min_delay");
  ASSERT_NE(nullptr, f);
  std::vector<int> seen;
  int answer = 0;
  f->setCallback = [&](const int& flag) {
    seen.push_back(flag);
    return answer;
  };
  ASSERT_TRUE(f->connect(false));
  struct Case {
    int value;
    int answer;
    int flag;
    int stored;
  } cases[] = {{0, 1, 1, 0}, {40, 0, 0, 0}, {40, 5, 0, 40}, {0, 0, 1, 40}};
  for (const Case& c : cases) {
    answer = c.answer;
    seen.clear();
    EXPECT_EQ(c.answer != 0, p->setValue(AnyValue(c.value), false)) << c.value;
    EXPECT_EQ(std::vector<int>{c.flag}, seen) << c.value;
    EXPECT_EQ(c.stored, Int("che.video.live.default_min_delay")) << c.value;
  }
  f->disconnect();
}

TEST_F(CollectionTest, BindingGetCallbackAnswersRegistryQueriesAndFallsBack) {
  Build();
  IntObserverBinding* b = collection_->observerBinding<int>("che.audio.agc_gain");
  ASSERT_NE(nullptr, b);
  int result = 0;
  b->getCallback = [&](int& v) {
    v = 42;
    return result;
  };
  ASSERT_TRUE(b->connect(false));
  JsonWrapper answer;
  registry_.onGetParameters("[\"che.audio.agc_gain\"]", answer);
  EXPECT_EQ("{\"che.audio.agc_gain\":42}", answer.toString(false));

  result = -1;
  AnyValue untouched(true);
  EXPECT_FALSE(b->onGetValue(untouched));
  EXPECT_EQ(AnyValue::VALUE_BOOL, untouched.type);
  JsonWrapper fallback;
  registry_.onGetParameters("[\"che.audio.agc_gain\"]", fallback);
  EXPECT_EQ("{\"che.audio.agc_gain\":9}", fallback.toString(false));

  // Without callbacks a binding takes nothing and gives nothing.
  StringObserverBinding* s = collection_->observerBinding<StringValue>("che.audio.codec.name");
  ASSERT_NE(nullptr, s);
  AnyValue v;
  EXPECT_FALSE(s->onSetValue(AnyValue("x")));
  EXPECT_FALSE(s->onGetValue(v));
  s->getCallback = [](const char*& text) {
    text = "OPUS";
    return 0;
  };
  ASSERT_TRUE(s->onGetValue(v));
  EXPECT_EQ(AnyValue::VALUE_CSTR, v.type);
  EXPECT_STREQ("OPUS", v.val_cstr);
  // A value of another type is not taken.
  s->setCallback = [](const char* const&) { return 0; };
  EXPECT_FALSE(s->onSetValue(AnyValue(3)));
  EXPECT_TRUE(s->onSetValue(AnyValue("x")));
}

TEST_F(CollectionTest, AudioProfileRecordsConfigAndScenarioAndAdjustsKeys) {
  struct Case {
    const char* json;
    bool simulator;
    int config;
    int scenario;
    bool stereo;
    bool disableApm;
    int bitrateLevel;
  } cases[] = {
      {"{\"config\":5,\"scenario\":5}", false, 5, 5, true, false, 0},
      {"{\"config\":5,\"scenario\":5}", true, 5, 3, true, true, -1},
      {"{\"config\":3,\"scenario\":3}", false, 3, 3, true, true, -1},
      {"{\"config\":1,\"scenario\":2}", false, 1, 2, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    collection_.reset();
    Build();
    collection_->writeBool("che.android_simulator", c.simulator);
    Set(std::string("{\"che.audio.profile\":") + c.json + "}");
    EXPECT_EQ(c.config, collection_->audioProfileConfig);
    EXPECT_EQ(c.scenario, collection_->audioProfileScenario);
    EXPECT_EQ(c.stereo, Bool("che.audio.stereo.codec"));
    EXPECT_EQ(c.disableApm, Bool("che.audio.disable.builtin.apm"));
    EXPECT_EQ(c.bitrateLevel, Int("che.audio.bitrate.level"));
  }
}

TEST_F(CollectionTest, AudioProfileIsRefusedWithoutMembersOrDuringACall) {
  me_test::ScopedFakeEngineFactories factories;
  Build();
  Set("{\"che.audio.profile\":{\"config\":5}}");
  EXPECT_EQ(-1, collection_->audioProfileConfig);

  ChatEnginePtr engine(createChatEngine(collection_.get(), nullptr, nullptr));
  ASSERT_EQ(0, engine->init(nullptr));
  factories.audio->SetResult("isCalling", 1);
  me_test::ScopedTraceCapture trace;
  Set("{\"che.audio.profile\":{\"config\":5,\"scenario\":1}}");
  EXPECT_EQ(1, CountLines(trace.Flush(), "Audio Profile should be set prior to joinChannel)"));
  EXPECT_EQ(-1, collection_->audioProfileConfig);
  EXPECT_FALSE(Bool("che.audio.stereo.codec"));
}

struct ModeRow {
  int mode;
  int engineMode;
  bool vp8;
  bool liveForComm;
  bool unified;
  bool audience;
  bool solo;
  int codecIndex;  // with -1 before the set
};

TEST_F(CollectionTest, EngineModesWriteTheirKeysBeforeTheSetReturns) {
  const ModeRow rows[] = {
      {0, 0, false, false, false, false, true, -1}, {1, 1, true, false, false, false, false, 1},
      {2, 1, true, false, false, false, true, 1},   {3, 1, true, false, false, true, false, 1},
      {4, 2, false, false, false, false, true, -1}, {5, 1, true, true, true, false, false, 1},
  };
  for (const ModeRow& r : rows) {
    SCOPED_TRACE(r.mode);
    collection_.reset();
    Build();
    collection_->soloBroadcaster = true;  // modes 0 and 4 leave it
    collection_->writeInt("che.video.videoCodecIndex", -1);
    collection_->writeBool("che.audio.audienceMode", !r.audience);
    collection_->writeBool("che.video.audienceMode", !r.audience);
    Set("{\"che.engine_mode\":{\"mode\":" + std::to_string(r.mode) + "}}");
    EXPECT_EQ(r.engineMode, collection_->engineMode);
    EXPECT_EQ(r.vp8, Bool("che.video.standardVP8"));
    EXPECT_EQ(r.liveForComm, Bool("che.audio.live_for_comm"));
    EXPECT_EQ(r.unified, Bool("che.enable.unified.comm"));
    // Communication and game leave the listener flags (see the next test).
    if (r.mode != 0 && r.mode != 4 && r.mode != 5) {
      EXPECT_EQ(r.audience, Bool("che.audio.audienceMode"));
      EXPECT_EQ(r.audience, Bool("che.video.audienceMode"));
    }
    EXPECT_EQ(r.solo, collection_->soloBroadcaster);
    EXPECT_EQ(r.codecIndex, Int("che.video.videoCodecIndex"));
  }
}

// A call falls back from the live audience's mode to communication or game:
// the listener flags return to what they were before the audience mode set
// them, so a sender sends and a listener by its own setting (a recorder)
// stays one.
TEST_F(CollectionTest, LeavingTheAudienceForCommunicationGivesBackTheListenerFlags) {
  struct Case {
    const char* name;
    bool audioBefore, videoBefore;
    std::vector<int> modes;
    bool audioAfter, videoAfter;
    bool clearedInTheAudience;  // the application clears both in mode 3
  };
  const Case cases[] = {
      {"a sender falls back", false, false, {3, 0}, false, false, false},
      {"a listener falls back", true, true, {3, 0}, true, true, false},
      {"into the game profile", true, true, {3, 4}, true, true, false},
      {"each flag apart", true, false, {3, 0}, true, false, false},
      {"the audience mode twice", false, false, {3, 3, 0}, false, false, false},
      {"a broadcaster in between", true, true, {3, 1, 0}, false, false, false},
      {"no audience before", true, true, {0}, true, true, false},
      {"cleared meanwhile, as a mixing recorder does at its join", true, true, {3, 0}, false, false, true},
  };
  auto setFlags = [this](bool audio, bool video) {
    Set(std::string("{\"che.audio.audienceMode\":") + (audio ? "true" : "false") + "}");
    Set(std::string("{\"che.video.audienceMode\":") + (video ? "true" : "false") + "}");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collection_.reset();
    Build();
    setFlags(c.audioBefore, c.videoBefore);
    for (int mode : c.modes) {
      Set("{\"che.engine_mode\":{\"mode\":" + std::to_string(mode) + "}}");
      if (mode == 3 && c.clearedInTheAudience) setFlags(false, false);
    }
    EXPECT_EQ(c.audioAfter, Bool("che.audio.audienceMode"));
    EXPECT_EQ(c.videoAfter, Bool("che.video.audienceMode"));
  }
}

TEST_F(CollectionTest, LiveModesKeepAChosenCodecIndexAndModeFiveForcesH264) {
  Build();
  Set("{\"che.engine_mode\":{\"mode\":1}}");
  EXPECT_EQ(2, Int("che.video.videoCodecIndex"));
  Set("{\"che.engine_mode\":{\"mode\":5}}");
  EXPECT_EQ(1, Int("che.video.videoCodecIndex"));
  // After mode 5 set live_for_comm, the solo live mode has no solo broadcaster.
  Set("{\"che.engine_mode\":{\"mode\":2}}");
  EXPECT_TRUE(Bool("che.audio.live_for_comm"));
  EXPECT_FALSE(collection_->soloBroadcaster);
}

TEST_F(CollectionTest, ProfileScenarioAdjustsTheMode) {
  struct Case {
    int scenario;
    bool simulator;
    int mode;
    bool solo;
    bool audioAudience;
    bool bypass;
  } cases[] = {
      {1, false, 2, false, false, false}, {5, false, 3, false, false, false},
      {-1, true, 3, false, false, false}, {-1, false, 3, false, true, false},
      {2, false, 2, false, false, false}, {3, false, 2, false, false, false},
      {-1, false, 2, true, false, false}, {4, false, 0, false, false, true},
      {4, false, 4, false, false, true},  {4, false, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scenario << "/" << c.mode);
    collection_.reset();
    Build();
    collection_->audioProfileScenario = c.scenario;
    collection_->writeBool("che.android_simulator", c.simulator);
    collection_->writeBool("che.audio.bypass.apm", !c.bypass && c.scenario == 4);
    JsonPtr node = Parse(("{\"mode\":" + std::to_string(c.mode) + "}").c_str());
    EXPECT_EQ(0, collection_->applyMediaEngineMode(node.get()));
    EXPECT_EQ(c.solo, collection_->soloBroadcaster);
    EXPECT_EQ(c.audioAudience, Bool("che.audio.audienceMode"));
    EXPECT_EQ(c.bypass, Bool("che.audio.bypass.apm"));
  }
}

TEST_F(CollectionTest, BadModesAnswerInvalidAndChangeNothing) {
  Build();
  collection_->writeBool("che.video.standardVP8", true);
  for (const char* text : {"{\"mode\":6}", "{\"videoEnabled\":true}", "{\"mode\":-1}", "[]"}) {
    JsonPtr node = Parse(text);
    EXPECT_EQ(-22, collection_->applyMediaEngineMode(node.get())) << text;
    EXPECT_EQ(1, collection_->engineMode) << text;
    EXPECT_TRUE(Bool("che.video.standardVP8")) << text;
  }
  EXPECT_EQ(-22, collection_->applyMediaEngineMode(nullptr));
}

TEST_F(CollectionTest, ModeReachesTheOwnersWrapperAndItsResultIsReturned) {
  me_test::ScopedFakeEngineFactories factories;
  Build();
  ChatEnginePtr engine(createChatEngine(collection_.get(), nullptr, nullptr));
  JsonPtr node = Parse("{\"mode\":3,\"videoEnabled\":true}");
  // No wrapper yet: nothing to ask.
  EXPECT_EQ(0, collection_->applyMediaEngineMode(node.get()));
  ASSERT_EQ(0, engine->init(nullptr));
  factories.audio->SetResult("applyEngineMode", 7);
  EXPECT_EQ(7, collection_->applyMediaEngineMode(node.get()));
  EXPECT_EQ(1, factories.log().Count("audio:applyEngineMode(3)"));

  // With a video engine, its answer is the one returned.
  engine->initVideo();
  ASSERT_NE(nullptr, factories.video);
  factories.video->SetResult("applyEngineMode", -5);
  EXPECT_EQ(-5, collection_->applyMediaEngineMode(node.get()));
  EXPECT_EQ(2, factories.log().Count("audio:applyEngineMode(3)"));
  EXPECT_EQ(1, factories.log().Count("video:applyEngineMode(3,1)"));
  JsonPtr hidden = Parse("{\"mode\":1}");
  factories.video->SetResult("applyEngineMode", 0);
  EXPECT_EQ(0, collection_->applyMediaEngineMode(hidden.get()));
  EXPECT_EQ(1, factories.log().Count("video:applyEngineMode(1,0)"));
}

TEST_F(CollectionTest, HardwareRulesFollowTheKeysInLiveModeOnly) {
  Build();
  // Defaults in live mode: codec index 2 with the H.265 encoder allowed.
  EXPECT_TRUE(collection_->useHardwareEncoder(640, 360, 15));
  EXPECT_FALSE(collection_->useHardwareDecoder(1));
  EXPECT_TRUE(collection_->useHardwareDecoder(2));
  EXPECT_FALSE(collection_->useHardwareDecoder(0));

  struct Case {
    int codecIndex;
    int hw264;
    int hw265;
    bool rawAudio;
    bool fault;
    bool expected;
  } cases[] = {
      {1, -1, 1, false, false, false}, {1, 1, 1, false, false, true},
      {1, 1, 1, true, false, false},   {1, 1, 1, false, true, false},
      {1, 0, 1, false, false, false},  {2, -1, 1, false, false, true},
      {2, 1, -1, false, false, false}, {2, 1, 0, false, false, false},
      {0, 1, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codecIndex << " " << c.hw264 << " " << c.hw265);
    collection_->writeInt("che.video.videoCodecIndex", c.codecIndex);
    collection_->writeInt("che.hardware_encoding", c.hw264);
    collection_->writeInt("che.video.hw265_enc_enable", c.hw265);
    collection_->writeBool("che.video.raw_audio_mode", c.rawAudio);
    collection_->writeBool("che.audio.faultHwEncoder", c.fault);
    EXPECT_EQ(c.expected, collection_->useHardwareEncoder(0, 0, 0));
  }
  collection_->writeInt("che.hardware_decoding", 1);
  EXPECT_TRUE(collection_->useHardwareDecoder(1));

  collection_->writeInt("che.hardware_encoding", 1);
  collection_->writeInt("che.video.videoCodecIndex", 1);
  collection_->writeBool("che.video.raw_audio_mode", false);
  collection_->writeBool("che.audio.faultHwEncoder", false);
  Set("{\"che.engine_mode\":{\"mode\":4}}");
  EXPECT_FALSE(collection_->useHardwareEncoder(0, 0, 0));
  EXPECT_FALSE(collection_->useHardwareDecoder(1));
  EXPECT_FALSE(collection_->useHardwareDecoder(2));
}

TEST_F(CollectionTest, TheEntryPointCreatesTheCollectionAndTheFrontReadsIt) {
  installMediaEngineParameterCollection();
  config::IParameterCollection* c = createParameterCollection(&registry_);
  ASSERT_NE(nullptr, c);
  EXPECT_NE(nullptr, registry_.getParameter("che.engine_mode"));
  int value = 0;
  ASSERT_TRUE(readIntParameter(c, "che.video.capture_width", &value));
  EXPECT_EQ(640, value);
  EXPECT_FALSE(readIntParameter(c, "che.video.standardVP8", &value));
  EXPECT_FALSE(readIntParameter(c, "che.no.such.key", &value));
  // Decimal keys read only as decimals, whole-number keys only as integers.
  double decimal = 0;
  ASSERT_TRUE(readDoubleParameter(c, "che.video.high_br_coeff_for_auto_resize", &decimal));
  EXPECT_DOUBLE_EQ(1.5, decimal);
  EXPECT_FALSE(readIntParameter(c, "che.video.high_br_coeff_for_auto_resize", &value));
  EXPECT_FALSE(readDoubleParameter(c, "che.video.capture_width", &decimal));
  ASSERT_EQ(0, Set(R"({"che.video.low_br_coeff_for_auto_resize": 0.8})"));
  ASSERT_TRUE(readDoubleParameter(c, "che.video.low_br_coeff_for_auto_resize", &decimal));
  EXPECT_DOUBLE_EQ(0.8, decimal);
  ASSERT_TRUE(writeBoolParameter(c, "che.audio.bssOn", true));
  EXPECT_TRUE(parameterIsTrue(c, "che.audio.bssOn"));
  EXPECT_EQ(-1, collectionProfileConfiguration(c));
  c->release();
  EXPECT_EQ(nullptr, registry_.findHandler("che.engine_mode"));
}

// A key read per frame through its slot sees every change of the session,
// whether the registry's text or a silent write made it, and reads as the
// lookup by name does (type, unknown key, another collection).
TEST_F(CollectionTest, AParameterReaderSeesEveryChangeOfItsKey) {
  installMediaEngineParameterCollection();
  config::IParameterCollection* c = createParameterCollection(&registry_);
  ASSERT_NE(nullptr, c);
  ParameterReader recording("che.video.recording");
  ParameterReader profile("che.video.h264Profile");
  ParameterReader unknown("che.no.such.key");
  EXPECT_FALSE(recording.isTrue(c));
  ASSERT_EQ(0, Set(R"({"che.video.recording": true})"));
  EXPECT_TRUE(recording.isTrue(c));
  ASSERT_TRUE(writeBoolParameter(c, "che.video.recording", false));
  EXPECT_FALSE(recording.isTrue(c));
  int value = 0;
  ASSERT_TRUE(profile.readInt(c, &value));
  EXPECT_EQ(100, value);
  ASSERT_TRUE(writeIntParameter(c, "che.video.h264Profile", 66));
  ASSERT_TRUE(profile.readInt(c, &value));
  EXPECT_EQ(66, value);
  bool flag = true;
  EXPECT_FALSE(profile.readBool(c, &flag)) << "a whole number is no flag";
  EXPECT_FALSE(recording.readInt(c, &value)) << "a flag is no number";
  EXPECT_FALSE(unknown.readInt(c, &value));
  EXPECT_FALSE(recording.isTrue(nullptr));
  c->release();
}

// A reader keeps the value it read until a value is stored: every way of
// storing one is seen at the next read, and a store to another key leaves
// a reader's own value as it was.
TEST_F(CollectionTest, AReaderReadsAgainAfterEveryKindOfStore) {
  installMediaEngineParameterCollection();
  config::IParameterCollection* c = createParameterCollection(&registry_);
  ASSERT_NE(nullptr, c);
  const char* const kKey = "che.audio.output.agc";
  struct Row {
    const char* how;
    std::function<void(bool)> store;
  };
  const Row rows[] = {
      {"the registry's text",
       [&](bool v) { ASSERT_EQ(0, Set(std::string("{\"") + kKey + "\": " + (v ? "true" : "false") + "}")); }},
      {"a silent write", [&](bool v) { ASSERT_TRUE(writeBoolParameter(c, kKey, v)); }},
      {"the slot's own set",
       [&](bool v) { ASSERT_TRUE(registry_.getParameter(kKey)->setValue(config::AnyValue(v), false)); }},
  };
  ParameterReader reader(kKey);
  ParameterReader rate("che.audio.audioSampleRate");
  int hz = 0;
  ASSERT_TRUE(rate.readInt(c, &hz));
  bool expected = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    for (int i = 0; i < 2; ++i) {
      bool value = !expected;
      ASSERT_TRUE(reader.readBool(c, &value));
      EXPECT_EQ(expected, value) << "kept";
      expected = !expected;
      row.store(expected);
      ASSERT_TRUE(reader.readBool(c, &value));
      EXPECT_EQ(expected, value) << "after the store";
      int again = 0;
      ASSERT_TRUE(rate.readInt(c, &again));
      EXPECT_EQ(hz, again);
    }
  }
  int asNumber = 0;
  EXPECT_FALSE(reader.readInt(c, &asNumber)) << "a kept flag is still no number";
  c->release();
}

// One set serves several keys of a 10 ms step: each key keeps its own
// reader (never another key's value) and follows its own changes.
TEST_F(CollectionTest, AReaderSetKeepsEachKeyApartAndSeesItsChanges) {
  installMediaEngineParameterCollection();
  config::IParameterCollection* c = createParameterCollection(&registry_);
  ASSERT_NE(nullptr, c);
  ParameterReaderSet set;
  bool flag = false;
  int rate = 0;
  ASSERT_TRUE(set.readBool(c, "che.audio.farend.record.mixing", &flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(set.readInt(c, "che.audio.audioSampleRate", &rate));
  EXPECT_EQ(16000, rate);
  ASSERT_TRUE(set.readBool(c, "che.audio.output.agc", &flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(writeIntParameter(c, "che.audio.audioSampleRate", 48000));
  ASSERT_EQ(0, Set(R"({"che.audio.farend.record.mixing": false, "che.audio.output.agc": true})"));
  ASSERT_TRUE(set.readInt(c, "che.audio.audioSampleRate", &rate));
  EXPECT_EQ(48000, rate);
  ASSERT_TRUE(set.readBool(c, "che.audio.farend.record.mixing", &flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(set.readBool(c, "che.audio.output.agc", &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(set.readBool(c, "che.no.such.key", &flag));
  c->release();
}

// A key is known by its text as well as its address: one buffer that holds
// one key, then another, reads each; and keys past the set's room are
// still read, by name.
TEST_F(CollectionTest, AReaderSetKnowsAKeyByItsTextAndReadsKeysPastItsRoom) {
  installMediaEngineParameterCollection();
  config::IParameterCollection* c = createParameterCollection(&registry_);
  ASSERT_NE(nullptr, c);
  ParameterReaderSet set;
  char key[64];
  bool flag = false;
  std::strcpy(key, "che.audio.farend.record.mixing");
  ASSERT_TRUE(set.readBool(c, key, &flag));
  EXPECT_TRUE(flag);
  std::strcpy(key, "che.audio.output.agc");
  ASSERT_TRUE(set.readBool(c, key, &flag));
  EXPECT_FALSE(flag) << "the earlier key's value";
  std::vector<std::string> unknown;
  for (size_t i = 0; i < ParameterReaderSet::kMaxReaders; ++i) unknown.push_back("che.no.such.key." + std::to_string(i));
  for (const std::string& k : unknown) EXPECT_FALSE(set.readBool(c, k.c_str(), &flag)) << k;
  int rate = 0;
  ASSERT_TRUE(writeIntParameter(c, "che.audio.audioSampleRate", 32000));
  ASSERT_TRUE(set.readInt(c, "che.audio.audioSampleRate", &rate));
  EXPECT_EQ(32000, rate);
  ASSERT_EQ(0, Set(R"({"che.audio.output.agc": true})"));
  ASSERT_TRUE(set.readBool(c, "che.audio.output.agc", &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(set.readBool(c, nullptr, &flag));
  c->release();
}

// The collection behind the interface: its own type by the fast match, a
// type made from it through the cast, and any other collection is none.
class DerivedCollection : public MediaEngineParameterCollection {
 public:
  using MediaEngineParameterCollection::MediaEngineParameterCollection;
};

class OtherCollection : public config::IParameterCollection {
 public:
  void release() override {}
};

TEST_F(CollectionTest, TheCollectionBehindTheInterfaceIsFoundForItsOwnTypeAndTypesMadeFromIt) {
  Build();
  config::IParameterCollection* own = collection_.get();
  EXPECT_EQ(collection_.get(), asMediaEngineCollection(own));
  base::ConfigEngine other_registry;
  DerivedCollection derived(&other_registry);
  config::IParameterCollection* made_from = &derived;
  EXPECT_EQ(&derived, asMediaEngineCollection(made_from));
  const config::IParameterCollection* read_only = made_from;
  EXPECT_EQ(&derived, asMediaEngineCollection(read_only));
  OtherCollection foreign;
  EXPECT_EQ(nullptr, asMediaEngineCollection(static_cast<config::IParameterCollection*>(&foreign)));
  EXPECT_EQ(nullptr, asMediaEngineCollection(static_cast<config::IParameterCollection*>(nullptr)));
}

}  // namespace
}  // namespace media
}  // namespace tavro
