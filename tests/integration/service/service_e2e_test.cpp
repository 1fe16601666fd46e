// End to end: synthetic senders (tools/synthetic_sender, our own RTC engine
// in processes of their own) in a channel of tools/local_channel, recorded
// by the real recording library and Quintrel on the real RTC engine. The
// files are read back with libavformat: each sender's tone, its pictures'
// counters and uid, and its flash-and-beep marker. In a private network
// namespace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foreign_sender/foreign_sender.h"
#include "loopback_session.h"
#include "media_engine/coded_streams.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/test_signals.h"
#include "media_probe.h"
#include "recorded_media_checks.h"
#include "tests/support/real_time_load.h"
#include "tools/synthetic_media.h"

namespace service_test {
namespace {

using namespace loopback;
using tavro::linuxsdk::CHANNEL_PROFILE_TYPE;

constexpr double kLevel = kToneLevel;
// Each sender's stay and its marker, from the recorder's login: long enough
// for a few seconds of media after a slow start on a loaded machine.
constexpr double kLeaveS = 7;
constexpr double kMarkerS = 4;
constexpr int kFps = kSenderFps;
// What FFmpeg's remux says of a file whose time stamps all increase.
const std::vector<std::string> kNoComplaint;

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

// The senders' times count from the recorder's login, or, with
// `fromLogin` false, from the channel's start (they are there before it).
std::string senders_script(const std::string& extraSender = "", const std::string& windows = "",
                           bool fromLogin = true) {
  std::string s = std::string(R"({"channel":"room","duration":60,)") +
                  (fromLogin ? R"("clock_from_login":4242,)" : "") + R"("senders":[)";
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
  return s + "]" + (windows.empty() ? "" : ",\"windows\":[" + windows + "]") + "}";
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

// When each of a user's files was created, in seconds on the user's one
// time line, from the information file beside them ("<t> <file> create").
std::map<std::string, double> file_starts(const std::string& folder, uint32_t uid) {
  std::map<std::string, double> starts;
  for (const std::string& name : files_in(folder, "uid_" + std::to_string(uid) + "_", ".txt")) {
    std::ifstream in(folder + name);
    double t = 0;
    std::string file, what;
    while (in >> t >> file >> what) {
      if (what.compare(0, 6, "create") == 0 && starts.count(file) == 0) starts[file] = t;
      std::string rest;
      std::getline(in, rest);
    }
  }
  return starts;
}

// The white picture and the beep, sent at the same sender time, land within
// one video frame plus one AAC frame of each other on the user's time line:
// each file's own position plus its start in the information file.
void expect_marker_in_sync(const std::string& folder, uint32_t uid, const std::string& video,
                           const std::string& audio) {
  const std::map<std::string, double> starts = file_starts(folder, uid);
  ASSERT_EQ(starts.count(video), 1u) << "no create line of " << video;
  ASSERT_EQ(starts.count(audio), 1u) << "no create line of " << audio;
  const double tVideo = find_marker_s(folder + video, "video", 170);
  const double tAudio = find_marker_s(folder + audio, "audio", 0.4);
  ASSERT_GE(tVideo, 0) << "no white picture in " << video;
  ASSERT_GE(tAudio, 0) << "no beep in " << audio;
  const double atVideo = starts.at(video) + tVideo, atAudio = starts.at(audio) + tAudio;
  std::printf("%u: white picture at %.3f s, beep at %.3f s\n", uid, atVideo, atAudio);
  EXPECT_LE(std::fabs(atVideo - atAudio), 1.0 / kFps + 1024.0 / 48000)
      << video << ": white picture at " << atVideo << " s, beep at " << atAudio << " s";
}

class IndividualMode : public ::testing::TestWithParam<CHANNEL_PROFILE_TYPE> {};

// Individual mode: per sender an AAC file with its tone, and its video file
// (MP4 for H.264, WebM for VP8) with its counters and uid.
// The recorder's profile sets how the video is received: whole frames in
// the communication profile, packets in the live one.
TEST_P(IndividualMode, EachSendersFilesCarryItsToneCountersAndUid) {
  Session s(senders_script());
  s.configure = [](tavro::recording::RecordingConfig& c) { c.channelProfile = GetParam(); };
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));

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
    EXPECT_EQ(remux_dts_complaints(folder + audios[0]), kNoComplaint);
    expect_tone(folder + audios[0], x.hz);

    const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    const ProbedFile video = probe_media(folder + videos[0]);
    ASSERT_TRUE(video.opened) << video.error;
    ASSERT_NE(video.find("video"), nullptr);
    EXPECT_EQ(video.find("video")->codec, x.codec);
    EXPECT_EQ(video.find("video")->width, 320);
    EXPECT_EQ(video.find("video")->height, 180);
    EXPECT_EQ(remux_dts_complaints(folder + videos[0]), kNoComplaint);
    expect_counters(folder + videos[0], x.uid);
  }
  // The recorder receives only: it sends no audio (uris 25, 144) and no
  // video (148) into the channel, in either profile.
  ASSERT_TRUE(s.channel.stop());
  std::map<int, int> sent;
  for (const Json::Value& d : s.channel.record()["vur"])
    if (d["uid"].asUInt() == kRecorderUid) ++sent[d["uri"].asInt()];
  for (int uri : {25, 144, 148}) EXPECT_EQ(sent[uri], 0) << "uri " << uri;
}

INSTANTIATE_TEST_SUITE_P(Profiles, IndividualMode,
                         ::testing::Values(tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION,
                                           tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING),
                         profile_name);

// A/V sync in individual mode: the flash-and-beep marker's picture (video
// file) and sound (audio file) within one video frame plus one audio frame.
// Each file starts at its own first record (a video file at its first key
// frame); the user's information file places both on one time line.
// Each sender's last stay, of `stays`, has its marker in sync: a video file
// per stay, an audio file for one stay or more; the last of each is checked.
void expect_last_stays_markers_in_sync(const std::string& folder, size_t stays) {
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::string prefix = std::to_string(x.uid) + "_";
    const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
    const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
    ASSERT_GE(audios.size(), 1u) << folder;
    ASSERT_LE(audios.size(), stays) << folder;
    ASSERT_EQ(videos.size(), stays) << "a video file per stay in " << folder;
    expect_marker_in_sync(folder, x.uid, videos.back(), audios.back());
  }
}

TEST(IndividualModeSync, TheMarkersPictureAndBeepAreInSync) {
  Session s(senders_script("", "", false));
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  expect_last_stays_markers_in_sync(folder, 1);
}

// Each sender leaves and comes back under its uid, the marker in its second
// stay: the recorder keeps a user's stream across its stays, and the new
// stay's picture and beep are placed by the new stay's sender times.
TEST(IndividualModeSync, AUserBackFromALeaveHasItsMarkerInSync) {
  constexpr double kFirstLeaveS = 3, kBackS = 5, kSecondLeaveS = 12;
  std::string script = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  for (const Sender& x : kSenders) {
    for (const bool second : {false, true}) {
      char entry[400];
      std::snprintf(entry, sizeof entry,
                    R"(%s{"uid":%u,"join":%g,"leave":%g,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                    R"("fps":%d,"width":320,"height":180)",
                    &x == kSenders && !second ? "" : ",", x.uid, second ? kBackS : 0,
                    second ? kSecondLeaveS : kFirstLeaveS, x.video, x.audio, x.hz, kLevel, kFps);
      script += entry;
      script += second ? R"(,"marker":)" + std::to_string(kMarkerS) + "}" : std::string("}");
    }
  }
  // In the second stay each sender's packets are held for 700 ms and then
  // relayed at once: the audio plays that backlog late while the pictures
  // come as they are decoded, so only the sender times put the two together.
  script += R"(],"windows":[)";
  for (const Sender& x : kSenders) {
    char hold[120];
    std::snprintf(hold, sizeof hold, R"(%s{"kind":"hold","uid":%u,"from":%g,"to":%g})", &x == kSenders ? "" : ",",
                  x.uid, kBackS + 1.5, kBackS + 2.2);
    script += hold;
  }
  Session s(script + "]}");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const Sender& x : kSenders)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 30000, 2), 0) << x.uid << "\n"
                                                                                 << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  expect_last_stays_markers_in_sync(folder, 2);
}

// The level (dBFS) of a tone in samples over [start, start + length).
double tone_db(const std::vector<double>& samples, int rate, double hz, size_t start, size_t length) {
  return tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(samples, hz, rate, start, length));
}

void send_two_by_two(IRecordingEngine* engine) {
  std::vector<tavro::linuxsdk::VideoMixingLayout::Region> regions(2);
  for (size_t i = 0; i < regions.size(); ++i) {
    regions[i].uid = kSenders[i].uid;
    regions[i].x = 0.5 * static_cast<double>(i);
    regions[i].y = 0;
    regions[i].width = 0.5;
    regions[i].height = 0.5;
    regions[i].renderMode = 0;
  }
  tavro::linuxsdk::VideoMixingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.backgroundColor = "#000000";
  layout.regionCount = static_cast<tavro::linuxsdk::uint_t>(regions.size());
  layout.regions = regions.data();
  EXPECT_EQ(engine->setVideoMixingLayout(layout), 0);
}

// What one 320x180 region of the mixed pictures showed: per picture the
// drawn uid (0 on the background) and the frame counter.
struct RegionTrack {
  std::vector<int> uids, counters;
  void add(const uint8_t* luma, int stride) {
    uids.push_back(tavro::tools::ReadDrawnUid(luma, stride, 320, 180));
    counters.push_back(tavro::me_test::ReadFrameNumber(luma, stride, 320, 180));
  }
};

// A region shows its own sender and nobody else: the background until the
// sender's first picture and after its leave, between them the sender's
// pattern in every picture, its counter never going back nor freezing or
// jumping by half a second, over at least three seconds of its stay.
void expect_region_shows(const RegionTrack& r, int uid, int other) {
  size_t first = r.uids.size(), last = 0;
  for (size_t k = 0; k < r.uids.size(); ++k) {
    EXPECT_TRUE(r.uids[k] == 0 || r.uids[k] == uid) << "picture " << k << " shows uid " << r.uids[k]
                                                    << (r.uids[k] == other ? " (the other sender)" : "");
    if (r.uids[k] != uid) continue;
    first = std::min(first, k);
    last = k;
  }
  ASSERT_LT(first, r.uids.size()) << "the region never shows its sender";
  const int half_second = kFps / 2;
  int still = 0;
  for (size_t k = first; k <= last; ++k) {
    EXPECT_EQ(r.uids[k], uid) << "picture " << k << " between the sender's first and last";
    if (k == first || r.uids[k] != uid || r.uids[k - 1] != uid) continue;
    const int step = r.counters[k] - r.counters[k - 1];
    still = step == 0 ? still + 1 : 0;
    EXPECT_TRUE(step >= 0 && step <= half_second) << "picture " << k << ": counter " << r.counters[k - 1] << " -> "
                                                  << r.counters[k];
    EXPECT_LT(still, half_second) << "picture " << k << ": the counter stands at " << r.counters[k];
  }
  EXPECT_GE(static_cast<int>(last - first + 1), kFps * 3) << "pictures " << first << " to " << last;
  EXPECT_GE(r.counters[last] - r.counters[first], kFps * 3);
}

