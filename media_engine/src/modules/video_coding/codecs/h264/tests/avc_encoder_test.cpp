#include "modules/video_coding/codecs/h264/include/avc_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/video_enc_params.h>
}

#include "avc_encoder_test_util.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/h264/avc_encoder_handle.h"

namespace {

using avc_enc_test::BaseConfig;
using avc_enc_test::DecodeAll;
using avc_enc_test::Encode;
using avc_enc_test::MovingPattern;
using avc_enc_test::ScanUnit;
using avc_enc_test::Yuv;

using avc_enc_test::Handle;

Handle Open(AvcEncoderConfig config) { return Handle(initAvcEncoder(&config)); }

AvcEncoderParam Params(AvcEncoderConfig config) {
  AvcEncoderParam p{};
  x264_param_default(&p.x264);
  EXPECT_EQ(0, configCommonParam(&p, &config));
  return p;
}

class AvcEncoderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

// --- parameters -----------------------------------------------------------

TEST_F(AvcEncoderTest, FeedbackModeReferenceBudgetFollowsThePictureSize) {
  const struct {
    int width, height, structure, max_refs;
    int refs, slot_budget, start_slot, written_back;
  } rows[] = {
      {1280, 720, kAvcStructureIpppp, 0, 16, 15, 8, 0},
      {1920, 1088, kAvcStructureIpppp, 0, 16, 15, 8, 0},
      {3840, 2160, kAvcStructureIpppp, 0, 5, 4, 4, 0},
      {1280, 720, kAvcStructureIpppi, 4, 4, 0, 0, 4},
      {3840, 2160, kAvcStructureIpppi, 9, 5, 0, 0, 5},
      {640, 360, kAvcStructureIpppi, 0, 1, 0, 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " structure " +
                 std::to_string(r.structure));
    AvcEncoderConfig c = BaseConfig(r.width, r.height);
    c.mode = kAvcModeFeedback;
    c.structure = r.structure;
    c.maxReferences = r.max_refs;
    AvcEncoderParam p{};
    x264_param_default(&p.x264);
    ASSERT_EQ(0, configCommonParam(&p, &c));
    EXPECT_EQ(r.refs, p.x264.i_frame_reference);
    EXPECT_EQ(r.refs, p.x264.i_dpb_size);
    EXPECT_EQ(6, p.feedback.period);
    EXPECT_EQ(-1, p.feedback.maxAcknowledged);
    if (r.structure == kAvcStructureIpppp) {
      EXPECT_EQ(r.slot_budget, p.feedback.slotBudget);
      EXPECT_EQ(r.start_slot, p.feedback.currentSlot);
      EXPECT_EQ(1, p.feedbackRateControl);
      EXPECT_EQ(0, p.x264.i_scenecut_threshold);
      EXPECT_EQ(X264_KEYINT_MAX_INFINITE, p.x264.i_keyint_max);
    } else {
      EXPECT_EQ(r.written_back, c.maxReferences);
      EXPECT_EQ(0, p.feedbackRateControl);
      EXPECT_EQ(10, p.x264.i_scenecut_threshold);
    }
    EXPECT_EQ(2, p.x264.rc.i_qp_step);
  }
}

TEST_F(AvcEncoderTest, CommonParametersReadBack) {
  AvcEncoderConfig c = BaseConfig(640, 360);
  c.threads = 0;
  c.maxFrameRate = 10;
  c.minFrameRate = 12;
  c.frameRate = 14.6f;
  c.qpMax = 40;
  c.qpMin = 20;
  c.spsId = 7;
  AvcEncoderParam p{};
  x264_param_default(&p.x264);
  ASSERT_EQ(0, configCommonParam(&p, &c));
  EXPECT_EQ(1, p.wrapperMode);
  EXPECT_EQ(1, p.x264.i_threads) << "threads 0 below 1280x720 is one thread";
  EXPECT_EQ(250, p.x264.rc.i_bitrate) << "opens at half the start bitrate";
  EXPECT_EQ(250, p.x264.rc.i_vbv_max_bitrate);
  EXPECT_EQ(250, p.x264.rc.i_vbv_buffer_size);
  EXPECT_EQ(40, p.x264.rc.i_qp_max);
  EXPECT_EQ(20, p.x264.rc.i_qp_min);
  EXPECT_EQ(15u, p.x264.i_fps_num);
  EXPECT_EQ(30, p.x264.i_keyint_max);
  EXPECT_EQ(7, p.x264.i_sps_id);
  EXPECT_EQ(X264_ME_HEX, p.x264.analyse.i_me_method);
  EXPECT_EQ(0, p.x264.i_bframe);
  EXPECT_EQ(0, p.x264.rc.i_lookahead);
  EXPECT_EQ(0, p.x264.rc.b_mb_tree);
  EXPECT_EQ(0, p.x264.b_vfr_input);
  EXPECT_EQ(1, p.x264.b_stitchable);
  EXPECT_FLOAT_EQ(0.5f, p.x264.rc.f_vbv_buffer_init);
  EXPECT_EQ(0, p.denoise);
  // The caller's record: the minimum frame rate is lowered to the maximum.
  EXPECT_FLOAT_EQ(10.0f, c.minFrameRate);
  EXPECT_FLOAT_EQ(12.0f, p.config.minFrameRate) << "the parameters keep the record as it came";

  c.threads = 0;
  c.width = 1280;
  c.height = 720;
  EXPECT_EQ(X264_THREADS_AUTO, Params(c).x264.i_threads) << "x264 chooses at 1280x720";
  c.threads = 3;
  c.width = 320;
  c.height = 180;
  EXPECT_EQ(3, Params(c).x264.i_threads);

  c.qpMin = 45;  // above qpMax
  EXPECT_EQ(0, Params(c).x264.rc.i_qp_min);
  c.frameRate = 0.2f;
  EXPECT_EQ(1u, Params(c).x264.i_fps_num);
  c.denoiseSetting = kAvcDenoiseOn;
  EXPECT_EQ(1, Params(c).denoise);

  c = BaseConfig(640, 360);
  c.contentType = kAvcContentScreen;
  p = Params(c);
  EXPECT_FLOAT_EQ(0.01f, p.x264.rc.f_rate_tolerance);
  EXPECT_EQ(X264_AQ_AUTOVARIANCE, p.x264.rc.i_aq_mode);
  EXPECT_EQ(1, p.screenEnergies);
  EXPECT_EQ(1, p.screenAnalysis);
  EXPECT_EQ(static_cast<unsigned>(X264_ANALYSE_I4x4), p.x264.analyse.intra);
}

TEST_F(AvcEncoderTest, ProfilesSwitchToolsOff) {
  const struct {
    int profile;
    int cabac, transform_8x8, weighted;
  } rows[] = {
      {kAvcProfileBaseline, 0, 0, X264_WEIGHTP_NONE},
      {kAvcProfileMain, 1, 0, X264_WEIGHTP_SIMPLE},
      {kAvcProfileHigh, 1, 1, X264_WEIGHTP_SIMPLE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.profile);
    AvcEncoderConfig c = BaseConfig(320, 180);
    c.profile = r.profile;
    AvcEncoderParam p = Params(c);
    EXPECT_EQ(r.cabac, p.x264.b_cabac);
    EXPECT_EQ(r.transform_8x8, p.x264.analyse.b_transform_8x8);
    EXPECT_EQ(r.weighted, p.x264.analyse.i_weighted_pred);
    // Complexity presets keep the profile's corrections.
    configComplexity(&p, kAvcComplexityVeryHigh);
    EXPECT_EQ(r.cabac, p.x264.b_cabac);
    EXPECT_EQ(r.transform_8x8, p.x264.analyse.b_transform_8x8);

    // The stream shows it: entropy coding and the 8x8 transform in the PPS.
    Handle h = Open(c);
    ASSERT_NE(nullptr, h);
    const auto out = Encode(h.get(), MovingPattern(320, 180, 0), 0);
    ASSERT_GT(out.size, 0);
    const auto scan = ScanUnit(out.data);
    ASSERT_TRUE(scan.has_pps);
    EXPECT_EQ(r.cabac == 1, scan.cabac);
    EXPECT_EQ(r.transform_8x8 == 1, scan.transform_8x8);
    EXPECT_EQ(r.profile == kAvcProfileBaseline, scan.profile_idc == 66) << scan.profile_idc;
  }
}

TEST_F(AvcEncoderTest, ComplexityPresetsFollowTheirTable) {
  constexpr unsigned kDefault =
      X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
  const struct {
    int preset, stored, subpel;
    unsigned inter;
    int transform_8x8, me, cabac, aq;
  } rows[] = {
      {1024, 1024, 1, 0, 0, X264_ME_DIA, 0, X264_AQ_NONE},
      {1025, 1025, 1, 0, 0, X264_ME_DIA, 1, X264_AQ_VARIANCE},
      {1026, 1026, 1, X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16, 1, X264_ME_DIA, 1,
       X264_AQ_VARIANCE},
      {1027, 1027, 2, kDefault, 1, X264_ME_HEX, 1, X264_AQ_VARIANCE},
      {1028, 1028, 3, kDefault, 1, X264_ME_HEX, 1, X264_AQ_VARIANCE},
      {999, 1027, 2, kDefault, 1, X264_ME_HEX, 1, X264_AQ_VARIANCE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.preset);
    AvcEncoderParam p = Params(BaseConfig(320, 180));
    ASSERT_EQ(0, configComplexity(&p, r.preset));
    EXPECT_EQ(r.stored, p.config.complexity);
    EXPECT_EQ(r.subpel, p.x264.analyse.i_subpel_refine);
    EXPECT_EQ(r.inter, p.x264.analyse.inter);
    EXPECT_EQ(r.transform_8x8, p.x264.analyse.b_transform_8x8);
    EXPECT_EQ(r.me, p.x264.analyse.i_me_method);
    EXPECT_EQ(r.cabac, p.x264.b_cabac);
    EXPECT_EQ(r.aq, p.x264.rc.i_aq_mode);
    // The scroll search survives any preset.
    p.x264.analyse.i_me_method = kAvcMeScroll;
    configComplexity(&p, r.preset);
    EXPECT_EQ(kAvcMeScroll, p.x264.analyse.i_me_method);
  }
  EXPECT_EQ(-1, configComplexity(nullptr, 1024));
}

TEST_F(AvcEncoderTest, ScreenScenariosFollowTheirTable) {
  const struct {
    int scenario, aq, me, trellis, switches;
    bool intra_4x4_only;
  } rows[] = {
      {kAvcScenarioMotion, X264_AQ_VARIANCE, X264_ME_HEX, 0, 0, false},
      {kAvcScenarioDetail, X264_AQ_NONE, kAvcMeScroll, 1, 1, true},
      {kAvcScenarioMixed, X264_AQ_AUTOVARIANCE, kAvcMeScroll, 0, 1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.scenario);
    AvcEncoderParam p = Params(BaseConfig(320, 180));
    const unsigned intra_before = p.x264.analyse.intra;
    ASSERT_EQ(0, configScreenSharingParameters(&p, kAvcContentScreen, r.scenario));
    EXPECT_EQ(kAvcContentScreen, p.contentType);
    EXPECT_EQ(r.scenario, p.screenScenario);
    EXPECT_EQ(r.aq, p.x264.rc.i_aq_mode);
    EXPECT_EQ(r.me, p.x264.analyse.i_me_method);
    EXPECT_EQ(r.trellis, p.x264.analyse.i_trellis);
    EXPECT_EQ(r.switches, p.screenEnergies);
    EXPECT_EQ(r.switches, p.screenAnalysis);
    EXPECT_EQ(r.intra_4x4_only ? static_cast<unsigned>(X264_ANALYSE_I4x4) : intra_before, p.x264.analyse.intra);
  }
  // Camera content stores the values and changes nothing else.
  AvcEncoderParam p = Params(BaseConfig(320, 180));
  const int me = p.x264.analyse.i_me_method;
  configScreenSharingParameters(&p, kAvcContentCamera, kAvcScenarioDetail);
  EXPECT_EQ(kAvcContentCamera, p.contentType);
  EXPECT_EQ(me, p.x264.analyse.i_me_method);
}

// --- the stream -------------------------------------------------------------

struct RunResult {
  std::vector<std::vector<uint8_t>> units;
  std::vector<Yuv> sources;
  std::vector<int> types;
};

// The encoder object's order per frame: rates, frame index, encode.
RunResult EncodeRun(AvcEncoderHandle* h, int frames, int kbps, int switch_frame = -1, int switch_kbps = 0) {
  RunResult r;
  for (int i = 0; i < frames; ++i) {
    const int rate = (switch_frame >= 0 && i >= switch_frame) ? switch_kbps : kbps;
    setAvcEncRcParameters(h, rate, 15);
    setAvcEncUniqueFrameIdx(h, getAvcEncUniqueFrameIdx(h) + 1);
    Yuv picture = MovingPattern(640, 360, i);
    const auto out = Encode(h, picture, i * 66);
    EXPECT_GT(out.size, 0) << "frame " << i;
    r.units.push_back(out.data);
    r.sources.push_back(std::move(picture));
    r.types.push_back(getAvcEncFrameType(h));
  }
  return r;
}

double KbpsOf(const std::vector<std::vector<uint8_t>>& units, size_t from, size_t to) {
  size_t bytes = 0;
  for (size_t i = from; i < to; ++i) bytes += units[i].size();
  return bytes * 8.0 / ((to - from) / 15.0) / 1000.0;
}

TEST_F(AvcEncoderTest, IppppiStreamAtFiveHundredKbpsDecodesWithItsStructureAndRate) {
  Handle h = Open(BaseConfig(640, 360));
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, setAvcEncSpsId(h.get(), 40));
  const RunResult r = EncodeRun(h.get(), 150, 500);

