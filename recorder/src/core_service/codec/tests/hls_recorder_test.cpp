#include "core_service/codec/AVHLSRecorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavro {
namespace Corvel2 {
namespace {

namespace fs = std::filesystem;

const char kHeader10[] =
    "#EXTM3U\n"
    "#EXT-X-VERSION:3\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXT-X-ALLOW-CACHE:YES\n"
    "#EXT-X-TARGETDURATION:13\n";
const char kEnd[] = "#EXT-X-ENDLIST\n";

// 2019-03-15 08:30:12.045 UTC.
constexpr int64_t kT0 = 1552638612045;
const char kT0Text[] = "20190315083012045";

// Records what the playlist recorder announces.
class RecordingSegmentHandler : public SegmentEventHandler {
 public:
  std::vector<std::string> calls;

  void onSegmentEvent(unsigned sid, STREAM_TYPE type,
                      const std::string& filename, long start_utc_ms,
                      long duration_ms) override {
    calls.push_back("segment " + std::to_string(sid) + " " +
                    std::to_string(type) + " " + filename + " " +
                    std::to_string(start_utc_ms) + " " +
                    std::to_string(duration_ms));
  }
  void onSegmentStartEvent(unsigned sid, STREAM_TYPE type,
                           long discontiue_utc_ms,
                           long start_utc_ms) override {
    calls.push_back("start " + std::to_string(sid) + " " +
                    std::to_string(type) + " " +
                    std::to_string(discontiue_utc_ms) + " " +
                    std::to_string(start_utc_ms));
  }
};

TrackEvent event(STREAM_TYPE track, uint32_t kind, int64_t utc_ms,
                 int32_t width = 0, int32_t height = 0, int32_t rotate = 0) {
  TrackEvent e;
  e.sid = 1234;
  e.track_type = track;
  e.event = kind;
  e.utc_ms = utc_ms;
  e.width = width;
  e.height = height;
  e.rotate = rotate;
  return e;
}

SegmentInfo segment(const std::string& filename, int64_t duration_ms,
                    STREAM_TYPE type = _ST_ALL, int64_t start = kT0) {
  SegmentInfo info;
  info.sid = 1234;
  info.type = type;
  info.filename = filename;
  info.start_utc_ms = start;
  info.duration_ms = duration_ms;
  return info;
}

class HlsRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hls_recorder_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/day1__uid__1234_av.m3u8";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(HlsRecorderTest, NewPlaylistHasTheHeaderAndTheClosingLine) {
  AVHLSRecorder rec(path_, 10, nullptr);
  EXPECT_EQ(read(path_), std::string(kHeader10) + kEnd);
  EXPECT_EQ(rec.discontiueUtcMs(), 0);
  EXPECT_TRUE(rec.firstSegment());