// Mix mode on a 2x2 layout of 640x360: the mixed audio holds both tones,
// the engine records the composed picture as one MP4, and each of the
// upper regions shows its sender's pattern (uid and a running counter) at
// the picture's own size while the sender is there.
TEST(MixMode, TwoByTwoRegionsShowEachSenderAndTheMixedAudioHoldsBothTones) {
  Session s(senders_script());
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
  };
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const Sender& x : kSenders) ASSERT_GE(s.events.wait_for("user " + std::to_string(x.uid), 10000), 0);
  send_two_by_two(s.engine);
  for (const Sender& x : kSenders) EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));

  const std::vector<std::string> audios = files_in(folder, "", ".aac");
  std::string audioNames;
  for (const std::string& name : audios) audioNames += " " + name;
  ASSERT_EQ(audios.size(), 1u) << folder << ":" << audioNames;
  const tavro::me_test::Decoded mixed = tavro::me_test::DecodeFile(folder + audios[0]);
  ASSERT_GT(mixed.rate, 0);
  // Each tone's level per 10 ms over the steadiest 2 s from 1 s on (a
  // quarter of a second apart), not in one bin over 2 s: a sender's late
  // packet, concealed, shifts its tone's phase, and one long bin over the
  // shift reads a drop of 10 dB and more while every 10 ms holds the tone;
  // a busy machine stalls the recorder's mix now and then (both tones gone
  // for 180 ms seen). In the stretch, one late packet's concealment is not
  // counted, nor a block at each shift (2 %); a missing, weak or overloud
  // tone is off in every stretch.
  const size_t block = static_cast<size_t>(mixed.rate) / 100;
  ASSERT_GE(mixed.samples.size(), 300 * block);
  struct Stretch {
    size_t from = 0;
    int counted = 0, forgiven = 0;
    std::string offBlocks;
  };
  const auto stretch = [&](double hz, size_t from) {
    Stretch st;
    st.from = from;
    int off = 0, run = 0, longest = 0;
    for (size_t b = from; b < from + 200; ++b) {
      const double db = tone_db(mixed.samples, mixed.rate, hz, b * block, block);
      const bool out = db < tavro::me_test::ToDb(kLevel) - 6 || db > tavro::me_test::ToDb(kLevel) + 3;
      off += out ? 1 : 0;
      run = out ? run + 1 : 0;
      longest = std::max(longest, run);
      if (out) st.offBlocks += " " + std::to_string(b * 10) + ":" + std::to_string(static_cast<int>(std::lround(db)));
    }
    st.forgiven = longest <= kLatePacketBlocks ? longest : 0;
    st.counted = off - st.forgiven;
    return st;
  };
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    Stretch best = stretch(x.hz, 100);
    for (size_t from = 125; best.counted > 0 && (from + 200) * block <= mixed.samples.size(); from += 25) {
      const Stretch st = stretch(x.hz, from);
      if (st.counted < best.counted) best = st;
    }
    std::printf("%u: from %zu ms, %d blocks off the tone's level, %d in one gap not counted (ms:dB%s)\n", x.uid,
                best.from * 10, best.counted, best.forgiven, best.offBlocks.c_str());
    EXPECT_LE(best.counted, 4) << "the steadiest 2 s from " << best.from * 10 << " ms: " << best.counted
                               << " of 200 blocks off " << tavro::me_test::ToDb(kLevel) << " dB -6/+3, "
                               << best.forgiven << " in one gap not counted; ms:dB" << best.offBlocks;
  }

  const std::vector<std::string> videos = files_in(folder, "", ".mp4");
  ASSERT_EQ(videos.size(), 1u) << "one mixed video in " << folder;
  EXPECT_EQ(remux_dts_complaints(folder + videos[0]), kNoComplaint);
  std::vector<RegionTrack> regions(2);
  int pictures = 0;
  ASSERT_TRUE(for_each_picture(folder + videos[0], [&](const uint8_t* y, int stride, int w, int h, double) {
    if (w != 640 || h != 360) return;
    for (size_t i = 0; i < 2; ++i) regions[i].add(y + 320 * i, stride);
    ++pictures;
  }));
  ASSERT_GT(pictures, kFps * 4);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kSenders[i].uid);
    expect_region_shows(regions[i], static_cast<int>(kSenders[i].uid), static_cast<int>(kSenders[1 - i].uid));
  }
}

// Raw frames to the customer instead of files: each sender's PCM holds its
// tone, and its YUV pictures its uid and running counters.
TEST(RawFrames, EachSendersPcmAndYuvReachTheCustomer) {
  Session s(senders_script());
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.decodeAudio = tavro::linuxsdk::AUDIO_FORMAT_PCM_FRAME_TYPE;
    c.decodeVideo = tavro::linuxsdk::VIDEO_FORMAT_YUV_FRAME_TYPE;
  };
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    int rate = 0;
    const std::vector<double> pcm = s.events.pcm(x.uid, &rate);
    ASSERT_GT(rate, 0) << "no PCM frames";
    const size_t length = static_cast<size_t>(rate) * 2;
    ASSERT_GE(pcm.size(), static_cast<size_t>(rate) / 2 + length);
    const size_t start = steadiest_stretch(pcm, rate, x.hz, static_cast<size_t>(rate) / 2, length);
    EXPECT_NEAR(tavro::me_test::PeakFrequency(pcm, rate, start, length, x.hz), x.hz, x.hz * 0.02);
    expect_level_blocks(pcm, rate, x.hz, start, start + length, 150, kToneLevel, true);

    const std::vector<TimedEvents::Picture> pictures = s.events.pictures(x.uid);
    ASSERT_FALSE(pictures.empty()) << "no YUV pictures";
    int matching = 0, last = -1;
    for (const TimedEvents::Picture& p : pictures) {
      const int n = tavro::me_test::ReadFrameNumber(p.luma.data(), p.stride, p.width, p.height);
      if (tavro::tools::ReadDrawnUid(p.luma.data(), p.stride, p.width, p.height) != static_cast<int>(x.uid) || n < 0)
        continue;
      EXPECT_GT(n, last);
      last = n;
      ++matching;
    }
    EXPECT_GE(matching + 1, static_cast<int>(pictures.size()));
    EXPECT_GT(matching, kFps * 2);
  }
}

// TS mode (individual, TS only): the H.264 sender's video is an MPEG-TS
// file that decodes with its counters and uid; VP8, which TS does not
// carry, stays WebM. The library starts the service without segmentation,
// so there is no playlist.
TEST(TsMode, TheH264SendersTsFilePlaysAndVp8StaysWebm) {
  Session s(senders_script());
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.mixedVideoAudio = tavro::linuxsdk::AV_CODEC_INDIVIDUAL_TS_ONLY;
  };
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  EXPECT_TRUE(files_in(folder, "", ".m3u8").empty()) << folder;
  const std::vector<std::string> ts = files_in(folder, "201_", ".ts");
  ASSERT_EQ(ts.size(), 1u) << folder;
  EXPECT_TRUE(files_in(folder, "201_", ".mp4").empty()) << folder;
  const ProbedFile played = probe_media(folder + ts[0]);
  ASSERT_TRUE(played.opened) << played.error;
  ASSERT_NE(played.find("video"), nullptr);
  EXPECT_EQ(played.find("video")->codec, "h264");
  EXPECT_EQ(played.find("video")->decode_errors, 0);
  EXPECT_TRUE(played.find("video")->dts_increasing);
  EXPECT_EQ(remux_dts_complaints(folder + ts[0]), kNoComplaint);
  expect_counters(folder + ts[0], 201);
  EXPECT_EQ(files_in(folder, "202_", ".webm").size(), 1u) << folder;
  for (const Sender& x : kSenders) EXPECT_EQ(files_in(folder, std::to_string(x.uid) + "_", ".aac").size(), 1u);
}

// HLS: segmented TS (individual, TS only) with per-user playlists. The
// library always starts the service without segmentation ("--segmentDuration"
// 0), so this test starts the real engine's Quintrel itself with the
// options the library gives plus 2 s segments, and plays the library's end
// of the pipes. The H.264 sender's video playlist and each sender's audio
// playlist open with libavformat and decode; the pictures keep their
// counters across the segments.
TEST(HlsMode, EachSendersPlaylistsPlayWithLibavformat) {
  TempDir root;
  LocalChannel channel(root, senders_script());
  ASSERT_TRUE(channel.ready());
  Json::Value servers;
  {
    std::ifstream in(channel.recorderConfig());
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &servers, &errors)) << errors;
  }
  const std::string folder = root.file("hls/");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::vector<std::string> options = {
      "--app_id", kSdkAppId, "--channel_id", "room", "--recording_file_dir", folder,
      "--uid", std::to_string(kRecorderUid), "--mixedVideoAudio", "4", "--idle", "60",
      "--decode_audio", "0", "--decode_video", "0", "--zezi", servers["zezi"].asString(),
      "--zezi_port", std::to_string(servers["zezi_port"].asUInt()), "--user_account_server",
      servers["user_account_server"].asString(), "--user_account_server_port",
      std::to_string(servers["user_account_server_port"].asUInt()), "--avSyncType", "2",
      "--autoSubscribe", "1", "--segmentDuration", "2"};
  ServiceProcess service;
  ASSERT_TRUE(service.start_program(QUINTREL_RTC_ENGINE_PROGRAM, options));
  ASSERT_TRUE(service.wait_for_uri(tavro::protocol::JOIN_CHANNEL_SUCCESS, 15000));
  EXPECT_TRUE(service.wait_for_uri(tavro::protocol::USER_DROPPED_URI, 25000, 2));
  service.send(std::unique_ptr<tavro::base::packet>(new tavro::protocol::leave_packet()));
  ASSERT_EQ(service.wait_exit(15000), 0);

  // The folder's last component names the playlists.
  const std::string name = "hls__uid__";
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::string audio = name + std::to_string(x.uid) + "_audio.m3u8";
    ASSERT_EQ(files_in(folder, audio, "").size(), 1u) << folder;
    const ProbedFile played = probe_media(folder + audio);
    ASSERT_TRUE(played.opened) << played.error;
    ASSERT_NE(played.find("audio"), nullptr);
    EXPECT_EQ(played.find("audio")->codec, "aac");
    EXPECT_EQ(played.find("audio")->decode_errors, 0);
    EXPECT_GE(played.find("audio")->duration_s, kLeaveS - 3);
  }
  const std::string video = name + "201_video.m3u8";
  ASSERT_EQ(files_in(folder, video, "").size(), 1u) << folder;
  EXPECT_GE(files_in(folder, "201_", ".ts").size(), 3u) << folder;
  for (const std::string& segment : files_in(folder, "", ".ts")) {
    EXPECT_EQ(remux_dts_complaints(folder + segment), kNoComplaint) << segment;
  }
  const ProbedFile played = probe_media(folder + video);
  ASSERT_TRUE(played.opened) << played.error;
  ASSERT_NE(played.find("video"), nullptr);
  EXPECT_EQ(played.find("video")->codec, "h264");
  EXPECT_EQ(played.find("video")->decode_errors, 0);
  // The pictures run on across the segments.
  expect_counters(folder + video, 201);
}

// Segmented HLS in each mode that writes it, through the configuration
// file's "Segment_Duration": every playlist lists only segments that are
// in the folder; libavformat reads each playlist as a player does, every
// packet of every segment whole and in order; each segment's times go on
// from the end of the one before, and its #EXTINF is its length. The modes
// that write MP4 files keep them beside the segments. Two H.264 senders
// (the VP8 sender's segments are WebM, which HLS does not carry).
struct HlsCase {
  const char* name;
  bool mix;
  tavro::linuxsdk::MIXED_AV_CODEC_TYPE mixed;
  bool mp4;  // MP4 files beside the segments
};

void PrintTo(const HlsCase& c, std::ostream* os) { *os << c.name; }

class SegmentedHls : public ::testing::TestWithParam<HlsCase> {};