  const auto decoded = DecodeAll(r.units);
  EXPECT_TRUE(decoded.ok);
  ASSERT_EQ(150u, decoded.pictures.size());
  double worst = 99;
  for (size_t i = 0; i < 150; ++i) worst = std::min(worst, avc_enc_test::LumaPsnr(r.sources[i], decoded.pictures[i]));
  EXPECT_GE(worst, 30.0);

  for (size_t i = 0; i < r.units.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto scan = ScanUnit(r.units[i]);
    const bool idr = !scan.types.empty() && std::count(scan.types.begin(), scan.types.end(), 5) > 0;
    EXPECT_EQ(i % 30 == 0, idr);
    EXPECT_EQ(i % 30 == 0 ? X264_TYPE_IDR : X264_TYPE_P, r.types[i]);
    for (int t : scan.slice_types) EXPECT_NE(1, t) << "no B slices";
    if (idr) {
      ASSERT_TRUE(scan.has_sps);
      EXPECT_EQ(31, scan.sps_id) << "an SPS id above 31 becomes 31";
      EXPECT_EQ(1, scan.num_ref_frames);
    }
  }
  const double kbps = KbpsOf(r.units, 75, 150);
  EXPECT_NEAR(500.0, kbps, 75.0);
  RecordProperty("kbps", std::to_string(kbps));
  RecordProperty("worst_psnr", std::to_string(worst));
  EXPECT_EQ(149, getAvcEncUniqueFrameIdx(h.get()));
}

