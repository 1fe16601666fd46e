// Members that are not our clients: each sends video that FFmpeg's encoders
// made and its RTP muxer cut, each RTP packet as it is in our media
// envelope (tests/support/foreign_sender), one stream of the table per
// member, all in one channel of tools/local_channel, recorded in individual
// mode by the real library and Quintrel. Each member's files, decoded by
// FFmpeg, hold FFmpeg's own decode of the pictures sent: every picture from
// the first key frame the recorder took to the stream's end, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foreign_sender/foreign_sender.h"
#include "loopback_session.h"
#include "media_probe.h"

namespace service_test {
namespace {

using namespace loopback;
using tavro::me_test::DecodedPicture;
using tavro::me_test::StreamCodec;
using tavro::me_test::StreamOptions;
using tavro::test_support::ForeignVideo;
using tavro::test_support::ForeignVideoOptions;

constexpr int kFps = 30;
constexpr int kPictures = 75;  // 2.5 s
constexpr int kKeyInterval = 30;

StreamOptions Part(StreamCodec codec, int width, int height, const char* profile, const char* params,
                   int pictures = kPictures) {
  StreamOptions o;
  o.codec = codec;
  o.width = width;
  o.height = height;
  o.frames = pictures;
  o.fps = kFps;
  o.profile = profile;
  // Quick motion search: seconds of encoding, not minutes under a sanitiser.
  o.params = codec == StreamCodec::kH264 ? std::string("subme=1:me=dia:trellis=0:ref=2") + (*params ? ":" : "") + params
                                         : params;
  o.keyInterval = kKeyInterval;
  return o;
}

struct Row {
  const char* name;
  ForeignVideoOptions options;
};

std::vector<Row> Table() {
  const StreamCodec h264 = StreamCodec::kH264, vp8 = StreamCodec::kVp8;
  std::vector<Row> rows;
  const auto add = [&](const char* name, std::vector<StreamOptions> parts, int maxPacket = 1200, bool mode0 = false,
                       int skip = 0) {
    Row r{name, {}};
    r.options.parts = std::move(parts);
    r.options.maxPacket = maxPacket;
    r.options.h264Mode0 = mode0;
    r.options.skipPictures = skip;
    rows.push_back(std::move(r));
  };
  add("H.264 high, no B-frames", {Part(h264, 640, 360, "high", "bframes=0")});
  add("H.264 high, B-frames", {Part(h264, 640, 360, "high", "bframes=3:b-pyramid=none")});
  add("H.264 high, B-pyramid", {Part(h264, 640, 360, "high", "bframes=3:b-pyramid=normal")});
  add("H.264 baseline, 4 slices, AUD and SEI", {Part(h264, 640, 360, "baseline", "slices=4:aud=1")});
  add("H.264 main, B-frames, 500-byte packets", {Part(h264, 640, 360, "main", "bframes=2")}, 500);
  add("H.264 baseline, packetisation mode 0", {Part(h264, 640, 360, "baseline", "slice-max-size=1000")}, 1200, true);
  add("H.264 high 1280x720, x264's B-frames", {Part(h264, 1280, 720, "high", "")});
  add("H.264 640x360 then 1280x720 at a key frame",
      {Part(h264, 640, 360, "high", "bframes=0", 45), Part(h264, 1280, 720, "high", "bframes=0", 45)});
  add("H.264 joined late, B-frames", {Part(h264, 640, 360, "high", "bframes=3")}, 1200, false, 40);
  add("VP8 realtime", {Part(vp8, 640, 360, "", "deadline=realtime:cpu-used=8:lag-in-frames=0:auto-alt-ref=0")});
  add("VP8 with alt-ref", {Part(vp8, 640, 360, "", "deadline=good:cpu-used=8:lag-in-frames=16:auto-alt-ref=1")});
  // RFC 6184 packets under the envelope's variant of the engine's own
  // payload: nothing of them can be recorded.
  add("H.264 under the engine's own payload variant", {Part(h264, 640, 360, "high", "bframes=0")});
  rows.back().options.codecVariant = 0;
  return rows;
}

constexpr uint32_t kFirstUid = 301;
// What the checks of a clean file say.
const std::vector<std::string> kNoComplaint;

// The pictures of the files named, in their order; `shownInOrder`: their
// presentation times rise in the decoder's output order.
std::vector<DecodedPicture> Decoded(const std::string& folder, const std::vector<std::string>& names,
                                    bool shownInOrder, std::string* files) {
  std::vector<DecodedPicture> all;
  for (const std::string& name : names) {
    bool ok = false;
    const std::vector<DecodedPicture> p = tavro::me_test::DecodePictureFile(folder + name, &ok);
    EXPECT_TRUE(ok) << name << " does not decode";
    EXPECT_NE(probe_media(folder + name).find("video"), nullptr) << name;
    // A player shows them in their order: the file's presentation times
    // rise as the decoder puts the pictures out.
    for (size_t i = 1; shownInOrder && i < p.size(); ++i) {
      EXPECT_LT(p[i - 1].pts, p[i].pts) << name << ": picture " << i << " is shown before the one before it";
      if (p[i - 1].pts >= p[i].pts) break;
    }
    all.insert(all.end(), p.begin(), p.end());
    *files += name + " ";
  }
  return all;
}

// The pictures of all of a member's video files, in their order.
std::vector<DecodedPicture> Recorded(const std::string& folder, uint32_t uid, const char* suffix, std::string* files) {
  return Decoded(folder, files_in(folder, std::to_string(uid) + "_", suffix), true, files);
}

// The segments a playlist lists, in its order.
std::vector<std::string> Listed(const std::string& playlist) {
  std::vector<std::string> names;
  std::ifstream in(playlist);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Numbers(const std::vector<DecodedPicture>& pictures) {
  std::string out;
  for (const DecodedPicture& p : pictures) out += std::to_string(p.frame_number) + " ";
  return out;
}

// Every media file the recorder wrote, of every kind, opens, has packets
// in each stream at rising decoding times, and FFmpeg remuxes it without a
// word at warning level or worse.
void ExpectCleanFiles(const std::string& folder, bool filesExpected) {
  int files = 0;
  for (const char* kind : {".mp4", ".ts", ".webm", ".aac", ".mp3", ".m4a"}) {
    for (const std::string& name : files_in(folder, "", kind)) {
      EXPECT_EQ(file_complaints(folder + name), kNoComplaint) << folder << name;
      ++files;
    }
  }
  EXPECT_EQ(files > 0, filesExpected) << files << " media files in " << folder;
}

// Files with sound of a member, of every kind.
int FilesWithAudio(const std::string& folder, uint32_t uid) {
  int n = 0;
  for (const char* kind : {".mp4", ".ts", ".webm", ".aac", ".mp3", ".m4a"})
    for (const std::string& name : files_in(folder, std::to_string(uid) + "_", kind))
      if (probe_media(folder + name).find("audio") != nullptr) ++n;
  return n;
}

// Every segment a playlist lists lasts at least the shortest stretch the
// recorder opens a segment with (250 ms), unless it is the only one, and
// is taken for MPEG-TS with no hint, as a bare `ffmpeg -i` takes it.
void ExpectNoShortSegments(const std::string& folder) {
  for (const std::string& playlist : files_in(folder, "", ".m3u8")) {
    SCOPED_TRACE(playlist);
    std::vector<std::pair<double, std::string>> listed;
    std::ifstream in(folder + playlist);
    double length = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("#EXTINF:", 0) == 0) length = std::atof(line.c_str() + 8);
      if (!line.empty() && line[0] != '#') listed.emplace_back(length, line);
    }
    for (const auto& segment : listed) {
      if (listed.size() > 1) {
        EXPECT_GE(segment.first, 0.249) << segment.second;
      }
      EXPECT_EQ(guessed_format(folder + segment.second), "mpegts") << segment.second;
    }
  }
}

// Each row's stream sent by one member (uids from kFirstUid) in one
// channel, recorded by the real library and Quintrel as `configure` and
// `settings` (members added to the recorder's configuration file) ask.
struct MemberRun {
  explicit MemberRun(std::vector<Row> table) : rows(std::move(table)), videos(rows.size()) {}
  std::vector<Row> rows;
  std::vector<ForeignVideo> videos;
  TempDir streams;
  std::unique_ptr<Session> session;
  std::string folder;
  // Above 0: one more member, sending audio only, stays until then, so the
  // recording runs on a while after the others left.
  double quietUntil = 0;
  // False where the pictures go to the customer (raw or as snapshots) and
  // the members send no audio: no media file is written.
  bool writesMedia = true;
};

void Record(MemberRun* run, const std::function<void(tavro::recording::RecordingConfig&)>& configure = nullptr,
            const Json::Value& settings = Json::Value(), const std::function<void(Session&)>& joined = nullptr) {
  std::string senders;
  for (size_t i = 0; i < run->rows.size(); ++i) {
    std::string why;
    ASSERT_TRUE(MakeForeignVideo(run->rows[i].options, &run->videos[i], &why)) << run->rows[i].name << ": " << why;
    const std::string file = run->streams.file("stream" + std::to_string(i));
    ASSERT_TRUE(WriteForeignVideo(run->videos[i], file));
    const bool vp8 = run->rows[i].options.parts[0].codec == StreamCodec::kVp8;
    char entry[512];
    // The member stays a while after its stream, so its last pictures are
    // written before it leaves.
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":0.5,"leave":7,"video":"%s","audio":"none","width":320,"height":180,)"
                  R"("fps":15,"foreign":"%s"})",
                  i == 0 ? "" : ",", kFirstUid + static_cast<uint32_t>(i), vp8 ? "VP8" : "H264", file.c_str());
    senders += entry;
  }
  const uint32_t quietUid = kFirstUid + static_cast<uint32_t>(run->rows.size());
  if (run->quietUntil > 0) {
    char entry[160];
    std::snprintf(entry, sizeof entry, R"(,{"uid":%u,"join":0.5,"leave":%g,"video":"none","audio":"OPUS"})", quietUid,
                  run->quietUntil);
    senders += entry;
  }
  run->session.reset(new Session(R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)" +
                                 senders + "]}"));
  Session& s = *run->session;
  ASSERT_TRUE(s.channel.ready());
  if (!settings.isNull()) {
    Json::Value config;
    std::ifstream in(s.config);
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &config, &errors)) << errors;
    for (const std::string& key : settings.getMemberNames()) config[key] = settings[key];
    std::ofstream(s.config) << Json::writeString(Json::StreamWriterBuilder(), config);
  }
  s.configure = configure;
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  if (joined) joined(s);
  for (size_t i = 0; i < run->rows.size(); ++i) {
    const std::string uid = std::to_string(kFirstUid + i);
    EXPECT_GE(s.events.wait_for("offline " + uid, 30000), 0) << uid << "\n" << s.events.dump();
  }
  if (run->quietUntil > 0) {
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(quietUid), 30000), 0) << s.events.dump();
  }
  ASSERT_TRUE(s.leave(&run->folder));
  ExpectCleanFiles(run->folder, run->writesMedia);
  // The members send no audio: no file of theirs has sound, and their
  // audio playlists (made with the user) list no segment.
  for (size_t i = 0; i < run->rows.size(); ++i) {
    const uint32_t uid = kFirstUid + static_cast<uint32_t>(i);
    EXPECT_EQ(FilesWithAudio(run->folder, uid), 0) << uid << " in " << run->folder;
    for (const std::string& playlist : files_in(run->folder, "", "__uid__" + std::to_string(uid) + "_audio.m3u8"))
      EXPECT_EQ(Listed(run->folder + playlist), kNoComplaint) << playlist;
  }
}

