#include "core_service/codec/AudioEncoder.h"

#include <gtest/gtest.h>

#include "aac/aac_encoder.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/AVEncoder.h"
#include "core_service/codec/AVFacades.h"
#include "core_service/codec/tests/node_test_support.h"
#include "core_service/codec/tests/test_media.h"

namespace tavro {
namespace Corvel2 {
namespace {

using namespace testing;

VideoConfig mainVideo() {
  VideoConfig v;
  v.codecType = CODEC_TYPE_H264;
  v.FPS = 15;
  v.bitrateKpbs = 300;
  return v;
}

AudioConfig audioConfig(int32_t type, int32_t kbps = 0, int32_t rate = 0, int32_t channels = 0,
                        bool raw = false) {
  AudioConfig a;
  a.codecType = type;
  a.bitrateKpbs = kbps;
  a.sample_rate = rate;
  a.channels = channels;
  a.raw = raw;
  return a;
}

// An encoder graph (encoder over a sink) fed through a dispatcher, the way
// the service feeds its main and secondary graphs.
struct AudioGraph {
  IAVEncoder encoder;
  SinkFacade sink;
  IAVDispatcher dispatcher;

  explicit AudioGraph(const AudioConfig& audio, uint32_t uid = 5)
      : encoder(mainVideo(), audio, 0), dispatcher(uid, &encoder) {
    encoder.link(&sink);
    sink.start();
    encoder.start();
  }
  ~AudioGraph() { encoder.cleanup(); }