TEST_F(AvcEncoderTest, RateChangeMidStreamReachesTheNewRate) {
  Handle h = Open(BaseConfig(640, 360));
  ASSERT_NE(nullptr, h);
  const RunResult r = EncodeRun(h.get(), 150, 500, 75, 1000);
  EXPECT_TRUE(DecodeAll(r.units).ok);
  EXPECT_NEAR(1000.0, KbpsOf(r.units, 75, 150), 150.0);
  RecordProperty("kbps", std::to_string(KbpsOf(r.units, 75, 150)));
  EXPECT_EQ(1000, h->param.x264.rc.i_bitrate);
  EXPECT_EQ(1000, h->param.x264.rc.i_vbv_buffer_size);

  ASSERT_EQ(0, setAvcEncRcParameters(h.get(), 0, 15));
  EXPECT_EQ(1, h->param.x264.rc.i_bitrate) << "0 kbit/s becomes 1";
  EXPECT_EQ(1, h->param.x264.rc.i_vbv_max_bitrate);
  ASSERT_EQ(0, setAvcEncRcParameters(h.get(), 300, 10));
  EXPECT_EQ(10u, h->param.x264.i_fps_num);
  EXPECT_EQ(20, h->param.x264.i_keyint_max) << "key frames every 2 s at the new rate";
  ASSERT_EQ(0, setAvcEncKeyFrameInterval(h.get(), 3));
  EXPECT_EQ(30, h->param.x264.i_keyint_max);
}

