// The VP8 encoder over the packaged libvpx: real pictures encoded and
// decoded again (frame numbers, quality, key frames, the low stream, the
// fragmentation header), the temporal-layer patterns, and custom mode's
// frame-rate limiter and size ladder on a manual clock with the exchange
// block's codec side emulated; the raw test-file source.
#include <gtest/gtest.h>

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/h264/include/video_denoiser.h"
#include "modules/video_coding/codecs/vp8/include/temporal_layers.h"
#include "modules/video_coding/codecs/vp8/include/vp8_encoder_impl.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

struct Frame {
  std::vector<uint8_t> data;
  uint32_t width, height, timestamp, number;
  int stream;
  bool key;
  int fragments;
  bool fragmentsZero;
  CodecSpecificInfo info;
};

struct CollectingSink : EncodedImageCallback {
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, uint32_t frameNumber,
                  int32_t streamIndex) override {
    Frame f{std::vector<uint8_t>(image.buffer, image.buffer + image.length),
            image.width,
            image.height,
            image.timestamp,
            frameNumber,
            streamIndex,
            image.frame_type == kKeyFrame,
            fragmentation ? fragmentation->fragmentationVectorSize : -1,
            true,
            info ? *info : CodecSpecificInfo()};
    if (fragmentation) {
      for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
        if (fragmentation->fragmentationLength[i] != 0 || fragmentation->fragmentationOffset[i] != 0) {
          f.fragmentsZero = false;
        }
      }
    }
    frames.push_back(std::move(f));
    return 0;
  }
  std::vector<Frame> Stream(int index) const {
    std::vector<Frame> out;
    for (const Frame& f : frames) {
      if (f.stream == index) out.push_back(f);
    }
    return out;
  }
  std::vector<Frame> frames;
};

// A libvpx decoder of one stream, keeping the last picture's luma.
class Decoder {
 public:
  Decoder() { ok_ = vpx_codec_dec_init(&ctx_, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK; }
  ~Decoder() { vpx_codec_destroy(&ctx_); }
  bool Decode(const std::vector<uint8_t>& data) {
    if (!ok_ || vpx_codec_decode(&ctx_, data.data(), static_cast<unsigned>(data.size()), nullptr, 0)) {
      return false;
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter);
    if (img == nullptr) return false;
    width = static_cast<int>(img->d_w);
    height = static_cast<int>(img->d_h);
    luma.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      memcpy(&luma[static_cast<size_t>(y) * width], img->planes[0] + y * img->stride[0],
             static_cast<size_t>(width));
    }
    return true;
  }
  int width = 0, height = 0;
  std::vector<uint8_t> luma;

 private:
  vpx_codec_ctx_t ctx_;
  bool ok_;
};

double LumaPsnr(const std::vector<uint8_t>& a, const uint8_t* b, int stride, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = a[static_cast<size_t>(y) * w + x] - b[y * stride + x];
      se += d * d;
    }
  }
  const double mse = se / (static_cast<double>(w) * h);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void MovingPicture(I420VideoFrame* frame, int index, int w, int h) {
  frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  uint8_t* const planes[3] = {frame->buffer(kYPlane), frame->buffer(kUPlane), frame->buffer(kVPlane)};
  const int strides[3] = {frame->stride(kYPlane), frame->stride(kUPlane), frame->stride(kVPlane)};
  tavro::me_test::DrawTestPicture(planes, strides, w, h, index);
  frame->set_timestamp(3000u * static_cast<uint32_t>(index + 1));
}

VideoCodec Vp8Codec(int w, int h, int fps, uint32_t kbps) {
  VideoCodec codec{};
  codec.codecType = kVideoCodecVP8;
  codec.plType = 100;
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  codec.startBitrate = kbps;
  codec.maxBitrate = kbps * 2;
  codec.maxFramerate = static_cast<uint8_t>(fps);
  codec.qpMax = 56;
  codec.codecSpecific.VP8.numberOfTemporalLayers = 1;
  codec.codecSpecific.VP8.keyFrameInterval = 3000;
  codec.codecSpecific.VP8.complexity = 2;
  return codec;
}

