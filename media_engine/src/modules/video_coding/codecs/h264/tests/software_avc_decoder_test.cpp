#include "modules/video_coding/codecs/h264/include/software_avc_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avc_test_clips.h"
#include "media_engine/fake_video_coding.h"

namespace TavroRTC {
namespace {

using avc_test::Clip;
using avc_test::ClipSpec;
using tavro::me_test::FakeBcManager;
using tavro::me_test::FakeDecodedImageCallback;

// Counts the calls into the wrapper and forwards them to the real functions.
struct WrapperCalls {
  int init = 0, decode = 0, release = 0;
  uint32_t last_fourcc = 0;
  bool fail_init = false;
};
WrapperCalls g_calls;

AvcDecoderHandle* CountingInit(uint32_t fourcc) {
  ++g_calls.init;
  g_calls.last_fourcc = fourcc;
  return g_calls.fail_init ? nullptr : initAvcDecoder(fourcc);
}
int32_t CountingDecode(AvcDecoderHandle* h, const uint8_t* d, int32_t s, AvcDecodedPicture* p) {
  ++g_calls.decode;
  return decodeOneAvcFrame(h, d, s, p);
}
int32_t CountingRelease(AvcDecoderHandle* h) {
  ++g_calls.release;
  return releaseAvcDecoder(h);
}
constexpr AvcDecoderFunctions kCounting = {CountingInit, CountingDecode, CountingRelease};

VideoCodec Settings(VideoCodecType type) {
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = type;
  codec.width = 176;
  codec.height = 144;
  return codec;
}

class SoftwareAvcDecoderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
  void SetUp() override { g_calls = WrapperCalls(); }

  // Feeds one unit; the frame index is the unit's number.
  int32_t Feed(SoftwareAvcDecoder* decoder, const std::vector<uint8_t>& unit, int index,
               int64_t render_ms = 0) {
    std::vector<uint8_t> copy(unit);  // exactly the unit's bytes: ASan sees any over-read
    EncodedImage image;
    image.buffer = copy.data();
    image.length = copy.size();
    image.size = copy.size();
    image.complete_frame = true;
    image.timestamp = 3000u * static_cast<uint32_t>(index);
    image.rotation = 90;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    info.uniqueFrameIndex = 1000 + index;
    return decoder->Decode(image, false, nullptr, &info, render_ms);
  }