TEST_F(AvcEncoderTest, FrameRateChangeKeepsTheBitsPerSecond) {
  // The library keeps its frame rate from open; at 10 fps each frame gets a
  // tenth of the rate, not a fifteenth.
  Handle h = Open(BaseConfig(640, 360));
  ASSERT_NE(nullptr, h);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 120; ++i) {
    setAvcEncRcParameters(h.get(), 600, i < 30 ? 15 : 10);
    const auto out = Encode(h.get(), MovingPattern(640, 360, i), i * 100);
    ASSERT_GT(out.size, 0);
    units.push_back(out.data);
  }
  size_t bytes = 0;
  for (size_t i = 60; i < 120; ++i) bytes += units[i].size();
  const double kbps = bytes * 8.0 / 6.0 / 1000.0;  // 60 frames at 10 fps
  EXPECT_NEAR(600.0, kbps, 90.0);
}

TEST_F(AvcEncoderTest, KeyFrameRequestAndIpppp) {
  AvcEncoderConfig c = BaseConfig(320, 180);
  c.structure = kAvcStructureIpppp;
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  for (int i = 0; i < 70; ++i) {
    if (i == 40) setAvcEncKeyFrame(h.get(), 1);
    const auto out = Encode(h.get(), MovingPattern(320, 180, i), i * 66);
    ASSERT_GT(out.size, 0);
    const bool idr = getAvcEncFrameType(h.get()) == X264_TYPE_IDR;
    EXPECT_EQ(i == 0 || i == 40, idr) << "frame " << i;
  }
}

TEST_F(AvcEncoderTest, FixedReferenceModeSchedulesFramesWithinTheKeyInterval) {
  AvcEncoderConfig c = BaseConfig(320, 180);
  c.mode = kAvcModeFixedReferences;
  c.referenceCount = 3;  // 30-frame interval in three parts
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  std::vector<int> scheduled;
  for (int i = 0; i < 60; ++i) {
    ASSERT_GT(Encode(h.get(), MovingPattern(320, 180, i), i * 66).size, 0);
    if (getAvcEncFrameType(h.get()) == kAvcFrameTypeScheduled) scheduled.push_back(i);
  }
  EXPECT_EQ((std::vector<int>{10, 20, 40, 50}), scheduled);
  EXPECT_EQ(3, h->param.x264.i_frame_reference);
}

TEST_F(AvcEncoderTest, ChangesBeforeTheFirstFrameReachTheStreamAndLaterOnesKeepItDecodable) {
  Handle h = Open(BaseConfig(320, 180));
  ASSERT_NE(nullptr, h);
  // Before any frame every setting takes effect, tools the library cannot
  // switch while running too.
  ASSERT_EQ(0, setAvcEncComplexity(h.get(), kAvcComplexityVeryLow));
  std::vector<std::vector<uint8_t>> units;
  auto next = [&](int i) {
    const auto out = Encode(h.get(), MovingPattern(320, 180, i), i * 66);
    EXPECT_GT(out.size, 0) << "frame " << i;
    units.push_back(out.data);
    return ScanUnit(out.data);
  };
  auto scan = next(0);
  ASSERT_TRUE(scan.has_pps);
  EXPECT_FALSE(scan.cabac);
  EXPECT_FALSE(scan.transform_8x8);
  for (int i = 1; i < 10; ++i) next(i);
  // Running: presets and screen settings go through reconfiguration.
  ASSERT_EQ(0, setAvcEncComplexity(h.get(), kAvcComplexityVeryHigh));
  for (int i = 10; i < 15; ++i) EXPECT_TRUE(next(i).slice_types.size() > 0);
  ASSERT_EQ(0, setAvcEncScreenSharingParameters(h.get(), kAvcContentScreen, kAvcScenarioDetail));
  EXPECT_EQ(kAvcMeScroll, h->param.x264.analyse.i_me_method);
  for (int i = 15; i < 20; ++i) next(i);
  // A new SPS id opens the encoder again: the next frame is an IDR with it.
  ASSERT_EQ(0, setAvcEncSpsId(h.get(), 5));
  scan = next(20);
  EXPECT_EQ(X264_TYPE_IDR, getAvcEncFrameType(h.get()));
  ASSERT_TRUE(scan.has_sps);
  EXPECT_EQ(5, scan.sps_id);
  for (int i = 21; i < 25; ++i) {
    next(i);
    EXPECT_EQ(X264_TYPE_P, getAvcEncFrameType(h.get())) << "frame " << i;
  }
  const auto decoded = DecodeAll(units);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(units.size(), decoded.pictures.size());
}