// "#EXTINF" lengths and names of a playlist's segments, in its order.
std::vector<std::pair<double, std::string>> listed_segments(const std::string& playlist) {
  std::vector<std::pair<double, std::string>> listed;
  std::ifstream in(playlist);
  double length = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) length = std::atof(line.c_str() + 8);
    if (!line.empty() && line[0] != '#') listed.emplace_back(length, line);
  }
  return listed;
}

TEST_P(SegmentedHls, EveryPlaylistListsSegmentsThatAreThereAndFollowEachOther) {
  const HlsCase& c = GetParam();
  const uint32_t uids[] = {201, 203};
  std::string script = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  for (const uint32_t uid : uids) {
    char entry[300];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":0,"leave":%g,"video":"H264","audio":"%s","tone":440,"level":%g,)"
                  R"("fps":%d,"width":320,"height":180})",
                  uid == uids[0] ? "" : ",", uid, kLeaveS, uid == uids[0] ? "OPUS" : "AACLC", kLevel, kFps);
    script += entry;
  }
  Session s(script + "]}");
  ASSERT_TRUE(s.channel.ready());
  {
    Json::Value config;
    std::ifstream in(s.config);
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &config, &errors)) << errors;
    config["Segment_Duration"] = 2;
    std::ofstream(s.config) << Json::writeString(Json::StreamWriterBuilder(), config);
  }
  s.configure = [&c](tavro::recording::RecordingConfig& r) {
    r.isMixingEnabled = c.mix;
    r.mixedVideoAudio = c.mixed;
  };
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const uint32_t uid : uids)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(uid), 30000), 0) << uid << "\n" << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));

  const std::vector<std::string> playlists = files_in(folder, "", ".m3u8");
  // Individual: an audio and a video playlist per sender; mix: one.
  ASSERT_EQ(playlists.size(), c.mix ? 1u : 4u) << folder;
  for (const std::string& playlist : playlists) {
    SCOPED_TRACE(playlist);
    const std::vector<std::pair<double, std::string>> listed = listed_segments(folder + playlist);
    ASSERT_GE(listed.size(), 2u) << "a stay of " << kLeaveS << " s in 2 s segments";
    std::map<std::string, StreamSpan> first, before;
    std::map<std::string, int> packets;
    for (const auto& segment : listed) {
      SCOPED_TRACE(segment.second);
      ASSERT_EQ(files_in(folder, segment.second, "").size(), 1u) << "listed, not in " << folder;
      const std::vector<StreamSpan> spans = stream_spans(folder + segment.second);
      ASSERT_FALSE(spans.empty()) << "does not open";
      double length = 0;
      for (const StreamSpan& span : spans) {
        SCOPED_TRACE(span.type);
        ASSERT_GT(span.packets, 0);
        // Within a picture of 1/15 s, or an AAC frame.
        const double frame = span.type == "video" ? 1.0 / kFps : 1024.0 / 48000;
        if (before.count(span.type) != 0) {
          EXPECT_NEAR(span.start_s, before[span.type].end_s, frame + 0.002) << "does not go on from the segment before";
        }
        if (first.count(span.type) == 0) first[span.type] = span;
        before[span.type] = span;
        packets[span.type] += span.packets;
        length = std::max(length, span.end_s - span.start_s);
      }
      EXPECT_NEAR(segment.first, length, 1.0 / kFps + 0.002) << "#EXTINF against the segment's length";
    }
    // The playlist read as one stream: every segment's packets, none damaged.
    const std::vector<StreamSpan> played = stream_spans(folder + playlist);
    ASSERT_EQ(played.size(), before.size()) << "does not open as a playlist";
    for (const StreamSpan& span : played) {
      SCOPED_TRACE(span.type);
      EXPECT_EQ(span.packets, packets[span.type]);
      EXPECT_EQ(span.corrupt, 0);
      const double frame = span.type == "video" ? 1.0 / kFps : 1024.0 / 48000;
      EXPECT_NEAR(span.end_s - span.start_s, before[span.type].end_s - first[span.type].start_s, frame);
    }
    const ProbedFile decoded = probe_media(folder + playlist);
    ASSERT_TRUE(decoded.opened) << decoded.error;
    for (const ProbedStream& stream : decoded.streams) {
      EXPECT_EQ(stream.decode_errors, 0) << stream.type;
      EXPECT_TRUE(stream.dts_increasing) << stream.type;
    }
  }
  EXPECT_EQ(files_in(folder, "", ".mp4").empty(), !c.mp4) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SegmentedHls,
    ::testing::Values(HlsCase{"IndividualTsAndMp4", false, tavro::linuxsdk::AV_CODEC_INDIVIDUAL_TS_AND_MP4, true},
                      HlsCase{"MixV2", true, tavro::linuxsdk::MIXED_AV_CODEC_V2, true},
                      HlsCase{"MixTsAndMp4", true, tavro::linuxsdk::AV_CODEC_MIXED_TS_AND_MP4, true},
                      HlsCase{"IndividualTsOnly", false, tavro::linuxsdk::AV_CODEC_INDIVIDUAL_TS_ONLY, false},
                      HlsCase{"MixTsOnly", true, tavro::linuxsdk::AV_CODEC_MIXED_TS_ONLY, false}),
    [](const ::testing::TestParamInfo<HlsCase>& info) { return std::string(info.param.name); });

// Each sender's one video file decodes without an error and its pictures'
// counters run on with no step over maxStep over nearly its whole stay.
void expect_each_senders_video(const std::string& folder, int maxStep) {
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::vector<std::string> videos = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    const ProbedFile f = probe_media(folder + videos[0]);
    const ProbedStream* v = f.find("video");
    ASSERT_NE(v, nullptr) << f.error;
    EXPECT_EQ(v->decode_errors, 0);
    EXPECT_EQ(remux_dts_complaints(folder + videos[0]), kNoComplaint);
    expect_counters(folder + videos[0], x.uid, maxStep, static_cast<int>((kLeaveS - 1) * kFps));
  }
}

// The same in the communication profile, under heavier loss (8 % at random,
// 2 % in bursts of five, a tenth of the datagrams 20 ms late): the recorder
// asks for lost video there too, the stand-in relays the requests to the
// senders, and each sender answers from the video it sent, so every file
// runs on with no freeze over 500 ms and holds nearly all the pictures.
TEST(Loss, CommunicationSendersAnswerTheRecordersRequestsForLostVideo) {
  Session s(senders_script(R"(,"profile":"communication")",
                           R"({"kind":"loss","direction":"to_client","rate":0.08,"burst":0.02,)"
                           R"("burst_length":5,"reorder_ms":20,"from":1,"to":6})"));
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  // Of about 100 pictures sent, at most a few lost.
  expect_each_senders_video(folder, 7);
  ASSERT_TRUE(s.channel.stop());
  // Uri 107 (video requests) from the recorder, 149 (the answers) from each
  // sender.
  std::map<uint32_t, std::set<int>> uris;
  for (const Json::Value& d : s.channel.record()["vur"]) uris[d["uid"].asUInt()].insert(d["uri"].asInt());
  EXPECT_EQ(uris[kRecorderUid].count(107), 1u);
  for (const Sender& x : kSenders) EXPECT_EQ(uris[x.uid].count(149), 1u) << x.uid;
}

// A 1280x720 sender at a 4 Mbit/s setting and runs of 100 datagrams lost
// on the stand-in's way to the recorder, half a second of its video each
// (answers lost in a run too): the records after a run are taken at once
// (the recorder's logs name none as off its stream), the lost ones asked
// for until answered, the sender answers a run at once, and so every
// picture of the stay reaches the file without a key frame asked for.
TEST(Loss, EveryPictureOfA720pSenderOutlivesRunsOfAHundredLostDatagrams) {
  const Sender& x = kSenders[0];
  char script[800];
  std::snprintf(script, sizeof script,
                R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)"
                R"({"uid":%u,"join":0,"leave":%g,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                R"("fps":%d,"width":1280,"height":720,"bitrate":4000}],)"
                R"("windows":[{"kind":"loss","direction":"to_client","rate":0,"burst":0.3,)"
                R"("burst_length":100,"from":1.5,"to":6.5}]})",
                x.uid, kLeaveS, x.video, x.audio, x.hz, kLevel, kFps);
  Session s(script);
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.channelProfile = tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
  };
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("user " + std::to_string(x.uid), 10000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (const char* log : {"tavrosdk.log", "recording_sys.log"}) {
    std::ifstream in(folder + log);
    std::string line, refused;
    while (std::getline(in, line))
      if (line.find("does not follow its stream") != std::string::npos) refused += "\n" + line;
    EXPECT_TRUE(refused.empty()) << log << ":" << refused;
  }
  const std::vector<std::string> videos = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
  ASSERT_EQ(videos.size(), 1u) << folder;
  const ProbedFile f = probe_media(folder + videos[0]);
  const ProbedStream* v = f.find("video");
  ASSERT_NE(v, nullptr) << f.error;
  EXPECT_EQ(v->decode_errors, 0);
  // Every counter from the first picture to the last, nearly the whole stay.
  expect_counters(folder + videos[0], x.uid, 1, static_cast<int>((kLeaveS - 1) * kFps));
  ASSERT_TRUE(s.channel.stop());
  const Json::Value& counters = s.channel.record()["vur_counters"];
  EXPECT_GE(counters["burst_lost"][1].asUInt64(), 200u) << "the runs of loss came";
  std::printf("video answers: %s\n", s.channel.record()["video_answers"].toStyledString().c_str());
  // Key-frame requests travel in broadcast packets (uri 97); those before
  // the sender's first key frame came are not counted.
  int64_t login = -1;
  const Json::Value& vur = s.channel.record()["vur"];
  for (const Json::Value& d : vur)
    if (login < 0 && d["uid"].asUInt() == kRecorderUid && d["uri"].asInt() == 71) login = d["at_ms"].asInt64();
  ASSERT_GE(login, 0);
  std::string at;
  for (const Json::Value& d : vur) {
    const int64_t t = d["at_ms"].asInt64() - login;
    if (d["uid"].asUInt() == kRecorderUid && d["uri"].asInt() == 97 && t >= 2000) at += " " + std::to_string(t);
  }
  EXPECT_TRUE(at.empty()) << "key frames asked for at ms after the login:" << at;
}

// The VUR stand-in reads nothing for 1.5 s (a relay, or a machine too busy
// to run it) and then relays what waited, none of it lost. The recorder
// takes the late packets as they come: from the hold on it asks no sender
// for a key frame (its requests travel in broadcast packets, uri 97), and
// every picture reaches the files.
TEST(Hold, PacketsRelayedLateCostNoPictureAndAskForNoKeyFrame) {
  Session s(senders_script("", R"({"kind":"hold","from":3,"to":4.5})"));
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  expect_each_senders_video(folder, 1);
  ASSERT_TRUE(s.channel.stop());
  // The script's clock starts at the recorder's login (uri 71); requests
  // at the start, before a sender's first key frame came, are not counted.
  const Json::Value& vur = s.channel.record()["vur"];
  int64_t login = -1;
  for (const Json::Value& d : vur)
    if (login < 0 && d["uid"].asUInt() == kRecorderUid && d["uri"].asInt() == 71) login = d["at_ms"].asInt64();
  ASSERT_GE(login, 0);
  int requests = 0;
  std::string at;
  for (const Json::Value& d : vur) {
    const int64_t t = d["at_ms"].asInt64() - login;
    if (d["uid"].asUInt() != kRecorderUid || d["uri"].asInt() != 97 || t < 3000) continue;
    ++requests;
    at += " " + std::to_string(t);
  }
  EXPECT_EQ(requests, 0) << "at ms after the login:" << at;
}

