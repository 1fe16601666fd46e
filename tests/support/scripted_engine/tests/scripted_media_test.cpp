// Media of the scripted remote users: what reaches the recorded-stream
// objects and the frame observers, on which threads, and how the parameters
// the recorder service relies on change it. Encoded frames are decoded again
// with libavcodec.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "scripted_test_helpers.h"

namespace {

using namespace scripted_test;
using tavro::rtc::AParameter;
using tavro::scripted::Script;
using tavro::scripted::ScriptedEvent;
using tavro::scripted::ScriptedUser;

ScriptedUser VideoUser(unsigned int uid, const std::string& codec = "h264") {
  ScriptedUser user;
  user.uid = uid;
  user.audio = false;
  user.width = 160;
  user.height = 96;
  user.fps = 10;
  user.pattern = "solid";
  user.codec = codec;
  user.colorY = 150;
  user.colorU = 60;
  user.colorV = 200;
  return user;
}

ScriptedUser AudioUser(unsigned int uid, int volume = 128) {
  ScriptedUser user;
  user.uid = uid;
  user.video = false;
  user.volume = volume;
  return user;
}

struct Decoded {
  int frames = 0;
  int width = 0;
  int height = 0;
  int cornerY = -1, cornerU = -1, cornerV = -1;
  std::vector<int> cornerYs;  // of every picture
};

// Decodes the frames in order and describes the first picture.
Decoded DecodeAll(AVCodecID id, const std::vector<FileRecord::Video>& frames) {
  Decoded out;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return out;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return out;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(context, picture) == 0) {
      out.cornerYs.push_back(picture->data[0][0]);
      if (out.frames++ == 0) {
        out.width = picture->width;
        out.height = picture->height;
        out.cornerY = picture->data[0][0];
        out.cornerU = picture->data[1][0];
        out.cornerV = picture->data[2][0];
      }
      av_frame_unref(picture);
    }
  };
  for (const FileRecord::Video& frame : frames) {
    std::vector<uint8_t> data(frame.data);
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = data.data();
    packet->size = static_cast<int>(frame.data.size());
    if (avcodec_send_packet(context, packet) == 0) drain();
  }
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

struct VideoCase {
  const char* codec;
  bool recording;  // "che.video.recording"
  unsigned char payloadType;
  AVCodecID decoder;
};

// One second at 10 fps: ten pictures, whatever the thread timing.
TEST(ScriptedMedia, RemoteVideoReachesFileObjectsEncodedAndObserversDecodedUnlessRecording) {
  const std::vector<VideoCase> cases = {
      {"h264", false, 107, AV_CODEC_ID_H264},
      {"h264", true, 107, AV_CODEC_ID_H264},
      {"vp8", false, 100, AV_CODEC_ID_VP8},
      {"h265", true, 109, AV_CODEC_ID_HEVC},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.recording ? " recording" : " decoding"));
    FileObserver files;
    FrameObserver frames;
    Registration registration(&files, &frames);
    RecordingHandler handler;
    Script script;
    script.users = {VideoUser(1001, c.codec)};
    ManualEngine e(script, &handler);
    AParameter(e.engine)->setBool("che.video.recording", c.recording);
    ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
    ASSERT_TRUE(e.advance(20));    // joined; the user arrives with us
    ASSERT_TRUE(e.advance(990));   // frames at 20, 120, ... 920

    FileRecord* file = files.file(1001);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->startVideo, 1);
    ASSERT_EQ(file->decoded.size(), 10u);
    EXPECT_EQ(file->decoded[0].pt, c.payloadType);
    EXPECT_EQ(file->decoded[0].info.frameType, 2);  // starts with a key frame
    EXPECT_EQ(file->decoded[0].info.fromEncoder, 0);
    EXPECT_EQ(file->decoded[0].info.width, 160u);
    EXPECT_EQ(file->decoded[0].info.height, 96u);
    EXPECT_EQ(file->decoded[3].ts, 300u * 90u);
    EXPECT_EQ(file->decoded[3].info.frameNum, 3);
    EXPECT_EQ(file->rotations.size(), 10u);
    EXPECT_EQ(file->threads, (std::set<std::string>{"VideoDecodingTh"}));

    const Decoded decoded = DecodeAll(c.decoder, file->decoded);
    EXPECT_EQ(decoded.frames, 10);
    EXPECT_EQ(decoded.width, 160);
    EXPECT_EQ(decoded.height, 96);
    EXPECT_NEAR(decoded.cornerY, 150, 6);
    EXPECT_NEAR(decoded.cornerU, 60, 6);
    EXPECT_NEAR(decoded.cornerV, 200, 6);

    std::lock_guard<std::mutex> lock(frames.mutex);
    if (c.recording) {
      EXPECT_TRUE(frames.rendered.empty());
    } else {
      ASSERT_EQ(frames.rendered.size(), 10u);
      EXPECT_EQ(frames.rendered[0].uid, 1001u);
      EXPECT_EQ(frames.rendered[0].width, 160);
      EXPECT_EQ(frames.rendered[0].y, 150);
      EXPECT_EQ(frames.rendered[0].u, 60);
      EXPECT_EQ(frames.rendered[0].v, 200);
    }
    EXPECT_EQ(handler.count("onFirstRemoteVideoDecoded 1001 160x96 20"), 1);
  }
}