TEST_F(AvcEncoderTest, OutOfRangeSettingsStayWithinTheLibrarysRange) {
  AvcEncoderConfig c = BaseConfig(320, 180);
  c.frameRate = 1e12f;
  c.keyFrameInterval = 2000000000;
  AvcEncoderParam p = Params(c);
  EXPECT_EQ(1000u, p.x264.i_fps_num);
  EXPECT_EQ(X264_KEYINT_MAX_INFINITE, p.x264.i_keyint_max);
  c.spsId = 40;
  EXPECT_EQ(31, Params(c).x264.i_sps_id) << "not the library's 40 & 31 = 8";
  c.frameRate = std::numeric_limits<float>::quiet_NaN();
  c.keyFrameInterval = -3;
  p = Params(c);
  EXPECT_EQ(1u, p.x264.i_fps_num);
  EXPECT_EQ(0, p.x264.i_keyint_max);

  Handle h = Open(BaseConfig(320, 180));
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, setAvcEncRcParameters(h.get(), std::numeric_limits<int32_t>::max(), 1));
  ASSERT_GT(Encode(h.get(), MovingPattern(320, 180, 0), 0).size, 0);
  ASSERT_EQ(0, setAvcEncRcParameters(h.get(), 300, std::numeric_limits<int32_t>::max()));
  ASSERT_EQ(0, setAvcEncKeyFrameInterval(h.get(), std::numeric_limits<int32_t>::max()));
  EXPECT_EQ(X264_KEYINT_MAX_INFINITE, h->param.x264.i_keyint_max);
  ASSERT_EQ(0, setAvcEncRcParameters(h.get(), 300, 0));
  EXPECT_EQ(1000u, h->param.x264.i_fps_num) << "0 fps keeps the rate";
  ASSERT_GT(Encode(h.get(), MovingPattern(320, 180, 1), 66).size, 0);
  ASSERT_EQ(0, setAvcEncSpsId(h.get(), -4));
  EXPECT_EQ(0, h->param.x264.i_sps_id);
}

TEST_F(AvcEncoderTest, OddConfigurationsOpenOrAreRefusedCleanly) {
  const struct {
    const char* name;
    std::function<void(AvcEncoderConfig*)> change;
    bool opens;
  } rows[] = {
      {"negative size", [](AvcEncoderConfig* c) { c->width = -16; }, false},
      {"odd size", [](AvcEncoderConfig* c) { c->width = 33; c->height = 17; }, false},
      {"16x16 in feedback mode", [](AvcEncoderConfig* c) { c->width = c->height = 16; c->mode = 1; c->structure = 256; }, true},
      {"quantisers beyond the range", [](AvcEncoderConfig* c) { c->qpMax = 90; c->qpMin = -5; }, true},
      {"many threads", [](AvcEncoderConfig* c) { c->threads = 64; }, true},
      {"unknown structure and mode", [](AvcEncoderConfig* c) { c->structure = 9; c->mode = 77; }, true},
      {"no bitrate", [](AvcEncoderConfig* c) { c->bitrateKbps = 0; }, true},
      {"fixed references, none given", [](AvcEncoderConfig* c) { c->mode = 2; c->referenceCount = -3; }, true},
      {"windowed at 1 fps", [](AvcEncoderConfig* c) { c->rcMethod = 3; c->frameRate = 1; }, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    AvcEncoderConfig c = BaseConfig(64, 48);
    r.change(&c);
    Handle h(initAvcEncoder(&c));
    EXPECT_EQ(r.opens, h != nullptr);
    if (h == nullptr) continue;
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < 3; ++i) {
      const auto out = Encode(h.get(), MovingPattern(c.width, c.height, i), i * 66);
      ASSERT_GT(out.size, 0);
      units.push_back(out.data);
    }
    EXPECT_TRUE(DecodeAll(units).ok);
  }
}

TEST_F(AvcEncoderTest, OversizedFrameIsRefusedWithinTheBuffer) {
  // Noise at quantiser 1 needs more than width x height x 3 / 2 + 4096 bytes;
  // the buffer handed in has exactly that size, so a write past it would show.
  AvcEncoderConfig c = BaseConfig(64, 64);
  c.rcMethod = 1;
  c.qpMax = 1;
  c.qpMin = 1;
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  const auto out = Encode(h.get(), avc_enc_test::Noise(64, 64, 7), 0);
  EXPECT_EQ(-1, out.size);
}

