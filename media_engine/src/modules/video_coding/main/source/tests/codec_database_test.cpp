// The codec database: defaults, named sizes, send codec rules and the
// decoder of the received payload type.
#include <gtest/gtest.h>

#include <cstring>

#include "media_engine/fake_video_coding.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeVideoEncoder;

TEST(CodecDatabaseDefaults, EachEntryFromTheCollection) {
  EngineParameters parameters;
  ASSERT_EQ(0, parameters.Set(R"({"che.video.keyFrameInterval":7})"));
  struct Row {
    int index;
    VideoCodecType type;
    const char* name;
    int plType, width, height, minFr, targetFr, qpMax, qpMin, vqc;
  } rows[] = {
      {0, kVideoCodecVP8, "VP8", 100, 640, 360, 0, 0, 63, 0, 0},
      {1, kVideoCodecH264, "H264", 107, 640, 360, 255, 255, 255, 255, -1},
      {2, kVideoCodecH265, "H265", 109, 640, 360, 255, 255, 255, 255, -1},
  };
  for (const Row& r : rows) {
    VideoCodec c;
    memset(&c, 0xAB, sizeof c);
    ASSERT_TRUE(VCMCodecDataBase::Codec(&parameters.config, r.index, &c)) << r.index;
    EXPECT_EQ(r.type, c.codecType);
    EXPECT_STREQ(r.name, c.plName);
    EXPECT_EQ(r.plType, c.plType);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(200u, c.startBitrate);
    EXPECT_EQ(0u, c.maxBitrate);
    EXPECT_EQ(30u, c.minBitrate);
    EXPECT_EQ(15, c.maxFramerate);
    EXPECT_EQ(r.minFr, c.minFramerate);
    EXPECT_EQ(r.targetFr, c.targetFramerate);
    EXPECT_EQ(r.qpMax, c.qpMax);
    EXPECT_EQ(r.qpMin, c.qpMin);
    EXPECT_EQ(r.vqc, c.vqcValue);
    EXPECT_EQ(0, c.numberOfSimulcastStreams);
    EXPECT_EQ(0, c.hardwareEncoding);
    EXPECT_EQ(nullptr, c.extra_options);  // cleared before the defaults
    if (r.type == kVideoCodecVP8) {
      EXPECT_EQ(1, c.codecSpecific.VP8.resilience);
      EXPECT_TRUE(c.codecSpecific.VP8.denoisingOn);
      EXPECT_EQ(10, c.codecSpecific.VP8.keyFrameInterval);
    } else {
      EXPECT_TRUE(c.codecSpecific.H264.frameDroppingOn);
      EXPECT_EQ(7, c.codecSpecific.H264.keyFrameInterval);
    }
    VideoCodec byType;
    ASSERT_TRUE(VCMCodecDataBase::Codec(&parameters.config, r.type, &byType));
    EXPECT_EQ(0, memcmp(&c, &byType, sizeof c));
  }
  VideoCodec c;
  EXPECT_FALSE(VCMCodecDataBase::Codec(&parameters.config, 3, &c));
  EXPECT_FALSE(VCMCodecDataBase::Codec(&parameters.config, kVideoCodecUnknown, &c));
  // Without a collection the sizes read 0, but H.265 keeps 640 x 360.
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 1, &c));
  EXPECT_EQ(0, c.width);
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 2, &c));
  EXPECT_EQ(640, c.width);
  EXPECT_EQ(360, c.height);
}

TEST(CodecDatabaseDefaults, NamedSizes) {
  VCMResolution r;
  ASSERT_TRUE(VCMCodecDataBase::Resolution(9, &r));
  EXPECT_EQ(90, r.id);
  EXPECT_STREQ("WHD", r.name);
  EXPECT_EQ(1280, r.width);
  EXPECT_EQ(720, r.height);
  ASSERT_TRUE(VCMCodecDataBase::Resolution(10, &r));
  EXPECT_STREQ("FULLHD,", r.name);
  EXPECT_FALSE(VCMCodecDataBase::Resolution(11, &r));
  EXPECT_FALSE(VCMCodecDataBase::Resolution(-1, &r));
}