  FakeDecodedImageCallback callback_;
  FakeBcManager bc_;
};

struct ClipCase {
  const char* name;
  ClipSpec spec;
  VideoCodecType type;
  bool colour;  // 8-bit 4:2:0: every plane equals the direct decode's
};

TEST_F(SoftwareAvcDecoderTest, DeliversWhatADirectDecodeGivesForEveryClip) {
  const ClipCase cases[] = {
      {"h264", {"libx264", AV_PIX_FMT_YUV420P, 176, 144, 20, 0, 10}, kVideoCodecH264, true},
      {"h264 B-frames", {"libx264", AV_PIX_FMT_YUV420P, 176, 144, 20, 2, 10}, kVideoCodecH264, true},
      {"h265", {"libx265", AV_PIX_FMT_YUV420P, 176, 144, 12, 0, 10}, kVideoCodecH265, true},
      {"h264 gray", {"libx264", AV_PIX_FMT_GRAY8, 176, 144, 8, 0, 10}, kVideoCodecH264, false},
      {"h264 4:4:4", {"libx264", AV_PIX_FMT_YUV444P, 176, 144, 8, 0, 10}, kVideoCodecH264, false},
      {"h264 4:2:2", {"libx264", AV_PIX_FMT_YUV422P, 176, 144, 8, 0, 10}, kVideoCodecH264, false},
      {"h264 10-bit", {"libx264", AV_PIX_FMT_YUV420P10LE, 176, 144, 8, 0, 10}, kVideoCodecH264, false},
      {"h264 odd size", {"libx264", AV_PIX_FMT_YUV420P, 90, 50, 6, 0, 10}, kVideoCodecH264, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip = avc_test::EncodeClip(c.spec);
    ASSERT_FALSE(clip.units.empty());
    const auto reference = avc_test::DirectDecode(c.type == kVideoCodecH265, clip.units);
    ASSERT_EQ(clip.sources.size(), reference.size());

    FakeDecodedImageCallback callback;
    FakeBcManager bc;
    SoftwareAvcDecoder decoder(c.type);
    decoder.SetUid(42);
    decoder.SetBackChannelManager(&bc);
    decoder.RegisterDecodeCompleteCallback(&callback);
    const VideoCodec settings = Settings(c.type);
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
    int held = 0;
    for (size_t i = 0; i < clip.units.size(); ++i) {
      const size_t before = callback.pictures.size();
      const int32_t result = Feed(&decoder, clip.units[i], static_cast<int>(i));
      if (result == 1) {
        ++held;
        EXPECT_EQ(before, callback.pictures.size()) << "unit " << i;
      } else {
        ASSERT_EQ(0, result) << "unit " << i;
        ASSERT_EQ(before + 1, callback.pictures.size());
        // In order, the picture is the unit's just fed.
        if (c.spec.bframes == 0) {
          EXPECT_EQ(3000u * i, callback.pictures.back().timestamp);
        }
      }
    }
    if (c.spec.bframes > 0) {
      EXPECT_GT(held, 0);  // units held for reordering
    } else {
      EXPECT_EQ(0, held);
    }
    // Until the stream ends the pictures still held stay inside: a prefix.
    const size_t decoded = clip.units.size() - static_cast<size_t>(held);
    ASSERT_EQ(decoded, callback.pictures.size());
    // At its end they come out, in order, as of the last unit; they are no
    // decoding results of their own.
    EXPECT_EQ(0, decoder.Flush());
    ASSERT_EQ(reference.size(), callback.pictures.size());
    // Each picture carries the time stamp of the unit that carried it, so no
    // two share one, the held-back ones included.
    std::vector<uint32_t> stamps, units;
    for (size_t k = 0; k < callback.pictures.size(); ++k) {
      stamps.push_back(callback.pictures[k].timestamp);
      units.push_back(3000u * static_cast<uint32_t>(k));
    }
    std::sort(stamps.begin(), stamps.end());
    EXPECT_EQ(units, stamps);
    ASSERT_EQ(decoded, bc.reports.size());
    EXPECT_TRUE(bc.reports[0].isIntra);
    for (size_t k = 0; k < callback.pictures.size(); ++k) {
      SCOPED_TRACE(k);
      const auto& got = callback.pictures[k];
      const auto& want = reference[k];
      EXPECT_EQ(42, got.uid);
      EXPECT_EQ(90, got.rotation);
      if (k < decoded) {
        EXPECT_EQ(0, bc.reports[k].result);
        EXPECT_EQ(42, bc.reports[k].uid);
      }
      ASSERT_EQ(c.spec.width, got.width);
      ASSERT_EQ(c.spec.height, got.height);
      // Always 4:2:0, whatever the stream's layout.
      const size_t chroma = static_cast<size_t>((got.width + 1) / 2) * ((got.height + 1) / 2);
      ASSERT_EQ(chroma, got.u.size());
      ASSERT_EQ(chroma, got.v.size());
      const auto& source = clip.sources[k];
      const int cw = (got.width + 1) / 2, ch = (got.height + 1) / 2;
      if (c.colour) {
        EXPECT_TRUE(got.y == want.y);
        EXPECT_TRUE(got.u == want.u);
        EXPECT_TRUE(got.v == want.v);
        EXPECT_GE(avc_test::PlanePsnr(got.u, source.u), 30.0);
        EXPECT_GE(avc_test::PlanePsnr(got.v, source.v), 30.0);
      } else if (c.spec.format == AV_PIX_FMT_GRAY8) {
        EXPECT_TRUE(got.y == want.y);
        EXPECT_EQ(std::vector<uint8_t>(chroma, 128), got.u);
        EXPECT_EQ(std::vector<uint8_t>(chroma, 128), got.v);
      } else {
        if (c.spec.format != AV_PIX_FMT_YUV420P10LE) {
          EXPECT_TRUE(got.y == want.y);
        }
        const auto u = avc_test::Subsample(source.u, source.chroma_width, source.chroma_height, cw, ch);
        const auto v = avc_test::Subsample(source.v, source.chroma_width, source.chroma_height, cw, ch);
        EXPECT_GE(avc_test::PlanePsnr(got.u, u), 30.0);
        EXPECT_GE(avc_test::PlanePsnr(got.v, v), 30.0);
      }
      EXPECT_GE(avc_test::PlanePsnr(got.y, source.y), 30.0);
    }
    // A flush that found nothing held is no end: the next unit decodes on.
    // After one that did, the decoder takes a new stream from its key frame.
    for (size_t i = 0; i < clip.units.size(); ++i) Feed(&decoder, clip.units[i], static_cast<int>(i));
    EXPECT_EQ(0, decoder.Flush());
    EXPECT_EQ(2 * reference.size(), callback.pictures.size());
    EXPECT_EQ(0, decoder.Flush());
    EXPECT_EQ(2 * reference.size(), callback.pictures.size());
  }
}

std::vector<uint8_t> PackedLuma(const I420VideoFrame& frame) {
  std::vector<uint8_t> out;
  const uint8_t* y = frame.buffer(kYPlane);
  for (int r = 0; r < frame.height(); ++r) {
    out.insert(out.end(), y + r * frame.stride(kYPlane), y + r * frame.stride(kYPlane) + frame.width());
  }
  return out;
}

// What takers of a delivered picture do with it: a view's render queue
// swaps its planes away and shows them later; a writer (colour enhancement,
// an observer that changes pixels) writes into them during the call.
class TakingCallback : public DecodedImageCallback {
 public:
  enum Mode { kKeep, kWrite };
  explicit TakingCallback(Mode mode) : mode_(mode) {}
  int32_t Decoded(int32_t, I420VideoFrame& frame) override {
    const I420VideoFrame& shown = frame;
    shown_y.push_back(shown.buffer(kYPlane));
    if (mode_ == kKeep) {
      kept.emplace_back(new I420VideoFrame());
      kept.back()->CreateEmptyFrame(frame.width(), frame.height(), frame.stride(kYPlane),
                                    frame.stride(kUPlane), frame.stride(kVPlane));
      kept.back()->SwapFrame(&frame);
      return 0;
    }
    luma.push_back(PackedLuma(shown));
    for (PlaneType plane : {kYPlane, kUPlane, kVPlane}) {
      uint8_t* bytes = frame.buffer(plane);
      if (plane == kYPlane) written_y.push_back(bytes);
      memset(bytes, 0, static_cast<size_t>(frame.allocated_size(plane)));
    }
    return 0;
  }
  std::vector<std::unique_ptr<I420VideoFrame>> kept;
  std::vector<std::vector<uint8_t>> luma;  // as shown, before the writer wrote
  std::vector<const uint8_t*> shown_y, written_y;

 private:
  const Mode mode_;
};

// Where the wrapper's last picture lies, to tell a shown plane from a copy.
const uint8_t* g_library_y = nullptr;
int32_t PlaneNotingDecode(AvcDecoderHandle* h, const uint8_t* d, int32_t s, AvcDecodedPicture* p) {
  const int32_t result = decodeOneAvcFrame(h, d, s, p);
  g_library_y = p->planeY;
  return result;
}
constexpr AvcDecoderFunctions kNoting = {initAvcDecoder, PlaneNotingDecode, releaseAvcDecoder,
                                         holdAvcPicture};

// The delivered picture shows the library's planes, held: a taker that keeps
// them sees each picture as decoded after the library has moved on to later
// ones (their memory is reused only once released), and a writer gets its
// own copy, so the library's reference pictures stay as decoded and every
// later picture too.
TEST_F(SoftwareAvcDecoderTest, DeliveredPlanesAreTheLibrarysHeldAndNeverWritten) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 24, 0, 12});
  ASSERT_EQ(24u, clip.units.size());
  const auto reference = avc_test::DirectDecode(false, clip.units);
  ASSERT_EQ(24u, reference.size());
  for (TakingCallback::Mode mode : {TakingCallback::kKeep, TakingCallback::kWrite}) {
    SCOPED_TRACE(mode == TakingCallback::kKeep ? "keep" : "write");
    TakingCallback taker(mode);
    SoftwareAvcDecoder decoder(kVideoCodecH264, kNoting);
    decoder.RegisterDecodeCompleteCallback(&taker);
    const VideoCodec settings = Settings(kVideoCodecH264);
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
    std::vector<const uint8_t*> library_y;
    for (size_t i = 0; i < clip.units.size(); ++i) {
      ASSERT_EQ(0, Feed(&decoder, clip.units[i], static_cast<int>(i))) << i;
      library_y.push_back(g_library_y);
    }
    ASSERT_EQ(clip.units.size(), taker.shown_y.size());
    for (size_t i = 0; i < clip.units.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(library_y[i], taker.shown_y[i]);  // shown, not copied
      if (mode == TakingCallback::kKeep) {
        EXPECT_TRUE(PackedLuma(*taker.kept[i]) == reference[i].y);
      } else {
        EXPECT_NE(library_y[i], taker.written_y[i]);
        EXPECT_TRUE(taker.luma[i] == reference[i].y);
      }
    }
  }
}

