// One H.264 encoder stream over the real x264 wrapper: presets, SEI blocks
// and fragments, frame types, feedback bookkeeping, the quality score,
// statistics, size changes and reopening after a failure.
#include "modules/video_coding/codecs/h264/include/software_avc_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "media_engine/fake_video_coding.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/h264/tests/avc_encoder_test_util.h"
#include "modules/video_coding/codecs/h264/tests/encoder_settings.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"

namespace TavroRTC {
namespace {

using avc_enc_test::Yuv;
using tavro::me_test::FakeBcManager;
using tavro::me_test::RecordingEncodedImageCallback;

std::vector<int32_t> g_presets;
int32_t SpyComplexity(AvcEncoderHandle* h, int32_t preset) {
  g_presets.push_back(preset);
  return ::setAvcEncComplexity(h, preset);
}
int g_failures_left = 0;
int32_t FailingEncode(AvcEncoderHandle* h, const AvcRawPicture* raw, uint8_t* out) {
  if (g_failures_left > 0) {
    --g_failures_left;
    return -1;
  }
  return ::encodeOneAvcFrame(h, raw, out);
}
int32_t Type8(AvcEncoderHandle*) { return kAvcFrameTypeScheduled; }
int32_t g_qp = 0;
int32_t FixedQp(AvcEncoderHandle*) { return g_qp; }

using avc_enc_test::Fill;

using avc_enc_test::Settings;

bool Contains(const std::vector<uint8_t>& data, const std::vector<uint8_t>& needle) {
  return std::search(data.begin(), data.end(), needle.begin(), needle.end()) != data.end();
}

class SoftwareAvcEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { g_presets.clear(); }

  // An encoder for stream `stream` over the library, configured for w x h at fps.
  std::unique_ptr<SoftwareAvcEncoder> Make(int w, int h, int fps, int stream = 0,
                                           AvcEncoderFunctions fn = AvcEncoderFunctions::Library()) {
    fn.setAvcEncComplexity = SpyComplexity;
    std::unique_ptr<SoftwareAvcEncoder> e(new SoftwareAvcEncoder(&params.config, stream, fn));
    const VideoCodec s = Settings(w, h, fps, 500);
    EXPECT_EQ(0, e->InitEncode(&s, 1, 1200));
    Configure(e.get(), w, h, fps);
    e->RegisterEncodeCompleteCallback(&callback);
    VqcInfo vqc;
    vqc.frameRate = fps;
    e->SetVqcInfo(vqc);
    return e;
  }
  static void Configure(SoftwareAvcEncoder* e, int w, int h, int fps) {
    AvcEncoderConfig c = avc_enc_test::BaseConfig(w, h);
    c.maxFrameRate = c.frameRate = static_cast<float>(fps);
    c.contentType = e->GetConfig()->contentType;
    *e->GetConfig() = c;
  }
  int32_t EncodeFrame(SoftwareAvcEncoder* e, int w, int h, int index,
                      const std::vector<VideoFrameType>* types = nullptr) {
    I420VideoFrame frame;
    Fill(avc_enc_test::MovingPattern(w, h, index), &frame);
    frame.set_timestamp(static_cast<uint32_t>(index * 6000));
    frame.set_render_time_ms(1000 + index * 66);
    frame.set_rotation(90);
    return e->Encode(frame, nullptr, types);
  }

  EngineParameters params;
  RecordingEncodedImageCallback callback;
};

TEST_F(SoftwareAvcEncoderTest, PresetFollowsThePixelRateAndSmallPicturesRunTheHighestPreset) {
  struct Case {
    int w, h, fps;
    int32_t preset;
  } cases[] = {{1280, 720, 30, 1026}, {1280, 720, 60, 1025}, {1280, 720, 15, 1027},
               {1920, 1080, 30, 1025}, {320, 176, 30, 1027}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.fps));
    g_presets.clear();
    auto e = Make(c.w, c.h, c.fps);
    ASSERT_EQ(0, EncodeFrame(e.get(), c.w, c.h, 0));
    ASSERT_FALSE(g_presets.empty());
    EXPECT_EQ(c.preset, g_presets.back());
  }
}

