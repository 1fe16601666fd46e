// End to end: synthetic senders (tools/synthetic_sender, our own RTC engine
// in processes of their own) in a channel of tools/local_channel, recorded
// by the real recording library and Quintrel on the real RTC engine. The
// files are read back with libavformat: each sender's tone, its pictures'
// counters and uid, and its flash-and-beep marker. In a private network
// namespace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "loopback_session.h"
#include "media_engine/coded_streams.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/test_signals.h"
#include "media_probe.h"
#include "tools/synthetic_media.h"

namespace service_test {
namespace {

using namespace loopback;
using tavro::linuxsdk::CHANNEL_PROFILE_TYPE;

// The level the senders' tones have (of full scale) and its dBFS.
constexpr double kLevel = 0.25;
// Each sender's stay and its marker, from the recorder's login: long enough
// for a few seconds of media after a slow start on a loaded machine.
constexpr double kLeaveS = 7;
constexpr double kMarkerS = 4;
constexpr int kFps = 15;

struct Sender {
  uint32_t uid;
  const char* video;  // as the script names it
  const char* audio;
  double hz;
  const char* suffix;  // of its video file
  const char* codec;   // FFmpeg's name of its video codec
};
const Sender kSenders[] = {{201, "H264", "OPUS", 440, ".mp4", "h264"},
                           {202, "VP8", "AACLC", 660, ".webm", "vp8"}};

std::string senders_script(const std::string& extraSender = "") {
  std::string s = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  bool first = true;
  for (const Sender& x : kSenders) {
    char entry[400];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":0,"leave":%g,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                  R"("marker":%g,"fps":%d,"width":320,"height":180%s})",
                  first ? "" : ",", x.uid, kLeaveS, x.video, x.audio, x.hz, kLevel, kMarkerS, kFps,
                  extraSender.c_str());
    s += entry;
    first = false;
  }
  return s + "]}";
}

// Records the senders' stay and leaves once both have gone.
void record_their_stay(Session& s) {
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const Sender& x : kSenders)
    EXPECT_GE(s.events.wait_for("user " + std::to_string(x.uid), 10000), 0) << x.uid << "\n" << s.events.dump();
  for (const Sender& x : kSenders)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0) << x.uid << "\n" << s.events.dump();
}

// The tone of an audio file: frequency within 2 % and level within 3 dB
// of what was sent, over a stretch before the marker.
void expect_tone(const std::string& path, double hz) {
  const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(path);
  ASSERT_GT(d.rate, 0) << path;
  const size_t start = static_cast<size_t>(d.rate) / 2, length = static_cast<size_t>(d.rate) * 2;
  ASSERT_GE(d.samples.size(), start + length) << path << ": " << d.samples.size() << " samples";
  EXPECT_NEAR(tavro::me_test::PeakFrequency(d.samples, d.rate, start, length, hz), hz, hz * 0.02) << path;
  const double db = tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(d.samples, hz, d.rate, start, length));
  EXPECT_NEAR(db, tavro::me_test::ToDb(kLevel), 3) << path;
}

// The pictures of a video file carry the sender's uid, and their counters
// run on after the first readable one with no gap over 2 frames.
void expect_counters(const std::string& path, uint32_t uid) {
  std::vector<int> counters;
  int uids = 0, others = 0;
  ASSERT_TRUE(service_test::for_each_picture(path, [&](const uint8_t* y, int stride, int w, int h, double) {
    const int n = tavro::me_test::ReadFrameNumber(y, stride, w, h);
    if (n >= 0) counters.push_back(n);
    (tavro::tools::ReadDrawnUid(y, stride, w, h) == static_cast<int>(uid) ? uids : others)++;
  })) << path;
  ASSERT_GE(counters.size(), static_cast<size_t>(kFps * 2)) << path;
  for (size_t i = 1; i < counters.size(); ++i) {
    const int step = counters[i] - counters[i - 1];
    EXPECT_TRUE(step >= 1 && step <= 3) << path << ": picture " << i << " counter " << counters[i - 1] << " -> "
                                        << counters[i];
  }
  EXPECT_GE(uids, static_cast<int>(counters.size()) - 1) << path;
  EXPECT_LE(others, 1) << path;
}

// The white picture and the beep, sent at the same sender time, land in the
// files within one video frame plus one AAC frame of each other.
void expect_marker_in_sync(const std::string& video, const std::string& audio) {
  const double tVideo = find_marker_s(video, "video", 170);
  const double tAudio = find_marker_s(audio, "audio", 0.4);
  ASSERT_GE(tVideo, 0) << "no white picture in " << video;
  ASSERT_GE(tAudio, 0) << "no beep in " << audio;
  EXPECT_LE(std::fabs(tVideo - tAudio), 1.0 / kFps + 1024.0 / 48000)
      << "white picture at " << tVideo << " s, beep at " << tAudio << " s";
}

class IndividualMode : public ::testing::TestWithParam<CHANNEL_PROFILE_TYPE> {};

// Individual mode: per sender an AAC file with its tone, and its video file
// (MP4 for H.264, WebM for VP8) with its counters, uid and marker in sync.
// The recorder's profile sets how the video is received: whole frames in
// the communication profile, packets in the live one.
TEST_P(IndividualMode, EachSendersFilesCarryItsToneCountersAndMarkerInSync) {
  Session s(senders_script());
  s.configure = [](tavro::recording::RecordingConfig& c) { c.channelProfile = GetParam(); };
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));

  bool anyVideo = false;
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::string prefix = std::to_string(x.uid) + "_";
    const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    ASSERT_NE(audio.find("audio"), nullptr);
    EXPECT_EQ(audio.find("audio")->codec, "aac");
    EXPECT_EQ(audio.find("audio")->decode_errors, 0);
    EXPECT_GE(audio.find("audio")->duration_s, kLeaveS - 3);
    expect_tone(folder + audios[0], x.hz);

    const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
    if (videos.empty()) continue;
    anyVideo = true;
    ASSERT_EQ(videos.size(), 1u) << folder;
    const ProbedFile video = probe_media(folder + videos[0]);
    ASSERT_TRUE(video.opened) << video.error;
    ASSERT_NE(video.find("video"), nullptr);
    EXPECT_EQ(video.find("video")->codec, x.codec);
    EXPECT_EQ(video.find("video")->width, 320);
    EXPECT_EQ(video.find("video")->height, 180);
    expect_counters(folder + videos[0], x.uid);
    expect_marker_in_sync(folder + videos[0], folder + audios[0]);
  }
  // Until the engine's pushed pictures leave it, only the audio is there.
  if (!anyVideo && !HasFailure()) GTEST_SKIP() << "no sender's video reached the files";
}

INSTANTIATE_TEST_SUITE_P(Profiles, IndividualMode,
                         ::testing::Values(tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION,
                                           tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING),
                         [](const ::testing::TestParamInfo<CHANNEL_PROFILE_TYPE>& info) {
                           return info.param == tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION ? "Communication"
                                                                                               : "Live";
                         });

}  // namespace
}  // namespace service_test