// What was recorded or handed over of a member's stream, as checksums or
// frame numbers, holds FFmpeg's decode of it: every picture from the
// first key frame the recorder took (the first it saw, or one after it
// asked) to the stream's end, in order.
void ExpectWholeFromAKeyFrame(const std::vector<uint64_t>& got, const std::vector<uint64_t>& want,
                              const std::string& numbers) {
  ASSERT_FALSE(got.empty()) << "nothing recorded";
  size_t from = 0;
  while (from < want.size() && want[from] != got[0]) ++from;
  std::printf("  %zu of %zu pictures, from %zu\n", got.size(), want.size(), from);
  ASSERT_LT(from, want.size()) << "the first recorded picture is none FFmpeg decodes";
  EXPECT_LE(from, want.size() / 2) << "more than half the stream missing at its start";
  // Walked together: the first picture that differs, or the one missing.
  size_t k = 0;
  while (k < got.size() && from + k < want.size() && got[k] == want[from + k]) ++k;
  EXPECT_EQ(k, got.size()) << "picture " << from + k << " of FFmpeg's decode is not picture " << k
                           << " recorded; " << numbers;
  EXPECT_LE(got.size(), want.size() - from) << "pictures added; " << numbers;
  EXPECT_GE(got.size(), want.size() - from) << "pictures missing; " << numbers;
}

