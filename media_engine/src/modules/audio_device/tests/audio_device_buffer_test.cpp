// The device buffer between a device and the transport: formats, recorded
// copies, channel picking and headset monitoring into the playout.
#include "modules/audio_device/audio_device_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/recording_audio_transport.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingAudioTransport;

struct Formats {
  uint32_t rec_rate, play_rate;
  uint8_t rec_channels, play_channels;
};

void SetFormats(AudioDeviceBuffer& buffer, const Formats& f) {
  buffer.SetRecordingSampleRate(f.rec_rate);
  buffer.SetPlayoutSampleRate(f.play_rate);
  buffer.SetRecordingChannels(f.rec_channels);
  buffer.SetPlayoutChannels(f.play_channels);
}

TEST(AudioDeviceBuffer, NothingMovesBeforeTheFormatsAreSet) {
  AudioDeviceBuffer buffer(nullptr);
  RecordingAudioTransport transport;
  buffer.RegisterAudioCallback(&transport);
  int16_t block[480] = {};
  EXPECT_EQ(-1, buffer.SetRecordedBuffer(block, 480));
  EXPECT_EQ(-1, buffer.DeliverRecordedData());
  EXPECT_EQ(-1, buffer.RequestPlayoutData(480));
  buffer.SetPlayoutSampleRate(48000);
  EXPECT_EQ(-1, buffer.RequestPlayoutData(480)) << "channels still unset";
  EXPECT_EQ(0u, transport.played_count() + transport.recorded_count());
}

TEST(AudioDeviceBuffer, MonoRecordingReachesTheTransportAsOneBlock) {
  AudioDeviceBuffer buffer(nullptr);
  SetFormats(buffer, {48000, 48000, 1, 1});
  RecordingAudioTransport transport;
  transport.set_keep_samples(true);
  buffer.RegisterAudioCallback(&transport);
  std::vector<int16_t> block(480);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i - 240);
  ASSERT_EQ(0, buffer.SetRecordedBuffer(block.data(), 480));
  ASSERT_EQ(0, buffer.DeliverRecordedData());
  const auto calls = transport.recorded();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(480u, calls[0].samples);
  EXPECT_EQ(2, calls[0].bytes_per_sample);
  EXPECT_EQ(1, calls[0].channels);
  EXPECT_EQ(48000u, calls[0].rate);
  EXPECT_EQ(block, transport.recorded_samples());
  EXPECT_EQ(1u, buffer.RecordedFrameCount());
}

TEST(AudioDeviceBuffer, ChannelPickingNeedsAStereoRecording) {
  AudioDeviceBuffer buffer(nullptr);
  SetFormats(buffer, {16000, 16000, 1, 1});
  EXPECT_EQ(-1, buffer.SetRecordingChannel(1)) << "mono";
  buffer.SetRecordingChannels(2);
  ASSERT_EQ(0, buffer.SetRecordingChannel(1));
  RecordingAudioTransport transport;
  transport.set_keep_samples(true);
  buffer.RegisterAudioCallback(&transport);
  std::vector<int16_t> stereo;
  for (int i = 0; i < 160; ++i) {
    stereo.push_back(static_cast<int16_t>(i));
    stereo.push_back(static_cast<int16_t>(-i));
  }
  ASSERT_EQ(0, buffer.SetRecordedBuffer(stereo.data(), 160));
  ASSERT_EQ(0, buffer.DeliverRecordedData());
  ASSERT_EQ(1u, transport.recorded().size());
  EXPECT_EQ(2, transport.recorded()[0].bytes_per_sample);
  const auto got = transport.recorded_samples();
  ASSERT_EQ(160u, got.size());
  for (int i = 0; i < 160; ++i) ASSERT_EQ(-i, got[static_cast<size_t>(i)]) << i;
}