class StandardMode : public ::testing::Test {
 protected:
  StandardMode() : clock_(1000000000), encoder_(&clock_, false) {
    encoder_.RegisterEncodeCompleteCallback(&sink_);
  }
  int32_t EncodeNext(int w, int h, VideoFrameType type = kDeltaFrame) {
    I420VideoFrame frame;
    MovingPicture(&frame, next_, w, h);
    pictures_.push_back(frame.buffer(kYPlane) ? std::vector<uint8_t>(frame.buffer(kYPlane),
                                                                       frame.buffer(kYPlane) + w * h)
                                              : std::vector<uint8_t>());
    ++next_;
    clock_.AdvanceMs(33);
    const std::vector<VideoFrameType> types{type};
    return encoder_.Encode(frame, nullptr, &types);
  }
  SimulatedClock clock_;
  VP8EncoderImpl encoder_;
  CollectingSink sink_;
  std::vector<std::vector<uint8_t>> pictures_;
  int next_ = 0;
};

TEST_F(StandardMode, MovingPictureDecodesWithEveryFrameNumberAndGoodQuality) {
  const int w = 320, h = 180;
  VideoCodec codec = Vp8Codec(w, h, 30, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  EXPECT_FALSE(encoder_.CustomMode());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, EncodeNext(w, h)) << i;
  const std::vector<Frame> frames = sink_.Stream(0);
  ASSERT_EQ(300u, frames.size());
  EXPECT_TRUE(frames[0].key);
  Decoder decoder;
  double worst = 99;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(i, frames[i].number) << i;
    EXPECT_EQ(3000u * (i + 1), frames[i].timestamp) << i;
    EXPECT_EQ(static_cast<uint32_t>(w), frames[i].width);
    EXPECT_EQ(2, frames[i].fragments) << i;  // (1 << 0) + 1
    EXPECT_TRUE(frames[i].fragmentsZero) << i;
    EXPECT_EQ(kVideoCodecVP8, frames[i].info.codecType);
    EXPECT_EQ(0xFF, frames[i].info.vp8.temporalIdx);
    ASSERT_TRUE(decoder.Decode(frames[i].data)) << i;
    ASSERT_EQ(w, decoder.width);
    EXPECT_EQ(static_cast<int>(i), tavro::me_test::ReadFrameNumber(decoder.luma.data(), w, w, h)) << i;
    worst = std::min(worst, LumaPsnr(decoder.luma, pictures_[i].data(), w, w, h));
  }
  EXPECT_GT(worst, 30.0);
  // Picture ids run on modulo 15 bits.
  EXPECT_EQ((frames[0].info.vp8.pictureId + 299) & 0x7FFF, frames[299].info.vp8.pictureId);

  int32_t stats[21] = {};
  ASSERT_EQ(0, encoder_.GetEncoderStatistics(stats, 21));
  EXPECT_EQ(300, stats[VP8EncoderImpl::kStatFrames]);
  EXPECT_EQ(300, stats[VP8EncoderImpl::kStatCalls]);
  EXPECT_EQ(1, stats[VP8EncoderImpl::kStatKeyFrames]);
  EXPECT_EQ(33, stats[VP8EncoderImpl::kStatMaxIntervalMs]);
  ASSERT_EQ(0, encoder_.GetEncoderStatistics(stats, 21));
  EXPECT_EQ(0, stats[VP8EncoderImpl::kStatFrames]);  // restarted when read
}