// The sync marker: one white picture and a 100 ms beep in silence, both at
// the same sender time, so a recording's A/V offset can be measured.
TEST(ScriptedMedia, MarkerPutsAWhitePictureAndABeepAtTheSameSenderTime) {
  FileObserver files;
  Registration registration(&files, nullptr);
  RecordingHandler handler;
  Script script;
  ScriptedUser user = VideoUser(1001);
  user.audio = true;
  user.markerMs = 250;  // between the frames at 200 and 300: the one at 300
  script.users = {user};
  ManualEngine e(script, &handler);
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(990));

  FileRecord* file = files.file(1001);
  ASSERT_NE(file, nullptr);
  std::lock_guard<std::mutex> lock(file->mutex);
  const Decoded decoded = DecodeAll(AV_CODEC_ID_H264, file->decoded);
  ASSERT_EQ(decoded.cornerYs.size(), 10u);
  for (size_t i = 0; i < decoded.cornerYs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(decoded.cornerYs[i], i == 3 ? 235 : 150, 8);
  }
  // Samples are counted from the stay's start (the time stamps say where).
  ASSERT_FALSE(file->audioTimestamps.empty());
  const int64_t base = file->audioTimestamps[0];
  int64_t first = -1, last = -1;
  int peak = 0;
  for (size_t i = 0; i < file->allAudio.size(); ++i) {
    if (file->allAudio[i] == 0) continue;
    if (first < 0) first = base + static_cast<int64_t>(i);
    last = base + static_cast<int64_t>(i);
    peak = std::max(peak, std::abs(static_cast<int>(file->allAudio[i])));
  }
  const int64_t perMs = 48;
  EXPECT_GE(first, 250 * perMs);
  EXPECT_LE(first, 250 * perMs + 2);  // the sine starts at 0
  EXPECT_LT(last, 350 * perMs);
  EXPECT_GE(last, 350 * perMs - 2);
  EXPECT_GT(peak, 15000);
}

TEST(ScriptedMedia, RotationAndSeiTravelWithEveryFrame) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  ScriptedUser user = VideoUser(1001);
  user.rotation = 90;
  user.sei = "{\"layout\":1}";
  script.users = {user};
  ManualEngine e(script, &handler);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(290));
  FileRecord* file = files.file(1001);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->order, (std::vector<std::string>{"sei", "video", "sei", "video", "sei", "video"}));
  EXPECT_EQ(file->sei[0], "{\"layout\":1}");
  EXPECT_EQ(file->rotations, (std::vector<int>{90, 90, 90}));
  EXPECT_EQ(file->decoded[0].info.rotation, 90);
  std::lock_guard<std::mutex> lock(frames.mutex);
  ASSERT_EQ(frames.rendered.size(), 3u);
  EXPECT_EQ(frames.rendered[0].rotation, 90);
}