TEST_F(SoftwareAvcDecoderTest, StreamStartingAtAPFrameDeliversNothingUntilItsIdr) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 15, 0, 10});
  ASSERT_EQ(15u, clip.units.size());
  const auto reference = avc_test::DirectDecode(false, clip.units);
  SoftwareAvcDecoder decoder(kVideoCodecH264);
  decoder.SetBackChannelManager(&bc_);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  // The parameter sets arrive, then P frames whose references never came.
  ASSERT_EQ(1, Feed(&decoder, avc_test::H264ParameterSets(clip.units[0]), 0));
  for (int i = 4; i < 10; ++i) EXPECT_EQ(1, Feed(&decoder, clip.units[i], i)) << i;
  EXPECT_TRUE(callback_.pictures.empty());
  EXPECT_TRUE(bc_.reports.empty());
  ASSERT_EQ(0, Feed(&decoder, clip.units[10], 10));
  ASSERT_EQ(1u, callback_.pictures.size());
  EXPECT_TRUE(callback_.pictures[0].y == reference[10].y);
  EXPECT_EQ(0, Feed(&decoder, clip.units[11], 11));
  EXPECT_TRUE(callback_.pictures[1].y == reference[11].y);
}

TEST_F(SoftwareAvcDecoderTest, TruncatedUnitIsAnErrorReportedWithTheLastPictureType) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 4, 0, 10});
  ASSERT_EQ(4u, clip.units.size());
  SoftwareAvcDecoder decoder(kVideoCodecH264);
  decoder.SetUid(7);
  decoder.SetBackChannelManager(&bc_);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  ASSERT_EQ(0, Feed(&decoder, clip.units[0], 0));
  const std::vector<uint8_t> truncated(clip.units[1].begin(), clip.units[1].begin() + 6);
  EXPECT_EQ(-1, Feed(&decoder, truncated, 1));
  ASSERT_EQ(2u, bc_.reports.size());
  EXPECT_EQ(7, bc_.reports[1].uid);
  EXPECT_TRUE(bc_.reports[1].isIntra);  // the last picture decoded was the IDR
  EXPECT_EQ(-1, bc_.reports[1].result);
  EXPECT_EQ(1001, bc_.reports[1].frameIndex);
  EXPECT_EQ(1u, callback_.pictures.size());
}

