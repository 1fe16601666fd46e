#include "modules/utility/interface/data_recorder.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/tests/temp_folder.h"
#include "modules/utility/interface/profiler.h"
#include "modules/utility/interface/stamp_text.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;
using tavro::me_test::ScopedTraceCapture;

TEST(DataRecorderTest, EmptyRecorderDumpsThreeEmptyKeys) {
  DataRecorder recorder;
  EXPECT_EQ("{\"States\":{},\"Counters\":{},\"Events\":[]}", recorder.ToJson());
}

TEST(DataRecorderTest, JsonListsEntriesInNameOrderThenResetsCountersAndEvents) {
  DataRecorder recorder;
  DataRecorder::Token token = recorder.Lock();
  recorder.SetState(token, "sName", "cam");
  recorder.SetState(token, "iWidth", "640");
  recorder.SetCounter(token, "iFrames", 30);
  recorder.SetCounter(token, "bLocalVideoMute", 1);
  recorder.AddToCounter(token, "hHits", 5);  // absent: starts at 0
  EXPECT_EQ(5, recorder.GetCounter(token, "hHits"));
  EXPECT_EQ(0, recorder.GetCounter(token, "iMissing"));
  EXPECT_EQ("", recorder.GetState(token, "sMissing"));
  const int64_t before = WallClockMs();
  ASSERT_EQ(0, recorder.AddEvent(token, "join", "42"));
  ASSERT_EQ(0, recorder.AddEvent(token, "leave", "x"));
  const int64_t after = WallClockMs();
  recorder.Unlock(token);

  const std::string json = recorder.ToJson();
  const std::string head =
      "{\"States\":{\"iWidth\":\"640\",\"sName\":\"cam\"},"
      "\"Counters\":{\"bLocalVideoMute\":\"1\",\"hHits\":\"5\",\"iFrames\":\"30\"},\"Events\":[";
  ASSERT_EQ(head, json.substr(0, head.size()));
  // Each event is "name <ms> value".
  long long t1 = 0, t2 = 0;
  char tail[8] = {0};
  ASSERT_EQ(3, std::sscanf(json.c_str() + head.size(), "\"join %lld 42\",\"leave %lld x\"%3s",
                           &t1, &t2, tail));
  EXPECT_STREQ("]}", tail);
  EXPECT_LE(before, t1);
  EXPECT_GE(after, t2);

  EXPECT_EQ(
      "{\"States\":{\"iWidth\":\"640\",\"sName\":\"cam\"},"
      "\"Counters\":{\"bLocalVideoMute\":\"0\",\"hHits\":\"0\",\"iFrames\":\"0\"},\"Events\":[]}",
      recorder.ToJson());
}

// Names and values are outside text: whatever they hold, the dump stays one
// JSON document that gives them back as they were.
TEST(DataRecorderTest, EveryWrittenFieldIsEscaped) {
  const std::string cases[] = {
      "say \"hi\"", "back\\slash", "line\nbreak\ttab", std::string("nul\x01" "bell\x07"),
      "\xc3\xa4 \xe6\x97\xa5", "}, \"Events\":[", "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    DataRecorder recorder;
    DataRecorder::Token token = recorder.Lock();
    recorder.SetState(token, "s" + text, text);
    recorder.SetCounter(token, "i" + text, 3);
    ASSERT_EQ(0, recorder.AddEvent(token, text, text));
    recorder.Unlock(token);
    cJSON* doc = cJSON_Parse(recorder.ToJson().c_str());
    ASSERT_NE(nullptr, doc);
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(doc, "States"), ("s" + text).c_str());
    ASSERT_TRUE(cJSON_IsString(state));
    EXPECT_EQ(text, state->valuestring);
    const cJSON* counter = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(doc, "Counters"), ("i" + text).c_str());
    ASSERT_TRUE(cJSON_IsString(counter));
    EXPECT_STREQ("3", counter->valuestring);
    const cJSON* events = cJSON_GetObjectItemCaseSensitive(doc, "Events");
    ASSERT_EQ(1, cJSON_GetArraySize(events));
    const std::string event = cJSON_GetArrayItem(events, 0)->valuestring;
    // "name <ms> value"
    ASSERT_GE(event.size(), 2 * text.size() + 3);
    EXPECT_EQ(text + " ", event.substr(0, text.size() + 1));
    EXPECT_EQ(" " + text, event.substr(event.size() - text.size() - 1));
    cJSON_Delete(doc);
  }
}

