// Members that are not our clients: each sends video that FFmpeg's encoders
// made and its RTP muxer cut, each RTP packet as it is in our media
// envelope (tests/support/foreign_sender), one stream of the table per
// member, all in one channel of tools/local_channel, recorded in individual
// mode by the real library and Quintrel. Each member's files, decoded by
// FFmpeg, hold FFmpeg's own decode of the pictures sent: every picture from
// the first key frame the recorder took to the stream's end, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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

// The pictures of all of a member's video files, in their order.
std::vector<DecodedPicture> Recorded(const std::string& folder, uint32_t uid, const char* suffix, std::string* files) {
  std::vector<DecodedPicture> all;
  for (const std::string& name : files_in(folder, std::to_string(uid) + "_", suffix)) {
    bool ok = false;
    const std::vector<DecodedPicture> p = tavro::me_test::DecodePictureFile(folder + name, &ok);
    EXPECT_TRUE(ok) << name << " does not decode";
    // A player shows them in their order: the file's presentation times
    // rise as the decoder puts the pictures out.
    for (size_t i = 1; i < p.size(); ++i) {
      EXPECT_LT(p[i - 1].pts, p[i].pts) << name << ": picture " << i << " is shown before the one before it";
      if (p[i - 1].pts >= p[i].pts) break;
    }
    all.insert(all.end(), p.begin(), p.end());
    *files += name + " ";
  }
  return all;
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

TEST(ForeignSenders, EveryPictureOfEachStreamIsRecordedAsFfmpegDecodesIt) {
  const std::vector<Row> rows = Table();
  TempDir streams;
  std::vector<ForeignVideo> videos(rows.size());
  std::string senders;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string why;
    ASSERT_TRUE(MakeForeignVideo(rows[i].options, &videos[i], &why)) << rows[i].name << ": " << why;
    const std::string file = streams.file("stream" + std::to_string(i));
    ASSERT_TRUE(WriteForeignVideo(videos[i], file));
    const bool vp8 = rows[i].options.parts[0].codec == StreamCodec::kVp8;
    char entry[512];
    // The member stays a while after its stream, so its last pictures are
    // written before it leaves.
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":0.5,"leave":7,"video":"%s","audio":"none","width":320,"height":180,)"
                  R"("fps":15,"foreign":"%s"})",
                  i == 0 ? "" : ",", kFirstUid + static_cast<uint32_t>(i), vp8 ? "VP8" : "H264", file.c_str());
    senders += entry;
  }
  Session s(R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)" + senders + "]}");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string uid = std::to_string(kFirstUid + i);
    EXPECT_GE(s.events.wait_for("offline " + uid, 30000), 0) << uid << "\n" << s.events.dump();
  }
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const uint32_t uid = kFirstUid + static_cast<uint32_t>(i);
    const bool vp8 = row.options.parts[0].codec == StreamCodec::kVp8;
    std::string files;
    const std::vector<DecodedPicture> got = Recorded(folder, uid, vp8 ? ".webm" : ".mp4", &files);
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
    const std::vector<DecodedPicture>& want = videos[i].reference;
    if (got.empty()) {
      ADD_FAILURE() << "uid " << uid << ": nothing recorded in " << folder;
      continue;
    }
    // The recording starts at a key frame the recorder took (the first it
    // saw, or one after it asked) and holds every picture from there on.
    size_t from = 0;
    while (from < want.size() && want[from].checksum != got[0].checksum) ++from;
    std::printf("%-45s uid %u: %zu of %zu pictures, from %zu (%s)\n", row.name, uid, got.size(), want.size(), from,
                files.c_str());
    if (from == want.size()) {
      ADD_FAILURE() << "the first recorded picture is none FFmpeg decodes";
      continue;
    }
    EXPECT_LE(from, want.size() / 2) << "more than half the stream missing at its start";
    // Walked together: the first picture that differs, or the one missing.
    size_t k = 0;
    while (k < got.size() && from + k < want.size() && got[k].checksum == want[from + k].checksum) ++k;
    EXPECT_EQ(k, want.size() - from) << "picture " << from + k << " of FFmpeg's decode is not the file's picture "
                                     << k << "; the file's pictures by their drawn numbers: " << Numbers(got)
                                     << "; FFmpeg's: " << Numbers(want);
    EXPECT_EQ(got.size(), want.size() - from) << "pictures missing or added";
  }
}

}  // namespace
}  // namespace service_test