TEST(ScriptedMedia, ExternalAudioDeviceDeliversTenMillisecondFramesOnItsThread) {
  FileObserver files(true);
  FrameObserver frames;
  frames.recordFill = 1000;  // what the compositor would copy in
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  script.users = {AudioUser(1002), AudioUser(1001)};
  ManualEngine e(script, &handler);
  {
    AParameter parameter(e.engine);
    parameter->setBool("che.audio.external_device", true);
    parameter->setObject("che.audio.set_render_raw_audio_format",
                         "{\"sampleRate\":48000,\"channelCnt\":2,\"mode\":0,\"samplesPerCall\":960}");
    parameter->setObject("che.audio.set_capture_raw_audio_format",
                         "{\"sampleRate\":48000,\"channelCnt\":2,\"mode\":1,\"samplesPerCall\":480}");
  }
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(490));  // ticks at 20, 30, ... 510: fifty

  for (unsigned int uid : {1001u, 1002u}) {
    FileRecord* file = files.file(uid);
    ASSERT_NE(file, nullptr);
    std::lock_guard<std::mutex> lock(file->mutex);
    EXPECT_EQ(file->startAudio, 1);
    EXPECT_EQ(file->decodeAudioCalls, 50);
    EXPECT_EQ(file->audioLengths[0], 960u);  // 480 mono samples
    EXPECT_EQ(file->audioTimestamps[1] - file->audioTimestamps[0], 480u);
    EXPECT_EQ(file->threads, (std::set<std::string>{"external_audio_"}));
    const int16_t peak = *std::max_element(file->firstAudio.begin(), file->firstAudio.end());
    EXPECT_GT(peak, 6000);  // a tone at volume 128
  }
  {
    std::lock_guard<std::mutex> lock(frames.mutex);
    ASSERT_EQ(frames.beforeMixingUids.size(), 100u);
    EXPECT_EQ(frames.beforeMixingUids[0], 1001u);  // ascending uid within a tick
    EXPECT_EQ(frames.beforeMixingUids[1], 1002u);
    EXPECT_EQ(frames.playoutSamples.size(), 25u);  // 960 samples per call
    EXPECT_EQ(frames.playoutChannels[0], 2);
    EXPECT_GT(frames.playoutEnergy, 0);
    EXPECT_EQ(frames.recordCalls, 50);
    EXPECT_EQ(frames.mixedCalls, 0);  // no mixed format set
    EXPECT_EQ(frames.audioThreads, (std::set<std::string>{"external_audio_"}));
  }
  // The engine's own stream gets what the observer wrote, 10 ms at 48 kHz.
  FileRecord* own = files.file(0);
  ASSERT_NE(own, nullptr);
  std::lock_guard<std::mutex> lock(own->mutex);
  EXPECT_EQ(own->encodeAudioCalls, 50);
  EXPECT_EQ(own->encodeAudioLengths[0], 2u * 960u);
  EXPECT_EQ(own->lastEncodedAudio.front(), 1000);
  EXPECT_EQ(own->lastEncodedAudio.back(), 1000);
}

TEST(ScriptedMedia, WithoutTheExternalDeviceNoAudioIsDelivered) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  script.users = {AudioUser(1001)};
  ManualEngine e(script, &handler);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(300));
  EXPECT_EQ(files.file(1001), nullptr);
  // Switching it on mid-call starts the 10 ms ticks from there.
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  ASSERT_TRUE(e.advance(100));
  FileRecord* file = files.file(1001);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->decodeAudioCalls, 11);  // 300 .. 400
}

TEST(ScriptedMedia, RecordResultFalseKeepsTheEnginesOwnSilence) {
  FileObserver files(true);
  FrameObserver frames;
  frames.recordFill = 1000;
  frames.recordResult = false;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  ManualEngine e(Script(), &handler);
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(100));
  FileRecord* own = files.file(0);
  ASSERT_NE(own, nullptr);
  std::lock_guard<std::mutex> lock(own->mutex);
  ASSERT_GT(own->encodeAudioCalls, 0);
  EXPECT_EQ(own->lastEncodedAudio.front(), 0);
}