TEST(AudioDeviceBuffer, WithoutATransportRecordingSucceedsAndPlayoutSuppliesNothing) {
  tavro::me_test::ScopedTraceCapture trace;
  AudioDeviceBuffer buffer(nullptr);
  SetFormats(buffer, {48000, 48000, 1, 1});
  int16_t block[480] = {};
  ASSERT_EQ(0, buffer.SetRecordedBuffer(block, 480));
  EXPECT_EQ(0, buffer.DeliverRecordedData());
  EXPECT_EQ(0, buffer.RequestPlayoutData(480));
  const auto lines = trace.Flush();
  int warnings = 0;
  for (const auto& r : lines)
    warnings += r.text.find("AudioTransport does not exist") != std::string::npos;
  EXPECT_EQ(2, warnings);
}

// The loopback side hands its blocks whole, every channel, to the
// transport's loopback push, and refuses them until its format is set.
TEST(AudioDeviceBuffer, LoopbackBlocksReachTheTransportsLoopbackPushWhole) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint8_t channels;
    uint32_t samples;
    uint32_t size;  // the source's bytes; 0: unbounded
    bool transport;
    uint8_t channels_after;  // set between the block and its delivery; 0: none
    int32_t set_result, deliver_result;
    bool pushed;
  };
  const Case cases[] = {
      {"no format", 0, 0, 480, 0, true, 0, -1, -1, false},
      {"no channels", 48000, 0, 480, 0, true, 0, -1, -1, false},
      {"no rate", 0, 2, 480, 0, true, 0, 0, -1, false},
      {"stereo 10 ms", 48000, 2, 480, 0, true, 0, 0, 0, true},
      {"mono 10 ms", 16000, 1, 160, 0, true, 0, 0, 0, true},
      {"larger than the first storage", 48000, 2, 960, 0, true, 0, 0, 0, true},
      {"the source is too short", 48000, 2, 480, 480 * 4 - 1, true, 0, -1, -1, false},
      {"no transport", 48000, 2, 480, 0, false, 0, 0, 0, false},
      {"widened after the block", 48000, 1, 480, 0, true, 2, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioDeviceBuffer buffer(nullptr);
    if (c.rate) buffer.SetLoopbackSampleRate(c.rate);
    if (c.channels) buffer.SetLoopbackChannels(c.channels);
    RecordingAudioTransport transport;
    if (c.transport) buffer.RegisterAudioCallback(&transport);
    std::vector<int16_t> block(static_cast<size_t>(c.samples) * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 7 - 3000);
    const int32_t set = c.size ? buffer.SetLoopbackBuffer(block.data(), c.samples, c.size)
                               : buffer.SetLoopbackBuffer(block.data(), c.samples);
    EXPECT_EQ(c.set_result, set);
    if (c.channels_after) buffer.SetLoopbackChannels(c.channels_after);
    EXPECT_EQ(c.deliver_result, buffer.DeliverLoopbackData());
    const auto pushes = transport.loopback();
    ASSERT_EQ(c.pushed ? 1u : 0u, pushes.size());
    if (c.pushed) {
      EXPECT_EQ(static_cast<int>(c.samples), pushes[0].samples);
      EXPECT_EQ(c.channels, pushes[0].channels);
      block.resize(static_cast<size_t>(c.samples) * c.channels);
      EXPECT_EQ(block, pushes[0].data);
    }
    EXPECT_EQ(0u, transport.recorded_count()) << "the recorded side stays apart";
    EXPECT_EQ(0u, buffer.RecordedFrameCount());
  }
}

// One 10 ms recorded block at rec_rate, then one playout request.
std::vector<int16_t> RecordThenPlay(AudioDeviceBuffer& buffer, const std::vector<int16_t>& rec,
                                    uint32_t play_samples, uint8_t play_channels) {
  buffer.SetRecordedBuffer(rec.data(), static_cast<uint32_t>(rec.size()));
  buffer.DeliverRecordedData();
  const int32_t n = buffer.RequestPlayoutData(play_samples);
  std::vector<int16_t> out(static_cast<size_t>(play_samples) * play_channels);
  buffer.GetPlayoutData(out.data());
  EXPECT_EQ(static_cast<int32_t>(play_samples), n);
  return out;
}