  // `ms` of 10 ms records from `first_ms` on, at `rate` Hz.
  void feed(int first_ms, int ms, int rate = 48000, int channels = 1, long* sample_clock = nullptr) {
    long clock = sample_clock ? *sample_clock : 0;
    const int n = rate / 100;
    for (int t = 0; t < ms; t += 10) {
      auto pcm = makeTone(n, channels, rate, clock);
      clock += n;
      dispatcher.DispatchAudio(CODEC_TYPE_RAW_AUDIO, channels,
                               reinterpret_cast<const uint8_t*>(pcm.data()),
                               static_cast<int32_t>(pcm.size() * 2), first_ms + t);
    }
    if (sample_clock) *sample_clock = clock;
  }
  std::vector<Received> packets() { return sink.sink()->got(); }
};

TEST(AudioEncoderAac, TenSecondsOfMonoGiveContinuousAdtsFrames) {
  TempDir dir;
  AudioGraph g(audioConfig(CODEC_TYPE_AAC));
  g.feed(1000, 20);
  EXPECT_TRUE(g.packets().empty());  // 960 samples: less than a frame
  g.feed(1020, 10000 - 20);

  auto pk = g.packets();
  // The first units the encoder makes carry only its delay and are dropped.
  ASSERT_EQ(pk.size(), static_cast<size_t>(480000 / 1024 - aac::kAacEncoderDelayFrames));
  for (size_t k = 0; k < pk.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pk[k].pts, 48000 + static_cast<int64_t>(k) * 1024);
    EXPECT_EQ(pk[k].dts, pk[k].pts);
    EXPECT_EQ(pk[k].duration, 1024);
    EXPECT_EQ(pk[k].time_base.num, 1);
    EXPECT_EQ(pk[k].time_base.den, 48000);
    EXPECT_EQ(pk[k].codecType, CODEC_TYPE_AAC);
    EXPECT_EQ(pk[k].sid, 5u);
    ASSERT_GE(pk[k].bytes.size(), 7u);
    EXPECT_EQ(pk[k].bytes[0], 0xff);  // ADTS sync
    EXPECT_EQ(pk[k].bytes[1] & 0xf0, 0xf0);
  }
  // Settings taken from the first record: mono, 48 kHz, rate x channels bit/s.
  EXPECT_EQ(pk[0].param.codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(pk[0].param.sample_rate, 48000);
  EXPECT_EQ(pk[0].param.channels, 1);
  EXPECT_EQ(pk[0].param.bit_rate, 48000);
  EXPECT_EQ(pk[0].param.channel_layout, AV_CH_LAYOUT_MONO);

  const std::string file = dir.path + "/audio.aac";
  writeAll(file, pk);
  auto p = probe(file, "a", "stream=codec_name,profile,sample_rate,channels,nb_read_frames");
  EXPECT_EQ(p["codec_name"], "aac");
  EXPECT_EQ(p["profile"], "LC");
  EXPECT_EQ(p["sample_rate"], "48000");
  EXPECT_EQ(p["channels"], "1");
  const double seconds = std::atoi(p["nb_read_frames"].c_str()) * 1024.0 / 48000;
  EXPECT_NEAR(seconds, 10.0, (2 + aac::kAacEncoderDelayFrames) * 1024.0 / 48000);
}

TEST(AudioEncoderAac, RawFlagWritesBareAccessUnits) {
  AudioGraph adts(audioConfig(CODEC_TYPE_AAC));
  AudioGraph raw(audioConfig(CODEC_TYPE_AAC, 0, 0, 0, true));
  adts.feed(1000, 500);
  raw.feed(1000, 500);
  auto a = adts.packets();
  auto r = raw.packets();
  ASSERT_EQ(a.size(), r.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::vector<uint8_t>(a[i].bytes.begin() + 7, a[i].bytes.end()), r[i].bytes) << i;
    EXPECT_EQ(r[i].pts, a[i].pts);
  }
}

TEST(AudioEncoderAac, StereoConfigurationAndBitRate) {
  AudioGraph g(audioConfig(CODEC_TYPE_AAC, 64, 0, 2));
  g.feed(2000, 100);  // mono input, mixed up to the configured two channels
  auto pk = g.packets();
  ASSERT_FALSE(pk.empty());
  EXPECT_EQ(pk[0].param.channels, 2);
  EXPECT_EQ(pk[0].param.bit_rate, 64000);
  EXPECT_EQ(pk[0].pts, 96000);
  EXPECT_EQ((pk[0].bytes[3] >> 6) & 3, 2);  // ADTS channel configuration
}

TEST(AudioEncoderAac, InputRateChangeReloadsTheResampler) {
  LogCapture log;
  AudioGraph g(audioConfig(CODEC_TYPE_AAC));
  g.feed(1000, 200);
  g.feed(1200, 400, 32000);
  g.feed(1600, 200, 48000);
  auto pk = g.packets();
  // 800 ms at 48 kHz make 37 frames, less what the resampler held back and
  // the encoder's delay.
  EXPECT_GE(pk.size(), 34u);
  EXPECT_LE(pk.size(), 35u);
  for (size_t k = 0; k < pk.size(); ++k) {
    EXPECT_EQ(pk[k].pts, 48000 + static_cast<int64_t>(k) * 1024);
    EXPECT_EQ(pk[k].time_base.den, 48000);
  }
  EXPECT_EQ(log.count("InputChannged format:"), 2);
  EXPECT_EQ(log.count(" reload resample"), 1);  // going back to 48 kHz needs none
}

TEST(AudioEncoderAac, AudioStopRestartsTheStreamsEncoder) {
  LogCapture log;
  AudioGraph g(audioConfig(CODEC_TYPE_AAC));
  g.feed(1000, 100);
  g.dispatcher.StopStream(EXTRA_EVENT_AUDIO_STOPPED);
  auto pk = g.packets();
  ASSERT_FALSE(pk.empty());
  EXPECT_EQ(pk.back().extra_event, EXTRA_EVENT_AUDIO_STOPPED);
  EXPECT_EQ(pk.back().codecType, CODEC_TYPE_NONE);
  EXPECT_EQ(log.count("~AudioEncoder 5"), 1);
  g.sink.sink()->clear();
  g.feed(5000, 70);  // three frames: the first unit after the delay
  pk = g.packets();
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(pk[0].pts, 5000 * 48);  // counted again from the new first record
}

// A stream's end, its audio stopped or its session over: every sample
// given is in the packets before the end record, the last frame filled
// with silence, at the times that follow the ones before. Audio after the
// end starts a new encoder that encodes it all again. The encoder held its
// delay and its part frame back: the last 43 to 64 ms of a mixed file.
TEST(AudioEncoderEnd, EverySampleGivenIsEncodedBeforeTheStreamsEnd) {
  struct Case {
    const char* name;
    AudioConfig config;
    int in_rate;
    int out_rate;
    int frame;
  };
  const Case cases[] = {
      {"AAC, 48 kHz mono", audioConfig(CODEC_TYPE_AAC), 48000, 48000, 1024},
      {"AAC, stereo from mono", audioConfig(CODEC_TYPE_AAC, 64, 0, 2), 48000, 48000, 1024},
      {"AAC, 48 kHz from 32 kHz", audioConfig(CODEC_TYPE_AAC, 0, 48000), 32000, 48000, 1024},
      {"MP3, 16 kHz from 48 kHz", audioConfig(CODEC_TYPE_MP3, 0, 16000, 1), 48000, 16000, 576},
  };
  struct Part {
    int first_ms, ms;
  };
  const Part parts[] = {{1000, 730}, {5000, 490}};
  for (const Case& c : cases) {
    for (int32_t end : {EXTRA_EVENT_AUDIO_STOPPED, EXTRA_EVENT_SESSION_STOPPED}) {
      SCOPED_TRACE(std::string(c.name) + ", end " + std::to_string(end));
      TempDir dir;
      AudioGraph g(c.config);
      for (const Part& part : parts) {
        g.sink.sink()->clear();
        g.feed(part.first_ms, part.ms, c.in_rate);
        g.dispatcher.StopStream(end);
        std::vector<Received> pk = g.packets();
        ASSERT_FALSE(pk.empty());
        EXPECT_EQ(pk.back().extra_event, end);
        pk.pop_back();
        const int64_t given = int64_t{part.ms} * c.out_rate / 1000;
        const int64_t frames = (given + c.frame - 1) / c.frame;
        ASSERT_FALSE(pk.empty());
        for (size_t k = 1; k < pk.size(); ++k) ASSERT_GT(pk[k].dts, pk[k - 1].dts) << k;
        for (const Received& r : pk) EXPECT_EQ(r.extra_event, EXTRA_EVENT_NONE);
        const std::string file = dir.path + "/part" + std::to_string(part.first_ms) + (c.frame == 576 ? ".mp3" : ".aac");
        writeAll(file, pk);
        const int decoded = std::atoi(probe(file, "a", "stream=nb_read_frames")["nb_read_frames"].c_str());
        if (c.frame == 1024) {
          EXPECT_EQ(static_cast<int64_t>(pk.size()), frames) << "of " << given << " samples given";
          EXPECT_EQ(pk.front().pts, int64_t{part.first_ms} * c.out_rate / 1000);
          EXPECT_EQ(pk.back().pts, pk.front().pts + (frames - 1) * c.frame);
          EXPECT_EQ(decoded, frames);
        } else {
          // The codec's own delay comes on top.
          EXPECT_GE(decoded, frames) << "of " << given << " samples given";
          EXPECT_LE(decoded, frames + 4);
        }
      }
    }
  }
}

TEST(AudioEncoderAac, JumpsInInputTimesDoNotMoveOutputTimes) {
  AudioGraph g(audioConfig(CODEC_TYPE_AAC));
  g.feed(1000, 100);
  g.feed(9000, 100);
  auto pk = g.packets();
  ASSERT_GE(pk.size(), 6u);
  for (size_t k = 0; k < pk.size(); ++k) EXPECT_EQ(pk[k].pts, 48000 + int64_t(k) * 1024);
}

TEST(AudioEncoderMp3, SecondaryConfigurationMakesAPlayable16kHzMonoFile) {
  TempDir dir;
  LogCapture log;
  AudioGraph g(audioConfig(CODEC_TYPE_MP3, 0, 16000, 1));
  g.feed(1000, 3000);
  auto pk = g.packets();
  ASSERT_GT(pk.size(), 50u);
  for (const auto& r : pk) {
    EXPECT_EQ(r.codecType, CODEC_TYPE_MP3);
    EXPECT_EQ(r.time_base.den, 16000);
    EXPECT_TRUE(r.has_extradata_side);
  }
  EXPECT_EQ(pk[0].param.codec_id, AV_CODEC_ID_MP3);
  EXPECT_EQ(pk[0].param.sample_rate, 16000);
  EXPECT_EQ(pk[0].param.channels, 1);
  EXPECT_EQ(pk[0].param.format, AV_SAMPLE_FMT_S16P);
  // Packet times count samples at 16 kHz, one frame of 576 apart.
  for (size_t k = 1; k < pk.size(); ++k) EXPECT_EQ(pk[k].pts - pk[k - 1].pts, 576);
  EXPECT_EQ(log.count("audio encoder init success. name libmp3lame"), 1);

  const std::string file = dir.path + "/audio.mp3";
  writeAll(file, pk);
  auto p = probe(file, "a", "stream=codec_name,sample_rate,channels,nb_read_frames");
  EXPECT_EQ(p["codec_name"], "mp3");
  EXPECT_EQ(p["sample_rate"], "16000");
  EXPECT_EQ(p["channels"], "1");
  const double seconds = std::atoi(p["nb_read_frames"].c_str()) * 576.0 / 16000;
  EXPECT_NEAR(seconds, 3.0, 0.25);  // the codec keeps its last frames
}

TEST(AVEncoderAudio, ConfigUpdateRebuildsTheEncoder) {
  LogCapture log;
  AudioGraph g(audioConfig(CODEC_TYPE_AAC));
  g.feed(1000, 100);
  ASSERT_FALSE(g.packets().empty());

  struct Refused {
    int32_t type, kbps;
  };
  const Refused refused[] = {{CODEC_TYPE_RAW_AUDIO, 64}, {CODEC_TYPE_RAW_VIDEO, 64}, {0, 64},
                             {CODEC_TYPE_MP3, 0}};
  for (const auto& r : refused)
    EXPECT_EQ(g.encoder.UpdateAudioConfig(audioConfig(r.type, r.kbps)), -1) << r.type;
  g.feed(1100, 50);
  EXPECT_EQ(log.count("audio config changed, reset encoder..."), 0);

  ASSERT_EQ(g.encoder.UpdateAudioConfig(audioConfig(CODEC_TYPE_MP3, 32, 16000, 1)), 0);
  g.sink.sink()->clear();
  g.feed(1150, 500);
  EXPECT_EQ(log.count("audio config changed, reset encoder..."), 1);
  auto pk = g.packets();
  ASSERT_FALSE(pk.empty());
  for (const auto& r : pk) EXPECT_EQ(r.codecType, CODEC_TYPE_MP3);
  EXPECT_EQ(pk[0].param.bit_rate, 32000);
}

TEST(AVEncoderPassThrough, EncodedAndControlRecordsLeaveUnchanged) {
  IAVEncoder encoder(mainVideo(), audioConfig(CODEC_TYPE_AAC), 0);
  SinkFacade sink;
  encoder.link(&sink);
  encoder.start();
  struct Case {
    int32_t codecType;
    int32_t extra_event;
  };
  const Case cases[] = {{CODEC_TYPE_AAC, 0}, {CODEC_TYPE_H264, 0}, {CODEC_TYPE_NONE, 4},
                        {CODEC_TYPE_NONE, 3}};
  for (const auto& c : cases) {
    sink.sink()->clear();
    AVData d;
    d.codecType = c.codecType;
    d.extra_event = c.extra_event;
    d.sid = 11;
    d.rotation = 90;
    d.pts = 1234;
    d.param.codec_id = 27;
    if (c.codecType >= 0) {
      d.packet = av_packet_alloc();
      av_new_packet(d.packet, 16);
      d.packet->pts = 77;
      d.packet->flags |= AV_PKT_FLAG_KEY;
    }
    encoder.node()->Push(&d);
    auto got = sink.sink()->got();
    ASSERT_EQ(got.size(), 1u) << c.codecType;
    EXPECT_EQ(got[0].codecType, c.codecType);
    EXPECT_EQ(got[0].extra_event, c.extra_event);
    EXPECT_EQ(got[0].sid, 11u);
    EXPECT_EQ(got[0].rotation, 90);
    EXPECT_EQ(got[0].param.codec_id, 27);
    if (d.packet) {
      EXPECT_EQ(got[0].packet_data, d.packet->data);  // same buffer, new reference
      EXPECT_EQ(got[0].pts, 77);
      EXPECT_TRUE(got[0].key);
    }
  }
  encoder.cleanup();
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