// The mutes the subscription lists turn into: per user, for all users, and
// the default for users not known yet.
TEST(ScriptedMedia, PerUserDefaultAndAllMutesDecideWhatIsReceived) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  ScriptedUser a = VideoUser(1001), b = VideoUser(1002), c = VideoUser(1003);
  for (ScriptedUser* u : {&a, &b, &c}) u->audio = true;
  c.joinMs = 200;  // not known when the default changes
  ScriptedUser big = AudioUser(3000000001u);  // beyond the signed range
  script.users = {a, b, c, big};
  ManualEngine e(script, &handler);
  {
    AParameter parameter(e.engine);
    parameter->setBool("che.audio.external_device", true);
    // Audio as a white list of 1002: new users start muted, 1002 unmuted.
    parameter->setBool("rtc.audio.set_default_mute_peers", true);
    parameter->setObject("rtc.audio.mute_peer", "{\"uid\":1002,\"mute\":false}");
    parameter->setObject("rtc.audio.mute_peer", "{\"uid\":3000000001,\"mute\":false}");
    // Video as a black list of 1001.
    parameter->setObject("rtc.video.mute_peer", "{\"uid\":1001,\"mute\":true}");
  }
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  // A default set after 1001 and 1002 are known changes only users to come.
  AParameter(e.engine)->setBool("rtc.video.set_default_mute_peers", true);
  ASSERT_TRUE(e.advance(480));  // t = 500

  auto audioCalls = [&](unsigned int uid) {
    FileRecord* f = files.file(uid);
    return f ? f->decodeAudioCalls : 0;
  };
  auto videoFrames = [&](unsigned int uid) {
    FileRecord* f = files.file(uid);
    return f ? static_cast<int>(f->decoded.size()) : 0;
  };
  EXPECT_EQ(audioCalls(1001), 0);
  EXPECT_EQ(audioCalls(1002), 49);  // 20 .. 500
  EXPECT_EQ(audioCalls(1003), 0);
  EXPECT_EQ(audioCalls(3000000001u), 49);
  EXPECT_EQ(videoFrames(1001), 0);
  EXPECT_EQ(videoFrames(1002), 5);  // 20, 120, ... 420
  EXPECT_EQ(videoFrames(1003), 0);  // joined after the default turned on

  // Muting all remote audio stops 1002 too; unmuting all brings it back.
  e.engine->muteAllRemoteAudioStreams(true);
  ASSERT_TRUE(e.advance(100));
  EXPECT_EQ(audioCalls(1002), 49);
  e.engine->muteAllRemoteAudioStreams(false);
  e.engine->muteRemoteVideoStream(1003, false);
  ASSERT_TRUE(e.advance(100));  // t = 700
  EXPECT_EQ(audioCalls(1002), 59);
  EXPECT_GT(videoFrames(1003), 0);
  FileRecord* late = files.file(1003);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->decoded[0].info.frameType, 2);  // a late stream starts with a key frame
}

TEST(ScriptedMedia, RemoteSelfMuteStopsThatUsersMediaAndIsReported) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  ScriptedUser user = VideoUser(1001);
  script.users = {user};
  ScriptedEvent mute, unmute;
  mute.atMs = 220;
  mute.type = "mute_video";
  mute.uid = 1001;
  mute.flag = true;
  unmute = mute;
  unmute.atMs = 520;
  unmute.flag = false;
  script.events = {mute, unmute};
  ManualEngine e(script, &handler);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(700));  // frames at 20..720 except 220..420
  FileRecord* file = files.file(1001);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->decoded.size(), 5u);  // 20, 120, 520, 620, 720
  EXPECT_EQ(file->decoded[2].info.frameType, 2);
  EXPECT_EQ(handler.count("onUserMuteVideo 1001 1"), 1);
  EXPECT_EQ(handler.count("onUserMuteVideo 1001 0"), 1);
}

TEST(ScriptedMedia, LeavingUsersEndTheirAudioRecordingAndComeBackAsNewStays) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  ScriptedUser first = AudioUser(1001), again = AudioUser(1001);
  first.leaveMs = 200;
  first.leaveReason = 1;
  again.joinMs = 400;
  script.users = {first, again};
  ManualEngine e(script, &handler);
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(600));
  FileRecord* file = files.file(1001);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->startAudio, 2);
  EXPECT_EQ(file->stopAudio, 1);
  EXPECT_EQ(file->decodeAudioCalls, 18 + 21);  // 20..190 and 400..600
  EXPECT_EQ(files.asked(1001), 2);
  EXPECT_EQ(handler.count("onUserOffline 1001 1"), 1);
  EXPECT_EQ(handler.count("onUserJoined 1001"), 2);
  // Leaving the channel releases the remaining player.
  e.engine->leaveChannel();
  ASSERT_TRUE(e.advance(0));
  EXPECT_EQ(file->stopAudio, 2);
}

TEST(ScriptedMedia, VolumeIndicationAtItsIntervalNamesTheLoudestSpeaker) {
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  script.users = {AudioUser(1001, 40), AudioUser(1002, 200)};
  ManualEngine e(script, &handler);
  {
    AParameter parameter(e.engine);
    parameter->setObject("che.audio.volume_indication", "{\"interval\":200,\"smooth\":8}");
    parameter->setInt("che.audio.active.speaker.rate", 4);
  }
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(1000));
  EXPECT_EQ(handler.count("onAudioVolumeIndication 2 200"), 5);
  EXPECT_EQ(handler.count("onActiveSpeaker 1002"), 1);
  const std::vector<tavro::rtc::AudioVolumeInfo> speakers = handler.lastSpeakers();
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers[0].uid, 1001u);
  EXPECT_EQ(speakers[0].volume, 40u);
  // Interval 0 stops the indications.
  AParameter(e.engine)->setObject("che.audio.volume_indication", "{\"interval\":0,\"smooth\":8}");
  ASSERT_TRUE(e.advance(1000));
  EXPECT_EQ(handler.count("onAudioVolumeIndication"), 5);
}