// A still noisy picture: pictures of at most 57,600 pixels reach libvpx
// cleaned by the 3-D denoiser (so the decoded picture is the cleaned one),
// larger ones as they are; the caller's picture is never changed.
TEST_F(StandardMode, SmallPicturesAreEncodedDenoised) {
  const struct {
    int w, h;
    bool denoised;
  } rows[] = {{160, 120, true}, {320, 180, true}, {320, 192, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    VP8EncoderImpl encoder(&clock_, false);
    CollectingSink sink;
    encoder.RegisterEncodeCompleteCallback(&sink);
    VideoCodec codec = Vp8Codec(row.w, row.h, 30, 6000);
    ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
    I420VideoFrame noisy;
    noisy.CreateEmptyFrame(row.w, row.h, row.w, row.w / 2, row.w / 2);
    uint32_t seed = 12345;
    for (int plane = 0; plane < 3; ++plane) {
      const PlaneType type = static_cast<PlaneType>(plane);
      uint8_t* p = noisy.buffer(type);
      for (int i = 0; i < noisy.allocated_size(type); ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(128 - 40 + static_cast<int>((seed >> 16) % 81));
      }
    }
    const std::vector<uint8_t> given(noisy.buffer(kYPlane), noisy.buffer(kYPlane) + row.w * row.h);
    // What the denoiser makes of it, at the strengths of its size.
    I420VideoFrame cleaned;
    cleaned.CopyFrame(noisy);
    VideoDenoiser* context = hqdn3d_alloc();
    ASSERT_EQ(1, vp8_video_denoiser_init(context, row.w, row.h));
    const bool smallest = row.w * row.h <= 28672;
    ASSERT_EQ(1, vp8_video_denoiser_set_strength(context, smallest ? 17 : 12, 0, smallest ? 12 : 8, 0));
    for (int plane = 0; plane < 3; ++plane) {
      const PlaneType type = static_cast<PlaneType>(plane);
      vp8_denoise_component(context, plane, cleaned.buffer(type), cleaned.buffer(type), cleaned.stride(type),
                            cleaned.stride(type));
    }
    vp8_video_denoiser_destroy(context);
    hqdn3d_free(context);

    for (int i = 0; i < 5; ++i) {
      noisy.set_timestamp(3000u * static_cast<uint32_t>(i + 1));
      clock_.AdvanceMs(33);
      ASSERT_EQ(0, encoder.Encode(noisy, nullptr, nullptr)) << i;
    }
    EXPECT_EQ(given, std::vector<uint8_t>(noisy.buffer(kYPlane), noisy.buffer(kYPlane) + row.w * row.h));
    const std::vector<Frame> frames = sink.Stream(0);
    ASSERT_EQ(5u, frames.size());
    Decoder decoder;
    for (const Frame& f : frames) ASSERT_TRUE(decoder.Decode(f.data));
    const double toCleaned = LumaPsnr(decoder.luma, cleaned.buffer(kYPlane), cleaned.stride(kYPlane), row.w, row.h);
    const double toGiven = LumaPsnr(decoder.luma, given.data(), row.w, row.w, row.h);
    if (row.denoised) {
      EXPECT_GT(toCleaned, toGiven + 6) << toCleaned << " dB to the cleaned picture, " << toGiven << " to the given one";
    } else {
      EXPECT_GT(toGiven, toCleaned + 6) << toGiven << " dB to the given picture, " << toCleaned << " to the cleaned one";
    }
  }
}

TEST_F(StandardMode, KeyRequestGivesAKeyFrameAndOnlyTheFirstTypeCounts) {
  VideoCodec codec = Vp8Codec(320, 180, 30, 400);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, EncodeNext(320, 180));
  ASSERT_EQ(0, EncodeNext(320, 180, kKeyFrame));
  I420VideoFrame frame;
  MovingPicture(&frame, next_++, 320, 180);
  const std::vector<VideoFrameType> deltaFirst{kDeltaFrame, kKeyFrame};
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, &deltaFirst));
  const std::vector<VideoFrameType> none;
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, &none));
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, nullptr));
  std::vector<bool> keys;
  for (const Frame& f : sink_.Stream(0)) keys.push_back(f.key);
  EXPECT_EQ((std::vector<bool>{true, false, false, false, false, true, false, false, false}), keys);
}

TEST_F(StandardMode, RateUpdateWithoutABitrateKeepsTheTargetAndFreshFrames) {
  VideoCodec codec = Vp8Codec(320, 180, 30, 400);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, EncodeNext(320, 180)) << i;
  // The sender's network update passes bitrate 0 with the frame rate.
  ASSERT_EQ(0, encoder_.SetRates(0, 30));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, EncodeNext(320, 180)) << i;
  const std::vector<Frame> frames = sink_.Stream(0);
  ASSERT_EQ(20u, frames.size());
  Decoder decoder;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(decoder.Decode(frames[i].data)) << i;
    EXPECT_EQ(static_cast<int>(i), tavro::me_test::ReadFrameNumber(decoder.luma.data(), 320, 320, 180)) << i;
  }
  ASSERT_EQ(0, encoder_.SetRates(200, 30));
  EXPECT_EQ(200u, encoder_.MainBlock()->targetBitrateKbps);
}