// The recorder's server holds its datagrams for 0.6 s and then relays what
// waited. The user's audio goes to a file: its late packets are kept, not
// time-compressed away, so that audio plays on at the longer delay. The
// flash-and-beep marker after the hold, on the user's time line: with the
// default synchronisation type (2) audio is placed by its media time and
// the beep stays on its picture; the legacy types (0, 1) place audio as it
// is played out, so the beep lags its picture by the delay kept, which the
// jitter buffer bounds at a second above its higher limit.
class LateAudio : public ::testing::TestWithParam<int> {};

TEST_P(LateAudio, TheBeepAfterAHoldIsOnItsPictureOrLagsByTheDelayKept) {
  const int avsync = GetParam();
  constexpr double kHoldS = 0.6;
  const Sender& x = kSenders[0];
  char script[600];
  std::snprintf(script, sizeof script,
                R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)"
                R"({"uid":%u,"join":0,"leave":14,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                R"("marker":11,"fps":%d,"width":320,"height":180}],)"
                R"("windows":[{"kind":"hold","uid":%u,"from":5,"to":%g}]})",
                x.uid, x.video, x.audio, x.hz, kLevel, kFps, kRecorderUid, 5 + kHoldS);
  Session s(script);
  {
    std::ifstream in(s.config);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text.compare(0, 1, "{"), 0) << text;
    std::ofstream(s.config) << "{\"Avsync_Type\":\"" << avsync << "\"," << text.substr(1);
  }
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 30000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  const std::string prefix = std::to_string(x.uid) + "_";
  const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
  const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
  ASSERT_EQ(audios.size(), 1u) << folder;
  ASSERT_EQ(videos.size(), 1u) << folder;
  const std::map<std::string, double> starts = file_starts(folder, x.uid);
  ASSERT_EQ(starts.count(videos[0]), 1u) << "no create line of " << videos[0];
  ASSERT_EQ(starts.count(audios[0]), 1u) << "no create line of " << audios[0];
  const double tVideo = find_marker_s(folder + videos[0], "video", 170);
  const double tAudio = find_marker_s(folder + audios[0], "audio", 0.4);
  ASSERT_GE(tVideo, 0) << "no white picture in " << videos[0];
  ASSERT_GE(tAudio, 0) << "no beep in " << audios[0];
  const double lagS = (starts.at(audios[0]) + tAudio) - (starts.at(videos[0]) + tVideo);
  std::printf("type %d: the beep %+.0f ms after its picture\n", avsync, lagS * 1000);
  const double frameS = 1.0 / kFps + 1024.0 / 48000;
  if (avsync == 2) {
    EXPECT_LE(std::fabs(lagS), frameS);
  } else {
    EXPECT_GE(lagS, -frameS);
    EXPECT_LE(lagS, 1 + frameS);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, LateAudio, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Type" + std::to_string(info.param);
                         });

// The tasks of a process (its threads) pinned to `cpus`.
void pin_tasks(pid_t pid, const cpu_set_t& cpus) {
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return;
  while (dirent* e = readdir(tasks)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid > 0) sched_setaffinity(static_cast<pid_t>(tid), sizeof cpus, &cpus);
  }
  closedir(tasks);
}

// The threads of every process below this one (the library's Quintrel
// apart) pinned to `cpus`: the channel and its senders.
void pin_channel(const cpu_set_t& cpus, pid_t recorder) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* e = readdir(proc)) {
    const long pid = std::strtol(e->d_name, nullptr, 10);
    if (pid <= 0 || pid == recorder) continue;
    // A descendant: its chain of parents reaches this process.
    long at = pid;
    for (int depth = 0; depth < 8 && at > 1 && at != ::getpid(); ++depth) {
      std::ifstream in("/proc/" + std::to_string(at) + "/stat");
      std::string stat;
      std::getline(in, stat);
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) break;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      rest >> state >> at;
    }
    if (at == ::getpid()) pin_tasks(static_cast<pid_t>(pid), cpus);
  }
  closedir(proc);
}

// The longest time between two consecutive pictures of a video file.
double longest_gap_s(const std::string& path) {
  double last = -1, longest = 0;
  EXPECT_TRUE(for_each_picture(path, [&](const uint8_t*, int, int, int, double at) {
    if (last >= 0) longest = std::max(longest, at - last);
    last = at;
  })) << path;
  return longest;
}

// A server stalls for 5 s, then relays what waited, while the senders go
// on: the recorder's link is interrupted and logs in again, each sender's
// video goes on in a new file, and its audio plays the backlog the server
// relayed late. The new file runs on from the pictures relayed late to the
// live ones without a hole: video is not jumped onto the late audio by
// seconds at once. Either the whole VUR stand-in reads nothing (the
// senders' own links go down too), or only the recorder's server stalls
// and then relays the whole backlog: every picture from the new file's
// first on is in it, the stall's among them.
struct StallCase {
  const char* name;
  uint32_t heldUid;  // 0: the whole server
  bool wholeBacklog;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, EachSendersNewVideoFileRunsOnWithoutAHole) {
  const StallCase& c = GetParam();
  std::string script = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  for (const Sender& x : kSenders) {
    char entry[300];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":0,"leave":12,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                  R"("fps":%d,"width":320,"height":180})",
                  x.uid == kSenders[0].uid ? "" : ",", x.uid, x.video, x.audio, x.hz, kLevel, kFps);
    script += entry;
  }
  Session s(script + R"(],"windows":[{"kind":"hold","uid":)" + std::to_string(c.heldUid) +
            R"(,"from":3,"to":8}]})");
  record_their_stay(s);
  EXPECT_GE(s.events.wait_for("rejoin room " + std::to_string(kRecorderUid), 5000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::vector<std::string> videos = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
    ASSERT_GE(videos.size(), 2u) << "no new file after the stall in " << folder;
    for (const std::string& name : videos) EXPECT_EQ(remux_dts_complaints(folder + name), kNoComplaint) << name;
    const std::string after = folder + videos.back();
    // The senders themselves stop while their own link is down: a gap of
    // up to a second and a half is theirs.
    EXPECT_LE(longest_gap_s(after), 1.5) << after;
    double first = -1, last = -1;
    EXPECT_TRUE(for_each_picture(after, [&](const uint8_t*, int, int, int, double at) {
      if (first < 0) first = at;
      last = at;
    })) << after;
    EXPECT_GE(last - first, 2.5) << after << " holds too little of the stay after the stall";
    // From before the stall's end to the senders' leave, each picture:
    // 7 s of the senders' at least.
    if (c.wholeBacklog) expect_counters(after, x.uid, 1, kFps * 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Stall,
                         ::testing::Values(StallCase{"TheWholeServer", 0, false},
                                           StallCase{"TheRecordersServerOnly", kRecorderUid, true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// The recorder's one core is taken by a busy loop in the senders'
// real-time policy for 1.5 s mid-stay (other real-time work on a loaded
// machine). Its receive path (socket reader, job threads, audio workers)
// runs above it, so every picture arrives on time: no file freezes. At
// the ordinary policy the loop held the receive path for the whole 1.5 s
// and every file froze as long.
TEST(Starvation, ARealTimeBusyLoopOnTheRecordersCoreFreezesNoFile) {
  const tavro::test_support::CoreSplit cores = tavro::test_support::split_off_one_core();
  if (!cores.ok) GTEST_SKIP() << "needs two cores";
  if (!tavro::test_support::may_take_real_time()) GTEST_SKIP() << "no real-time scheduling here";
  const cpu_set_t &allowed = cores.allowed, &one = cores.one, &rest = cores.rest;

  // The recorder on one core; the channel and its senders anywhere but
  // there while the loop runs (they stand for other machines).
  Session s(senders_script());
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  const pid_t service = quintrel_child();
  ASSERT_GT(service, 0);
  pin_tasks(service, one);
  for (const Sender& x : kSenders)
    ASSERT_GE(s.events.wait_for("user " + std::to_string(x.uid), 10000), 0) << x.uid << "\n" << s.events.dump();
  // Threads made since (each user's) are pinned too.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pin_tasks(service, one);
  pin_channel(rest, service);
  tavro::test_support::real_time_busy_loop(one, std::chrono::steady_clock::now() + std::chrono::milliseconds(1500))
      .join();
  pin_channel(allowed, service);
  for (const Sender& x : kSenders)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0) << x.uid << "\n" << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  // Freezes are the point: a picture lost elsewhere in the stay is not
  // (on two busy cores the senders share theirs with the machine).
  expect_each_senders_video(folder, 3);
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::vector<std::string> videos = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    EXPECT_LT(longest_gap_s(folder + videos[0]), 0.5) << videos[0];
  }
}

// Loss on the VUR stand-in's way to the clients: 5 % at random, 2 % in
// bursts of four, a tenth of the datagrams 10 ms late. The recorder records
// the senders' live channel in its profile, where a receiver asks for lost
// audio and video. The recorded tone keeps its level in all but 1 % of its
// 10 ms blocks, the pictures run on with no freeze over 500 ms, the
// recorder asked for both kinds and the senders' answers came back through
// the stand-in.
TEST(Loss, ToneAndPicturesSurviveWithRetransmissions) {
  Session s(senders_script("", R"({"kind":"loss","direction":"to_client","rate":0.05,"burst":0.02,)"
                               R"("burst_length":4,"reorder_ms":10,"from":0,"to":60})"));
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.channelProfile = tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
  };
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    const std::string prefix = std::to_string(x.uid) + "_";
    const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(folder + audios[0]);
    ASSERT_GT(d.rate, 0);
    size_t first = 0, last = d.samples.size();
    while (first < last && std::fabs(d.samples[first]) < 0.1) ++first;
    while (last > first && std::fabs(d.samples[last - 1]) < 0.1) --last;
    ASSERT_GE(last, first + static_cast<size_t>(d.rate) * 3);
    EXPECT_NEAR(tavro::me_test::PeakFrequency(d.samples, d.rate, first + d.rate / 2, d.rate * 2, x.hz), x.hz,
                x.hz * 0.02);
    const size_t half = static_cast<size_t>(d.rate) / 2;
    expect_level_blocks(d.samples, d.rate, x.hz, first + half, last - half, 200);
    const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    expect_counters(folder + videos[0], x.uid, 7);
  }
  ASSERT_TRUE(s.channel.stop());
  const Json::Value& counters = s.channel.record()["vur_counters"];
  EXPECT_GT(counters["lost"][1].asUInt64(), 0u) << counters.toStyledString();
  EXPECT_GT(counters["burst_lost"][1].asUInt64(), 0u);
  EXPECT_GT(counters["reordered"][1].asUInt64(), 0u);
  EXPECT_GT(counters["rexfer_requests"].asUInt64(), 0u);
  EXPECT_GT(counters["rexfer_answered"].asUInt64(), 0u);
  // Each sender answers the requests for its lost video, the VP8 one as
  // the H.264 one: most of them within 200 ms (parity packets are not kept
  // for resending, and a tenth of the answers is lost on the way).
  const Json::Value& answers = s.channel.record()["video_answers"];
  for (const Sender& x : kSenders) {
    const Json::Value& a = answers[std::to_string(x.uid)];
    EXPECT_GT(a["asked"].asUInt64(), 0u) << x.uid;
    EXPECT_GE(2 * a["within_200_ms"].asUInt64(), a["asked"].asUInt64()) << x.uid << a.toStyledString();
  }
  // Uris 129 and 107 (audio and video requests) from the recorder; 145 and
  // 149 (the answers) from each sender.
  std::map<uint32_t, std::set<int>> uris;
  for (const Json::Value& d : s.channel.record()["vur"]) uris[d["uid"].asUInt()].insert(d["uri"].asInt());
  EXPECT_EQ(uris[kRecorderUid].count(129), 1u);
  EXPECT_EQ(uris[kRecorderUid].count(107), 1u);
  for (const Sender& x : kSenders) {
    EXPECT_EQ(uris[x.uid].count(145), 1u) << x.uid;
    EXPECT_EQ(uris[x.uid].count(149), 1u) << x.uid;
  }
}

// A sender that leaves and joins again keeps its one stream (a user's
// stream and writers outlive going offline and coming back):
// one audio file that holds both stays, the tone in each and quiet in
// between; its video opens a new file at its return, and its first decoded
// picture is reported again. It comes back two seconds after its leave, or
// 1.3 s after it, while the repeats of its quit may still be held for the
// users list: neither may end its second stay.
struct Return {
  const char* name;
  const char* joinS;
};

void PrintTo(const Return& r, std::ostream* os) { *os << r.name; }

class SenderRejoin : public ::testing::TestWithParam<Return> {};

TEST_P(SenderRejoin, ItsAudioFileHoldsBothStaysAndItsVideoANewFile) {
  Session s(std::string(R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[
      {"uid":201,"join":0,"leave":4,"video":"H264","audio":"OPUS","tone":440,"level":0.25},
      {"uid":201,"join":)") + GetParam().joinS +
            R"(,"leave":10,"video":"H264","audio":"OPUS","tone":440,"level":0.25}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (int i = 0; i < 250 && s.events.count("offline 201") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.events.count("user 201"), 2) << s.events.dump();
  EXPECT_EQ(s.events.count("offline 201"), 2) << s.events.dump();
  // Each stay's first decoded picture is reported to the customer.
  EXPECT_EQ(s.events.count("first_video 201 320x180"), 2) << s.events.dump();
  // And each stay's streams start and stop, the audio too, whose file the
  // second stay finds still open.
  for (const char* kind : {"audio-state 201 ", "video-state 201 "}) {
    EXPECT_EQ(s.events.count(std::string(kind) + "0 0"), 2) << kind << "started\n" << s.events.dump();
    EXPECT_EQ(s.events.count(std::string(kind) + "1 1"), 2) << kind << "stopped\n" << s.events.dump();
  }
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  const std::vector<std::string> audios = files_in(folder, "201_", ".aac");
  ASSERT_EQ(audios.size(), 1u) << folder;
  const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(folder + audios[0]);
  ASSERT_GT(d.rate, 0);
  // Runs of 100 ms blocks: the tone (RMS of a 0.25 sine is 0.18) or quiet.
  const size_t block = static_cast<size_t>(d.rate) / 10;
  std::vector<std::pair<bool, int>> runs;  // tone?, blocks
  for (size_t at = 0; at + block <= d.samples.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += d.samples[i] * d.samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(block));
    if (rms > 0.02 && rms < 0.12) continue;  // the edges of a stay
    const bool tone = rms >= 0.12;
    if (runs.empty() || runs.back().first != tone) runs.emplace_back(tone, 0);
    ++runs.back().second;
  }
  // A short dip inside a stay (under half a second) is not the pause.
  std::vector<int> tones, quiet;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].first) {
      if (!tones.empty() && i >= 2 && !runs[i - 1].first && runs[i - 1].second < 5) {
        quiet.pop_back();
        tones.back() += runs[i - 1].second + runs[i].second;
      } else {
        tones.push_back(runs[i].second);
      }
    } else if (!tones.empty() && i + 1 < runs.size()) {
      quiet.push_back(runs[i].second);
    }
  }
  ASSERT_EQ(tones.size(), 2u) << "tone runs";
  // Each stay holds at least half the sound its sender sent (4 s where it
  // starts on time): on a busy machine a sender's engine starts late and
  // sends less before its leave.
  ASSERT_TRUE(s.channel.stop());
  std::vector<int64_t> sentMs;
  for (const Json::Value& p : s.channel.record()["senders"]) sentMs.push_back(p["report"]["audio_sent_ms"].asInt64());
  ASSERT_EQ(sentMs.size(), tones.size());
  for (size_t i = 0; i < tones.size(); ++i) {
    std::printf("stay %zu: %d blocks of the tone, %lld ms sent\n", i, tones[i], static_cast<long long>(sentMs[i]));
    EXPECT_GT(sentMs[i], 0) << "stay " << i << ": its sender sent nothing";
    EXPECT_GE(tones[i], sentMs[i] / 200) << "stay " << i << " holds less than half of the " << sentMs[i] << " ms sent";
  }
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_GE(quiet[0], 10) << "the pause is shorter than 1 s";
  EXPECT_NEAR(tone_db(d.samples, d.rate, 440, block * 5, block * 10), tavro::me_test::ToDb(0.25), 3);
  // The video starts a file at each stay's first key frame.
  const std::vector<std::string> videos = files_in(folder, "201_", ".mp4");
  EXPECT_EQ(videos.size(), 2u) << folder;
  // Each stay's video starts at its first key frame: a second of pictures at least.
  for (const std::string& name : videos) expect_counters(folder + name, 201, 3, kFps);
}