TEST_F(SoftwareAvcEncoderTest, OpenTakesProfileAndRateControlFromTheEngineParameters) {
  struct Case {
    const char* json;
    int32_t profile, rc_method, profile_idc;
  } cases[] = {{R"({"che.video.h264Profile":66,"che.video.rcMethod":0})", 66, 2, 66},
               {R"({"che.video.h264Profile":100,"che.video.rcMethod":1})", 100, 3, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    params.Set(c.json);
    callback.frames.clear();
    auto e = Make(320, 240, 15);
    ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 0));
    EXPECT_EQ(c.profile, e->GetConfig()->profile);
    EXPECT_EQ(c.rc_method, e->GetConfig()->rcMethod);
    ASSERT_EQ(1u, callback.frames.size());
    EXPECT_EQ(c.profile_idc, avc_enc_test::ScanUnit(callback.frames[0].data).profile_idc);
  }
}

TEST_F(SoftwareAvcEncoderTest, ProfileChangeReopensWithAKeyFrameOfTheNewProfile) {
  params.Set(R"({"che.video.h264Profile":100})");
  auto e = Make(320, 240, 15);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, i));
  params.Set(R"({"che.video.h264Profile":77})");
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 3));
  ASSERT_EQ(4u, callback.frames.size());
  EXPECT_EQ(kDeltaFrame, callback.frames[2].frame_type);
  EXPECT_EQ(kKeyFrame, callback.frames[3].frame_type);
  EXPECT_EQ(77, avc_enc_test::ScanUnit(callback.frames[3].data).profile_idc);
}

TEST_F(SoftwareAvcEncoderTest, HighStreamCarriesBothSeiBlocksAndFragmentsStartAtNalUnits) {
  auto e = Make(320, 240, 15);
  FakeBcManager bc;
  e->SetBackChannelManager(&bc);
  const std::vector<VideoFrameType> key{kKeyFrame};
  const std::vector<VideoFrameType> none;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, i, i == 6 ? &key : &none));
  }
  ASSERT_EQ(12u, callback.frames.size());
  std::vector<std::vector<uint8_t>> units;
  int key_frames = 0;
  for (size_t i = 0; i < callback.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& f = callback.frames[i];
    units.push_back(f.data);
    const avc_enc_test::NalScan scan = avc_enc_test::ScanUnit(f.data);
    const bool intra = !scan.slice_types.empty() && scan.slice_types[0] == 2;
    EXPECT_EQ(intra, f.frame_type == kKeyFrame);
    key_frames += intra;
    EXPECT_NE(std::find(scan.types.begin(), scan.types.end(), 6), scan.types.end());
    std::vector<uint8_t> frame_block = callback.frame_data_prefix;
    frame_block.push_back(0);
    frame_block.push_back(static_cast<uint8_t>(f.frame_type));
    EXPECT_TRUE(Contains(f.data, frame_block));
    EXPECT_EQ(intra, Contains(f.data, callback.user_data));
    ASSERT_EQ(scan.types.size(), f.fragments.size());
    uint32_t end = 0;
    for (const auto& frag : f.fragments) {
      ASSERT_GE(frag.first, 3u);
      EXPECT_EQ(0, f.data[frag.first - 3]);
      EXPECT_EQ(0, f.data[frag.first - 2]);
      EXPECT_EQ(1, f.data[frag.first - 1]);
      EXPECT_GT(frag.first, end);
      end = frag.first + frag.second;
    }
    EXPECT_LE(end, f.data.size());
    EXPECT_EQ(90, f.rotation);
    EXPECT_EQ(static_cast<uint32_t>(i * 6000), f.timestamp);
    EXPECT_EQ(kVideoCodecH264, f.info.codecType);
    EXPECT_EQ(f.info.uniqueFrameIndex, static_cast<int32_t>(f.frame_number));
    EXPECT_EQ(0, f.stream);
  }
  EXPECT_EQ(2, key_frames);  // the first frame and the requested one
  EXPECT_EQ(kKeyFrame, callback.frames[6].frame_type);
  EXPECT_EQ(2, callback.user_data_requests);
  // The rewritten stream still decodes, picture for picture.
  const avc_enc_test::Decoded decoded = avc_enc_test::DecodeAll(units);
  EXPECT_TRUE(decoded.ok);
  ASSERT_EQ(12u, decoded.pictures.size());
  EXPECT_EQ(320, decoded.pictures[0].width);
  EXPECT_EQ(240, decoded.pictures[0].height);
  // One status per frame: kind (0 key) in the upper half, the frame index below.
  ASSERT_EQ(12u, bc.encoder_statuses.size());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(0, bc.encoder_statuses[i].stream);
    EXPECT_EQ(static_cast<uint64_t>(callback.frames[i].frame_type),
              bc.encoder_statuses[i].value >> 32);
    EXPECT_EQ(callback.frames[i].frame_number,
              static_cast<uint32_t>(bc.encoder_statuses[i].value & 0xFFFFFFFFu));
    EXPECT_TRUE(bc.encoder_statuses[i].flag);
  }
}