TEST_F(StandardMode, LowStreamFramesAreHalfSizeAndDecode) {
  const int w = 320, h = 180;
  VideoCodec codec = Vp8Codec(w, h, 30, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  VideoRateUpdate update;
  update.targetBitrateKbps = 600;
  update.streamCount = 2;
  ASSERT_EQ(0, encoder_.SetRateUpdate(update));
  EXPECT_TRUE(encoder_.LowStreamOn());
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, EncodeNext(w, h)) << i;
  const std::vector<Frame> low = sink_.Stream(1);
  ASSERT_EQ(30u, low.size());
  ASSERT_EQ(30u, sink_.Stream(0).size());
  Decoder decoder;
  for (size_t i = 0; i < low.size(); ++i) {
    EXPECT_EQ(static_cast<uint32_t>(w / 2), low[i].width);
    EXPECT_EQ(static_cast<uint32_t>(h / 2), low[i].height);
    EXPECT_EQ(i, low[i].number) << i;  // the main stream's number
    ASSERT_TRUE(decoder.Decode(low[i].data)) << i;
    EXPECT_EQ(w / 2, decoder.width);
    EXPECT_EQ(h / 2, decoder.height);
  }
  EXPECT_TRUE(low[0].key);
}

TEST_F(StandardMode, InitialisationAndEncodeErrors) {
  I420VideoFrame frame;
  MovingPicture(&frame, 0, 320, 180);
  EXPECT_EQ(kVideoCodecUninitialized, encoder_.Encode(frame, nullptr, nullptr));
  EXPECT_EQ(kVideoCodecUninitialized, encoder_.SetRates(100, 30));
  int32_t stats[21];
  EXPECT_EQ(-1, encoder_.GetEncoderStatistics(stats, 21));
  struct Case {
    const char* name;
    void (*change)(VideoCodec*, int*);
  };
  const Case cases[] = {
      {"no frame rate", [](VideoCodec* c, int*) { c->maxFramerate = 0; }},
      {"maximum below start", [](VideoCodec* c, int*) { c->maxBitrate = c->startBitrate - 1; }},
      {"zero width", [](VideoCodec* c, int*) { c->width = 0; }},
      {"zero height", [](VideoCodec* c, int*) { c->height = 0; }},
      {"no cores", [](VideoCodec*, int* cores) { *cores = 0; }},
      {"resilience mode 2", [](VideoCodec* c, int*) { c->codecSpecific.VP8.resilience = 2; }},
  };
  EXPECT_EQ(kVideoCodecErrParameter, encoder_.InitEncode(nullptr, 1, 1200));
  for (const Case& c : cases) {
    VideoCodec codec = Vp8Codec(320, 180, 30, 400);
    int cores = 1;
    c.change(&codec, &cores);
    EXPECT_EQ(kVideoCodecErrParameter, encoder_.InitEncode(&codec, cores, 1200)) << c.name;
  }
  VideoCodec codec = Vp8Codec(320, 180, 30, 400);
  codec.maxBitrate = 0;  // no maximum
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  I420VideoFrame empty;
  EXPECT_EQ(kVideoCodecErrParameter, encoder_.Encode(empty, nullptr, nullptr));
  VP8EncoderImpl noSink(&clock_, false);
  ASSERT_EQ(0, noSink.InitEncode(&codec, 1, 1200));
  EXPECT_EQ(kVideoCodecUninitialized, noSink.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(0, encoder_.Release());
  EXPECT_EQ(kVideoCodecUninitialized, encoder_.Encode(frame, nullptr, nullptr));
}

TEST_F(StandardMode, LargerPictureReconfiguresTheMainEncoder) {
  VideoCodec codec = Vp8Codec(320, 180, 30, 400);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  ASSERT_EQ(0, EncodeNext(320, 180));
  ASSERT_EQ(0, EncodeNext(256, 144));
  const std::vector<Frame> frames = sink_.Stream(0);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(256u, frames[1].width);
  Decoder decoder;
  ASSERT_TRUE(decoder.Decode(frames[0].data));
  ASSERT_TRUE(decoder.Decode(frames[1].data));
  EXPECT_EQ(256, decoder.width);
  EXPECT_EQ(144, decoder.height);
}

// Writes `count` moving pictures of w x h as raw I420.
std::string WriteRawFile(const std::string& name, int w, int h, int count) {
  const std::string path = ::testing::TempDir() + name;
  FILE* f = fopen(path.c_str(), "wb");
  for (int i = 0; i < count; ++i) {
    I420VideoFrame frame;
    MovingPicture(&frame, 1000 + i, w, h);
    fwrite(frame.buffer(kYPlane), 1, static_cast<size_t>(w) * h, f);
    fwrite(frame.buffer(kUPlane), 1, static_cast<size_t>(w / 2) * (h / 2), f);
    fwrite(frame.buffer(kVPlane), 1, static_cast<size_t>(w / 2) * (h / 2), f);
  }
  fclose(f);
  return path;
}

struct RestartCounter : VideoSizeChangeObserver {
  void OnEncodedSizeChanged(int w, int h) override { sizes.emplace_back(w, h); }
  void OnInputFileRestarted() override { ++restarts; }
  std::vector<std::pair<int, int>> sizes;
  int restarts = 0;
};

TEST_F(StandardMode, TestFileReplacesPicturesCentredAndRewinds) {
  const std::string path = WriteRawFile("vp8_source_320x180.yuv", 320, 180, 3);
  VideoCodec codec = Vp8Codec(288, 160, 30, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  RestartCounter observer;
  encoder_.SetSizeChangeObserver(&observer);
  ASSERT_EQ(0, encoder_.StartReadingFromFile(path.c_str()));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, EncodeNext(288, 160));
  EXPECT_EQ(1, observer.restarts);
  ASSERT_EQ(0, encoder_.StopReadingFromFile());
  ASSERT_EQ(0, EncodeNext(288, 160));
  const std::vector<Frame> frames = sink_.Stream(0);
  ASSERT_EQ(5u, frames.size());
  Decoder decoder;
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_TRUE(decoder.Decode(frames[k].data)) << k;
    ASSERT_EQ(288, decoder.width);
    if (k == 4) {  // the source stopped: the input picture itself
      EXPECT_GT(LumaPsnr(decoder.luma, pictures_[4].data(), 288, 288, 160), 30.0);
      continue;
    }
    // The file's picture, cut 16 columns and 10 rows in.
    I420VideoFrame file;
    MovingPicture(&file, 1000 + static_cast<int>(k % 3), 320, 180);
    const uint8_t* centre = file.buffer(kYPlane) + 10 * file.stride(kYPlane) + 16;
    EXPECT_GT(LumaPsnr(decoder.luma, centre, file.stride(kYPlane), 288, 160), 30.0) << k;
    EXPECT_LT(LumaPsnr(decoder.luma, pictures_[k].data(), 288, 288, 160), 20.0) << k;
  }
  remove(path.c_str());
}