INSTANTIATE_TEST_SUITE_P(Returns, SenderRejoin,
                         ::testing::Values(Return{"TwoSecondsAfterItsLeave", "6"},
                                           Return{"ASecondAndAThirdAfterItsLeave", "5.3"}),
                         [](const ::testing::TestParamInfo<Return>& info) { return std::string(info.param.name); });

// Records a channel of one user (uid) to its end; out: that user's one
// audio file, decoded, and (where asked) the recording's folder. The folder
// is removed with the session: `inFolder` sees it and its files before.
void record_users_audio(const std::string& script, uint32_t uid, tavro::me_test::Decoded* out,
                        std::string* folderOut = nullptr,
                        const std::function<void(const std::string& folder, const std::string& audio)>& inFolder =
                            nullptr) {
  Session s(script);
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline " + std::to_string(uid), 20000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  if (folderOut != nullptr) *folderOut = folder;
  const std::vector<std::string> audios = files_in(folder, std::to_string(uid) + "_", ".aac");
  ASSERT_EQ(audios.size(), 1u) << folder;
  *out = tavro::me_test::DecodeFile(folder + audios[0]);
  ASSERT_GT(out->rate, 0) << audios[0];
  if (inFolder) inFolder(folder, audios[0]);
}

// A sender that mutes its audio for 2 s: the server tells the recorder, and
// its file holds the tone up to the mute, then silence at once, not a
// made-up continuation of the tone fading out over more than half a second.
TEST(Mute, TheAudioFileHoldsNoContinuationOfTheLastSound) {
  tavro::me_test::Decoded d;
  record_users_audio(R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[
      {"uid":201,"join":0,"leave":7,"video":"none","audio":"OPUS","tone":440,"level":0.25,
       "mute":[{"from":3.5,"to":5.5}]}]})",
                     201, &d);
  if (HasFatalFailure()) return;
  // 10 ms blocks: the tone (RMS 0.18), or below -40 dB of it.
  const size_t block = static_cast<size_t>(d.rate) / 100;
  std::vector<double> rms;
  for (size_t at = 0; at + block <= d.samples.size(); at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += d.samples[i] * d.samples[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(block)));
  }
  // The mute: the first quiet stretch of half a second after a second of tone.
  size_t lastTone = 0, quietFrom = 0;
  for (size_t i = 100; i + 50 < rms.size() && quietFrom == 0; ++i) {
    if (rms[i] > 0.12) lastTone = i;
    bool quiet = true;
    for (size_t k = i; k < i + 50 && quiet; ++k) quiet = rms[k] < 0.0018;
    if (quiet && lastTone > 0) quietFrom = i;
  }
  ASSERT_GT(quietFrom, 0u) << "no quiet stretch after the tone";
  EXPECT_LE((quietFrom - lastTone) * 10, 60u)
      << "the tone went on fading for " << (quietFrom - lastTone) * 10 << " ms after its last full block at "
      << lastTone * 10 << " ms";
  // And it comes back after the mute.
  size_t back = 0;
  for (size_t i = quietFrom; i < rms.size() && back == 0; ++i)
    if (rms[i] > 0.12) back = i;
  EXPECT_GT(back, 0u) << "no tone after the mute";
}

// A member whose audio libopus codes with DTX (VOIP, VBR, 20 ms frames): a
// 440 Hz tone, 3 s of silence, then a 880 Hz marker of 500 ms. It sends
// every packet at 48 kHz (as an RTP packetiser does), or at 16 kHz of a run
// of one-byte DTX packets only the first (as our own sender does), or
// nothing at all while it is silent, its packets coming in bursts (a
// jittery path), or it is FFmpeg: libavcodec's libopus and libavformat's
// RTP muxer, each RTP packet in our envelope; or libopus's DTX packets
// (none while there is nothing to say, a comfort-noise update now and
// then) through FFmpeg's RTP muxer, their stamps leaping over the pause,
// a tone to 4 s and the marker at 9 s, mono or stereo, in packets of 20 ms
// or of 120 ms (six frames in one). In its file the marker is one stretch
// of its length, after the pause's length, at its own time:
// nothing of it is played early or twice, and the player pushes every
// packet to the jitter buffer.
struct DtxSender {
  const char* name;
  bool everyPacket;
  int rate;
  int codec;  // the datagram's codec byte: OPUSFB 122 at 48 kHz, OPUS 120 at 16 kHz
  bool ffmpeg = false;
  bool nothingWhileSilent = false;
  // Above 0: packets leave in bursts at the end of each stretch this long,
  // which may lengthen the marker by as much.
  int burstMs = 0;
  bool libopusDtxThroughMuxer = false;  // with `ffmpeg`
  int toneEndS = 2, markerFromS = 5;
  // Above 0: the marker starts this close to its time on the file's own
  // time line, the pause as long in the file as it was sent.
  int withinMs = 0;
  // Of the libopus DTX sender through the muxer.
  int channels = 1;
  int frameMs = 20;
};

void PrintTo(const DtxSender& sender, std::ostream* os) { *os << sender.name; }

constexpr double kDtxMarkerS = 0.5;

std::string ffmpeg_dtx_audio_datagrams(const DtxSender& sender) {
  tavro::test_support::ForeignAudioOptions options;
  options.tones = {{0, static_cast<double>(sender.toneEndS), 440},
                   {static_cast<double>(sender.markerFromS), sender.markerFromS + kDtxMarkerS, 880}};
  options.seconds = sender.markerFromS + 1;
  options.dtx = sender.libopusDtxThroughMuxer;
  options.channels = sender.channels;
  options.frameMs = sender.frameMs;
  std::string lines, why;
  EXPECT_TRUE(tavro::test_support::MakeForeignAudio(options, &lines, &why)) << why;
  if (sender.burstMs <= 0) return lines;
  // Each datagram leaves at the end of its stretch.
  std::istringstream in(lines);
  std::string bursty;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const long atMs = std::atol(line.substr(0, space).c_str());
    bursty += std::to_string((atMs / sender.burstMs + 1) * sender.burstMs) + line.substr(space) + "\n";
  }
  return bursty;
}