std::vector<uint64_t> Checksums(const std::vector<DecodedPicture>& pictures) {
  std::vector<uint64_t> out;
  for (const DecodedPicture& p : pictures) out.push_back(p.checksum);
  return out;
}

std::vector<uint64_t> FrameNumbers(const std::vector<DecodedPicture>& pictures) {
  std::vector<uint64_t> out;
  for (const DecodedPicture& p : pictures) out.push_back(static_cast<uint64_t>(p.frame_number));
  return out;
}

// Each member's TS files (or the segments of its video playlist) hold
// FFmpeg's decode of its stream.
void ExpectTsFilesHoldEachStream(const MemberRun& run, bool segmented) {
  for (size_t i = 0; i < run.rows.size(); ++i) {
    SCOPED_TRACE(run.rows[i].name);
    const std::string uid = std::to_string(kFirstUid + i);
    std::vector<std::string> names = files_in(run.folder, uid + "_", ".ts");
    if (segmented) {
      const std::vector<std::string> playlists = files_in(run.folder, "", "__uid__" + uid + "_video.m3u8");
      ASSERT_EQ(playlists.size(), 1u) << run.folder;
      names = Listed(run.folder + playlists[0]);
    }
    std::string files;
    const std::vector<DecodedPicture> got = Decoded(run.folder, names, true, &files);
    std::printf("%s: %s\n", run.rows[i].name, files.c_str());
    const std::vector<DecodedPicture>& want = run.videos[i].reference;
    ExpectWholeFromAKeyFrame(Checksums(got), Checksums(want),
                             "the file's pictures by their drawn numbers: " + Numbers(got) +
                                 "; FFmpeg's: " + Numbers(want));
  }
}