TEST_F(SoftwareAvcEncoderTest, LowStreamCarriesOnlyTheFrameBlockAndReportsNoStatus) {
  auto e = Make(160, 120, 5, 1);
  FakeBcManager bc;
  e->SetBackChannelManager(&bc);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, EncodeFrame(e.get(), 160, 120, i));
  ASSERT_EQ(3u, callback.frames.size());
  for (const auto& f : callback.frames) {
    EXPECT_EQ(1, f.stream);
    EXPECT_FALSE(Contains(f.data, callback.user_data));
    std::vector<uint8_t> block = callback.frame_data_prefix;
    block.push_back(1);
    block.push_back(static_cast<uint8_t>(f.frame_type));
    EXPECT_TRUE(Contains(f.data, block));
  }
  EXPECT_EQ(0, callback.user_data_requests);
  EXPECT_TRUE(bc.encoder_statuses.empty());
}

TEST_F(SoftwareAvcEncoderTest, ScheduledFrameTypeIsReportedAsLongTermReference) {
  AvcEncoderFunctions fn = AvcEncoderFunctions::Library();
  fn.getAvcEncFrameType = Type8;
  auto e = Make(320, 240, 15, 0, fn);
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 0));
  ASSERT_EQ(1u, callback.frames.size());
  EXPECT_EQ(kLongTermRefFrame, callback.frames[0].frame_type);
}

TEST_F(SoftwareAvcEncoderTest, StubsBeforeBindingAnswerZeroAndNothingOpens) {
  SoftwareAvcEncoder e(&params.config, 0, AvcEncoderFunctions::Stubs());
  const VideoCodec s = Settings(320, 240, 15, 500);
  ASSERT_EQ(0, e.InitEncode(&s, 1, 1200));
  e.RegisterEncodeCompleteCallback(&callback);
  Configure(&e, 320, 240, 15);
  EXPECT_EQ(0, EncodeFrame(&e, 320, 240, 0));
  EXPECT_FALSE(e.is_open());
  EXPECT_EQ(1, e.failure());
  EXPECT_TRUE(callback.frames.empty());
}

