// The first writer's online sessions: lines filed per online period, moved
// apart and re-keyed on one time line when the information file is
// published. Driven through its information writer and join reports; the
// published file is read back.
#include <gtest/gtest.h>

#include <vector>

#include "support/legacy_test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::Kind;
using test::Rig;
using test::RigOptions;

struct Step {
  enum Op { kOnline, kOffline, kEvent, kPublish } op;
  uint64_t value;  // online time, or the event's millisecond key
  InfoType type;
};

Step Online(uint64_t t) { return Step{Step::kOnline, t, INFO_NONE}; }
Step Offline() { return Step{Step::kOffline, 0, INFO_NONE}; }
Step Event(InfoType type, uint64_t key_ms) { return Step{Step::kEvent, key_ms, type}; }
Step Publish() { return Step{Step::kPublish, 0, INFO_NONE}; }

struct Row {
  const char* name;
  uint32_t trigger_mode;
  uint64_t time_log;  // manual mode: the common origin
  std::vector<Step> steps;
  std::string published;
  std::string hidden_contains;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const char* kOnlineCreate = "  create \n";  // no media file open: empty name
const char* kOnlineClose = "  close \n";
const char* kAudioInfo = "  info channels=0\n";
const char* kOnlineVideoInfo = "  info width=0 height=0 rotation=0\n";

std::vector<Row> Rows() {
  return {
      {"TwoSessionsMovedApartAndRekeyed",
       0,
       0,
       {Online(1000), Event(VIDEO_CREATE, 5000), Event(VIDEO_CLOSE, 65000), Offline(),
        Online(30000), Event(AUDIO_CREATE, 200), Event(AUDIO_INFO, 500)},
       std::string("0.000") + kOnlineCreate + "60.000" + kOnlineClose + "60.001" + kOnlineCreate + "60.301" +
           kAudioInfo,
       ""},
      {"SessionBeyondThePreviousStillMovesOneMs",
       0,
       0,
       {Online(1000), Event(VIDEO_CREATE, 5000), Event(VIDEO_CLOSE, 5100), Offline(), Online(10000),
        Event(VIDEO_CREATE, 700)},
       std::string("0.000") + kOnlineCreate + "0.100" + kOnlineClose + "9.001" + kOnlineCreate,
       ""},
      {"OfflineCloseJoinsTheCurrentSession",
       0,
       0,
       {Online(1000), Event(VIDEO_CREATE, 100), Offline(), Event(VIDEO_CLOSE, 400)},
       std::string("0.000") + kOnlineCreate + "0.300" + kOnlineClose,
       ""},
      {"OfflineCloseWithoutSessionIsLeftOut",
       0,
       0,
       {Online(1000), Event(VIDEO_CREATE, 100), Publish(), Offline(), Event(VIDEO_CLOSE, 400)},
       std::string("0.000") + kOnlineCreate,
       std::string("0.400") + kOnlineClose},
      // The fake clock stands at 1,000,000 ms when the offline create opens
      // its session; the join report adopts it.
      {"OfflineCreateOpensSessionAtNow",
       0,
       0,
       {Online(1000), Event(VIDEO_CREATE, 100), Offline(), Event(AUDIO_CREATE, 300),
        Event(AUDIO_INFO, 301), Online(999999999), Event(VIDEO_CLOSE, 600)},
       std::string("0.000") + kOnlineCreate + "999.001" + kOnlineCreate + "999.002" + kAudioInfo + "999.301" +
           kOnlineClose,
       ""},
      {"AudioCloseBeforeTheNewSessionGoesToThePrevious",
       0,
       0,
       {Online(1000), Event(AUDIO_CREATE, 100), Offline(), Online(50000), Event(AUDIO_CLOSE, 200),
        Event(AUDIO_CREATE, 300)},
       std::string("0.000") + kOnlineCreate + "0.100" + kOnlineClose + "49.001" + kOnlineCreate,
       ""},
      {"AudioCloseWithoutAudioCreateGoesToThePrevious",
       0,
       0,
       {Online(1000), Event(AUDIO_CREATE, 100), Offline(), Online(50000), Event(VIDEO_INFO, 150),
        Event(AUDIO_CLOSE, 200)},
       std::string("0.000") + kOnlineCreate + "0.100" + kOnlineClose + "49.001" + kOnlineVideoInfo,
       ""},
      {"ManualStartBelowTheFirstSessionShiftsLater",
       1,
       400,
       {Online(1000), Event(VIDEO_CREATE, 5000)},
       std::string("new session started\n") + "0.600" + kOnlineCreate,
       ""},
  };
}

class OnlineTimestampTest : public ::testing::TestWithParam<Row> {};

TEST_P(OnlineTimestampTest, PublishedLines) {
  const Row& row = GetParam();
  RigOptions options;
  options.trigger_mode = row.trigger_mode;
  Rig rig(Kind::kFirst, options);
  if (row.time_log != 0) rig.clock().fetchTimeLog(row.time_log);
  for (const Step& s : row.steps) {
    switch (s.op) {
      case Step::kOnline:
        rig.w().UpdateUserOfflineStatePerJoin(false, s.value);
        break;
      case Step::kOffline:
        rig.offline();
        break;
      case Step::kEvent: {
        const uint32_t per_ms = static_cast<int>(s.type) > 100 ? 48 : 90;
        ASSERT_EQ(rig.w().WriteFileInfo(s.type, static_cast<uint32_t>(s.value * per_ms),
                                        MEDIA_CODEC_H264),
                  0);
        break;
      }
      case Step::kPublish:
        rig.w().cleanupSession();
        break;
    }
  }
  rig.w().cleanupSession();
  const std::string info = "uid_1234_" + test::StampAt(1000000) + ".txt";
  EXPECT_EQ(test::ReadText(rig.path(info)), row.published);
  if (!row.hidden_contains.empty()) {
    EXPECT_NE(test::ReadText(rig.path("." + info)).find(row.hidden_contains), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, OnlineTimestampTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace recording
}  // namespace tavro