TEST(ForeignSenders, EveryPictureOfEachStreamIsRecordedAsFfmpegDecodesIt) {
  MemberRun run(Table());
  Record(&run);
  if (HasFatalFailure()) return;
  const std::string& folder = run.folder;
  for (size_t i = 0; i < run.rows.size(); ++i) {
    const Row& row = run.rows[i];
    SCOPED_TRACE(row.name);
    const uint32_t uid = kFirstUid + static_cast<uint32_t>(i);
    const bool vp8 = row.options.parts[0].codec == StreamCodec::kVp8;
    std::string files;
    const std::vector<DecodedPicture> got = Recorded(folder, uid, vp8 ? ".webm" : ".mp4", &files);
    std::printf("%-45s uid %u: %s\n", row.name, uid, files.c_str());
    if (row.options.codecVariant == 0) {
      // Said once, in the log and the user's information file; no file.
      EXPECT_TRUE(got.empty()) << files;
      EXPECT_EQ(occurrences(ReadAll(folder + "recording_sys.log"), "uid:" + std::to_string(uid) +
                                                                      " video payload not of the form"),
                1);
      const std::string info = user_info_text(folder, uid);
      EXPECT_EQ(occurrences(info, "unreadable video"), 1) << info;
      continue;
    }
    const std::vector<DecodedPicture>& want = run.videos[i].reference;
    ExpectWholeFromAKeyFrame(Checksums(got), Checksums(want),
                             "the file's pictures by their drawn numbers: " + Numbers(got) +
                                 "; FFmpeg's: " + Numbers(want));
  }
}