TEST_F(StandardMode, TestFileSmallerThanThePictureOrWithoutSizeIsRefused) {
  const std::string small = WriteRawFile("vp8_small_320x180.yuv", 320, 180, 1);
  VideoCodec codec = Vp8Codec(640, 360, 30, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  ASSERT_EQ(0, encoder_.StartReadingFromFile(small.c_str()));
  EXPECT_EQ(-1, EncodeNext(640, 360));
  EXPECT_EQ(0, EncodeNext(640, 360));  // the source has stopped
  EXPECT_EQ(-1, encoder_.StartReadingFromFile("/tmp/no_size_here"));
  EXPECT_EQ(-1, encoder_.StartReadingFromFile("/tmp/too_wide_4096x16.yuv"));
  remove(small.c_str());
}

TEST(TemporalLayers, TwoLayerFlagsFollowTheirPatternAndTl0AdvancesPerBaseTimestamp) {
  DefaultTemporalLayers layers(2, 7);
  vpx_codec_enc_cfg_t cfg{};
  ASSERT_TRUE(layers.ConfigureBitrates(500, 1000, 30, &cfg));
  EXPECT_EQ(2u, cfg.ts_number_layers);
  EXPECT_EQ(300u, cfg.ts_target_bitrate[0]);
  EXPECT_EQ(500u, cfg.ts_target_bitrate[1]);
  EXPECT_EQ(2u, cfg.ts_rate_decimator[0]);
  const int codes[] = {11, 9, 8, 10, 8, 10, 8, 5, 11};
  const int expected[] = {0x820000, 0x860000, 0xC20000, 0x840000, 0xC20000,
                          0x840000, 0xC20000, 0xD40000, 0x820000};
  std::vector<int> tl0;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(expected[i], layers.EncodeFlags(0)) << i;
    EXPECT_EQ(DefaultTemporalLayers::FlagsOfCode(codes[i]), expected[i]);
    CodecSpecificInfoVP8 info;
    layers.PopulateCodecSpecific(i == 0, &info, 100u * (i / 2 + 1));  // two frames per timestamp
    EXPECT_EQ(i % 2, info.temporalIdx) << i;
    tl0.push_back(info.tl0PicIdx);
  }
  EXPECT_EQ((std::vector<int>{8, 8, 9, 9, 10, 10, 11, 11, 12}), tl0);
  // A second base-layer frame of the same timestamp does not advance it.
  layers.EncodeFlags(0);
  CodecSpecificInfoVP8 again;
  layers.PopulateCodecSpecific(true, &again, 500);
  EXPECT_EQ(12, again.tl0PicIdx);
  EXPECT_EQ(0, DefaultTemporalLayers::FlagsOfCode(13));
}