TEST_F(AvcEncoderTest, RefusesWhatItCannotEncode) {
  tavro::me_test::ScopedTraceCapture trace;
  AvcEncoderConfig c = BaseConfig(320, 180);
  c.rcMethod = 7;
  EXPECT_EQ(nullptr, initAvcEncoder(&c)) << "the library refuses the rate-control method";
  const auto lines = trace.Flush();
  bool error_line = false;
  for (const auto& line : lines) {
    if (line.level == TavroRTC::kTraceError && line.text.find("ratecontrol") != std::string::npos) error_line = true;
  }
  EXPECT_TRUE(error_line) << "the library's error reaches the trace";
  c = BaseConfig(0, 180);
  EXPECT_EQ(nullptr, initAvcEncoder(&c));
  EXPECT_EQ(nullptr, initAvcEncoder(nullptr));

  Handle h = Open(BaseConfig(320, 180));
  ASSERT_NE(nullptr, h);
  std::vector<uint8_t> out(320 * 180 * 3 / 2 + 4096);
  Yuv small = MovingPattern(160, 90, 0);
  AvcRawPicture raw = avc_enc_test::Raw(small, 0);
  EXPECT_EQ(-1, encodeOneAvcFrame(h.get(), &raw, out.data())) << "a smaller picture would be read past";
  Yuv right = MovingPattern(320, 180, 0);
  raw = avc_enc_test::Raw(right, 0);
  raw.planeU = nullptr;
  EXPECT_EQ(-1, encodeOneAvcFrame(h.get(), &raw, out.data()));
  raw = avc_enc_test::Raw(right, 0);
  EXPECT_EQ(-1, encodeOneAvcFrame(h.get(), &raw, nullptr));
  EXPECT_GT(encodeOneAvcFrame(h.get(), &raw, out.data()), 0);

  // A null handle: -1 or the neutral value.
  EXPECT_EQ(-1, encodeOneAvcFrame(nullptr, &raw, out.data()));
  EXPECT_EQ(0, releaseAvcEncoder(nullptr));
  EXPECT_EQ(-1, setAvcEncComplexity(nullptr, 1024));
  EXPECT_EQ(-1, setAvcEncFeedbackInfo(nullptr, nullptr, 1, 0));
  EXPECT_EQ(-1, setAvcEncSpsId(nullptr, 1));
  EXPECT_EQ(-1, setAvcEncUniqueFrameIdx(nullptr, 1));
  EXPECT_EQ(-1, setAvcEncKeyFrameInterval(nullptr, 1));
  EXPECT_EQ(-1, setAvcEncRcParameters(nullptr, 1, 1));
  EXPECT_EQ(-1, setAvcEncVqcInfo(nullptr, 1, 1, 1));
  EXPECT_EQ(-1, setAvcEncScreenSharingParameters(nullptr, 513, 515));
  EXPECT_EQ(-1, setAvcEncKeyFrame(nullptr, 1));
  EXPECT_EQ(-1, setPvcQmltInfo(nullptr, 1));
  EXPECT_EQ(-1, getPvcQmltQpModel(nullptr));
  EXPECT_EQ(0, getPvcQmltBitrateDiff(nullptr));
  EXPECT_EQ(-1, getAvcEncUniqueFrameIdx(nullptr));
  EXPECT_EQ(-1, getAvcEncFrameType(nullptr));
  EXPECT_FLOAT_EQ(0.5f, getAvcEncVbvRatio(nullptr));
  EXPECT_EQ(-1, getAvcEncSkip(nullptr));
  EXPECT_EQ(-1, getAvcEncConnectionState(nullptr));
  EXPECT_EQ(-1, getAvcEncQp(nullptr));
  EXPECT_EQ(-1, getAvcEncFrameContentInfo(nullptr));
  EXPECT_EQ(-1, configCommonParam(nullptr, &c));
}

// --- rate-buffer skipping -------------------------------------------------

TEST_F(AvcEncoderTest, DrainedBufferSkipsFramesUpToTheLimitAndStillDecodes) {
  AvcEncoderConfig c = BaseConfig(320, 180);
  c.qpMax = 30;  // noise frames stay large
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  constexpr int kMaxSkips = 2;
  setAvcEncVqcInfo(h.get(), 1, kMaxSkips, 30);
  std::vector<std::vector<uint8_t>> units;
  int skipped = 0, run = 0, longest = 0;
  for (int i = 0; i < 60; ++i) {
    setAvcEncRcParameters(h.get(), 300, 15);
    setAvcEncUniqueFrameIdx(h.get(), getAvcEncUniqueFrameIdx(h.get()) + 1);
    const auto out = Encode(h.get(), avc_enc_test::Noise(320, 180, 100 + i, 60, 200), i * 66);
    ASSERT_GE(out.size, 0);
    if (out.size == 0) {
      EXPECT_EQ(1, getAvcEncSkip(h.get()));
      ++skipped;
      longest = std::max(longest, ++run);
    } else {
      EXPECT_EQ(0, getAvcEncSkip(h.get()));
      run = 0;
      units.push_back(out.data);
    }
  }
  EXPECT_GT(skipped, 0);
  EXPECT_LE(longest, kMaxSkips);
  EXPECT_EQ(skipped, h->total_skips);
  EXPECT_TRUE(DecodeAll(units).ok);
}

TEST_F(AvcEncoderTest, SkipRuleAtTheLimits) {
  using TavroRTC::avc_enc::DecideSkip;
  using TavroRTC::avc_enc::SkipInput;
  const struct {
    const char* name;
    int method;
    double ratio;
    int64_t now, last;
    int consecutive, max;
    bool skip;
  } rows[] = {
      // Method 2 at 15 fps: limit 0.2667 against ratio + 0.0667.
      {"ratio 0.1 skips", 2, 0.1, 0, 0, 0, 3, true},
      {"ratio 0.19 skips", 2, 0.19, 0, 0, 0, 3, true},
      {"ratio 0.21 keeps", 2, 0.21, 0, 0, 0, 3, false},
      {"limit of skips reached", 2, 0.1, 0, 0, 3, 3, false},
      {"no skips allowed", 2, 0.0, 0, 0, 0, 0, false},
      // Method 3: d is the time since the last skip, limit 0.2 + one frame.
      {"windowed, just skipped", 3, 0.1, 1066, 1000, 0, 3, true},
      {"windowed, long ago", 3, 0.1, 5000, 1000, 0, 3, false},
      {"windowed, clock went back", 3, 0.0, 900, 1000, 0, 3, false},
      {"other method never skips", 1, 0.0, 0, 0, 0, 3, false},
  };
  for (const auto& r : rows) {
    SkipInput in;
    in.rc_method = r.method;
    in.ratio = r.ratio;
    in.fps = 15;
    in.now_ms = r.now;
    in.last_skip_ms = r.last;
    in.aux_delay_ms = 66;
    in.consecutive = r.consecutive;
    in.max_skips = r.max;
    double d = -1;
    EXPECT_EQ(r.skip, DecideSkip(in, &d)) << r.name;
    if (r.method == 2) {
      EXPECT_NEAR(1.0 / 15, d, 1e-9) << r.name;
    }
  }
}