// The streams that reorder, and one that does not, at a size the frame
// numbers read at and a canvas can hold three of cheaply.
std::vector<Row> ReorderTable() {
  const StreamCodec h264 = StreamCodec::kH264;
  std::vector<Row> rows(3);
  rows[0] = {"H.264 high, no B-frames", {}};
  rows[0].options.parts = {Part(h264, 320, 180, "high", "bframes=0")};
  rows[1] = {"H.264 high, B-frames", {}};
  rows[1].options.parts = {Part(h264, 320, 180, "high", "bframes=3:b-pyramid=none")};
  rows[2] = {"H.264 high, B-pyramid", {}};
  rows[2].options.parts = {Part(h264, 320, 180, "high", "bframes=3:b-pyramid=normal")};
  return rows;
}

// A stream in order for its first second that then, from a key frame on,
// reorders as deeply as a B-pyramid does.
Row ReorderingFromItsSecondSecond() {
  Row r{"H.264 high, B-pyramid only after the first second", {}};
  r.options.parts = {Part(StreamCodec::kH264, 320, 180, "high", "bframes=0", 30),
                     Part(StreamCodec::kH264, 320, 180, "high", "bframes=3:b-pyramid=normal", 45)};
  return r;
}

// A stream with B-frames whose picture size changes at a key frame: the
// decoder takes the new size with pictures of the old one still held.
Row ReorderingThroughASizeChange() {
  Row r{"H.264 high, B-frames, 320x180 then 640x360 at a key frame", {}};
  r.options.parts = {Part(StreamCodec::kH264, 320, 180, "high", "bframes=3:b-pyramid=none", 45),
                     Part(StreamCodec::kH264, 640, 360, "high", "bframes=3:b-pyramid=none", 45)};
  return r;
}

// TS files (one a member, and HLS segments) carry each picture's
// presentation time beside its decoding time: FFmpeg reads the pictures
// back in the order shown, whole, and its remux finds every decoding time
// above the one before.
TEST(ForeignSenders, TsFilesAndHlsSegmentsOfReorderingStreamsHoldEveryPictureInOrder) {
  for (const bool segmented : {false, true}) {
    SCOPED_TRACE(segmented ? "HLS segments" : "one TS file");
    std::vector<Row> rows = ReorderTable();
    rows.push_back(ReorderingFromItsSecondSecond());
    MemberRun run(rows);
    // One member with sound, whose audio files and segments end when it
    // leaves, wherever that falls against the segments' cuts.
    run.quietUntil = 7;
    Json::Value settings;
    if (segmented) settings["Segment_Duration"] = 1;
    Record(
        &run, [](tavro::recording::RecordingConfig& c) { c.mixedVideoAudio = tavro::linuxsdk::AV_CODEC_INDIVIDUAL_TS_ONLY; },
        settings);
    if (HasFatalFailure()) return;
    EXPECT_EQ(files_in(run.folder, "", ".m3u8").empty(), !segmented) << run.folder;
    ExpectTsFilesHoldEachStream(run, segmented);
    const uint32_t quiet = kFirstUid + static_cast<uint32_t>(rows.size());
    EXPECT_GT(FilesWithAudio(run.folder, quiet), 0) << run.folder;
    if (segmented) {
      const std::vector<std::string> playlist =
          files_in(run.folder, "", "__uid__" + std::to_string(quiet) + "_audio.m3u8");
      ASSERT_EQ(playlist.size(), 1u) << run.folder;
      EXPECT_FALSE(Listed(run.folder + playlist[0]).empty()) << playlist[0];
      ExpectNoShortSegments(run.folder);
    }
  }
}