TEST(ScriptedMedia, TransportPacketObserverSeesEveryReceivedFrame) {
  struct Transport : tavro::rtc::IRtcAvTransportPacketInfoObserver {
    std::mutex mutex;
    std::vector<tavro::rtc::video_transport_packet_info> video;
    int audio = 0;
    void onVideoTransportPacketInfo(const tavro::rtc::video_transport_packet_info& info) override {
      std::lock_guard<std::mutex> lock(mutex);
      video.push_back(info);
    }
    void onAudioTransportPacketInfo(const tavro::rtc::audio_transport_packet_info&) override {
      std::lock_guard<std::mutex> lock(mutex);
      ++audio;
    }
  } transport;
  FileObserver files;
  FrameObserver frames;
  Registration registration(&files, &frames);
  RecordingHandler handler;
  Script script;
  ScriptedUser user = VideoUser(1001);
  user.audio = true;
  script.users = {user};
  ManualEngine e(script, &handler);
  AParameter(e.engine)->setBool("che.audio.external_device", true);
  EXPECT_EQ(e.engine->registerAvTransportPacketInfoObserver(&transport), 0);
  ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
  ASSERT_TRUE(e.advance(20));
  ASSERT_TRUE(e.advance(290));
  std::lock_guard<std::mutex> lock(transport.mutex);
  ASSERT_EQ(transport.video.size(), 3u);
  EXPECT_EQ(transport.video[2].frame_num, 2u);
  EXPECT_EQ(transport.video[2].ts, 200u * 90u);
  EXPECT_EQ(transport.video[2].sent_ts, 220u);
  EXPECT_EQ(transport.audio, 30);
}

// Mix mode: the engine captures its own picture from the observer and
// encodes it for its own stream (uid 0).
TEST(ScriptedMedia, OwnStreamEncodesWhatTheCaptureObserverDraws) {
  const struct {
    bool keep;
    size_t wantFrames;
  } cases[] = {{true, 10}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep ? "kept" : "dropped");
    FileObserver files(true);
    FrameObserver frames;
    frames.captureY = 200;
    frames.captureResult = c.keep;
    Registration registration(&files, &frames);
    RecordingHandler handler;
    ManualEngine e(Script(), &handler);
    tavro::rtc::VideoEncoderConfiguration config = {176, 144, 10, -1, 300, -1, 1, 0};
    EXPECT_EQ(e.engine->setVideoEncoderConfiguration(config), 0);
    config.orientationMode = 3;
    EXPECT_EQ(e.engine->setVideoEncoderConfiguration(config), -2);
    config.orientationMode = 1;
    config.bitrate = -2;
    EXPECT_EQ(e.engine->setVideoEncoderConfiguration(config), -2);
    EXPECT_EQ(e.engine->enableVideo(), 0);
    ASSERT_EQ(e.engine->joinChannel("", "room", nullptr, 1), 0);
    ASSERT_TRUE(e.advance(20));
    ASSERT_TRUE(e.advance(990));
    {
      std::lock_guard<std::mutex> lock(frames.mutex);
      EXPECT_EQ(frames.captureCalls, 10);
      EXPECT_EQ(frames.captureThreads, (std::set<std::string>{"VideoCaptureThr"}));
    }
    FileRecord* own = files.file(0);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->encoded.size(), c.wantFrames);
    if (c.keep) {
      EXPECT_EQ(own->encoded[0].info.fromEncoder, 1);
      EXPECT_EQ(own->encoded[0].info.frameType, 2);
      EXPECT_EQ(own->encoded[0].pt, 107);
      const Decoded decoded = DecodeAll(AV_CODEC_ID_H264, own->encoded);
      EXPECT_EQ(decoded.width, 176);
      EXPECT_EQ(decoded.height, 144);
      EXPECT_NEAR(decoded.cornerY, 200, 6);
      EXPECT_EQ(handler.count("onFirstLocalVideoFrame 176x144"), 1);
    }
  }
}

}  // namespace