TEST_F(SoftwareAvcEncoderTest, PendingFeedbackKeepsAtMost32Entries) {
  struct Case {
    const char* name;
    int existing, added;
    std::vector<int32_t> expected;  // entries are 1000 + i for existing, i for added
  };
  auto range = [](int from, int to) {
    std::vector<int32_t> v(static_cast<size_t>(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
  };
  std::vector<int32_t> kept_and_new = range(1000, 1012);
  const std::vector<int32_t> twenty = range(0, 20);
  kept_and_new.insert(kept_and_new.end(), twenty.begin(), twenty.end());
  std::vector<int32_t> five_and_ten = range(1000, 1005);
  const std::vector<int32_t> ten = range(0, 10);
  five_and_ten.insert(five_and_ten.end(), ten.begin(), ten.end());
  const Case cases[] = {{"forty at once", 0, 40, range(8, 40)},
                        {"exactly 32", 0, 32, range(0, 32)},
                        {"overflow overwrites the tail", 20, 20, kept_and_new},
                        {"room for all", 5, 10, five_and_ten}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make(320, 240, 15);
    const std::vector<int32_t> first = range(1000, 1000 + c.existing);
    const std::vector<int32_t> second = range(0, c.added);
    EncoderRateParameters p;
    p.targetBitrateKbps = 400;
    p.feedbackEntries = first.data();
    p.feedbackCount = c.existing;
    e->SetRateParameters(&p);
    p.feedbackEntries = second.data();
    p.feedbackCount = c.added;
    p.longTermCount = 3;
    e->SetRateParameters(&p);
    EXPECT_EQ(c.expected, e->pending_feedback());
    EXPECT_EQ(400, e->target_bitrate_kbps());
  }
}

TEST_F(SoftwareAvcEncoderTest, LowStreamTakesOnlyTheTargetFromRateParameters) {
  auto e = Make(160, 120, 5, 1);
  const int32_t entries[3] = {1, 2, 3};
  EncoderRateParameters p;
  p.targetBitrateKbps = 25;
  p.feedbackEntries = entries;
  p.feedbackCount = 3;
  e->SetRateParameters(&p);
  EXPECT_EQ(25, e->target_bitrate_kbps());
  EXPECT_TRUE(e->pending_feedback().empty());
}

TEST_F(SoftwareAvcEncoderTest, QualityScoreFromQpAndControllerRate) {
  struct Case {
    int32_t qp, fps, score, good, bad;
  } cases[] = {{30, 15, 84, 0, 0}, {50, 15, 0, 0, 1}, {30, 3, 0, 1, 0}, {10, 30, 100, 0, 0}};
  AvcEncoderFunctions fn = AvcEncoderFunctions::Library();
  fn.getAvcEncQp = FixedQp;
  for (const Case& c : cases) {
    SCOPED_TRACE("qp " + std::to_string(c.qp) + " fps " + std::to_string(c.fps));
    g_qp = c.qp;
    auto e = Make(320, 240, 15, 0, fn);
    VqcInfo vqc;
    vqc.frameRate = c.fps;  // configured 15: j = fps
    e->SetVqcInfo(vqc);
    EncoderFrameInfo info;
    ASSERT_EQ(0, e->GetEncoderInfo(&info));
    AvcEncoderStatistics stats;
    ASSERT_EQ(0, e->GetEncoderStatistics(&stats));
    EXPECT_EQ(c.score, stats.scoreSum);
    EXPECT_EQ(2, stats.qualityFrames);  // counted from 1
    EXPECT_EQ(c.good, stats.goodFrames);
    EXPECT_EQ(c.bad, stats.badFrames);
    EXPECT_EQ(c.score / 2, info.averageScore);
    EXPECT_EQ(c.qp, info.qp);
  }
}

TEST_F(SoftwareAvcEncoderTest, StatisticsResetAllButTheQualityCounts) {
  auto e = Make(320, 240, 15);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, i));
  EncoderFrameInfo info;
  e->GetEncoderInfo(&info);
  e->GetEncoderInfo(&info);
  AvcEncoderStatistics first;
  ASSERT_EQ(0, e->GetEncoderStatistics(&first));
  EXPECT_EQ(5, first.framesOffered);
  EXPECT_EQ(5, first.framesWithQp);
  EXPECT_EQ(1, first.keyFrames);
  EXPECT_GT(first.averageQp, 0);
  EXPECT_LE(first.minEncodeMs, first.maxEncodeMs);
  EXPECT_EQ(3, first.qualityFrames);
  AvcEncoderStatistics second;
  ASSERT_EQ(0, e->GetEncoderStatistics(&second));
  EXPECT_EQ(0, second.framesOffered);
  EXPECT_EQ(0, second.framesWithQp);
  EXPECT_EQ(0, second.keyFrames);
  EXPECT_EQ(0, second.skippedFrames);
  EXPECT_EQ(0, second.totalEncodeMs);
  EXPECT_EQ(0, second.maxEncodeMs);
  EXPECT_EQ(0, second.averageQp);
  EXPECT_EQ(first.qualityFrames, second.qualityFrames);
  EXPECT_EQ(first.goodFrames, second.goodFrames);
  EXPECT_EQ(first.badFrames, second.badFrames);
  EXPECT_EQ(first.scoreSum, second.scoreSum);
  e->Release();
  EXPECT_EQ(-1, e->GetEncoderStatistics(&second));
}