TEST(DataRecorderTest, CounterResetFollowsTheFirstLetter) {
  struct Row {
    const char* name;
    int value;
    const char* after;
  };
  const Row rows[] = {
      {"iFrames", 30, "0"}, {"bMute", 1, "0"}, {"hHidden", 7, "0"},
      {"fRate", 12, "0.0"}, {"sText", 3, ""},  {"xOther", 9, "9"},
  };
  DataRecorder recorder;
  DataRecorder::Token token = recorder.Lock();
  for (const Row& row : rows) recorder.SetCounter(token, row.name, row.value);
  recorder.Unlock(token);
  recorder.ResetCounters();
  std::string expected = "{\"States\":{},\"Counters\":{";
  // Name order: bMute fRate hHidden iFrames sText xOther.
  expected +=
      "\"bMute\":\"0\",\"fRate\":\"0.0\",\"hHidden\":\"0\",\"iFrames\":\"0\",\"sText\":\"\","
      "\"xOther\":\"9\"";
  expected += "},\"Events\":[]}";
  EXPECT_EQ(expected, recorder.ToJson());
}

TEST(DataRecorderTest, EventQueueHoldsTwoHundred) {
  DataRecorder recorder;
  DataRecorder::Token token = recorder.Lock();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, recorder.AddEvent(token, "e", std::to_string(i)));
  EXPECT_EQ(-1, recorder.AddEvent(token, "e", "200"));
  recorder.Unlock(token);
  const std::string json = recorder.ToJson();
  EXPECT_NE(json.find(" 199\"]}"), std::string::npos);
  EXPECT_EQ(json.find(" 200\""), std::string::npos);
  // The dump emptied the queue.
  token = recorder.Lock();
  EXPECT_EQ(0, recorder.AddEvent(token, "e", "again"));
  recorder.Unlock(token);
}

TEST(EventListTest, PopFrontTakesTheOldestThenReportsEmpty) {
  EventList list;
  list.Add(5, "a", "1");
  list.Add(6, "b", "2");
  int64_t t = 0;
  std::string name, value;
  ASSERT_EQ(0, list.PopFront(&t, &name, &value));
  EXPECT_EQ(5, t);
  EXPECT_EQ("a", name);
  EXPECT_EQ("1", value);
  ASSERT_EQ(0, list.PopFront(&t, &name, &value));
  EXPECT_EQ(-1, list.PopFront(&t, &name, &value));
}

TEST(TypedStringMapTest, ReadersParseWritersFormat) {
  TypedStringMap map;
  map.SetInt("i", -12);
  map.SetInt64("h", 1234567890123LL);
  map.SetDouble("f", 1.5);
  map.SetBool("b", true);
  map.SetString("s", "text");
  EXPECT_EQ("-12", map.GetString("i", ""));
  EXPECT_EQ("1234567890123", map.GetString("h", ""));
  EXPECT_EQ("1.500000", map.GetString("f", ""));
  EXPECT_EQ("1", map.GetString("b", ""));
  EXPECT_EQ(-12, map.GetInt("i", 0));
  EXPECT_EQ(1234567890123LL, map.GetInt64("h", 0));
  EXPECT_DOUBLE_EQ(1.5, map.GetDouble("f", 0));
  EXPECT_TRUE(map.GetBool("b", false));
  EXPECT_EQ(77, map.GetInt("absent", 77));
  EXPECT_EQ(-5, map.GetInt64("absent", -5));
}

TEST(DataRecorderTest, ForeignTokenTracesTheOperationAndStillActs) {
  ScopedTraceCapture trace;
  DataRecorder mine;
  DataRecorder other;
  DataRecorder::Token foreign = other.Lock();
  struct Row {
    int line;
    std::function<void()> op;
  };
  const std::vector<Row> rows = {
      {1175, [&] { mine.SetCounter(foreign, "iFrames", 3); }},
      {1194, [&] { mine.AddToCounter(foreign, "iFrames", 2); }},
      {1163, [&] { EXPECT_EQ(5, mine.GetCounter(foreign, "iFrames")); }},
      {1152, [&] { mine.SetState(foreign, "sName", "v"); }},
      {1140, [&] { EXPECT_EQ("v", mine.GetState(foreign, "sName")); }},
      {1208, [&] { EXPECT_EQ(0, mine.AddEvent(foreign, "e", "1")); }},
  };
  for (const Row& row : rows) {
    trace.sink().Clear();
    row.op();
    trace.Flush();
    const std::string needle = "ASSERTION FAILED! (media_engine/src/modules/utility/source/"
                               "data_recorder:" + std::to_string(row.line) + ")";
    EXPECT_EQ(1u, trace.sink().Matching(needle).size()) << row.line;
  }
  other.Unlock(foreign);
  const std::string json = mine.ToJson();
  EXPECT_NE(json.find("\"iFrames\":\"5\""), std::string::npos);
  EXPECT_NE(json.find("\"sName\":\"v\""), std::string::npos);

  // The owner's token traces nothing.
  trace.sink().Clear();
  DataRecorder::Token own = mine.Lock();
  mine.SetCounter(own, "iFrames", 1);
  mine.Unlock(own);
  trace.Flush();
  EXPECT_TRUE(trace.sink().Matching("ASSERTION FAILED!").empty());
}