class SendCodecTest : public ::testing::Test {
 protected:
  ~SendCodecTest() override { SetEvpCodecMode(evp_); }
  SendCodecTest() : db_(nullptr, 1) {
    SetEvpCodecMode(false);
    VCMCodecDataBase::Codec(nullptr, 1, &codec_);
    codec_.width = 1280;
    codec_.height = 720;
    db_.AddExternalEncoder(&encoder_, codec_.plType, false);
  }
  bool Set() { return db_.SetSendCodec(&codec_, 1, 0, &callback_); }

  const bool evp_ = IsEvpCodecMode();
  VCMCodecDataBase db_;
  VideoCodec codec_;
  FakeVideoEncoder encoder_;
  VCMEncodedFrameCallback callback_;
};

TEST_F(SendCodecTest, MaximumBitrateFromThePictureSizeAndStartBitrateCappedByIt) {
  struct Row {
    uint16_t w, h;
    uint32_t maxBitrate, start, wantMax, wantStart;
  } rows[] = {
      {1280, 720, 0, 1500, 900, 900}, {640, 480, 0, 200, 540, 200},
      {320, 180, 0, 500, 360, 360},   {320, 240, 0, 500, 540, 500},
      {1280, 720, 700, 800, 700, 700},
  };
  for (const Row& r : rows) {
    codec_.width = r.w;
    codec_.height = r.h;
    codec_.maxBitrate = r.maxBitrate;
    codec_.startBitrate = r.start;
    ASSERT_TRUE(Set());
    VideoCodec stored;
    ASSERT_TRUE(db_.SendCodec(&stored));
    EXPECT_EQ(r.wantMax, stored.maxBitrate) << r.w << "x" << r.h;
    EXPECT_EQ(r.wantStart, stored.startBitrate) << r.w << "x" << r.h;
    EXPECT_EQ(r.wantStart, encoder_.last_settings.startBitrate);
  }
}

TEST_F(SendCodecTest, RebuildsOnlyForFieldsThatNeedANewEncoder) {
  ASSERT_TRUE(Set());
  ASSERT_EQ(1, encoder_.inits);
  codec_.startBitrate = 150;
  ASSERT_TRUE(Set());
  EXPECT_EQ(1, encoder_.inits);  // start bitrate alone: kept
  codec_.vqcValue = 5;
  codec_.hardwareEncoding = 1;  // never set here
  ASSERT_TRUE(Set());
  EXPECT_EQ(1, encoder_.inits);
  codec_.maxFramerate = 30;
  ASSERT_TRUE(Set());
  EXPECT_EQ(2, encoder_.inits);  // maximum frame rate alone: rebuilt
  codec_.lowWidth = 320;
  ASSERT_TRUE(Set());
  EXPECT_EQ(3, encoder_.inits);
  codec_.codecSpecific.H264.keyFrameInterval = 99;
  ASSERT_TRUE(Set());
  EXPECT_EQ(4, encoder_.inits);
  EXPECT_EQ(kVideoCodecH264, db_.SendCodecKind());
  EXPECT_EQ(107, callback_.PayloadType());
}

TEST_F(SendCodecTest, RebuiltEncoderContinuesTheUniqueFrameIndices) {
  encoder_.big_index = 40;
  encoder_.small_index = 8;
  ASSERT_TRUE(Set());  // stores the new encoder's 40 and 8
  EXPECT_EQ(40, encoder_.big_index);
  // The encoder moved on to 57 while 40 is stored: the new one starts at 157.
  encoder_.big_index = 57;
  codec_.maxFramerate = 25;
  ASSERT_TRUE(Set());
  EXPECT_EQ(157, encoder_.big_index);
  EXPECT_EQ(8, encoder_.small_index);  // equal to the stored one: kept
  codec_.maxFramerate = 20;
  ASSERT_TRUE(Set());
  EXPECT_EQ(157, encoder_.big_index);  // 157 is now the stored one
  SetEvpCodecMode(true);  // custom mode: the indices are not carried
  encoder_.big_index = 200;
  codec_.maxFramerate = 15;
  ASSERT_TRUE(Set());
  EXPECT_EQ(200, encoder_.big_index);
}