std::string dtx_audio_datagrams(const DtxSender& sender) {
  if (sender.ffmpeg) return ffmpeg_dtx_audio_datagrams(sender);
  const int kRate = sender.rate, kFrame = kRate / 50, kPackets = (sender.markerFromS + 1) * 50;
  // Packets of 20 ms.
  const int kToneEnd = sender.toneEndS * 50, kMarkerFrom = sender.markerFromS * 50,
            kMarkerTo = kMarkerFrom + static_cast<int>(kDtxMarkerS * 50);
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (enc == nullptr) return "";
  opus_encoder_ctl(enc, OPUS_SET_DTX(1));
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::string lines;
  std::vector<int16_t> pcm(kFrame);
  bool inRun = false;
  uint16_t seq = 100;
  for (int p = 0; p < kPackets; ++p) {
    const bool marker = p >= kMarkerFrom && p < kMarkerTo;
    for (int i = 0; i < kFrame; ++i) {
      const double t = static_cast<double>(p * kFrame + i) / kRate;
      pcm[i] = p < kToneEnd || marker
                   ? static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * M_PI * (marker ? 880 : 440) * t)))
                   : 0;
    }
    unsigned char out[1500];
    const int n = opus_encode(enc, pcm.data(), kFrame, out, sizeof out);
    if (n <= 0) break;
    const bool dtx = n <= 2;
    const bool send = sender.nothingWhileSilent ? p < kToneEnd || p >= kMarkerFrom
                                                : sender.everyPacket || !dtx || !inRun;
    inRun = dtx;
    if (!send) continue;
    // The one-frame datagram's payload: frame flag, level, one frame.
    char head[8];
    std::snprintf(head, sizeof head, "%02x%02x%02x", dtx ? 0 : 1, 127, 0x10);
    std::string hex = head;
    for (int i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", out[i]);
      hex += b;
    }
    const int atMs = sender.burstMs > 0 ? (p * 20 / sender.burstMs + 1) * sender.burstMs : p * 20;
    lines += std::to_string(atMs) + " " + std::to_string(seq++) + " " + std::to_string(sender.codec) + " " +
             std::to_string(7000u + static_cast<uint32_t>(p) * kFrame) + " " + hex + "\n";
  }
  opus_encoder_destroy(enc);
  return lines;
}

class DtxPause : public ::testing::TestWithParam<DtxSender> {};

TEST_P(DtxPause, TheMarkerAfterItIsWrittenOnceAndOnTime) {
  const DtxSender& sender = GetParam();
  TempDir packets;
  packets.write("audio.txt", dtx_audio_datagrams(sender));
  tavro::me_test::Decoded d;
  std::string folder;
  // The log is read while the session's folder is still there.
  int logLines = -1, pushFailures = -1;
  record_users_audio(R"({"channel":"room","duration":60,"clock_from_login":4242,"members":[
      {"uid":209,"join":0.5,"leave":)" +
                         std::to_string(sender.markerFromS + 3) + R"(,"streams":1,"audio_packets":")" +
                         packets.file("audio.txt") + R"("}]})",
                     209, &d, &folder, [&](const std::string& in, const std::string&) {
                       logLines = log_lines_with(in, "");
                       pushFailures = log_lines_with(in, "unable to push packet to the ACM");
                     });
  if (HasFatalFailure()) return;
  const size_t block = static_cast<size_t>(d.rate) / 100;
  double toneEndMs = -1;
  std::vector<std::pair<size_t, size_t>> markers;  // runs of 10 ms blocks
  for (size_t b = 0; (b + 1) * block <= d.samples.size(); ++b) {
    const double tone = tone_db(d.samples, d.rate, 440, b * block, block);
    const double marker = tone_db(d.samples, d.rate, 880, b * block, block);
    if (tone > tavro::me_test::ToDb(0.25) - 10) toneEndMs = (b + 1) * 10.0;
    // The marker's own sound, not the splatter of the tone's edge.
    if (marker < tavro::me_test::ToDb(0.25) - 30 || marker < tone + 6) continue;
    // A dip of up to 30 ms (a time stretch under load) is the same stretch.
    if (!markers.empty() && markers.back().second + 4 >= b) {
      markers.back().second = b;
    } else {
      markers.push_back({b, b});
    }
  }
  ASSERT_GT(toneEndMs, 0) << "no tone in the file";
  std::string runs;
  for (const auto& r : markers) runs += " " + std::to_string(r.first * 10) + "-" + std::to_string(r.second * 10 + 10);
  ASSERT_EQ(markers.size(), 1u) << "the marker at (ms of the file):" << runs << "; the tone ends at " << toneEndMs;
  const double length = (markers[0].second - markers[0].first + 1) * 10.0;
  // The marker's level per 10 ms block from 50 ms before the run to 50 ms after it.
  std::string blocks;
  for (size_t b = markers[0].first >= 5 ? markers[0].first - 5 : 0;
       b <= markers[0].second + 5 && (b + 1) * block <= d.samples.size(); ++b)
    blocks += " " + std::to_string(static_cast<int>(std::lround(tone_db(d.samples, d.rate, 880, b * block, block))));
  runs += "; per 10 ms from 50 ms before:" + blocks;
  std::printf("the tone ends at %.0f ms, the marker at (ms of the file):%s\n", toneEndMs, runs.c_str());
  EXPECT_GE(length, 440) << runs;
  // A busy reader's late packets lengthen it: the jitter buffer conceals
  // them and raises its delay, seamless on a pure tone (570 and 580 ms of
  // a steady marker seen), by as much as one late packet's concealment. A
  // second play is 1000 ms; an early one fails the start below.
  EXPECT_LE(length, kDtxMarkerS * 1000 + kLatePacketBlocks * 10 + sender.burstMs) << runs;
  const double pause = markers[0].first * 10.0 - toneEndMs;
  const double sentPause = (sender.markerFromS - sender.toneEndS) * 1000.0;
  EXPECT_GE(pause, sentPause - 150) << runs << "; the tone ends at " << toneEndMs;
  EXPECT_LE(pause, sentPause + 300) << runs << "; the tone ends at " << toneEndMs;
  if (sender.withinMs > 0) {
    EXPECT_NEAR(pause, sentPause, sender.withinMs)
        << "the marker is not at its time:" << runs << "; the tone ends at " << toneEndMs;
  }
  // The file starts with the member's first packet, as its stream does; a
  // loaded machine moves that start by a few blocks (30 ms seen), an early
  // play moves the marker by 150 ms and more.
  const double fromMs = markers[0].first * 10.0, sentFromMs = sender.markerFromS * 1000.0;
  EXPECT_GE(fromMs, sentFromMs - 60) << "the marker is played early:" << runs;
  EXPECT_LE(fromMs, sentFromMs + 300) << runs;
  EXPECT_GT(logLines, 0) << folder;
  EXPECT_EQ(pushFailures, 0) << folder;
}

INSTANTIATE_TEST_SUITE_P(Senders, DtxPause,
                         ::testing::Values(DtxSender{"EveryPacketAt48kHz", true, 48000, 122},
                                           DtxSender{"FirstOfADtxRunAt16kHz", false, 16000, 120},
                                           DtxSender{"FfmpegsLibopusAndRtpMuxer", true, 48000, 122, true},
                                           DtxSender{"NothingWhileSilentIn120msBursts", false, 48000, 122, false,
                                                     true, 120},
                                           DtxSender{"LibopusDtxThroughFfmpegsRtpMuxer", true, 48000, 122, true,
                                                     false, 0, true, 4, 9, 20},
                                           DtxSender{"LibopusDtxThroughFfmpegsRtpMuxerIn120msBursts", true, 48000,
                                                     122, true, false, 120, true, 4, 9, 20},
                                           DtxSender{"StereoLibopusDtxThroughFfmpegsRtpMuxer", true, 48000, 122,
                                                     true, false, 0, true, 4, 9, 20, 2},
                                           DtxSender{"LibopusDtxIn120msPacketsThroughFfmpegsRtpMuxer", true, 48000,
                                                     122, true, false, 0, true, 4, 9, 20, 1, 120},
                                           DtxSender{"StereoLibopusDtxIn120msPacketsThroughFfmpegsRtpMuxer", true,
                                                     48000, 122, true, false, 0, true, 4, 9, 20, 2, 120}),
                         [](const ::testing::TestParamInfo<DtxSender>& info) { return std::string(info.param.name); });

// The packets a log says were behind the playout point: one a line, and
// the count the rate-limited line adds of those since the last.
int late_packets_in(const std::string& path) {
  int n = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find("behind the playout point") == std::string::npos) continue;
    ++n;
    const size_t more = line.find("(", line.find("seq "));
    if (more != std::string::npos) n += std::atoi(line.c_str() + more + 1);
  }
  return n;
}
// The same of the engine's log and the service's, which copies its lines.
int late_packets_in_log(const std::string& folder) {
  return late_packets_in(folder + "recording_0.log") + late_packets_in(folder + "recording_sys.log");
}

// A member whose audio FFmpeg codes as G.722, its RTP muxer stamping it at
// 8 kHz, half the rate of its samples, as RTP has G.722: its file holds the
// 440 Hz tone at its pitch, level and length and remuxes without a
// time-stamp complaint, and none of its on-time packets is taken for one
// behind the playout point.
TEST(ForeignG722, ItsToneIsRecordedAsSentAndNoPacketIsLate) {
  tavro::test_support::ForeignAudioOptions options;
  options.g722 = true;
  options.tones = {{0, 3, 440}};
  options.seconds = 4;
  std::string lines, why;
  ASSERT_TRUE(tavro::test_support::MakeForeignAudio(options, &lines, &why)) << why;
  TempDir packets;
  packets.write("audio.txt", lines);
  tavro::me_test::Decoded d;
  std::vector<std::string> remux;
  int late = -1, lateOnce = -1;
  record_users_audio(R"({"channel":"room","duration":60,"clock_from_login":4242,"members":[
      {"uid":209,"join":0.5,"leave":6,"streams":1,"audio_packets":")" +
                         packets.file("audio.txt") + R"("}]})",
                     209, &d, nullptr, [&](const std::string& folder, const std::string& audio) {
                       remux = remux_dts_complaints(folder + audio);
                       late = late_packets_in_log(folder);
                       lateOnce = late_packets_in(folder + "recording_0.log");
                     });
  if (HasFatalFailure()) return;
  const size_t block = static_cast<size_t>(d.rate) / 100;
  // The tone's 10 ms blocks: the first and the last, and how many.
  size_t first = 0, last = 0, count = 0;
  for (size_t b = 0; (b + 1) * block <= d.samples.size(); ++b) {
    if (tone_db(d.samples, d.rate, 440, b * block, block) < tavro::me_test::ToDb(0.25) - 6) continue;
    if (count++ == 0) first = b;
    last = b;
  }
  ASSERT_GT(count, 0u) << "no 440 Hz tone in the file";
  const double lengthMs = (last - first + 1) * 10.0;
  // Its length: FFmpeg's coder and ours take about 60 ms from its ends on a
  // quiet machine, and a busy one's late first packets a few blocks more
  // (30 ms seen); a clock read at twice or half its rate is off by seconds.
  // A packet a busy machine's stall made late is played after the
  // concealment that stood in for it: the tone is a packet longer for each,
  // and the concealment may be off its level.
  const double packetMs = 1000.0 * options.seconds / static_cast<double>(std::count(lines.begin(), lines.end(), '\n'));
  EXPECT_GE(lengthMs, 3000 - 100) << "the tone from " << first * 10 << " ms";
  EXPECT_LE(lengthMs, 3000 + 100 + std::max(lateOnce, 0) * packetMs)
      << "the tone from " << first * 10 << " ms, " << lateOnce << " packets late";
  EXPECT_GE(count + 2 * std::max(lateOnce, 0), (last - first + 1) - 2)
      << "gaps in the tone, " << lateOnce << " packets late";
  // Its level and pitch over its middle second: an octave up or down (a
  // clock read at twice or half its rate) is far below it.
  const size_t middle = (first + 100) * block, second = 100 * block;
  const double level = tone_db(d.samples, d.rate, 440, middle, second);
  EXPECT_NEAR(level, tavro::me_test::ToDb(0.25), 1.5);
  EXPECT_LT(tone_db(d.samples, d.rate, 880, middle, second), level - 30);
  EXPECT_LT(tone_db(d.samples, d.rate, 220, middle, second), level - 30);
  EXPECT_EQ(remux, kNoComplaint);
  // A busy machine's stalls make a few packets truly late; the sender's
  // clock read against the buffer's made every one late (about 250).
  EXPECT_GE(late, 0);
  EXPECT_LE(late, 25) << "of about 250 packets sent on time";
}