using test::TempFolder;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Polls (real time) until the data file has `count` lines.
bool WaitForLines(const std::string& path, size_t count, int timeout_ms = 3000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Lines(path).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ProfilerTest, DisabledProfilerMakesNoFileAndNoThread) {
  TempFolder folder("me_prof");
  DataRecorder recorder;
  ProfilerSettings settings;
  settings.directory = folder.path();
  {
    Profiler profiler(&recorder, false, settings);
    EXPECT_FALSE(DataRecorder::IsEnabled());
    EXPECT_FALSE(profiler.thread_running());
  }
  EXPECT_FALSE(Exists(folder.File("profiling_data.txt")));
}

TEST(ProfilerTest, DumpsOnlyWhileTheSwitchFileExistsEveryThreeSeconds) {
  ManualMediaClock clock(500000);
  const int64_t t0 = clock.NowMs();
  TempFolder folder("me_prof");
  const std::string data = folder.File("profiling_data.txt");
  DataRecorder recorder;
  DataRecorder::Token token = recorder.Lock();
  recorder.SetCounter(token, "iFrames", 7);
  recorder.Unlock(token);

  ProfilerSettings settings;
  settings.directory = folder.path();
  settings.clock = Clock::SystemClockInstance();
  Profiler profiler(&recorder, true, settings);
  EXPECT_TRUE(DataRecorder::IsEnabled());
  ASSERT_TRUE(profiler.thread_running());
  // Header "## Local Date: <ctime>\n" then its blank line.
  std::vector<std::string> lines = Lines(data);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("## Local Date: ", 0));

  // No switch file: checks come and go, nothing is dumped.
  clock.AdvanceMs(6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(profiler.dumping_enabled());
  EXPECT_EQ(2u, Lines(data).size());

  std::ofstream(folder.File("profiling_cfg.txt")) << "1";
  clock.AdvanceMs(2000);  // the next check sees the file: a dump is due
  ASSERT_TRUE(WaitForLines(data, 3));
  EXPECT_EQ("{\"sTimeBegin\":\"" + std::to_string(t0) + "\",\"sTimeEnd\":\"" +
                std::to_string(t0 + 8000) +
                "\",\"data\":{\"States\":{},\"Counters\":{\"iFrames\":\"7\"},\"Events\":[]}}",
            Lines(data)[2]);

  clock.AdvanceMs(2999);  // not yet 3 s
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(3u, Lines(data).size());
  clock.AdvanceMs(1);
  ASSERT_TRUE(WaitForLines(data, 4));
  EXPECT_EQ("{\"sTimeBegin\":\"" + std::to_string(t0 + 8000) + "\",\"sTimeEnd\":\"" +
                std::to_string(t0 + 11000) +
                "\",\"data\":{\"States\":{},\"Counters\":{\"iFrames\":\"0\"},\"Events\":[]}}",
            Lines(data)[3]);
}

TEST(ProfilerTest, WrittenCountsTheOldFileAndEachLinePlusTwelve) {
  TempFolder folder("me_prof");
  const std::string data = folder.File("profiling_data.txt");
  std::ofstream(data) << std::string(100, 'x');
  Profiler in_folder(nullptr, true, ProfilerSettings{folder.path(), nullptr});
  in_folder.StopThread();
  const int64_t start = in_folder.written();
  EXPECT_GT(start, 100 + 15);
  in_folder.WriteRecord("abc");
  EXPECT_EQ(start + 15, in_folder.written());
  in_folder.CloseFile();
  EXPECT_EQ(0, in_folder.written());
  in_folder.WriteRecord("lost");  // closed: nothing written
  const std::vector<std::string> lines = Lines(data);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("abc", lines.back());
}

TEST(StampTextTest, DrawsInsideBoxesAndSkipsCharactersOutsideThePlane) {
  const int w = 40, h = 14;
  std::vector<uint8_t> plane(w * h, 255);
  // '-' is one 3-cell bar on row 2 of its cell grid.
  StampText(plane.data(), w, h, -1, 1, "%s", "--");
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The first box (x = -1) lies outside; the second starts at x = 9.
      const bool ink = y >= 1 + 4 && y < 1 + 6 && x >= 9 && x < 9 + 6;
      EXPECT_EQ(ink ? 0 : 255, plane[y * w + x]) << x << "," << y;
    }
  }
  std::vector<uint8_t> upper(w * h, 255), lower(w * h, 255);
  StampText(upper.data(), w, h, 0, 0, "AZ");
  StampText(lower.data(), w, h, 0, 0, "az");
  EXPECT_EQ(upper, lower);
  std::vector<uint8_t> blank(w * h, 255);
  StampText(blank.data(), w, h, 0, 0, "  ~");
  EXPECT_EQ(std::vector<uint8_t>(w * h, 255), blank);
  // A box that would cross the bottom edge is skipped.
  StampText(blank.data(), w, h, 0, 3, "A");
  EXPECT_EQ(std::vector<uint8_t>(w * h, 255), blank);
}

}  // namespace
}  // namespace TavroRTC
