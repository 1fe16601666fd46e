// End to end on a channel that looks like production: H.264 at 640x360 and
// 1280x720, VP8 at 640x360, all at 30 fps, an audio-only sender, a VP8
// sender that leaves and comes back, one that mutes for a while; then loss
// with bursts and reordering on the way to the recorder, 8 % and then 20 %.
// The senders are cheap (they replay video encoded ahead of time and
// receive nothing), the recorder the real library and Quintrel on the real
// RTC engine, all in a private network namespace. Each sender's report of
// the frames it sent is held against the recorded files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loopback_session.h"
#include "media_engine/coded_streams.h"
#include "media_engine/decoded_audio_file.h"
#include "media_probe.h"
#include "tests/support/test_time.h"
#include "tools/synthetic_media.h"

namespace service_test {
namespace {

using namespace loopback;
using tavro::linuxsdk::CHANNEL_PROFILE_TYPE;

// Script times (seconds from the recorder's login). The senders come a
// second later, what they send before the recorder records being no stay's,
// one every kJoinStep as users come, not all at once: six engines starting
// in the same instant would take a 2-core machine from the recorder.
constexpr double kJoin = 1, kJoinStep = 0.35, kEnd = 17;
constexpr double kLeave = 4.5, kBack = 6.5;  // uid 305's pause
constexpr double kMuteFrom = 5.5, kMuteTo = 8;  // uid 306
constexpr double kLossFrom = 9, kHeavyLossFrom = 12, kLossTo = 14;

struct Sender {
  uint32_t uid;
  const char* video;  // "none": audio only
  int width, height, fps, kbps;
  const char* audio;   // "none": video only (audio where the codecs need it, a 2-core machine is spared the rest)
  const char* suffix;  // of its video file
};
const Sender kSenders[] = {
    {301, "H264", 640, 360, 30, 1200, "none", ".mp4"},  {302, "H264", 1280, 720, 30, 2500, "AACLC", ".mp4"},
    {303, "VP8", 640, 360, 30, 1000, "none", ".webm"},  {304, "none", 320, 180, 15, 400, "OPUS", ""},
    {305, "VP8", 640, 360, 30, 1000, "none", ".webm"},  {306, "H264", 640, 360, 15, 400, "none", ".mp4"},
};

std::string script() {
  std::string s = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  bool first = true;
  // The one with the short first stay comes first.
  double join = kJoin + kJoinStep;
  for (const Sender& x : kSenders) {
    const double at = x.uid == 305 ? kJoin : join;
    if (x.uid != 305) join += kJoinStep;
    const auto entry = [&](double join, double leave, const std::string& extra) {
      char text[400];
      std::snprintf(text, sizeof text,
                    R"(%s{"uid":%u,"join":%g,"leave":%g,"video":"%s","audio":"%s","width":%d,"height":%d,)"
                    R"("fps":%d,"bitrate":%d,"tone":%d,"replay":true%s})",
                    first ? "" : ",", x.uid, join, leave, x.video, x.audio, x.width, x.height, x.fps, x.kbps,
                    400 + 50 * static_cast<int>(x.uid % 100), extra.c_str());
      s += text;
      first = false;
    };
    if (x.uid == 305) {
      entry(at, kLeave, "");
      entry(kBack, kEnd, "");
    } else if (x.uid == 306) {
      char mute[80];
      std::snprintf(mute, sizeof mute, R"(,"mute":[{"from":%g,"to":%g}])", kMuteFrom, kMuteTo);
      entry(at, kEnd, mute);
    } else {
      entry(at, kEnd, "");
    }
  }
  char windows[400];
  std::snprintf(windows, sizeof windows,
                R"(],"windows":[{"kind":"loss","direction":"to_client","rate":0.08,"burst":0.02,)"
                R"("burst_length":5,"reorder_ms":20,"from":%g,"to":%g},)"
                R"({"kind":"loss","direction":"to_client","rate":0.16,"burst":0.04,)"
                R"("burst_length":5,"reorder_ms":20,"from":%g,"to":%g}]})",
                kLossFrom, kHeavyLossFrom, kHeavyLossFrom, kLossTo);
  return s + windows;
}

// One stay of a video sender as its report and its file tell it.
struct Stay {
  const Sender* sender = nullptr;
  double joinedS = 0;          // script time of its join
  std::vector<int> sent;       // picture counters sent outside mutes, in order
  std::set<int> recorded;      // counters in its file
  int others = 0;              // pictures not of its uid
};

// FFmpeg's messages about a file, but for the ADTS reader's remark that a
// raw AAC stream has no duration of its own (every .aac file draws it).
std::vector<std::string> complaints(const ProbedFile& probed) {
  std::vector<std::string> out;
  for (const std::string& m : probed.messages)
    if (m.find("Estimating duration from bitrate") == std::string::npos) out.push_back(m);
  return out;
}

std::vector<int> sent_of(const Json::Value& report) {
  std::vector<int> sent;
  for (const Json::Value& run : report["video_sent"])
    for (int i = run[0].asInt(); i <= run[1].asInt(); ++i) sent.push_back(i);
  return sent;
}

// The frame counters drawn into a video file's pictures.
bool frame_counters(const std::string& path, std::set<int>* out) {
  return for_each_picture(path, [&](const uint8_t* y, int stride, int w, int h, double) {
    const int n = tavro::me_test::ReadFrameNumber(y, stride, w, h);
    if (n >= 0) out->insert(n);
  });
}

class ProductionChannel : public ::testing::TestWithParam<CHANNEL_PROFILE_TYPE> {};

TEST_P(ProductionChannel, EveryStaysFileHoldsWhatItsSenderSent) {
  Session s(script());
  s.configure = [](tavro::recording::RecordingConfig& c) { c.channelProfile = GetParam(); };
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  // The stays end by the script's clock: a longer wait would bring no more.
  s.events.wait_for("offline ", 40000, 7);
  EXPECT_EQ(s.events.count("offline "), 7) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  ASSERT_TRUE(s.channel.stop());
  const Json::Value& record = s.channel.record();
  // The test bed itself lost nothing: no socket of the namespace (the
  // stand-in's, the recorder's) dropped a datagram for want of room.
  // Whose sockets dropped: their ports as the stand-in saw them.
  std::map<std::string, std::set<uint32_t>> uidsAt;
  for (const Json::Value& d : record["vur"]) {
    const std::string peer = d["peer"].asString();
    uidsAt[peer.substr(peer.rfind(':') + 1)].insert(d["uid"].asUInt());
  }
  std::string droppers;
  for (const std::string& at : record["udp"]["drops"].getMemberNames()) {
    droppers += " " + at + " (uid";
    for (uint32_t uid : uidsAt[at.substr(at.rfind(':') + 1)]) droppers += " " + std::to_string(uid);
    droppers += "): " + record["udp"]["drops"][at].asString();
  }
  EXPECT_EQ(record["udp"]["rcvbuf_errors"].asInt64(), 0) << "dropped at" << droppers;
  EXPECT_EQ(record["udp"]["vur_socket_drops"].asInt64(), 0);
  const int64_t clock = record["clock_started_ms"].asInt64();
  // Which side loses under load: the recorder's retransmission requests for
  // video against each sender's answers.
  std::map<uint32_t, int> videoAnswers;
  int videoRequests = 0;
  for (const Json::Value& d : record["vur"]) {
    if (d["uri"].asUInt() == 149) ++videoAnswers[d["uid"].asUInt()];
    if (d["uri"].asUInt() == 107 && d["uid"].asUInt() == kRecorderUid) ++videoRequests;
  }
  std::printf("recorder asked %d times for lost video; answers:", videoRequests);
  for (const auto& a : videoAnswers) std::printf(" %u: %d", a.first, a.second);
  std::printf("; stand-in %s\n", Json::FastWriter().write(record["vur_counters"]).c_str());

  std::vector<Stay> stays;
  // Script time of each uid's first join, as the sender saw it: on a busy
  // machine a sender's engine starts late, and what it sends counts from there.
  std::map<uint32_t, double> firstJoinS;
  for (const Json::Value& p : record["senders"]) {
    EXPECT_EQ(p["exit"].asInt(), 0) << p.toStyledString();
    const Sender* x = nullptr;
    for (const Sender& k : kSenders)
      if (k.uid == p["uid"].asUInt()) x = &k;
    ASSERT_NE(x, nullptr);
    const double joinedS = static_cast<double>(p["report"]["joined_ms"].asInt64() - clock) / 1000;
    if (!firstJoinS.count(x->uid)) firstJoinS[x->uid] = joinedS;
    if (std::string(x->video) == "none") continue;
    Stay stay;
    stay.sender = x;
    stay.joinedS = joinedS;
    stay.sent = sent_of(p["report"]);
    // A stay whose sender, starting late on a busy machine, left before its
    // first picture has nothing to record and no file.
    if (stay.sent.empty()) {
      std::printf("%u sent no video in a stay (joined at %.3f s)\n", x->uid, joinedS);
      continue;
    }
    stays.push_back(stay);
  }
  // A user's video files in the order of its stays: one per stay.
  for (const Sender& x : kSenders) {
    if (std::string(x.video) == "none") continue;
    SCOPED_TRACE(x.uid);
    std::vector<Stay*> own;
    for (Stay& st : stays)
      if (st.sender == &x) own.push_back(&st);
    const std::vector<std::string> files = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
    ASSERT_EQ(files.size(), own.size()) << "a stay of " << x.uid << " without its video file in " << folder;
    for (size_t k = 0; k < files.size(); ++k) {
      const ProbedFile probed = probe_media(folder + files[k]);
      ASSERT_TRUE(probed.opened) << probed.error;
      ASSERT_NE(probed.find("video"), nullptr);
      EXPECT_EQ(probed.find("video")->decode_errors, 0) << files[k];
      const std::vector<std::string> said = complaints(probed);
      EXPECT_TRUE(said.empty()) << files[k] << ": FFmpeg says " << said.size() << " times, first " << said.front();
      const std::vector<std::string> remux = remux_dts_complaints(folder + files[k]);
      EXPECT_TRUE(remux.empty()) << files[k] << ": FFmpeg's remux says " << remux.size() << " times, first "
                                 << remux.front();
      Stay& st = *own[k];
      ASSERT_TRUE(for_each_picture(folder + files[k], [&](const uint8_t* y, int stride, int w, int h, double) {
        const int n = tavro::me_test::ReadFrameNumber(y, stride, w, h);
        if (tavro::tools::ReadDrawnUid(y, stride, w, h) != static_cast<int>(x.uid)) ++st.others;
        if (n >= 0) st.recorded.insert(n);
      }));
    }
  }

  for (const Stay& st : stays) {
    const Sender& x = *st.sender;
    SCOPED_TRACE(std::to_string(x.uid) + " joined at " + std::to_string(st.joinedS) + " s");
    int recorded = 0, missing = 0, longestMissing = 0, lostAroundChurn = 0;
    for (int n : st.sent) {
      const bool in = st.recorded.count(n) > 0;
      recorded += in ? 1 : 0;
      missing = in ? 0 : missing + 1;
      longestMissing = std::max(longestMissing, missing);
      // Before the loss, while another user leaves and comes back.
      const double at = st.joinedS + static_cast<double>(n) / x.fps;
      if (!in && x.uid != 305 && at >= kLeave - 1 && at < std::min(kBack + 1.5, kLossFrom)) ++lostAroundChurn;
    }
    const size_t sent = st.sent.size();
    std::string runs;
    for (size_t i = 0; i < st.sent.size(); ++i) {
      if (st.recorded.count(st.sent[i])) continue;
      size_t j = i;
      while (j + 1 < st.sent.size() && st.sent[j + 1] == st.sent[j] + 1 && !st.recorded.count(st.sent[j + 1])) ++j;
      runs += " " + std::to_string(st.sent[i]) + "-" + std::to_string(st.sent[j]);
      i = j;
    }
    std::printf("%u: %d of %zu frames recorded, longest run lost %d frames, %d pictures of another uid, lost:%s\n",
                x.uid, recorded, sent, longestMissing, st.others, runs.c_str());
    EXPECT_GE(recorded * 100, static_cast<int>(sent) * 95) << recorded << " of " << sent << " frames recorded";
    EXPECT_LE(longestMissing, x.fps) << "a freeze of " << longestMissing << " frames";
    EXPECT_EQ(lostAroundChurn, 0) << "frames lost while another user left and came back, with no loss";
    EXPECT_LE(st.others, 1);
  }
  // Every sender's audio: one file, FFmpeg content with it.
  for (const Sender& x : kSenders) {
    SCOPED_TRACE(x.uid);
    if (std::string(x.audio) == "none") {
      EXPECT_TRUE(files_in(folder, std::to_string(x.uid) + "_", ".aac").empty()) << "no audio was sent";
      continue;
    }
    const std::vector<std::string> audios = files_in(folder, std::to_string(x.uid) + "_", ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile probed = probe_media(folder + audios[0]);
    ASSERT_TRUE(probed.opened) << probed.error;
    ASSERT_NE(probed.find("audio"), nullptr);
    ASSERT_TRUE(firstJoinS.count(x.uid)) << x.uid << " never joined";
    EXPECT_GE(probed.find("audio")->duration_s, kEnd - firstJoinS[x.uid] - 3)
        << x.uid << " joined at " << firstJoinS[x.uid] << " s";
    const std::vector<std::string> said = complaints(probed);
    EXPECT_TRUE(said.empty()) << audios[0] << ": FFmpeg says " << said.front();
    const std::vector<std::string> remux = remux_dts_complaints(folder + audios[0]);
    EXPECT_TRUE(remux.empty()) << audios[0] << ": FFmpeg's remux says " << remux.front();
  }
}

// A channel of two senders, each staying from 1 s to `leaveS` with a tone.
std::string one_stay_each(const Sender (&senders)[2], double leaveS) {
  std::string script = R"({"channel":"room","duration":30,"clock_from_login":4242,"senders":[)";
  for (const Sender& x : senders) {
    char entry[300];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":1,"leave":%g,"video":"%s","audio":"%s","width":%d,"height":%d,)"
                  R"("fps":%d,"bitrate":%d,"tone":440,"replay":true})",
                  &x == senders ? "" : ",", x.uid, leaveS, x.video, x.audio, x.width, x.height, x.fps, x.kbps);
    script += entry;
  }
  return script + "]}";
}

// A stay that ends with the sender's quit: what the recorder has received
// of it still waits in its jitter buffers for its time when the quit comes
// (audio up to a second in the live profile); it is the stay's last and goes
// into the stay's files before they close.
class QuitEndsAStay : public ::testing::TestWithParam<CHANNEL_PROFILE_TYPE> {};

TEST_P(QuitEndsAStay, ItsFilesHoldWhatWasSentUpToTheQuit) {
  constexpr double kStayS = 4;
  const Sender quitters[] = {{311, "H264", 640, 360, 30, 1000, "OPUS", ".mp4"},
                             {312, "VP8", 640, 360, 30, 1000, "AACLC", ".webm"}};
  Session s(one_stay_each(quitters, 1 + kStayS));
  s.configure = [](tavro::recording::RecordingConfig& c) { c.channelProfile = GetParam(); };
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const Sender& x : quitters)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0) << x.uid << "\n" << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  ASSERT_TRUE(s.channel.stop());
  std::map<uint32_t, std::vector<int>> sent;
  // A sender's stay counts from its own join: on a busy machine its engine
  // starts late.
  std::map<uint32_t, double> staySeconds;
  const int64_t clock = s.channel.record()["clock_started_ms"].asInt64();
  for (const Json::Value& p : s.channel.record()["senders"]) {
    sent[p["uid"].asUInt()] = sent_of(p["report"]);
    const double joinedS = static_cast<double>(p["report"]["joined_ms"].asInt64() - clock) / 1000;
    staySeconds[p["uid"].asUInt()] = std::min(kStayS, 1 + kStayS - joinedS);
  }
  for (const Sender& x : quitters) {
    SCOPED_TRACE(x.uid);
    ASSERT_FALSE(sent[x.uid].empty());
    const std::vector<std::string> videos = files_in(folder, std::to_string(x.uid) + "_", x.suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    std::set<int> recorded;
    ASSERT_TRUE(frame_counters(folder + videos[0], &recorded));
    int lostAtEnd = 0;
    for (auto n = sent[x.uid].rbegin(); n != sent[x.uid].rend() && !recorded.count(*n); ++n) ++lostAtEnd;
    // A frame or two pushed in the instant of the quit may never reach the wire.
    EXPECT_LE(lostAtEnd, 3) << "the stay's last frames are missing from " << videos[0];

    // The sender's engine sends audio on its own clock for the whole stay
    // (silence where a busy machine left its pushes behind).
    const std::vector<std::string> audios = files_in(folder, std::to_string(x.uid) + "_", ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    ASSERT_NE(audio.find("audio"), nullptr);
    const double seconds = audio.find("audio")->duration_s;
    std::printf("%u: %d of its last frames lost, %.3f s of audio of a %.3f s stay\n", x.uid, lostAtEnd, seconds,
                staySeconds[x.uid]);
    EXPECT_GE(seconds, staySeconds[x.uid] - 0.4) << "the stay's last audio is missing from " << audios[0];
  }
}

struct RecorderLeave {
  int64_t joinedMs = -1, leaveMs = -1, leftMs = -1;  // since the channel started
  std::string folder;
};

// The recorder joins, waits for each stayer's `awaited` event and leaves
// 4.5 s after its join while they stay.
void leave_while_they_stay(Session& s, const Sender (&stayers)[2], const char* awaited, RecorderLeave* out) {
  constexpr double kLeaveAfterS = 4.5;
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  out->joinedMs = s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000);
  ASSERT_GE(out->joinedMs, 0) << s.events.dump();
  for (const Sender& x : stayers)
    ASSERT_GE(s.events.wait_for(awaited + std::to_string(x.uid), 20000), 0) << x.uid << "\n" << s.events.dump();
  const int64_t waitMs = out->joinedMs + static_cast<int64_t>(kLeaveAfterS * 1000) - ms_since(s.channel.started());
  if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  out->leaveMs = ms_since(s.channel.started());
  ASSERT_TRUE(s.leave(&out->folder));
  out->leftMs = ms_since(s.channel.started());
  ASSERT_TRUE(s.channel.stop());
  EXPECT_EQ(s.events.count("offline "), 0) << "a user left before the recorder: " << s.events.dump();
}

// The recorder leaves while the users stay and keep sending: what it has
// received of them by then (the audio in its jitter buffers, a second of it
// in the live profile; the pictures held for their time) goes into their
// files before they close.
class RecorderLeavesUsersStay : public ::testing::TestWithParam<CHANNEL_PROFILE_TYPE> {};

TEST_P(RecorderLeavesUsersStay, TheirFilesHoldWhatWasSentUpToTheLeave) {
  const Sender stayers[] = {{321, "H264", 640, 360, 30, 1000, "OPUS", ".mp4"},
                            {322, "VP8", 640, 360, 30, 1000, "AACLC", ".webm"}};
  Session s(one_stay_each(stayers, 25));
  s.configure = [](tavro::recording::RecordingConfig& c) { c.channelProfile = GetParam(); };
  RecorderLeave left;
  ASSERT_NO_FATAL_FAILURE(leave_while_they_stay(s, stayers, "first_video ", &left));
  const int64_t leaveMs = left.leaveMs, leftMs = left.leftMs;
  const std::string& folder = left.folder;
  // Script time of the leave; each sender's stay counts from its own join.
  const double leaveS = static_cast<double>(leaveMs - s.channel.clockStartedMs()) / 1000;
  const int64_t clock = s.channel.record()["clock_started_ms"].asInt64();
  std::printf("the recorder left at %.3f s and was gone %lld ms later\n", leaveS,
              static_cast<long long>(leftMs - leaveMs));
  for (const Json::Value& p : s.channel.record()["senders"]) {
    const uint32_t uid = p["uid"].asUInt();
    const Sender* x = nullptr;
    for (const Sender& k : stayers)
      if (k.uid == uid) x = &k;
    ASSERT_NE(x, nullptr);
    SCOPED_TRACE(uid);
    const double joinedS = static_cast<double>(p["report"]["joined_ms"].asInt64() - clock) / 1000;
    const double stayS = leaveS - joinedS;
    // The pictures sent up to the leave (on the sender's frame clock).
    const int upToLeave = static_cast<int>(stayS * x->fps);
    const std::vector<std::string> videos = files_in(folder, std::to_string(uid) + "_", x->suffix);
    ASSERT_EQ(videos.size(), 1u) << folder;
    int lastRecorded = -1;
    ASSERT_TRUE(for_each_picture(folder + videos[0], [&](const uint8_t* y, int stride, int w, int h, double) {
      lastRecorded = std::max(lastRecorded, tavro::me_test::ReadFrameNumber(y, stride, w, h));
    }));
    const std::vector<std::string> audios = files_in(folder, std::to_string(uid) + "_", ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    ASSERT_NE(audio.find("audio"), nullptr);
    const double seconds = audio.find("audio")->duration_s;
    std::printf("%u: last picture %d of %d sent up to the leave, %.3f s of audio of a %.3f s stay\n", uid,
                lastRecorded, upToLeave, seconds, stayS);
    // Those in flight may come after the files closed.
    EXPECT_GE(lastRecorded, upToLeave - 3) << "the last pictures before the leave are missing from " << videos[0];
    EXPECT_GE(seconds, stayS - 0.4) << "the last audio before the leave is missing from " << audios[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, RecorderLeavesUsersStay,
                         ::testing::Values(tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION,
                                           tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING),
                         profile_name);

// The same in mix mode: the users' buffered audio (a second of it in the
// live profile) reaches the mixed audio file, played out on its own time
// line, before the recorder is gone.
TEST(MixedRecorderLeavesUsersStay, TheMixedAudioHoldsWhatWasSentUpToTheLeave) {
  const Sender stayers[] = {{331, "none", 320, 180, 15, 400, "OPUS", ""}, {332, "none", 320, 180, 15, 400, "AACLC", ""}};
  Session s(one_stay_each(stayers, 25));
  s.configure = [](tavro::recording::RecordingConfig& c) {
    c.channelProfile = tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING;
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
  };
  RecorderLeave left;
  ASSERT_NO_FATAL_FAILURE(leave_while_they_stay(s, stayers, "user ", &left));
  const int64_t joinedMs = left.joinedMs, leaveMs = left.leaveMs, leftMs = left.leftMs;
  const std::string& folder = left.folder;
  // The mix starts with the first user's audio: the stay counts from the
  // later of the recorder's join and the first sender's.
  const int64_t clock = s.channel.record()["clock_started_ms"].asInt64();
  int64_t firstJoinMs = INT64_MAX;
  for (const Json::Value& p : s.channel.record()["senders"])
    firstJoinMs = std::min(firstJoinMs, p["report"]["joined_ms"].asInt64() - clock + s.channel.clockStartedMs());
  const double stayS = static_cast<double>(leaveMs - std::max(joinedMs, firstJoinMs)) / 1000;
  const std::vector<std::string> audios = files_in(folder, "", ".aac");
  ASSERT_EQ(audios.size(), 1u) << folder;
  const tavro::me_test::Decoded mixed = tavro::me_test::DecodeFile(folder + audios[0]);
  ASSERT_GT(mixed.rate, 0);
  // Up to its last audible sample: silence appended would not count.
  size_t audible = mixed.samples.size();
  while (audible > 0 && std::abs(mixed.samples[audible - 1]) < 0.01) --audible;
  const double seconds = static_cast<double>(audible) / mixed.rate;
  std::printf("the recorder left %lld ms after its join and was gone %lld ms later; %.3f s of mixed audio of a %.3f s stay\n",
              static_cast<long long>(leaveMs - joinedMs), static_cast<long long>(leftMs - leaveMs), seconds, stayS);
  EXPECT_GE(seconds, stayS - 0.4) << "the last audio before the leave is missing from " << audios[0];
}

// Senders of one stream played by local_channel itself ("count"): each
// reaches the recorder as a user of its own, over its own link, and has its
// own files, complete up to its leave.
TEST(SendersOfOneStream, EachIsAUserOfItsOwnWithItsOwnCompleteFiles) {
  constexpr uint32_t kFirst = 321, kCount = 4;
  constexpr double kStayS = 5;
  char script[400];
  std::snprintf(script, sizeof script,
                R"({"channel":"room","duration":30,"clock_from_login":4242,"senders":[{"uid":%u,"count":%u,)"
                R"("join":1,"leave":%g,"video":"H264","audio":"OPUS","width":640,"height":360,"fps":15,)"
                R"("bitrate":400,"replay":true}]})",
                kFirst, kCount, 1 + kStayS);
  Session s(script);
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (uint32_t uid = kFirst; uid < kFirst + kCount; ++uid)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(uid), 20000), 0) << uid << "\n" << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  ASSERT_TRUE(s.channel.stop());
  const Json::Value& record = s.channel.record();
  // One link per member: its own port at the stand-in.
  std::map<uint32_t, std::set<std::string>> portsOf;
  for (const Json::Value& d : record["vur"]) portsOf[d["uid"].asUInt()].insert(d["peer"].asString());
  std::set<std::string> ports;
  std::map<uint32_t, std::vector<int>> sent;
  for (const Json::Value& p : record["senders"]) {
    EXPECT_EQ(p["exit"].asInt(), 0);
    sent[p["uid"].asUInt()] = sent_of(p["report"]);
  }
  // A member sends its capture's media, which runs from the capture's
  // sender's join to its leave: shorter than the stay by the time that
  // sender took to start and join (longer on a slow machine). Its own audio
  // at the stand-in is the yardstick.
  constexpr unsigned kAudioUri = 144;
  std::map<uint32_t, std::pair<int64_t, int64_t>> audioSpan;
  for (const Json::Value& d : record["vur"]) {
    if (d["uri"].asUInt() != kAudioUri) continue;
    auto& span = audioSpan.emplace(d["uid"].asUInt(), std::make_pair(d["at_ms"].asInt64(), 0)).first->second;
    span.second = d["at_ms"].asInt64();
  }
  std::map<uint32_t, double> mediaS;
  for (const auto& a : audioSpan) mediaS[a.first] = static_cast<double>(a.second.second - a.second.first) / 1000;
  for (uint32_t uid = kFirst; uid < kFirst + kCount; ++uid) {
    SCOPED_TRACE(uid);
    ASSERT_EQ(portsOf[uid].size(), 1u);
    EXPECT_TRUE(ports.insert(*portsOf[uid].begin()).second) << "a link shared with another member";
    // Up to 1.5 s of a quiet machine, scaled to this one (3.47 s left once
    // at a load of 60), but at least half the stay to look at.
    const double joinAllowedS = std::min(1.5 * tavro::test_support::time_scale(), kStayS / 2);
    ASSERT_GT(mediaS[uid], kStayS - joinAllowedS)
        << "the capture's sender's join took " << kStayS - mediaS[uid] << " s of its stay, more than the "
        << joinAllowedS << " s allowed (1.5 s x time scale " << tavro::test_support::time_scale() << ")";
    ASSERT_LE(mediaS[uid], kStayS);
    ASSERT_GE(sent[uid].size(), static_cast<size_t>(mediaS[uid] * 15 * 0.9));
    const std::vector<std::string> videos = files_in(folder, std::to_string(uid) + "_", ".mp4");
    ASSERT_EQ(videos.size(), 1u) << folder;
    std::set<int> recorded;
    ASSERT_TRUE(frame_counters(folder + videos[0], &recorded));
    size_t kept = 0;
    for (int n : sent[uid]) kept += recorded.count(n);
    EXPECT_GE(kept, sent[uid].size() * 95 / 100) << videos[0];
    const std::vector<std::string> audios = files_in(folder, std::to_string(uid) + "_", ".aac");
    ASSERT_EQ(audios.size(), 1u) << folder;
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    ASSERT_NE(audio.find("audio"), nullptr);
    std::printf("%u: %.3f s of audio of %.3f s sent\n", uid, audio.find("audio")->duration_s, mediaS[uid]);
    EXPECT_GE(audio.find("audio")->duration_s, mediaS[uid] - 0.25) << audios[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, QuitEndsAStay,
                         ::testing::Values(tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION,
                                           tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING),
                         profile_name);

INSTANTIATE_TEST_SUITE_P(Profiles, ProductionChannel,
                         ::testing::Values(tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION,
                                           tavro::linuxsdk::CHANNEL_PROFILE_LIVE_BROADCASTING),
                         profile_name);

}  // namespace
}  // namespace service_test