// Raw pictures to the customer: the decoder got each stream in decode
// order and the customer gets every picture FFmpeg's decode gives, in the
// order shown.
TEST(ForeignSenders, RawPicturesOfReorderingStreamsReachTheCustomerInOrder) {
  std::vector<Row> rows = ReorderTable();
  rows.push_back(ReorderingThroughASizeChange());
  MemberRun run(rows);
  run.writesMedia = false;
  Record(&run, [](tavro::recording::RecordingConfig& c) {
    c.decodeVideo = tavro::linuxsdk::VIDEO_FORMAT_YUV_FRAME_TYPE;
  });
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < run.rows.size(); ++i) {
    SCOPED_TRACE(run.rows[i].name);
    std::vector<uint64_t> got;
    std::string numbers = "the customer's pictures by their drawn numbers: ";
    for (const TimedEvents::Picture& p : run.session->events.pictures(kFirstUid + static_cast<uint32_t>(i))) {
      const int n = tavro::me_test::ReadFrameNumber(p.luma.data(), p.stride, p.width, p.height);
      got.push_back(static_cast<uint64_t>(n));
      numbers += std::to_string(n) + " ";
    }
    // The last pictures, which the decoder holds back for reordering until
    // the member leaves, too.
    ExpectWholeFromAKeyFrame(got, FrameNumbers(run.videos[i].reference),
                             numbers + "; FFmpeg's: " + Numbers(run.videos[i].reference));
  }
}

// Snapshots of streams that reorder, one a second: each is a picture the
// stream holds, whole, and the next is the one a second of pictures later.
TEST(ForeignSenders, SnapshotsOfReorderingStreamsArePicturesASecondApart) {
  MemberRun run(ReorderTable());
  run.writesMedia = false;
  Record(&run, [](tavro::recording::RecordingConfig& c) {
    c.decodeVideo = tavro::linuxsdk::VIDEO_FORMAT_JPG_FILE_TYPE;
    c.captureInterval = 1;
  });
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < run.rows.size(); ++i) {
    SCOPED_TRACE(run.rows[i].name);
    const std::vector<std::string> jpegs = files_in(run.folder, std::to_string(kFirstUid + i) + "_", ".jpg");
    std::vector<int> n;
    for (const std::string& name : jpegs) {
      EXPECT_TRUE(for_each_picture(run.folder + name, [&](const uint8_t* y, int stride, int w, int h, double) {
        n.push_back(tavro::me_test::ReadFrameNumber(y, stride, w, h));
      })) << name;
    }
    std::string numbers;
    for (const int x : n) numbers += std::to_string(x) + " ";
    std::printf("%s: %s\n", run.rows[i].name, numbers.c_str());
    // 2.5 s of stream: one at its start and one a second on, at least.
    ASSERT_GE(n.size(), 2u) << numbers;
    const std::vector<uint64_t> all = FrameNumbers(run.videos[i].reference);
    for (size_t k = 0; k < n.size(); ++k) {
      EXPECT_NE(std::find(all.begin(), all.end(), static_cast<uint64_t>(n[k])), all.end())
          << "snapshot " << k << " is no picture of the stream; " << numbers;
      if (k == 0) continue;
      EXPECT_GE(n[k] - n[k - 1], kFps - 2) << numbers;
      EXPECT_LE(n[k] - n[k - 1], kFps + 2) << numbers;
    }
  }
}