TEST_F(SoftwareAvcEncoderTest, FrameOfAnotherSizeIsRefusedUntilTheConfigurationFollows) {
  auto e = Make(320, 240, 15);
  tavro::me_test::ScopedTraceCapture trace;
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 0));
  EXPECT_EQ(-1, EncodeFrame(e.get(), 640, 480, 1));
  EXPECT_EQ(-1, EncodeFrame(e.get(), 640, 480, 2));
  EXPECT_FALSE(trace.sink().Matching("resizeDecision changed,skip wxh [640,480],config wxh "
                                     "[320,240],raw wxh[320,240]").empty());
  ASSERT_EQ(1u, callback.frames.size());
  // The controller follows with the new size (the buffers of InitEncode were
  // for 320x240): the encoder reopens for it.
  Configure(e.get(), 640, 480, 15);
  ASSERT_EQ(0, EncodeFrame(e.get(), 640, 480, 3));
  ASSERT_EQ(2u, callback.frames.size());
  EXPECT_EQ(kKeyFrame, callback.frames[1].frame_type);
  const avc_enc_test::Decoded decoded = avc_enc_test::DecodeAll({callback.frames[1].data});
  ASSERT_EQ(1u, decoded.pictures.size());
  EXPECT_EQ(640, decoded.pictures[0].width);
  EXPECT_EQ(480, decoded.pictures[0].height);
}

TEST_F(SoftwareAvcEncoderTest, FailedEncodeReopensAndTheNextFrameIsAKeyFrame) {
  AvcEncoderFunctions fn = AvcEncoderFunctions::Library();
  fn.encodeOneAvcFrame = FailingEncode;
  auto e = Make(320, 240, 15, 0, fn);
  tavro::me_test::ScopedTraceCapture trace;
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 0));
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 1));
  g_failures_left = 1;
  EXPECT_EQ(-1, EncodeFrame(e.get(), 320, 240, 2));
  EXPECT_EQ(2, e->failure());
  EXPECT_TRUE(e->is_open());
  EXPECT_FALSE(trace.sink().Matching("Reopen Encoder due to Failure.").empty());
  ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 3));
  ASSERT_EQ(3u, callback.frames.size());
  EXPECT_EQ(kDeltaFrame, callback.frames[1].frame_type);
  EXPECT_EQ(kKeyFrame, callback.frames[2].frame_type);
}

TEST_F(SoftwareAvcEncoderTest, RefusalsBeforeEncoding) {
  SoftwareAvcEncoder e(&params.config, 0);
  EXPECT_EQ(-4, e.InitEncode(nullptr, 1, 1200));
  EXPECT_EQ(-7, EncodeFrame(&e, 320, 240, 0));  // not initialised
  const VideoCodec s = Settings(320, 240, 15, 500);
  ASSERT_EQ(0, e.InitEncode(&s, 1, 1200));
  Configure(&e, 320, 240, 15);
  EXPECT_EQ(-7, EncodeFrame(&e, 320, 240, 0));  // no callback
  e.RegisterEncodeCompleteCallback(&callback);
  I420VideoFrame empty;
  EXPECT_EQ(-4, e.Encode(empty, nullptr, nullptr));
  EXPECT_EQ(0, EncodeFrame(&e, 320, 240, 0));
  EXPECT_EQ(1u, callback.frames.size());
}

TEST_F(SoftwareAvcEncoderTest, ScreenContentPicksTheScenarioFromTheSubclass) {
  struct Case {
    int subclass;
    int32_t scenario;
  } cases[] = {{1, kAvcScenarioMotion}, {2, kAvcScenarioDetail}, {0, kAvcScenarioMixed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subclass);
    params.Set("{\"che.video.screen_sharing_subclass\":" + std::to_string(c.subclass) + "}");
    auto e = Make(320, 240, 15);
    e->SetContentMode(2048);
    EXPECT_EQ(kAvcContentScreen, e->GetConfig()->contentType);
    ASSERT_EQ(0, EncodeFrame(e.get(), 320, 240, 0));
    EXPECT_EQ(c.scenario, e->GetConfig()->screenScenario);
    e->SetContentMode(0);
    EXPECT_EQ(kAvcContentCamera, e->GetConfig()->contentType);
  }
}

}  // namespace
}  // namespace TavroRTC