TEST_F(SoftwareAvcDecoderTest, BadImagesAreRefusedBeforeTheLibrary) {
  SoftwareAvcDecoder decoder(kVideoCodecH264, kCounting);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  uint8_t byte = 0;
  CodecSpecificInfo info;
  struct Case { const char* name; uint8_t* buffer; size_t length; bool complete; bool callback; int32_t want; };
  const Case cases[] = {
      {"no callback, length 0", &byte, 0, true, false, -7},
      {"no buffer, no callback", nullptr, 1, true, false, -4},
      {"no buffer", nullptr, 1, true, true, -4},
      {"zero length", &byte, 0, true, true, -4},
      {"not complete", &byte, 1, false, true, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoder.RegisterDecodeCompleteCallback(c.callback ? &callback_ : nullptr);
    EncodedImage image;
    image.buffer = c.buffer;
    image.length = c.length;
    image.complete_frame = c.complete;
    EXPECT_EQ(c.want, decoder.Decode(image, false, nullptr, &info, 0));
  }
  EXPECT_EQ(0, g_calls.decode);

  SoftwareAvcDecoder uninitialised(kVideoCodecH264, kCounting);
  uninitialised.RegisterDecodeCompleteCallback(&callback_);
  EncodedImage image;
  image.buffer = &byte;
  image.length = 1;
  image.complete_frame = true;
  EXPECT_EQ(-7, uninitialised.Decode(image, false, nullptr, &info, 0));
  EXPECT_EQ(0, g_calls.decode);
}

TEST_F(SoftwareAvcDecoderTest, NegativeRenderTimeDecodesButDeliversAndReportsNothing) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 3, 0, 10});
  ASSERT_EQ(3u, clip.units.size());
  const auto reference = avc_test::DirectDecode(false, clip.units);
  SoftwareAvcDecoder decoder(kVideoCodecH264);
  decoder.SetBackChannelManager(&bc_);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  EXPECT_EQ(1, Feed(&decoder, clip.units[0], 0, -1));
  EXPECT_TRUE(callback_.pictures.empty());
  EXPECT_TRUE(bc_.reports.empty());
  // The decoder state advanced: the next P frame decodes as it should.
  ASSERT_EQ(0, Feed(&decoder, clip.units[1], 1));
  EXPECT_TRUE(callback_.pictures[0].y == reference[1].y);
}