TEST(TemporalLayers, KeyFrameInThreeLayersSyncsAndTheNextUpperFrameIsASync) {
  DefaultTemporalLayers layers(3, 0);
  vpx_codec_enc_cfg_t cfg{};
  ASSERT_TRUE(layers.ConfigureBitrates(1000, 1000, 30, &cfg));
  EXPECT_EQ(400u, cfg.ts_target_bitrate[0]);
  EXPECT_EQ(600u, cfg.ts_target_bitrate[1]);
  EXPECT_EQ(4u, cfg.ts_periodicity);
  struct Step {
    bool key;
    int temporalIdx;
    bool sync;
  };
  // Codes 11, 7, 9, 5, 8, 5: ids 0, 2, 1, 2, 0, 2.
  const Step steps[] = {{true, 0, true},  {false, 2, true},  {false, 1, true},
                        {false, 2, false}, {false, 0, false}, {false, 2, false}};
  uint32_t ts = 0;
  for (const Step& s : steps) {
    layers.EncodeFlags(ts);
    CodecSpecificInfoVP8 info;
    layers.PopulateCodecSpecific(s.key, &info, ts += 3000);
    EXPECT_EQ(s.temporalIdx, info.temporalIdx) << ts;
    EXPECT_EQ(s.sync, info.layerSync) << ts;
  }
  DefaultTemporalLayers single(1, 0);
  ASSERT_TRUE(single.ConfigureBitrates(300, 300, 30, &cfg));
  EXPECT_EQ(static_cast<int>(VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_GF), single.EncodeFlags(0));
  CodecSpecificInfoVP8 info;
  single.PopulateCodecSpecific(true, &info, 1);
  EXPECT_EQ(0xFF, info.temporalIdx);
  EXPECT_EQ(-1, info.tl0PicIdx);
}

class CustomMode : public ::testing::Test {
 protected:
  CustomMode() : clock_(1000000000), encoder_(&clock_, true) {
    encoder_.RegisterEncodeCompleteCallback(&sink_);
  }
  int32_t EncodeAt(int64_t atMs, int w, int h) {
    clock_.AdvanceMs(atMs - clock_.TimeInMilliseconds());
    I420VideoFrame frame;
    MovingPicture(&frame, next_++, w, h);
    return encoder_.Encode(frame, nullptr, nullptr);
  }
  SimulatedClock clock_;
  VP8EncoderImpl encoder_;
  CollectingSink sink_;
  int next_ = 0;
};