// Mix mode, each member's stream in its own region at its own size on a
// canvas of 30 pictures a second: the composed pictures show each stream's
// frame numbers running on as shown, never back, never frozen or skipping
// a quarter of a second, over most of the stream.
TEST(ForeignSenders, MixedPicturesShowReorderingStreamsInOrder) {
  MemberRun run(ReorderTable());
  const int regions = static_cast<int>(run.rows.size());
  // The canvas goes on after the members' leave, when their decoders give
  // up the last pictures.
  run.quietUntil = 8;
  Record(
      &run,
      [](tavro::recording::RecordingConfig& c) {
        c.isMixingEnabled = true;
        c.mixResolution = "960,180,30,500";
      },
      Json::Value(),
      [&](Session& s) {
        for (int i = 0; i < regions; ++i)
          ASSERT_GE(s.events.wait_for("user " + std::to_string(kFirstUid + i), 15000), 0) << s.events.dump();
        std::vector<tavro::linuxsdk::VideoMixingLayout::Region> r(regions);
        for (int i = 0; i < regions; ++i) {
          r[i].uid = kFirstUid + static_cast<uint32_t>(i);
          r[i].x = static_cast<double>(i) / regions;
          r[i].y = 0;
          r[i].width = 1.0 / regions;
          r[i].height = 1;
          r[i].renderMode = 0;
        }
        tavro::linuxsdk::VideoMixingLayout layout;
        layout.canvasWidth = 320 * regions;
        layout.canvasHeight = 180;
        layout.backgroundColor = "#000000";
        layout.regionCount = static_cast<tavro::linuxsdk::uint_t>(r.size());
        layout.regions = r.data();
        EXPECT_EQ(s.engine->setVideoMixingLayout(layout), 0);
      });
  if (HasFatalFailure()) return;
  const std::vector<std::string> videos = files_in(run.folder, "", ".mp4");
  ASSERT_EQ(videos.size(), 1u) << "one mixed video in " << run.folder;
  EXPECT_EQ(remux_dts_complaints(run.folder + videos[0]), kNoComplaint);
  std::vector<std::vector<int>> shown(run.rows.size());
  ASSERT_TRUE(for_each_picture(run.folder + videos[0], [&](const uint8_t* y, int stride, int w, int h, double) {
    if (w != 320 * regions || h != 180) return;
    for (size_t i = 0; i < shown.size(); ++i) shown[i].push_back(tavro::me_test::ReadFrameNumber(y + 320 * i, stride, 320, 180));
  }));
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(run.rows[i].name);
    std::vector<int>& n = shown[i];
    std::string numbers;
    for (const int x : n) numbers += std::to_string(x) + " ";
    std::printf("%s: %s\n", run.rows[i].name, numbers.c_str());
    // The region keeps the stream's last picture until its member leaves,
    // then shows the background.
    const auto last = std::max_element(n.begin(), n.end());
    ASSERT_TRUE(last != n.end() && *last >= 0) << "the region never shows its stream";
    n.erase(std::find(n.begin(), n.end(), *last) + 1, n.end());
    EXPECT_LE(n.front(), kPictures / 2) << numbers;
    EXPECT_EQ(n.back(), kPictures - 1) << numbers;
    // The decoder gives up the last pictures it holds for reordering (up to
    // two here) at the member's leave, seconds after the stream's last
    // live picture: the region holds the picture before them until then,
    // and the canvas shows each of them once before the region goes.
    size_t stood = n.size() - 1;
    for (size_t k = 1, still = 0; k < n.size(); ++k) {
      still = n[k] == n[k - 1] ? still + 1 : 0;
      if (still >= kFps / 4) stood = k;
    }
    for (size_t k = stood + 1; k < n.size(); ++k)
      EXPECT_EQ(n[k], n[k - 1] + 1) << "picture " << k << ": a last picture not shown once; " << numbers;
    int still = 0;
    for (size_t k = 1; k < n.size(); ++k) {
      EXPECT_GE(n[k], n[k - 1]) << "picture " << k << " shown after a later one; " << numbers;
      EXPECT_LE(n[k] - n[k - 1], kFps / 4) << "picture " << k << " skips; " << numbers;
      still = n[k] == n[k - 1] ? still + 1 : 0;
      if (n[k] < kPictures - 3) {
        EXPECT_LT(still, kFps / 4) << "picture " << k << " frozen; " << numbers;
      }
    }
  }
}

}  // namespace
}  // namespace service_test
