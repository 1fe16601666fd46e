#include "modules/video_coding/codecs/h264/include/avc_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "avc_test_clips.h"
#include "modules/video_coding/codecs/h264/include/h264_hardware.h"

namespace {

constexpr uint32_t Code(const char* s) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

class AvcDecoderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_QUIET);
    h264_ = new avc_test::Clip(avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 96, 64, 3, 0, 10}));
    hevc_ = new avc_test::Clip(avc_test::EncodeClip({"libx265", AV_PIX_FMT_YUV420P, 96, 64, 3, 0, 10}));
  }
  static void TearDownTestSuite() {
    delete h264_;
    delete hevc_;
  }
  // 1 when the handle decodes the clip's first unit into a picture.
  static int DecodesFirstUnit(AvcDecoderHandle* handle, const avc_test::Clip& clip) {
    AvcDecodedPicture picture{};
    return decodeOneAvcFrame(handle, clip.units[0].data(), static_cast<int32_t>(clip.units[0].size()),
                             &picture);
  }
  static avc_test::Clip* h264_;
  static avc_test::Clip* hevc_;
};

avc_test::Clip* AvcDecoderTest::h264_ = nullptr;
avc_test::Clip* AvcDecoderTest::hevc_ = nullptr;

TEST_F(AvcDecoderTest, FourCcCodesOpenTheirDecoderInAnyLetterCase) {
  ASSERT_FALSE(h264_->units.empty());
  ASSERT_FALSE(hevc_->units.empty());
  const struct { const char* code; int kind; } cases[] = {
      // kind: 0 nothing, 1 H.264, 2 H.265
      {"H264", 1}, {"h264", 1}, {"avc1", 1}, {"Avc1", 1}, {"AVC1", 1},
      {"HEVC", 2}, {"hevc", 2}, {"hvc1", 2}, {"HEV1", 2}, {"hvcC", 2}, {"hm10", 2}, {"HM10", 2},
      {"H263", 0}, {"VP80", 0}, {"H26 ", 0}, {"\0\0\0\0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    AvcDecoderHandle* handle = initAvcDecoder(Code(c.code));
    if (c.kind == 0) {
      EXPECT_EQ(nullptr, handle);
      continue;
    }
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1, DecodesFirstUnit(handle, c.kind == 1 ? *h264_ : *hevc_));
    EXPECT_EQ(0, releaseAvcDecoder(handle));
  }
  EXPECT_EQ(0, releaseAvcDecoder(nullptr));
}

TEST_F(AvcDecoderTest, DecodeRefusesMissingArguments) {
  AvcDecoderHandle* handle = initAvcDecoder(Code("H264"));
  ASSERT_NE(nullptr, handle);
  const auto& unit = h264_->units[0];
  AvcDecodedPicture picture{};
  const int32_t size = static_cast<int32_t>(unit.size());
  EXPECT_EQ(-1, decodeOneAvcFrame(nullptr, unit.data(), size, &picture));
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, nullptr, size, &picture));
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, unit.data(), 0, &picture));
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, unit.data(), -5, &picture));
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, unit.data(), size, nullptr));
  EXPECT_EQ(1, decodeOneAvcFrame(handle, unit.data(), size, &picture));
  releaseAvcDecoder(handle);
}

TEST_F(AvcDecoderTest, PictureRecordDescribesAnIntactIntraPicture) {
  AvcDecoderHandle* handle = initAvcDecoder(Code("H264"));
  ASSERT_NE(nullptr, handle);
  AvcDecodedPicture picture{};
  const auto& unit = h264_->units[0];
  ASSERT_EQ(1, decodeOneAvcFrame(handle, unit.data(), static_cast<int32_t>(unit.size()), &picture));
  EXPECT_EQ(96, picture.width);
  EXPECT_EQ(64, picture.height);
  EXPECT_GE(picture.strideY, 96);
  EXPECT_GE(picture.strideU, 48);
  EXPECT_GE(picture.strideV, 48);
  EXPECT_NE(nullptr, picture.planeY);
  EXPECT_NE(nullptr, picture.planeU);
  EXPECT_NE(nullptr, picture.planeV);
  EXPECT_EQ(1, picture.pictureType);
  EXPECT_EQ(1, picture.intact);
  const auto& next = h264_->units[1];
  ASSERT_EQ(1, decodeOneAvcFrame(handle, next.data(), static_cast<int32_t>(next.size()), &picture));
  EXPECT_EQ(2, picture.pictureType);
  releaseAvcDecoder(handle);
}

TEST_F(AvcDecoderTest, ParameterSetsAloneOnlyFeedTheDecoderButGarbageIsAnError) {
  AvcDecoderHandle* handle = initAvcDecoder(Code("H264"));
  ASSERT_NE(nullptr, handle);
  AvcDecodedPicture picture{};
  const auto sets = avc_test::H264ParameterSets(h264_->units[0]);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(0, decodeOneAvcFrame(handle, sets.data(), static_cast<int32_t>(sets.size()), &picture));
  const uint8_t garbage[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, garbage, sizeof(garbage), &picture));
  // A slice cut short after its header byte is an error, parameter sets known or not.
  const std::vector<uint8_t> cut(h264_->units[1].begin(), h264_->units[1].begin() + 6);
  EXPECT_EQ(-1, decodeOneAvcFrame(handle, cut.data(), static_cast<int32_t>(cut.size()), &picture));
  releaseAvcDecoder(handle);
}

TEST(H264HardwareTest, ProbesAnswerNoAndNoHardwareDecoderExists) {
  EXPECT_EQ(nullptr, TavroRTC::CreateH264HardwareDecoder());
  EXPECT_FALSE(TavroRTC::IsH264HardwareEncoderAvailable());
  EXPECT_FALSE(TavroRTC::IsH265HardwareEncoderAvailable());
  EXPECT_FALSE(TavroRTC::IsH264HardwareDecoderAvailable());
  EXPECT_FALSE(TavroRTC::IsH265HardwareDecoderAvailable());
}

}  // namespace