TEST_F(CustomMode, LimiterSkipsAPictureTooSoonAfterTheLastAcceptedOne) {
  VideoCodec codec = Vp8Codec(320, 180, 15, 400);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  VideoRateUpdate update;
  update.targetBitrateKbps = 400;
  update.frameRateLimiter = true;
  ASSERT_EQ(0, encoder_.SetRateUpdate(update));
  encoder_.MainBlock()->targetFrameRate = 15.0;  // the codec's part: b = 66 ms
  const int64_t t = clock_.TimeInMilliseconds() + 1000;
  ASSERT_EQ(0, EncodeAt(t, 320, 180));
  ASSERT_EQ(0, EncodeAt(t + 10, 320, 180));  // skipped, not an error
  ASSERT_EQ(0, EncodeAt(t + 70, 320, 180));
  const std::vector<Frame> frames = sink_.Stream(0);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(3000u, frames[0].timestamp);
  EXPECT_EQ(9000u, frames[1].timestamp);
  // The emulated codec numbers every frame it encodes.
  EXPECT_EQ(1u, frames[0].number);
  EXPECT_EQ(2u, frames[1].number);
  int32_t stats[21] = {};
  ASSERT_EQ(0, encoder_.GetEncoderStatistics(stats, 21));
  EXPECT_EQ(1, stats[VP8EncoderImpl::kStatSkipped]);
  EXPECT_EQ(3, stats[VP8EncoderImpl::kStatCalls]);
  EXPECT_EQ(2, stats[VP8EncoderImpl::kStatFrames]);
}

TEST_F(CustomMode, LadderOfTheConfiguredSizeAndAStepDownTellsTheObserver) {
  VideoCodec codec = Vp8Codec(640, 360, 15, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  const Vp8ExchangeBlock* block = encoder_.MainBlock();
  const int widths[] = {640, 452, 320, 226};
  const int heights[] = {360, 254, 180, 128};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(widths[i], block->ladderWidth[i]) << i;
    EXPECT_EQ(heights[i], block->ladderHeight[i]) << i;
  }
  EXPECT_FLOAT_EQ(9.0f, block->ladderFloor[0]);  // 0.6 x 15
  EXPECT_FLOAT_EQ(9.0f, block->ladderRate[3]);   // 15 c^3 below 9
  EXPECT_FLOAT_EQ(5.4f, block->ladderFloor[3]);
  RestartCounter observer;
  encoder_.SetSizeChangeObserver(&observer);
  encoder_.MainBlock()->resolutionStep = -1;
  ASSERT_EQ(0, EncodeAt(clock_.TimeInMilliseconds() + 100, 640, 360));
  ASSERT_EQ(1u, observer.sizes.size());
  EXPECT_EQ(std::make_pair(452, 254), observer.sizes[0]);
  EXPECT_EQ(0, encoder_.MainBlock()->resolutionStep);  // consumed
  encoder_.MainBlock()->resolutionStep = 1;  // already at the top: stays
  ASSERT_EQ(0, EncodeAt(clock_.TimeInMilliseconds() + 100, 640, 360));
  ASSERT_EQ(2u, observer.sizes.size());
  EXPECT_EQ(std::make_pair(640, 360), observer.sizes[1]);

  // Above 230400 pixels there is no ladder.
  VideoCodec large = Vp8Codec(1280, 720, 30, 1200);
  ASSERT_EQ(0, encoder_.InitEncode(&large, 1, 1200));
  EXPECT_EQ(0, encoder_.MainBlock()->ladderWidth[1]);
  EXPECT_FLOAT_EQ(6.0f, encoder_.MainBlock()->ladderFloor[0]);
}

TEST_F(CustomMode, AlternationRunsTheLowEncoderOnEveryOtherFrameUnlessAKeyIsAsked) {
  VideoCodec codec = Vp8Codec(320, 180, 15, 600);
  ASSERT_EQ(0, encoder_.InitEncode(&codec, 1, 1200));
  VideoRateUpdate update;
  update.targetBitrateKbps = 600;
  update.streamCount = 2;
  ASSERT_EQ(0, encoder_.SetRateUpdate(update));
  int64_t t = clock_.TimeInMilliseconds();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(0, EncodeAt(t += 70, 320, 180));
  EXPECT_EQ(6u, sink_.Stream(0).size());
  EXPECT_EQ(3u, sink_.Stream(1).size());
  I420VideoFrame frame;
  MovingPicture(&frame, next_++, 320, 180);
  const std::vector<VideoFrameType> key{kKeyFrame};
  clock_.AdvanceMs(70);
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, &key));
  EXPECT_EQ(4u, sink_.Stream(1).size());  // both encoders on a key request
  EXPECT_TRUE(sink_.Stream(0).back().key);
}

}  // namespace
}  // namespace TavroRTC