TEST(AudioDeviceBuffer, MonitoringPutsTheRecordedToneIntoThePlayoutAtItsLevel) {
  AudioDeviceBuffer buffer(nullptr);
  SetFormats(buffer, {16000, 48000, 1, 2});
  RecordingAudioTransport transport;  // plays silence
  buffer.RegisterAudioCallback(&transport);
  buffer.SetHeadsetMonitoring(true);
  const auto tone = tavro::me_test::ToS16(tavro::me_test::Tone(1000, 16000, 160 * 60, 0.25));
  std::vector<int16_t> played;
  for (int b = 0; b < 60; ++b) {
    std::vector<int16_t> block(tone.begin() + b * 160, tone.begin() + (b + 1) * 160);
    const auto out = RecordThenPlay(buffer, block, 480, 2);
    played.insert(played.end(), out.begin(), out.end());
  }
  const auto left = tavro::me_test::Channel(played, 2, 0);
  const auto right = tavro::me_test::Channel(played, 2, 1);
  EXPECT_EQ(left, right);
  // Level over the second half, once the resampler has settled.
  const auto settled = tavro::me_test::FromS16(left);
  const double level = tavro::me_test::SingleBinLevel(settled, 1000, 48000, 480 * 30, 480 * 30);
  EXPECT_NEAR(tavro::me_test::ToDb(level), tavro::me_test::ToDb(0.25), 1.0);
}

TEST(AudioDeviceBuffer, MonitoringMixesOnlyWhenAWholeRequestIsHeldAndScalesByVolume) {
  AudioDeviceBuffer buffer(nullptr);
  SetFormats(buffer, {48000, 48000, 1, 1});
  RecordingAudioTransport transport;
  transport.SetPlayoutFill([](int16_t* dst, uint32_t n, uint8_t channels, uint32_t) {
    for (uint32_t i = 0; i < n * channels; ++i) dst[i] = 100;
  });
  buffer.RegisterAudioCallback(&transport);
  buffer.SetHeadsetMonitoring(true);

  // 300 held samples against a request of 480: nothing mixed, nothing taken.
  auto out = RecordThenPlay(buffer, std::vector<int16_t>(300, 7), 480, 1);
  EXPECT_EQ(std::vector<int16_t>(480, 100), out);
  // 300 + 300 held: 480 mixed, 120 left.
  out = RecordThenPlay(buffer, std::vector<int16_t>(300, 7), 480, 1);
  EXPECT_EQ(std::vector<int16_t>(480, 107), out);

  // Volume 50 truncates towards zero: -3 becomes -1.
  AudioDeviceBuffer quiet(nullptr);
  SetFormats(quiet, {48000, 48000, 1, 1});
  RecordingAudioTransport silent;
  quiet.RegisterAudioCallback(&silent);
  quiet.SetHeadsetMonitoring(true);
  quiet.SetHeadsetMonitoringVolume(50);
  out = RecordThenPlay(quiet, std::vector<int16_t>(480, -3), 480, 1);
  EXPECT_EQ(std::vector<int16_t>(480, -1), out);
}

TEST(AudioDeviceBuffer, MonitoringEffectsAreMadeOnceAndUnknownTypesRefused) {
  AudioDeviceBuffer buffer(nullptr);
  EXPECT_EQ(0, buffer.SetHeadsetMonitoringEffect(0, 0, 150));
  EXPECT_EQ(0, buffer.SetHeadsetMonitoringEffect(0, 0, 120));
  EXPECT_EQ(0, buffer.SetHeadsetMonitoringEffect(1, 3, 50));
  EXPECT_EQ(0, buffer.SetHeadsetMonitoringEffect(2, 4, 6));
  EXPECT_EQ(-1, buffer.SetHeadsetMonitoringEffect(3, 0, 0));
}

}  // namespace
}  // namespace TavroRTC