  // Left empty by a crash right after its creation: started afresh.
  const std::string empty = dir_ + "/empty.m3u8";
  write(empty, "");
  AVHLSRecorder again(empty, 10, nullptr);
  EXPECT_EQ(read(empty), std::string(kHeader10) + kEnd);
}

TEST_F(HlsRecorderTest, SegmentWithAudioAndVideoStartsIsListedAfterADiscontinuity) {
  AVHLSRecorder rec(path_, 10, nullptr);
  rec.onSegmentEvent(segment("/data/rec/1234_20190315083012045.ts", 10000),
                     {event(_ST_AUDIO, TrackEvent::kStart, kT0),
                      event(_ST_VIDEO, TrackEvent::kStart, kT0 + 40)});
  EXPECT_EQ(read(path_),
            std::string(kHeader10) +
                "#EXT-X-DISCONTINUITY\n"
                "#EXT-X-TAVRO-TRACK-EVENT:EVENT=START,TRACK_TYPE=AUDIO,TIME=" +
                kT0Text +
                "\n"
                "#EXT-X-TAVRO-TRACK-EVENT:EVENT=START,TRACK_TYPE=VIDEO,TIME="
                "20190315083012085\n"
                "#EXTINF:10.000000,\n"
                "1234_20190315083012045.ts\n" +
                kEnd);
  EXPECT_FALSE(rec.firstSegment());
}

TEST_F(HlsRecorderTest, SegmentBlocks) {
  struct Case {
    const char* what;
    TrackEventList events;
    int64_t duration_ms;
    std::string filename;
    std::string block;
  };
  const std::vector<Case> cases = {
      {"no events", {}, 10000, "/data/rec/1234_20190315083012045.ts",
       "#EXTINF:10.000000,\n1234_20190315083012045.ts\n"},
      {"name without directory, fractional length", {}, 2500, "seg.ts",
       "#EXTINF:2.500000,\nseg.ts\n"},
      {"length below ten seconds", {}, 9960, "a/b/c.ts",
       "#EXTINF:9.960000,\nc.ts\n"},
      {"end before start still follows the discontinuity",
       {event(_ST_AUDIO, TrackEvent::kEnd, kT0),
        event(_ST_VIDEO, TrackEvent::kStart, kT0)},
       1000, "x.ts",
       std::string("#EXT-X-DISCONTINUITY\n"
                   "#EXT-X-TAVRO-TRACK-EVENT:EVENT=END,TRACK_TYPE=AUDIO,TIME=") +
           kT0Text +
           "\n#EXT-X-TAVRO-TRACK-EVENT:EVENT=START,TRACK_TYPE=VIDEO,TIME=" +
           kT0Text + "\n#EXTINF:1.000000,\nx.ts\n"},
      {"rotation",
       {event(_ST_VIDEO, TrackEvent::kRotate, kT0, 640, 360, 90)},
       1000, "x.ts",
       std::string("#EXT-X-TAVRO-ROTATE:WIDTH=640,HEIGHT=360,ROTATE=90,TIME=") +
           kT0Text + "\n#EXTINF:1.000000,\nx.ts\n"},
      {"unknown event kind or track type gives a blank line",
       {event(_ST_VIDEO, 7, kT0), event(_ST_ALL, TrackEvent::kStart, kT0)},
       1000, "x.ts", "#EXT-X-DISCONTINUITY\n\n\n#EXTINF:1.000000,\nx.ts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    AVHLSRecorder rec(path_, 10, nullptr);
    rec.onSegmentEvent(segment(c.filename, c.duration_ms), c.events);
    EXPECT_EQ(read(path_), std::string(kHeader10) + c.block + kEnd);
  }
}

TEST_F(HlsRecorderTest, ReopenAddsOneDiscontinuityAndKeepsTheHeader) {
  RecordingSegmentHandler handler;
  {
    AVHLSRecorder first(path_, 10, nullptr);
    first.onSegmentEvent(segment("/r/1234_20190315083012045.ts", 9960), {});
  }
  const std::string before = read(path_);
  ASSERT_EQ(before.compare(before.size() - 15, 15, kEnd), 0);

  AVHLSRecorder again(path_, 4, &handler);
  EXPECT_EQ(read(path_), before.substr(0, before.size() - 15) +
                             "#EXT-X-DISCONTINUITY\n" + kEnd);
  EXPECT_EQ(again.discontiueUtcMs(), kT0 + 9960);

  again.onSegmentEvent(segment("/r/1234_20190315083022005.ts", 4000, _ST_ALL,
                               kT0 + 20000),
                       {});
  ASSERT_EQ(handler.calls.size(), 3u);
  EXPECT_EQ(handler.calls[2], "start 1234 2 " + std::to_string(kT0 + 9960) +
                                  " " + std::to_string(kT0 + 20000));
  const std::string text = read(path_);
  EXPECT_NE(text.find("#EXT-X-TARGETDURATION:13\n"), std::string::npos);
  EXPECT_EQ(text.find("#EXT-X-TARGETDURATION:7"), std::string::npos);
}

TEST_F(HlsRecorderTest, HandlerGetsFilePlaylistAndTheFirstStartOnly) {
  RecordingSegmentHandler handler;
  AVHLSRecorder rec(path_, 10, &handler);
  const std::string start = std::to_string(kT0);

  rec.onSegmentEvent(segment("", 0), {});
  EXPECT_EQ(handler.calls,
            (std::vector<std::string>{"segment 1234 2 " + path_ + " " + start +
                                      " 0"}));
  EXPECT_EQ(read(path_), std::string(kHeader10) + kEnd);
  EXPECT_TRUE(rec.firstSegment());

  handler.calls.clear();
  rec.onSegmentEvent(segment("/r/a.ts", 1000), {});
  rec.onSegmentEvent(segment("/r/b.ts", 1000), {});
  EXPECT_EQ(handler.calls,
            (std::vector<std::string>{
                "segment 1234 2 /r/a.ts " + start + " 1000",
                "segment 1234 2 " + path_ + " " + start + " 1000",
                // A new playlist has no earlier end: the start stands in.
                "start 1234 2 " + start + " " + start,
                "segment 1234 2 /r/b.ts " + start + " 1000",
                "segment 1234 2 " + path_ + " " + start + " 1000",
            }));
}

TEST_F(HlsRecorderTest, WithoutHandlerEveryReportStillUpdatesThePlaylist) {
  AVHLSRecorder rec(path_, 10, nullptr);
  rec.onSegmentEvent(segment("/r/a.ts", 1000), {});
  EXPECT_FALSE(rec.firstSegment());
  rec.onSegmentEvent(segment("/r/b.ts", 2000), {});
  EXPECT_EQ(read(path_), std::string(kHeader10) +
                             "#EXTINF:1.000000,\na.ts\n"
                             "#EXTINF:2.000000,\nb.ts\n" +
                             kEnd);
}

TEST_F(HlsRecorderTest, UpdateOfAPlaylistWithoutClosingLineKeepsItsEntries) {
  struct Case {
    const char* what;
    std::string tail;      // what the playlist ends with
    std::string expected;  // what stays of it before the new lines
  };
  const std::string entry = "#EXTINF:1.000000,\na.ts\n";
  const std::vector<Case> cases = {
      {"cut after a whole entry", entry, entry},
      {"cut inside a line", entry + "#EXTINF:2.0", entry + "#EXTINF:2.0\n"},
      {"closing line without line feed", entry + "#EXT-X-ENDLIST", entry},
      {"closing line in the middle only", entry + kEnd + "b.ts\n",
       entry + kEnd + "b.ts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(path_, kHeader10 + c.tail);
    AVHLSRecorder rec(path_, 10, nullptr);
    rec.onSegmentEvent(segment("/r/c.ts", 3000), {});
    EXPECT_EQ(read(path_), kHeader10 + c.expected +
                               "#EXT-X-DISCONTINUITY\n"
                               "#EXTINF:3.000000,\nc.ts\n" + kEnd);
  }
}

TEST_F(HlsRecorderTest, LastSegmentEndTime) {
  struct Case {
    const char* what;
    std::string text;
    int64_t end_ms;
  };
  const std::vector<Case> cases = {
      {"name time plus rounded duration",
       "#EXTINF:9.9595,\n1234_20190315083012045.ts\n", kT0 + 9960},
      {"last of several", std::string("#EXTINF:1.0,\nx_20240102030405678.ts\n") +
                              "#EXTINF:2.5,\n1234_20190315083012045.ts\n" + kEnd,
       kT0 + 2500},
      {"no name time in a short name", "#EXTINF:3.000000,\na.ts\n", 3000},
      {"no name after the duration", "#EXTINF:3.000000,\n", 3000},
      {"no number in the duration",
       "#EXTINF:abc,\n1234_20190315083012045.ts\n", kT0},
      {"infinite duration", "#EXTINF:inf,\n1234_20190315083012045.ts\n", kT0},
      {"not a number", "#EXTINF:nan,\n1234_20190315083012045.ts\n", kT0},
      {"negative duration", "#EXTINF:-5.0,\n1234_20190315083012045.ts\n", kT0},
      {"duration past 64 bits of milliseconds",
       "#EXTINF:9223372036854000,\n1234_20190315083012045.ts\n", kT0},
      {"longest duration read back", "#EXTINF:2147483647,\na.ts\n",
       2147483647000},
      {"no segment", std::string(kHeader10) + kEnd, 0},
      {"reading stops at an overlong line",
       "#EXTINF:1.0,\na.ts\n" + std::string(600, 'x') +
           "\n#EXTINF:5.0,\nb.ts\n",
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(path_, c.text);
    EXPECT_EQ(AVHLSRecorder::readLastSegmentEndUtcMs(path_), c.end_ms);
  }
  EXPECT_EQ(AVHLSRecorder::readLastSegmentEndUtcMs(dir_ + "/none.m3u8"), 0);
}

TEST_F(HlsRecorderTest, UnwritablePlaylistListsNothingAndAnnouncesNothing) {
  RecordingSegmentHandler handler;
  const std::string missing = dir_ + "/missing/p.m3u8";
  AVHLSRecorder rec(missing, 10, &handler);
  EXPECT_FALSE(fs::exists(missing));
  rec.onSegmentEvent(segment("/r/a.ts", 1000), {});
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_TRUE(rec.firstSegment());

  // A device that refuses every write: the failure is not taken for success.
  const std::string full = dir_ + "/full.m3u8";
  fs::create_symlink("/dev/full", full);
  AVHLSRecorder onfull(full, 10, &handler);
  onfull.onSegmentEvent(segment("/r/a.ts", 1000), {});
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_TRUE(onfull.firstSegment());
}

// A disk that takes only part of an update (a file size limit stands in
// for it): the playlist is left as it was, closing line and all, and the
// segment is not announced.
TEST_F(HlsRecorderTest, UpdateTheDiskTakesInPartLeavesThePlaylistAsItWas) {
  for (const off_t room : {off_t{0}, off_t{20}}) {
    SCOPED_TRACE(room);
    fs::remove(path_);
    RecordingSegmentHandler handler;
    AVHLSRecorder rec(path_, 10, &handler);
    rec.onSegmentEvent(segment("/r/1234_20190315083012045.ts", 10000), {});
    const std::string before = read(path_);
    handler.calls.clear();

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(static_cast<off_t>(before.size()) + room);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    rec.onSegmentEvent(segment("/r/1234_20190315083022045.ts", 10000), {});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read(path_), before);
    EXPECT_TRUE(handler.calls.empty());
  }
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