// Uids over the whole 32-bit range: each sender's uid names its decoder, its
// jitter buffer's and timing's trace ids, its files and its events. Under
// the sanitizer build a shift of a uid of 65536 or more into a signed id
// ends the service; every sender here is a user with its files.
TEST(Uids, EveryUidOfTheRangeIsRecorded) {
  const uint32_t uids[] = {1, 65535, 65536, 0x80000000u, 0xFFFFFFFEu};
  std::string script = R"({"channel":"room","duration":40,"clock_from_login":4242,"senders":[)";
  for (size_t i = 0; i < sizeof uids / sizeof uids[0]; ++i)
    script += std::string(i ? "," : "") + R"({"uid":)" + std::to_string(uids[i]) +
              R"(,"join":0,"leave":5,"video":")" + (i % 2 ? "VP8" : "H264") +
              R"(","audio":"OPUS","tone":440,"level":0.25,"fps":15,"width":320,"height":180})";
  Session s(script + "]}");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const uint32_t uid : uids)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(uid), 25000), 0) << uid << "\n" << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (size_t i = 0; i < sizeof uids / sizeof uids[0]; ++i) {
    const uint32_t uid = uids[i];
    SCOPED_TRACE(uid);
    EXPECT_EQ(s.events.count("user " + std::to_string(uid)), 1) << s.events.dump();
    const std::string prefix = std::to_string(uid) + "_";
    const std::vector<std::string> videos = files_in(folder, prefix, i % 2 ? ".webm" : ".mp4");
    ASSERT_EQ(videos.size(), 1u) << folder;
    expect_counters(folder + videos[0], uid, 3, kFps * 2);
    const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    EXPECT_GE(audio.find("audio")->duration_s, 2.0);
  }
  for (const auto& e : s.events.events()) EXPECT_NE(e.text.compare(0, 6, "error "), 0) << e.text;
}

// The uids that name the files of a folder ("<uid>_..." and "uid_<uid>_...").
std::set<uint32_t> file_uids(const std::string& folder) {
  std::set<uint32_t> uids;
  for (std::string name : files_in(folder, "", "")) {
    if (name.compare(0, 4, "uid_") == 0) name = name.substr(4);
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string::npos && name[digits] == '_')
      uids.insert(static_cast<uint32_t>(std::stoul(name.substr(0, digits))));
  }
  return uids;
}

// A forger on the path: for 4 s every datagram the relay sends the recorder
// comes with ten copies, one bit flipped in each, from the relay's own
// address and port (some 2000 a second), and each users-list request is
// answered first by a copy of the answer with a uid flipped. A flipped uid
// names a user nobody announced, a flipped users list is a second answer to
// one request or lacks a user the lists named: no user, no file; a damaged
// copy of a video packet changes no picture size; the damaged copies are
// dropped with a line a second, and the real senders keep their pictures
// and tones.
TEST(Forgery, BitFlippedRelayDatagramsMakeNoUserNoFileAndAShortLog) {
  Session s(senders_script("", R"({"kind":"damage","uid":4242,"copies":10,"from":1,"to":5},)"
                               R"({"kind":"forged_lists","uid":4242,"from":1,"to":5})"));
  record_their_stay(s);
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  for (const auto& e : s.events.events()) {
    if (e.text.compare(0, 5, "user ") == 0) {
      EXPECT_TRUE(e.text == "user 201" || e.text == "user 202") << e.text << "\n" << s.events.dump();
    }
  }
  EXPECT_EQ(file_uids(folder), (std::set<uint32_t>{201, 202})) << folder;
  ASSERT_TRUE(s.channel.stop());
  EXPECT_GT(s.channel.record()["vur_counters"]["damaged_copies"].asUInt64(), 4000u);
  const int dropped = log_lines_with(folder, "dropped");
  EXPECT_GT(dropped, 0) << "the drops are written";
  EXPECT_LT(dropped, 100) << "a line a second per kind of drop, not one per datagram";
  EXPECT_LT(log_lines_with(folder, "damaged udp packet"), 20);
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    // Copies of the users' state broadcasts mute, unmute and disable nobody.
    for (const char* change : {" has muted", " has unmuted", " has disabled"})
      EXPECT_EQ(log_lines_with(folder, "[pm] peer " + std::to_string(x.uid) + change), 0) << change;
    const std::string prefix = std::to_string(x.uid) + "_";
    // A flipped copy that no receiver can tell from the real record can
    // still cost a frame until a key frame comes (the counter may jump a
    // second); the pictures and the tone go on.
    const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    expect_counters(folder + videos[0], x.uid, kFps + 1);
    const ProbedFile video = probe_media(folder + videos[0]);
    ASSERT_NE(video.find("video"), nullptr) << video.error;
    EXPECT_EQ(video.find("video")->width, 320);
    EXPECT_EQ(video.find("video")->height, 180);
    const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(folder + audios[0]);
    ASSERT_GT(d.rate, 0);
    ASSERT_GE(d.samples.size(), static_cast<size_t>(d.rate) * 4);
    EXPECT_NEAR(tavro::me_test::PeakFrequency(d.samples, d.rate, d.rate, d.rate * 2, x.hz), x.hz, x.hz * 0.02);
  }
}

// A forger that captured what the server sent the recorder replays it,
// one bit flipped in each copy, from the server's own address and port:
// ten copies after every datagram (some 2000 a second), of uris picked
// evenly, so users lists, pongs and the users' state and leave broadcasts
// come back as often as media, and on through the senders' leave; and two
// copies of the users' broadcasts as they were (their mutes among them).
// Per seed of the forger: nobody the server did not name is announced or
// recorded; no sender is taken away before it leaves, each one's files
// cover its stay; each sender that leaves goes offline as having quit; and
// each sender's one mute (for a second) is the only one the recorder
// takes: no copy mutes, unmutes or disables anyone.
TEST(Forgery, ReplayedFlippedServerDatagramsTakeNoUserAwayAndMakeNone) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    char window[160];
    std::snprintf(window, sizeof window,
                  R"({"kind":"replay","uid":4242,"copies":10,"seed":%u,"exact":2,"from":1,"to":%g})", seed,
                  kLeaveS + 2);
    Session s(senders_script(R"(,"mute":[{"from":2,"to":3}])", window));
    ASSERT_NO_FATAL_FAILURE(record_their_stay(s));
    std::string folder;
    ASSERT_TRUE(s.leave(&folder));
    ASSERT_TRUE(s.channel.stop());
    EXPECT_GT(s.channel.record()["vur_counters"]["damaged_copies"].asUInt64(), 2000u);
    std::map<std::string, std::vector<int64_t>> at;
    for (const auto& e : s.events.events()) {
      if (e.text.compare(0, 5, "user ") == 0 || e.text.compare(0, 8, "offline ") == 0) at[e.text].push_back(e.atMs);
    }
    std::vector<std::string> users;
    for (const auto& e : at) users.push_back(e.first + " x" + std::to_string(e.second.size()));
    const std::vector<std::string> expected = {"offline 201 0 x1", "offline 202 0 x1", "user 201 x1", "user 202 x1"};
    EXPECT_EQ(users, expected) << s.events.dump();
    EXPECT_EQ(file_uids(folder), (std::set<uint32_t>{201, 202})) << folder;
    for (const Sender& x : kSenders) {
      SCOPED_TRACE(x.uid);
      const std::string uid = std::to_string(x.uid);
      // Its one mute and unmute, nothing else.
      const auto changes = [&](const std::string& change) {
        std::ifstream in(folder + "recording_sys.log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
          if (line.find("[pm] peer " + uid + change) != std::string::npos) ++n;
        return n;
      };
      for (const char* change : {" has muted audio", " has unmuted audio", " has muted video", " has unmuted video"})
        EXPECT_EQ(changes(change), 1) << change;
      EXPECT_EQ(changes(" has disabled"), 0);
      // One start and one stop of each stream: its stay, nothing between.
      for (const char* kind : {"audio-state ", "video-state "}) {
        EXPECT_EQ(s.events.count(kind + uid + " 0 0"), 1) << kind << "started\n" << s.events.dump();
        EXPECT_EQ(s.events.count(kind + uid + " 1 1"), 1) << kind << "stopped\n" << s.events.dump();
      }
      if (at["user " + uid].size() != 1 || at["offline " + uid + " 0"].size() != 1) continue;
      const double stayS = static_cast<double>(at["offline " + uid + " 0"][0] - at["user " + uid][0]) / 1000;
      std::printf("seed %u: user %u stayed %.3f s\n", seed, x.uid, stayS);
      EXPECT_GE(stayS, kLeaveS - 3);
      // It left at kLeaveS from the recorder's login: its leave is taken
      // then, not held off by the copies, and no silence had to end it.
      EXPECT_LE(stayS, kLeaveS + 2);
      const std::string prefix = uid + "_";
      const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
      ASSERT_EQ(audios.size(), 1u) << folder;
      const ProbedFile audio = probe_media(folder + audios[0]);
      ASSERT_NE(audio.find("audio"), nullptr) << audio.error;
      EXPECT_GE(audio.find("audio")->duration_s, stayS - 2.5) << "of a stay of " << stayS << " s";
      const std::vector<std::string> videos = files_in(folder, prefix, x.suffix);
      ASSERT_EQ(videos.size(), 1u) << folder;
      const ProbedFile video = probe_media(folder + videos[0]);
      ASSERT_NE(video.find("video"), nullptr) << video.error;
      EXPECT_GE(video.find("video")->duration_s, stayS - 2.5) << "of a stay of " << stayS << " s";
    }
  }
}

