// Pulling the mixed playout in any amount through the extension device.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media_engine/audio_clock_pump.h"
#include "media_engine/fake_apm_engine_context.h"
#include "media_engine/recording_audio_transport.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/audio_device/audio_device_external_extend.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/tests/module_ptr.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeApmEngineContext;
using tavro::me_test::RecordingAudioTransport;

using test::ModulePtr;

class ExtensionPull : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.bools["che.audio.external_render"] = true;
    context_.bools["che.audio.external_render.pull"] = true;
    context_.ints["che.audio.external_render.pull.samplerate"] = 48000;
    context_.ints["che.audio.external_render.pull.channel"] = 1;
    // Every sample frame the transport supplies carries the next number.
    transport_.SetPlayoutFill([this](int16_t* dst, uint32_t n, uint8_t channels, uint32_t) {
      for (uint32_t i = 0; i < n; ++i, ++next_)
        for (uint8_t c = 0; c < channels; ++c) dst[i * channels + c] = next_;
    });
    AudioDeviceModuleImpl* m = AudioDeviceModuleImpl::Create(&context_, 1, 0);
    ASSERT_NE(nullptr, m);
    m->AddRef();
    adm_.reset(m);
    adm_->RegisterAudioCallback(&transport_);
    ASSERT_EQ(0, adm_->EnableExternalDevice(true));
    ASSERT_EQ(0, adm_->Init());
  }
  int32_t Pull(int32_t samples, int16_t* out) {
    int64_t render = -1;
    int32_t avsync = -1;
    const int32_t rc = adm_->pullAudioFrameExtDevice(samples, 2, 1, 48000, out, &render, &avsync);
    if (rc == 0) {
      EXPECT_EQ(0, render);
      EXPECT_EQ(0, avsync);
    }
    return rc;
  }
  int32_t Kept() const { return adm_->ExtensionDevice()->KeptSamples(); }
  void Arm() {
    ASSERT_EQ(0, adm_->InitPlayout());
    ASSERT_EQ(0, adm_->StartPlayout()) << "armed without waiting for a tick";
  }

  tavro::me_test::AudioClockPump pump_;
  FakeApmEngineContext context_;
  RecordingAudioTransport transport_;
  int16_t next_ = 0;
  ModulePtr adm_;
};

TEST_F(ExtensionPull, MonoPullsCutBlocksAndKeepTheRest) {
  Arm();
  std::vector<int16_t> got;
  const int32_t expected_kept[] = {224, 448, 192};
  for (int32_t kept : expected_kept) {
    std::vector<int16_t> out(256, -1);
    ASSERT_EQ(0, Pull(256, out.data()));
    EXPECT_EQ(kept, Kept());
    got.insert(got.end(), out.begin(), out.end());
  }
  EXPECT_EQ(2u, transport_.played_count());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(static_cast<int16_t>(i), got[i]) << i;
  // A request smaller than the kept part hands out only what was asked.
  std::vector<int16_t> small(100, -1);
  ASSERT_EQ(0, Pull(100, small.data()));
  EXPECT_EQ(92, Kept());
  EXPECT_EQ(768, small[0]);
  EXPECT_EQ(2u, transport_.played_count());
  // The device thread leaves the playout side alone in pull mode.
  ASSERT_TRUE(pump_.Tick(5));
  EXPECT_EQ(2u, transport_.played_count());
}

TEST_F(ExtensionPull, StereoRequestOfOneBlockPerChannelKeepsNothing) {
  context_.ints["che.audio.external_render.pull.channel"] = 2;
  Arm();
  std::vector<int16_t> out(960, -1);
  ASSERT_EQ(0, Pull(480, out.data()));
  EXPECT_EQ(0, Kept());
  ASSERT_EQ(1u, transport_.played().size());
  EXPECT_EQ(480u, transport_.played()[0].samples);
  EXPECT_EQ(2, transport_.played()[0].channels);
  EXPECT_EQ(479, out[958]);
  EXPECT_EQ(479, out[959]);
}

TEST_F(ExtensionPull, BadFormatsAndUnarmedPullsLeaveTheCallerBufferAlone) {
  std::vector<int16_t> out(256, -7);
  EXPECT_EQ(-1, Pull(256, out.data())) << "before StartPlayout";
  Arm();
  struct Case {
    int rate;
    int channels;
    int32_t expected;
    const char* trace;
  };
  const Case cases[] = {
      {22050, 1, -2, "sampleRate check"},
      {8000, 1, -2, "sampleRate check"},
      {48000, 3, -3, "channels check"},
      {48000, 0, -3, "channels check"},
  };
  for (const Case& c : cases) {
    tavro::me_test::ScopedTraceCapture trace;
    context_.ints["che.audio.external_render.pull.samplerate"] = c.rate;
    context_.ints["che.audio.external_render.pull.channel"] = c.channels;
    EXPECT_EQ(c.expected, Pull(256, out.data())) << c.rate << "/" << c.channels;
    int lines = 0;
    for (const auto& r : trace.Flush()) lines += r.text.find(c.trace) != std::string::npos;
    EXPECT_EQ(1, lines);
  }
  EXPECT_EQ(std::vector<int16_t>(256, -7), out);
  EXPECT_EQ(0u, transport_.played_count());
  // StopPlayout does not disarm the pull.
  context_.ints["che.audio.external_render.pull.samplerate"] = 16000;
  context_.ints["che.audio.external_render.pull.channel"] = 1;
  EXPECT_EQ(0, adm_->StopPlayout());
  EXPECT_EQ(0, Pull(160, out.data()));
}

}  // namespace
}  // namespace TavroRTC