TEST_F(AvcEncoderTest, SkipCreditsOneFrameOfTheRate) {
  Handle h = Open(BaseConfig(320, 180));
  ASSERT_NE(nullptr, h);
  setAvcEncRcParameters(h.get(), 300, 15);
  setAvcEncVqcInfo(h.get(), 1, 5, 51);
  setAvcEncUniqueFrameIdx(h.get(), 1);
  EXPECT_FLOAT_EQ(0.5f, getAvcEncVbvRatio(h.get())) << "half full at open";
  h->bucket.set_fill(0.1 * h->bucket.size());
  const auto out = Encode(h.get(), MovingPattern(320, 180, 0), 0);
  EXPECT_EQ(0, out.size);
  EXPECT_EQ(1, getAvcEncSkip(h.get()));
  // 300 kbit/s over a fifteenth of a second.
  EXPECT_NEAR(0.1 * 300000 + 20000, h->bucket.fill(), 1.0);
  EXPECT_EQ(0, h->last_skip_ms);
  EXPECT_EQ(0, getAvcEncUniqueFrameIdx(h.get())) << "a skipped frame takes no index";
}

// --- screen content and the quantiser model ---------------------------------

TEST_F(AvcEncoderTest, MixedScreenContentClassesFramesAndSwitchesTrellis) {
  AvcEncoderConfig c = BaseConfig(640, 360);
  c.contentType = kAvcContentScreen;
  c.screenScenario = kAvcScenarioMixed;
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, setAvcEncScreenSharingParameters(h.get(), kAvcContentScreen, kAvcScenarioMixed));
  std::vector<std::vector<uint8_t>> units;
  int changes = 0;
  for (int i = 0; i < 8; ++i) {
    const Yuv picture = i < 4 ? avc_enc_test::Flat(640, 360, 200) : avc_enc_test::Noise(640, 360, i, 96, 159);
    const auto out = Encode(h.get(), picture, i * 66);
    ASSERT_GT(out.size, 0);
    units.push_back(out.data);
    const int info = getAvcEncFrameContentInfo(h.get());
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(i < 4 ? 1 : 3, info >> 16);
    EXPECT_EQ(i < 4 ? 1 : 0, h->param.x264.analyse.i_trellis);
    changes += info & 0xFFFF;
    if (i == 4) {
      EXPECT_EQ(1, info & 0xFFFF);
    }
  }
  EXPECT_EQ(1, changes) << "set once, on the change";
  EXPECT_TRUE(DecodeAll(units).ok);
}