// A sender whose audio codec has no decoder here (ZELA): the customer hears
// of it once per stay, its information file says so, and its video is
// recorded as ever.
TEST(UndecodableAudio, IsReportedOnceAndTheVideoIsRecorded) {
  Session s(R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[
      {"uid":203,"join":0,"leave":5,"video":"H264","audio":"ZELA","tone":440,"level":0.25}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline 203", 25000), 0) << s.events.dump();
  const std::string failed = "audio-state 203 " + std::to_string(tavro::linuxsdk::REMOTE_STREAM_STATE_FAILED) +
                             " " + std::to_string(tavro::linuxsdk::REASON_REMOTE_STREAM_CODEC_NOT_SUPPORTED);
  EXPECT_EQ(s.events.count(failed), 1) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  std::string info;
  for (const std::string& name : files_in(folder, "uid_203_", ".txt")) {
    std::ifstream in(folder + name);
    info += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(info.find("unsupported audio codec"), std::string::npos) << info;
  // Its decoder fails at every 10 ms pull for five seconds: the line comes once a second.
  std::ifstream log(folder + "recording_sys.log");
  int failures = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("DecodeLoop failed") != std::string::npos) ++failures;
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, 12);
  const std::vector<std::string> videos = files_in(folder, "203_", ".mp4");
  ASSERT_EQ(videos.size(), 1u) << folder;
  expect_counters(folder + videos[0], 203);
}

// What a session of the two senders left for the comparison with another:
// the users the customer heard of, the files, and per video file the
// longest time between pictures and what FFmpeg said decoding it.
struct Outcome {
  std::set<std::string> users;
  std::vector<std::string> files;
  std::map<std::string, double> gapS;
  std::map<std::string, int> freezeFrames;
  std::map<std::string, int> decoderMessages;
  std::map<std::string, std::pair<int, int>> pictureSizes;  // per video file
  std::map<std::string, int> offToneBlocks;  // per audio file
  uint64_t otherSourceDrops = 0;  // the recorder's own count, from its log
  uint64_t strangerSent = 0;      // sent from the stranger's port
  uint64_t unsentAsked = 0;       // numbers asked again that no sender had sent yet
  int decryptionWarnings = 0;     // the customer's, naming any user
};

// The most pictures a video file lost or repeated at one place, by the
// senders' frame counters.
int longest_freeze_frames(const std::string& path) {
  int last = -1, repeats = 0, longest = 0;
  EXPECT_TRUE(for_each_picture(path, [&](const uint8_t* y, int stride, int w, int h, double) {
    const int n = tavro::me_test::ReadFrameNumber(y, stride, w, h);
    if (n < 0) return;
    if (last >= 0) {
      repeats = n == last ? repeats + 1 : 0;
      longest = std::max({longest, repeats, n - last - 1});
    }
    last = n;
  })) << path;
  return longest;
}

// The 10 ms blocks of an audio file's tone more than 3 dB off its level,
// from half a second after the tone came to half a second before it ends.
int off_tone_blocks(const std::string& path) {
  const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(path);
  EXPECT_GT(d.rate, 0) << path;
  if (d.rate <= 0) return 0;
  size_t first = 0, last = d.samples.size();
  while (first < last && std::fabs(d.samples[first]) < 0.1) ++first;
  while (last > first && std::fabs(d.samples[last - 1]) < 0.1) --last;
  const size_t half = static_cast<size_t>(d.rate) / 2, block = static_cast<size_t>(d.rate) / 100;
  const double rms = kLevel / std::sqrt(2.0);
  int off = 0;
  for (size_t at = first + half; at + block + half <= last; at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += d.samples[i] * d.samples[i];
    const double r = std::sqrt(sum / static_cast<double>(block));
    if (r > 0.3) continue;  // the beep
    if (r < rms / std::sqrt(2.0) || r > rms * std::sqrt(2.0)) ++off;
  }
  return off;
}

// The senders' stay recorded, with `windows` in the channel's script; with
// a `secret`, both senders encrypt in "aes-128-gcm" and the recorder has
// the mode and the secret.
Outcome record_with(const std::string& windows, const std::string& secret = "") {
  Outcome out;
  const std::string mode = "aes-128-gcm";
  const std::string encrypted = R"(,"encryption":")" + mode + R"(","secret":")" + secret + R"(")";
  Session s(senders_script(secret.empty() ? "" : encrypted, windows));
  if (!secret.empty())
    s.configure = [mode, secret](tavro::recording::RecordingConfig& c) {
      c.decryptionMode = mode.c_str();
      c.secret = secret.c_str();
    };
  record_their_stay(s);
  out.decryptionWarnings = s.events.count("warning 120 ");
  std::string folder;
  EXPECT_TRUE(s.leave(&folder));
  for (const auto& e : s.events.events())
    if (e.text.compare(0, 5, "user ") == 0) out.users.insert(e.text);
  for (const std::string& name : files_in(folder, "", "")) {
    if (name.find_first_of("0123456789") != 0 || name.find('_') == std::string::npos) continue;
    // Named by uid and time: the kind of each user's files is what compares.
    out.files.push_back(name.substr(0, name.find('_')) + name.substr(name.rfind('.')));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".aac")
      out.offToneBlocks[out.files.back()] += off_tone_blocks(folder + name);
    if (name.size() < 5 || (name.substr(name.size() - 4) != ".mp4" && name.substr(name.size() - 5) != ".webm"))
      continue;
    out.gapS[name] = longest_gap_s(folder + name);
    out.freezeFrames[name] = longest_freeze_frames(folder + name);
    const ProbedFile probed = probe_media(folder + name);
    if (const ProbedStream* video = probed.find("video")) out.pictureSizes[name] = {video->width, video->height};
    int messages = static_cast<int>(probed.messages.size());
    for (const ProbedStream& st : probed.streams) messages += st.decode_errors;
    out.decoderMessages[out.files.back()] += messages;
  }
  std::sort(out.files.begin(), out.files.end());
  // Both logs carry the engine's lines.
  for (const char* name : {"recording_0.log", "recording_sys.log"}) {
    std::ifstream in(folder + name);
    const std::string tail = " datagrams from other sources than the server dropped";
    uint64_t drops = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(tail);
      if (at == std::string::npos) continue;
      const size_t digits = line.find_last_not_of("0123456789", at - 1);
      drops += std::stoull(line.substr(digits + 1, at - digits - 1));
    }
    out.otherSourceDrops = std::max(out.otherSourceDrops, drops);
  }
  EXPECT_TRUE(s.channel.stop());
  out.strangerSent = s.channel.record()["vur_counters"]["stranger_datagrams"].asUInt64();
  out.unsentAsked = s.channel.record()["vur_counters"]["rexfer_unsent"].asUInt64();
  std::printf("%zu users, files:", out.users.size());
  for (const std::string& f : out.files) std::printf(" %s", f.c_str());
  for (const auto& g : out.gapS)
    std::printf("\n%s: longest gap %.2f s, %d pictures lost or repeated", g.first.c_str(), g.second,
                out.freezeFrames[g.first]);
  for (const auto& m : out.decoderMessages) std::printf("\n%s: %d decoder messages", m.first.c_str(), m.second);
  for (const auto& b : out.offToneBlocks) std::printf("\n%s: %d blocks off the tone", b.first.c_str(), b.second);
  std::printf("\n%llu sent from another port, %llu dropped; %llu numbers asked again before they were sent\n",
              static_cast<unsigned long long>(out.strangerSent), static_cast<unsigned long long>(out.otherSourceDrops),
              static_cast<unsigned long long>(out.unsentAsked));
  return out;
}

// A hostile session against a session without the hostile window: no other
// user or file; no freeze, lost picture, decoder message or (with `tone`)
// block of the tone off its level beyond what a busy machine gives the
// control run, and `keyFrameWait` more pictures at most when a lost frame
// waits for the next key frame.
void expect_no_harm(const Outcome& control, const Outcome& hostile, int keyFrameWait = 0, bool tone = true) {
  EXPECT_EQ(hostile.unsentAsked, 0u) << "a damaged copy's number asked for";
  EXPECT_EQ(hostile.users, control.users);
  EXPECT_EQ(hostile.files, control.files);
  double controlGap = 0;
  int controlFreeze = 0;
  for (const auto& g : control.gapS) controlGap = std::max(controlGap, g.second);
  for (const auto& f : control.freezeFrames) controlFreeze = std::max(controlFreeze, f.second);
  for (const auto& g : hostile.gapS)
    EXPECT_LE(g.second, std::max(controlGap, 0.3) + 0.4 + static_cast<double>(keyFrameWait) / kFps)
        << g.first << " froze";
  for (const auto& f : hostile.freezeFrames)
    EXPECT_LE(f.second, std::max(controlFreeze, 3) + 3 + keyFrameWait) << f.first << " lost or repeated pictures";
  for (const auto& m : hostile.decoderMessages) {
    auto c = control.decoderMessages.find(m.first);
    EXPECT_LE(m.second, c == control.decoderMessages.end() ? 0 : c->second) << m.first;
  }
  for (const auto& b : hostile.offToneBlocks) {
    if (!tone) break;
    auto c = control.offToneBlocks.find(b.first);
    // A busy machine makes a few blocks quiet in both runs, the more the
    // busier; damaged copies of audio records taking the slots of records
    // to come made 37 to 81 of some 600 quiet where the control had 1 to 22.
    const int controlOff = c == control.offToneBlocks.end() ? 0 : c->second;
    EXPECT_LE(b.second, 2 * controlOff + 10) << b.first << " off the tone";
  }
}

// For 5 s, after each datagram the server sends the recorder, ten more
// (some 2000 a second): from a stranger's ordinary socket on another port,
// random bytes, cut, bit-flipped and replayed copies of the server's; then
// from the server's own address and port, copies with one bit flipped, and
// a flipped copy ahead of each users list; then copies of video packets
// numbered as packets to come, sent ahead of them (also with those packets
// lost); then, in a channel encrypted in "aes-128-gcm", copies with one bit
// flipped ahead of each datagram. None changes what is recorded; the stranger's datagrams are
// counted as dropped, each one.
TEST(Strangers, DatagramsFromAnotherPortOrForgedFromTheServersChangeNothing) {
  const Outcome control = record_with("");
  const Outcome stranger = record_with(R"({"kind":"stranger","uid":4242,"copies":10,"from":1,"to":6})");
  {
    SCOPED_TRACE("another port");
    expect_no_harm(control, stranger);
  }
  EXPECT_EQ(control.otherSourceDrops, 0u);
  EXPECT_GT(stranger.strangerSent, 4000u);
  EXPECT_LE(stranger.otherSourceDrops, stranger.strangerSent);
  EXPECT_GE(stranger.otherSourceDrops * 100, stranger.strangerSent * 99) << "every one counted";
  const Outcome forged = record_with(R"({"kind":"damage","uid":4242,"copies":10,"from":1,"to":6},)"
                                     R"({"kind":"forged_lists","uid":4242,"from":1,"to":6})");
  {
    SCOPED_TRACE("the server's address");
    // Copies damaged in a low bit of their number take slots of packets to
    // come; each goes back to its packet, no frame waits for a key frame.
    expect_no_harm(control, forged);
  }
  // In every frame the slot of its second packet taken first by a copy of
  // the frame before's last: each packet still gets its own slot.
  const Outcome misplaced = record_with(R"({"kind":"misplaced","uid":4242,"from":1,"to":6})");
  {
    SCOPED_TRACE("copies in the slots of packets to come");
    expect_no_harm(control, misplaced);
  }
  // The same, each packet a copy names lost on its way: the copy holds no
  // slot, so the loss is asked for and the answer taken, as with those
  // packets lost and no copy sent.
  const Outcome lost = record_with(R"({"kind":"misplaced","uid":4242,"lose":true,"copy":false,"from":1,"to":6})");
  const Outcome misplacedLost = record_with(R"({"kind":"misplaced","uid":4242,"lose":true,"from":1,"to":6})");
  {
    SCOPED_TRACE("copies in the slots of packets lost");
    expect_no_harm(lost, misplacedLost);
  }
  // Flipped copies ahead of each datagram, faster than the server: in a
  // channel whose media is authenticated a copy damaged in its media fails
  // before it takes anything, and no user is told undecryptable. A copy
  // flipped in a field the cipher does not cover (a video packet's frame
  // fields) is still taken first: it can cost a frame and the wait for a
  // key frame. An audio frame's copy off its stream's cadence (its time
  // stamp flipped) waits, and the real frame takes its place.
  const Outcome ahead = record_with(R"({"kind":"damage","uid":4242,"copies":3,"ahead":true,"from":1,"to":6})",
                                    "e2e-ahead-3f0c19");
  SCOPED_TRACE("copies ahead of the server's in an authenticated channel");
  expect_no_harm(control, ahead, kFps);
  for (const auto& size : ahead.pictureSizes) EXPECT_EQ(size.second, std::make_pair(320, 180)) << size.first;
  EXPECT_EQ(ahead.decryptionWarnings, 0);
}

}  // namespace
}  // namespace service_test
