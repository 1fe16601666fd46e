// The coding module's send-codec registration and VAD settings over the
// real codec wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "acm_codec_database.h"
#include "audio_coding_module_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/recording_trace_sink.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace acm2 {
namespace {

CodecInst Row(const char* name, int plfreq, int channels) {
  const int index = ACMCodecDB::FindCodec(name, plfreq, channels, -1);
  EXPECT_GE(index, 0) << name;
  CodecInst codec;
  ACMCodecDB::EntryAt(index, &codec);
  return codec;
}

class SendCodecTest : public ::testing::Test {
 protected:
  SendCodecTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    module_.reset(AudioCodingModule::Create(&context_, 7, &clock_));
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  std::unique_ptr<AudioCodingModule> module_;
};

TEST_F(SendCodecTest, RedAndComfortNoiseOnlyStoreAPayloadType) {
  tavro::me_test::ScopedTraceCapture capture;
  CodecInst red = Row("red", -1, 1);
  red.payload_type = 96;
  EXPECT_EQ(0, module_->RegisterSendCodec(red));
  CodecInst cn = Row("CN", 16000, 1);
  cn.payload_type = 97;
  EXPECT_EQ(0, module_->RegisterSendCodec(cn));
  CodecInst none;
  EXPECT_EQ(-1, module_->GetSendCodec(&none));  // still no send codec
  EXPECT_EQ(-1, module_->GetSendSampleRate());

  cn.plfreq = 22050;
  EXPECT_EQ(-1, module_->RegisterSendCodec(cn));
  CodecInst three = Row("OPUS", 16000, 1);
  three.channels = 3;
  EXPECT_EQ(-1, module_->RegisterSendCodec(three));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink()
                    .Matching("Wrong number of channels (3, only mono and stereo are supported) "
                              "for primary encoder")
                    .size());
}

TEST_F(SendCodecTest, StereoCodecSwitchesVadAndDtxOff) {
  tavro::me_test::ScopedTraceCapture capture;
  ASSERT_EQ(0, module_->SetVAD(true, true, 2));
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("AACLC_2ch", 48000, 2)));
  bool dtx = true, vad = true;
  int mode = -1;
  module_->GetVad(&dtx, &vad, &mode);
  EXPECT_FALSE(dtx);
  EXPECT_FALSE(vad);
  EXPECT_EQ(2, mode);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("VAD/DTX is turned off, not supported when sending stereo.").size());
  EXPECT_EQ(-1, module_->SetVAD(false, true, 1));  // stereo send
  EXPECT_EQ(-1, module_->SetVAD(false, false, 4));
}

TEST_F(SendCodecTest, SameCodecChangesOnlyWhatDiffers) {
  CodecInst opus = Row("OPUS", 16000, 1);
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  CodecInst got;
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(120, got.payload_type);
  EXPECT_EQ(16000, module_->GetSendSampleRate());
  EXPECT_EQ(16000, module_->GetSendRate());

  opus.payload_type = 101;
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(101, got.payload_type);
  EXPECT_EQ(320, got.pacsize);

  opus.pacsize = 640;  // 40 ms: the encoder is set up again with it
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(640, got.pacsize);

  EXPECT_EQ(-1, module_->SetSendBitrate(24000));  // the wrapper sets rates at 48 kHz only

  opus.payload_type = 200;
  EXPECT_EQ(-1, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(101, got.payload_type);  // a failed registration keeps the old one
}

TEST_F(SendCodecTest, BitrateOfTheFullBandCodec) {
  EXPECT_EQ(-1, module_->SetSendBitrate(24000));  // no send codec
  EXPECT_EQ(-1, module_->GetSendRate());
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUSFB", 48000, 1)));
  EXPECT_GT(module_->GetSendRate(), 0);
  EXPECT_GE(module_->SetSendBitrate(24000), 0);
  EXPECT_EQ(24000, module_->GetSendRate());
  EXPECT_EQ(0, module_->SetOpusMaxPayloadBytes(255));
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
