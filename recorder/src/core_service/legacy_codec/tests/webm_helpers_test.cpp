#include "core_service/legacy_codec/webm_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/legacy_test_support.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tavro {
namespace recording {
namespace {

using avcodec::test::EncodedFrame;
using avcodec::test::TempDir;

vpx_codec_enc_cfg_t Config(unsigned int w, unsigned int h) {
  vpx_codec_enc_cfg_t cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 15;
  return cfg;
}

void Block(WebmWriterState* state, const vpx_codec_enc_cfg_t& cfg, const EncodedFrame& frame,
           int64_t ms, unsigned long duration = 40) {
  vpx_codec_cx_pkt_t pkt;
  std::memset(&pkt, 0, sizeof(pkt));
  pkt.kind = VPX_CODEC_CX_FRAME_PKT;
  pkt.data.frame.buf = const_cast<uint8_t*>(frame.data.data());
  pkt.data.frame.sz = frame.data.size();
  pkt.data.frame.pts = ms * 15;
  pkt.data.frame.duration = duration;
  pkt.data.frame.flags = VPX_FRAME_IS_KEY;  // whatever the caller claims
  write_webm_block(state, &cfg, &pkt);
}

TEST(WebmHelpers, BlockTimesRiseByAtLeastOneMillisecond) {
  TempDir tmp;
  const std::string path = tmp.Path("a.webm");
  const auto& frames = test::Vp8Frames();
  WebmWriterState state;
  state.stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(state.stream, nullptr);
  const vpx_codec_enc_cfg_t cfg = Config(64, 64);
  ASSERT_EQ(write_webm_file_header(&state, &cfg, 0, VP8_FOURCC), 0);
  // Times in ms as given: same time twice, a step back, then on.
  const int64_t given[] = {0, 0, 30, 20, 31, 100};
  for (size_t i = 0; i < 6; ++i) Block(&state, cfg, frames[i], given[i], i == 5 ? 66 : 40);
  write_webm_file_footer(&state);
  EXPECT_EQ(state.segment, nullptr);
  EXPECT_EQ(state.writer, nullptr);
  std::fclose(state.stream);

  const test::WebmInfo info = test::ReadWebm(path);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.codec_id, AV_CODEC_ID_VP8);
  EXPECT_EQ(info.time_base_num, 1);
  EXPECT_EQ(info.time_base_den, 1000);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 64);
  std::vector<int64_t> pts;
  for (const auto& p : info.packets) pts.push_back(p.pts);
  EXPECT_EQ(pts, (std::vector<int64_t>{0, 1, 30, 31, 32, 100}));
  EXPECT_EQ(info.duration_ms, 166) << "the last block's duration ends the file";
  EXPECT_TRUE(info.has_cues);
  EXPECT_EQ(info.codec_id_text, "V_VP8");
  EXPECT_EQ(info.writing_app, std::string("vpxenc ") + vpx_codec_version_str());
}

TEST(WebmHelpers, KeyFlagsComeFromTheFrames) {
  TempDir tmp;
  const std::string path = tmp.Path("k.webm");
  const auto& frames = test::Vp8Frames();  // key frames at 0 and 25
  WebmWriterState state;
  state.stream = std::fopen(path.c_str(), "wb");
  const vpx_codec_enc_cfg_t cfg = Config(64, 64);
  ASSERT_EQ(write_webm_file_header(&state, &cfg, 0, VP8_FOURCC), 0);
  std::vector<bool> expected;
  for (size_t i = 0; i < 30; ++i) {
    Block(&state, cfg, frames[i], static_cast<int64_t>(i) * 40);
    expected.push_back(frames[i].key);
  }
  write_webm_file_footer(&state);
  std::fclose(state.stream);
  const test::WebmInfo info = test::ReadWebm(path);
  EXPECT_EQ(info.block_key_flags, expected);
  EXPECT_EQ(info.packets.size(), 30u);
}

TEST(WebmHelpers, OtherFourccIsVp9AndAMissingSegmentWritesNothing) {
  TempDir tmp;
  const std::string path = tmp.Path("v.webm");
  WebmWriterState state;
  state.stream = std::fopen(path.c_str(), "wb");
  const vpx_codec_enc_cfg_t cfg = Config(32, 32);
  ASSERT_EQ(write_webm_file_header(&state, &cfg, 0, 0x30395056u), 0);
  write_webm_file_footer(&state);
  std::fclose(state.stream);
  EXPECT_EQ(test::ReadWebm(path).codec_id_text, "V_VP9");

  // No header: blocks and footer do nothing.
  WebmWriterState none;
  Block(&none, cfg, test::Vp8Frames()[0], 0);
  write_webm_file_footer(&none);
  EXPECT_EQ(write_webm_file_header(&none, &cfg, 0, VP8_FOURCC), -1) << "no stream";
}

TEST(WebmHelpers, EncoderTable) {
  ASSERT_EQ(get_vpx_encoder_count(), 1);
  const VpxCodecEntry* vp8 = get_vpx_encoder_by_name("vp8");
  ASSERT_NE(vp8, nullptr);
  EXPECT_EQ(vp8, get_vpx_encoder_by_index(0));
  EXPECT_EQ(vp8->fourcc, 0x30385056u);
  EXPECT_EQ(std::memcmp(&vp8->fourcc, "VP80", 4), 0);
  EXPECT_NE(vp8->codec_interface(), nullptr);
  EXPECT_EQ(get_vpx_encoder_by_name("VP8"), nullptr);
  EXPECT_EQ(get_vpx_encoder_by_name("vp9"), nullptr);
  EXPECT_EQ(get_vpx_encoder_by_name(nullptr), nullptr);
  EXPECT_EQ(get_vpx_encoder_by_index(1), nullptr);
  EXPECT_EQ(get_vpx_encoder_by_index(-1), nullptr);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