TEST_F(SoftwareAvcDecoderTest, TakeDecodeTimeMsHandsOverTheSumOnce) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 3, 0, 10});
  SoftwareAvcDecoder decoder(kVideoCodecH264);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  for (size_t i = 0; i < clip.units.size(); ++i) Feed(&decoder, clip.units[i], static_cast<int>(i));
  EXPECT_GE(decoder.TakeDecodeTimeMs(), 0);
  EXPECT_EQ(0, decoder.TakeDecodeTimeMs());
}

TEST_F(SoftwareAvcDecoderTest, InitDecodeOpensTheCodecTypesFourCc) {
  const struct { VideoCodecType type; uint32_t fourcc; } cases[] = {
      {kVideoCodecH264, 0x48323634}, {kVideoCodecH265, 0x48455643}};
  for (const auto& c : cases) {
    g_calls = WrapperCalls();
    SoftwareAvcDecoder decoder(c.type, kCounting);
    const VideoCodec settings = Settings(c.type);
    EXPECT_EQ(-4, decoder.InitDecode(nullptr, 1));
    EXPECT_EQ(0, g_calls.init);
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
    EXPECT_EQ(1, g_calls.init);
    EXPECT_EQ(c.fourcc, g_calls.last_fourcc);
    // A second InitDecode releases the first handle before opening again.
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
    EXPECT_EQ(2, g_calls.init);
    EXPECT_EQ(1, g_calls.release);
    EXPECT_EQ(0, decoder.Release());
    EXPECT_EQ(2, g_calls.release);
  }
}

TEST_F(SoftwareAvcDecoderTest, ResetReopensWithTheKeptSettings) {
  const Clip clip = avc_test::EncodeClip({"libx264", AV_PIX_FMT_YUV420P, 176, 144, 12, 0, 10});
  SoftwareAvcDecoder decoder(kVideoCodecH264, kCounting);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  EXPECT_EQ(-7, decoder.Reset());
  EXPECT_EQ(0, g_calls.init);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  ASSERT_EQ(0, Feed(&decoder, clip.units[0], 0));
  ASSERT_EQ(0, decoder.Reset());
  EXPECT_EQ(2, g_calls.init);
  // The references are gone with the old handle: only the next IDR shows.
  EXPECT_EQ(-1, Feed(&decoder, clip.units[1], 1));  // no parameter sets yet
  EXPECT_EQ(0, Feed(&decoder, clip.units[10], 10));
  // After Release nothing is open and Reset refuses.
  decoder.Release();
  EXPECT_EQ(-7, decoder.Reset());
  EXPECT_EQ(2, g_calls.init);
}

TEST_F(SoftwareAvcDecoderTest, FailedOpenLeavesTheDecoderUninitialised) {
  g_calls.fail_init = true;
  SoftwareAvcDecoder decoder(kVideoCodecH264, kCounting);
  decoder.RegisterDecodeCompleteCallback(&callback_);
  const VideoCodec settings = Settings(kVideoCodecH264);
  EXPECT_EQ(-1, decoder.InitDecode(&settings, 1));
  uint8_t byte = 0;
  EncodedImage image;
  image.buffer = &byte;
  image.length = 1;
  image.complete_frame = true;
  EXPECT_EQ(-7, decoder.Decode(image, false, nullptr, nullptr, 0));
  EXPECT_EQ(0, g_calls.decode);
  EXPECT_EQ(-7, decoder.Reset());

  // Initialised once, then a reopen that fails is passed on by Reset.
  g_calls = WrapperCalls();
  SoftwareAvcDecoder reopened(kVideoCodecH264, kCounting);
  reopened.RegisterDecodeCompleteCallback(&callback_);
  ASSERT_EQ(0, reopened.InitDecode(&settings, 1));
  g_calls.fail_init = true;
  EXPECT_EQ(-1, reopened.Reset());
  EXPECT_EQ(-7, reopened.Decode(image, false, nullptr, nullptr, 0));
}

TEST_F(SoftwareAvcDecoderTest, DefaultedSlotsAnswerAsTheInterfaceSays) {
  SoftwareAvcDecoder decoder(kVideoCodecH264);
  VideoDecoder& base = decoder;
  EXPECT_EQ(0, base.SetCodecConfigParameters(nullptr, 0));
  EXPECT_EQ(nullptr, base.Copy());
  EXPECT_EQ(0, base.Flush());
  EXPECT_EQ(0, base.SetUid(3));
  EXPECT_EQ(0, base.RegisterDecodeCompleteCallback(&callback_));
}

}  // namespace
}  // namespace TavroRTC