TEST_F(SendCodecTest, Refusals) {
  EXPECT_FALSE(db_.SetSendCodec(nullptr, 1, 0, &callback_));
  EXPECT_FALSE(db_.SetSendCodec(&codec_, 0, 0, &callback_));
  VideoCodec bad = codec_;
  bad.plType = 0;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 0, &callback_));
  bad = codec_;
  bad.startBitrate = 1000001;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 0, &callback_));
  bad = codec_;
  bad.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 0, &callback_));
  EXPECT_EQ(kVideoCodecUnknown, db_.SendCodecKind());
  VideoCodec out;
  EXPECT_FALSE(db_.SendCodec(&out));
  // No built-in encoder is installed for VP8; a failed initialisation loses the encoder.
  VideoCodec vp8;
  VCMCodecDataBase::Codec(nullptr, 0, &vp8);
  EXPECT_FALSE(db_.SetSendCodec(&vp8, 1, 0, &callback_));
  encoder_.init_result = -1;
  EXPECT_FALSE(Set());
  EXPECT_EQ(nullptr, db_.GetEncoder());
  bool wasSendCodec = false;
  EXPECT_FALSE(db_.DeregisterExternalEncoder(100, &wasSendCodec));
  EXPECT_TRUE(db_.DeregisterExternalEncoder(107, &wasSendCodec));
}

TEST(CodecDatabaseReceive, DecoderFollowsThePayloadType) {
  VCMCodecDataBase db(nullptr, 3);
  VCMDecodeDoneCallback callback(nullptr, nullptr);
  EXPECT_EQ(nullptr, db.GetDecoder(100, &callback));  // nothing registered
  for (int i = 0; i < 3; ++i) {
    VideoCodec c;
    VCMCodecDataBase::Codec(nullptr, i, &c);
    ASSERT_TRUE(db.AddReceiveCodec(&c, 1, false));
  }
  EXPECT_TRUE(db.HasReceiveCodecs());
  VideoCodec none{};
  none.codecType = kVideoCodecUnknown;
  none.plType = 120;
  EXPECT_FALSE(db.AddReceiveCodec(&none, 1, false));
  EXPECT_FALSE(db.AddReceiveCodec(&none, -1, false));
  EXPECT_EQ(kVideoCodecUnknown, db.ReceiveCodecKind());

  VCMGenericDecoder* vp8 = db.GetDecoder(100, &callback);
  ASSERT_NE(nullptr, vp8);
  EXPECT_EQ(kVideoCodecVP8, db.ReceiveCodecKind());
  EXPECT_EQ(vp8, db.GetDecoder(100, &callback));
  EXPECT_EQ(vp8, db.GetDecoder(0, &callback));  // 0: the current one
  VCMGenericDecoder* h265 = db.GetDecoder(109, &callback);
  ASSERT_NE(nullptr, h265);
  EXPECT_EQ(kVideoCodecH265, db.ReceiveCodecKind());
  VideoCodec current;
  ASSERT_TRUE(db.ReceiveCodec(&current));
  EXPECT_EQ(109, current.plType);
  EXPECT_TRUE(db.RendersOnSchedule());
  EXPECT_TRUE(db.RemoveReceiveCodec(109));
  EXPECT_FALSE(db.RemoveReceiveCodec(109));
  EXPECT_EQ(nullptr, db.GetDecoder(109, &callback));
}

}  // namespace
}  // namespace TavroRTC