// The quantiser of each macroblock of a unit's picture, in raster order, as
// the library's decoder reports it.
std::vector<int> MacroblockQps(const std::vector<uint8_t>& unit, int mb_width, int mb_height) {
  std::vector<int> qps(static_cast<size_t>(mb_width) * mb_height, -1);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ctx->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
  if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(unit.size())) == 0) {
    std::copy(unit.begin(), unit.end(), packet->data);
    avcodec_send_packet(ctx, packet);
    avcodec_send_packet(ctx, nullptr);
    if (avcodec_receive_frame(ctx, frame) == 0) {
      const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
      if (side != nullptr) {
        auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
        for (unsigned i = 0; i < params->nb_blocks; ++i) {
          const AVVideoBlockParams* b = av_video_enc_params_block(params, i);
          const int x = b->src_x / 16, y = b->src_y / 16;
          if (x < mb_width && y < mb_height) qps[static_cast<size_t>(y) * mb_width + x] = params->qp + b->delta_qp;
        }
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return qps;
}

// A screen of two-colour text of uneven density with two blank lines, and
// (with the strip) a photograph-like strip on its right: 20 x 12
// macroblocks, 48 of them natural, which makes a frame of class 2; without
// it a frame of class 1.
Yuv TextScreen(bool strip) {
  Yuv p = avc_enc_test::Flat(320, 192, 235);
  for (int y = 0; y < 192; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int mx = x / 16, my = y / 16;
      uint8_t& v = p.y[static_cast<size_t>(y) * 320 + x];
      if (strip && mx >= 16) {
        uint32_t n = static_cast<uint32_t>(y * 320 + x) * 2654435761u;
        n ^= n >> 15;
        v = static_cast<uint8_t>(60 + n % 130);
      } else if (my != 5 && my != 6) {
        const int pitch = 3 + 3 * ((mx + 2 * my) % 4);
        if ((x + 2 * y) % pitch == 0 || x % (pitch + 2) == 0) v = 20;
      }
    }
  }
  return p;
}

TEST_F(AvcEncoderTest, MixedScreenContentCodesTextFinerThanItsNaturalPart) {
  const Yuv picture = TextScreen(true);
  AvcEncoderConfig c = BaseConfig(picture.width, picture.height);
  c.contentType = kAvcContentScreen;
  c.screenScenario = kAvcScenarioMixed;
  c.bitrateKbps = 4000;  // quantisers well inside their range
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  const auto out = Encode(h.get(), picture, 0);
  ASSERT_GT(out.size, 0);
  ASSERT_EQ(2, getAvcEncFrameContentInfo(h.get()) >> 16);
  const std::vector<int> qps = MacroblockQps(out.data, 20, 12);
  const std::vector<int32_t>& classes = h->screen.mb_class;
  ASSERT_EQ(qps.size(), classes.size());
  double sum[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (size_t i = 0; i < qps.size(); ++i) {
    ASSERT_GE(qps[i], 0) << "macroblock " << i;
    sum[classes[i]] += qps[i];
    ++count[classes[i]];
  }
  ASSERT_EQ(160, count[0]);
  ASSERT_EQ(32, count[1]);
  ASSERT_EQ(48, count[2]);
  const double text = sum[0] / count[0];
  const double flat = sum[1] / count[1];
  const double natural = sum[2] / count[2];
  // The library's own adaptive quantisation alone codes the busy text
  // coarser than the strip, and the blank lines finer than both. (Its rate
  // control moves the quantiser from row to row, hence the means.)
  EXPECT_LT(text + 3, natural) << "text " << text << ", natural " << natural;
  EXPECT_LE(text, flat) << "blank lines " << flat;
  EXPECT_TRUE(DecodeAll({out.data}).ok);
}

TEST_F(AvcEncoderTest, MixedScreenContentOfClassOneCodesEachRowAlike) {
  // Text of uneven density alone: the library's own offsets would differ
  // from one macroblock to the next, in either of its variance modes.
  for (const bool variance : {false, true}) {
    SCOPED_TRACE(variance ? "variance" : "auto-variance");
    const Yuv picture = TextScreen(false);
    AvcEncoderConfig c = BaseConfig(picture.width, picture.height);
    c.contentType = kAvcContentScreen;
    c.screenScenario = kAvcScenarioMixed;
    c.bitrateKbps = 4000;
    Handle h = Open(c);
    ASSERT_NE(nullptr, h);
    if (variance) {
      ASSERT_EQ(0, setAvcEncComplexity(h.get(), kAvcComplexityHigh));
    }
    ASSERT_EQ(variance ? X264_AQ_VARIANCE : X264_AQ_AUTOVARIANCE, h->applied_view.rc.i_aq_mode);
    const auto out = Encode(h.get(), picture, 0);
    ASSERT_GT(out.size, 0);
    ASSERT_EQ(1, getAvcEncFrameContentInfo(h.get()) >> 16);
    // The rate control may move the quantiser between rows, never within one.
    const std::vector<int> qps = MacroblockQps(out.data, 20, 12);
    for (int row = 0; row < 12; ++row) {
      for (int column = 1; column < 20; ++column) {
        EXPECT_EQ(qps[row * 20], qps[row * 20 + column]) << "row " << row << ", column " << column;
      }
    }
  }
}

TEST_F(AvcEncoderTest, QuantiserModelFollowsTheSmoothedQuantiser) {
  using TavroRTC::avc_enc::QuantiserModel;
  const struct {
    float smoothed;
    int model, diff;
  } rows[] = {{20.0f, 1, 35}, {22.0f, 1, 35}, {25.4f, 2, 25}, {30.0f, 3, 15},
              {37.0f, 4, 6},  {40.0f, 0, 0}};
  for (const auto& r : rows) {
    QuantiserModel q;
    q.model = QuantiserModel::ModelFor(r.smoothed);
    EXPECT_EQ(r.model, q.model) << r.smoothed;
    EXPECT_EQ(r.diff, q.BitrateDiff()) << r.smoothed;
  }
  QuantiserModel q;
  q.Update(30);
  EXPECT_FLOAT_EQ(30.0f, q.smoothed) << "the first frame sets it";
  q.Update(20);
  EXPECT_FLOAT_EQ(25.0f, q.smoothed);
  EXPECT_EQ(2, q.model);

  // Through the wrapper: only with the windowed rate control and the mode on.
  for (int method : {2, 3}) {
    AvcEncoderConfig c = BaseConfig(320, 180);
    c.rcMethod = method;
    Handle h = Open(c);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, setPvcQmltInfo(h.get(), 1));
    float smoothed = 0;
    for (int i = 0; i < 10; ++i) {
      setAvcEncRcParameters(h.get(), 400, 15);
      ASSERT_GT(Encode(h.get(), MovingPattern(320, 180, i), i * 66).size, 0);
      const float qp = static_cast<float>(getAvcEncQp(h.get()));
      smoothed = smoothed <= 0.1f ? qp : (qp + smoothed) * 0.5f;
    }
    if (method == 3) {
      EXPECT_FLOAT_EQ(smoothed, h->qmlt.smoothed);
      EXPECT_EQ(QuantiserModel::ModelFor(smoothed), getPvcQmltQpModel(h.get()));
    } else {
      EXPECT_EQ(0, getPvcQmltQpModel(h.get()));
      EXPECT_EQ(0, getPvcQmltBitrateDiff(h.get()));
    }
  }
}

TEST_F(AvcEncoderTest, WindowedRateControlUsesTheWindowAsBuffer) {
  AvcEncoderConfig c = BaseConfig(640, 360);
  c.rcMethod = 3;
  Handle h = Open(c);
  ASSERT_NE(nullptr, h);
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 90; ++i) {
    setAvcEncRcParameters(h.get(), 500, 15);
    const auto out = Encode(h.get(), MovingPattern(640, 360, i), i * 66);
    ASSERT_GT(out.size, 0);
    units.push_back(out.data);
  }
  // min(sqrt(15) + 3, 15) = 6.87 frames of 500 kbit/s at 15 fps.
  EXPECT_NEAR(6.873 * 500000 / 15, h->bucket.size(), 2.0);
  EXPECT_NEAR(500.0, KbpsOf(units, 30, 90), 75.0);
  EXPECT_TRUE(DecodeAll(units).ok);
}

}  // namespace
