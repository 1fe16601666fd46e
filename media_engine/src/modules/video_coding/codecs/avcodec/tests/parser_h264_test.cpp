#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/codecs/avcodec/tests/h264_test_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::DecodedPicture;
using tavro::me_test::DecodeStream;
using tavro::me_test::EncodeStream;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::SplitAnnexB;
using tavro::me_test::StreamCodec;
using test::AnnexB;

bool Check(ParserH264* parser, const std::vector<uint8_t>& frame, uint32_t id, uint32_t fallback = 0) {
  return parser->CheckFrame(frame.data(), static_cast<int>(frame.size()), id, fallback);
}

// What the encoder does with every frame: parse, payloads, rewrite.
struct Rewriter {
  ParserH264 parser;
  std::vector<uint8_t> payload100 = std::vector<uint8_t>(100, 0x64);
  std::vector<uint8_t> payload101 = std::vector<uint8_t>(101, 0x65);
  bool with_payloads = true;

  std::vector<CodedFrame> Run(const std::vector<CodedFrame>& in, bool with_ids = true) {
    std::vector<CodedFrame> out;
    uint32_t id = 1;
    for (const CodedFrame& f : in) {
      EXPECT_EQ(0, parser.ParseFrame(f.data.data(), static_cast<int>(f.data.size())));
      if (with_payloads) {
        if (parser.FirstSliceType() == kSliceI) {
          parser.SetSeiPayload(payload100.data(), static_cast<uint32_t>(payload100.size()), 100);
        }
        parser.SetSeiPayload(payload101.data(), static_cast<uint32_t>(payload101.size()), 101);
      }
      std::vector<uint8_t> buffer(f.data.size() + 4004);
      const int32_t n = parser.RewriteFrame(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                            f.data.data(), static_cast<uint32_t>(f.data.size()),
                                            id++, with_ids);
      EXPECT_GT(n, 0);
      CodedFrame r = f;
      r.data.assign(buffer.begin(), buffer.begin() + std::max(0, n));
      out.push_back(std::move(r));
    }
    return out;
  }
};

// SEI messages of one SEI unit (header byte first): type -> payload.
std::vector<std::pair<int, std::vector<uint8_t>>> SeiMessages(const std::vector<uint8_t>& unit) {
  NaluH264 nalu;
  EXPECT_TRUE(test::LoadUnit(&nalu, unit));
  const std::vector<uint8_t>& b = nalu.bitstream.bytes;
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  size_t p = 0;
  while (p < b.size() && b[p] != 0x80) {
    int type = 0, size = 0;
    while (b[p] == 0xFF) type += b[p++];
    type += b[p++];
    while (b[p] == 0xFF) size += b[p++];
    size += b[p++];
    out.push_back({type, std::vector<uint8_t>(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + size))});
    p += static_cast<size_t>(size);
  }
  return out;
}

std::vector<int> UnitTypes(const std::vector<uint8_t>& frame) {
  std::vector<int> types;
  for (const auto& unit : SplitAnnexB(frame)) types.push_back(unit[0] & 0x1F);
  return types;
}

struct StreamCase {
  const char* name;
  const char* profile;
  const char* params;
};

const StreamCase kCleanStreams[] = {
    {"baseline", "baseline", "bframes=0:ref=1"},
    {"3 B-frames, pyramid, 4 references", "high", "bframes=3:b-pyramid=normal:ref=4"},
    {"4 slices, weighted P", "main", "bframes=0:ref=2:slices=4:weightp=2"},
    {"open GOP", "high", "bframes=2:open-gop=1:keyint=12:min-keyint=12:scenecut=0"},
};

TEST(ParserH264Test, CleanStreamsAreDecodableAndPocsSortInPresentationOrder) {
  for (const StreamCase& c : kCleanStreams) {
    const std::vector<CodedFrame> frames = EncodeStream(test::H264(320, 180, 40, c.params, c.profile));
    ASSERT_EQ(40u, frames.size()) << c.name;
    ParserH264 parser;
    struct Seen {
      int epoch;
      int poc;
      int64_t pts;
    };
    std::vector<Seen> seen;
    int epoch = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(Check(&parser, frames[i].data, static_cast<uint32_t>(i + 1))) << c.name << " " << i;
      EXPECT_TRUE(parser.AllSlicesDecodable()) << c.name << " " << i;
      if (parser.IsPocReset()) ++epoch;
      seen.push_back({epoch, parser.LastPoc(), frames[i].pts});
    }
    std::vector<Seen> by_poc = seen;
    std::stable_sort(by_poc.begin(), by_poc.end(), [](const Seen& a, const Seen& b) {
      return a.epoch != b.epoch ? a.epoch < b.epoch : a.poc < b.poc;
    });
    for (size_t i = 0; i < by_poc.size(); ++i) EXPECT_EQ(static_cast<int64_t>(i), by_poc[i].pts) << c.name;
  }
}

TEST(ParserH264Test, RewriteAddsThePrivateMessagesAndDecodesLikeTheOriginal) {
  const std::vector<CodedFrame> frames =
      EncodeStream(test::H264(320, 180, 30, "bframes=0:ref=1:keyint=10:min-keyint=10:scenecut=0", "main"));
  ASSERT_EQ(30u, frames.size());
  Rewriter rewriter;
  const std::vector<CodedFrame> rewritten = rewriter.Run(frames);

  // The first frame: SPS, PPS, one SEI (x264's own message, then 98, 100,
  // 101), then the slice.
  EXPECT_EQ((std::vector<int>{7, 8, 6, 5}), UnitTypes(rewritten[0].data));
  const auto units = SplitAnnexB(rewritten[0].data);
  std::vector<int> types;
  for (const auto& m : SeiMessages(units[2])) types.push_back(m.first);
  EXPECT_EQ((std::vector<int>{5, 98, 100, 101}), types);
  for (size_t i = 1; i < rewritten.size(); ++i) {
    const std::vector<int> t = UnitTypes(rewritten[i].data);
    ASSERT_FALSE(t.empty());
    if (frames[i].key) {
      EXPECT_EQ((std::vector<int>{7, 8, 6, 5}), t) << i;
    } else {
      EXPECT_EQ((std::vector<int>{6, 1}), t) << i;
      std::vector<int> p_types;
      for (const auto& m : SeiMessages(SplitAnnexB(rewritten[i].data)[0])) p_types.push_back(m.first);
      EXPECT_EQ((std::vector<int>{99, 101}), p_types) << i;
    }
  }

  bool ok_original = false, ok_rewritten = false;
  const auto original = DecodeStream(StreamCodec::kH264, frames, &ok_original);
  const auto decoded = DecodeStream(StreamCodec::kH264, rewritten, &ok_rewritten);
  EXPECT_TRUE(ok_original);
  EXPECT_TRUE(ok_rewritten);
  ASSERT_EQ(original.size(), decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(original[i].checksum, decoded[i].checksum) << i;
    EXPECT_EQ(static_cast<int>(i), decoded[i].frame_number) << i;
  }

  // The receiver: the payloads come back once each, 100 on key frames.
  ParserH264 receiver;
  for (size_t i = 0; i < rewritten.size(); ++i) {
    ASSERT_TRUE(Check(&receiver, rewritten[i].data, static_cast<uint32_t>(i + 1))) << i;
    uint8_t buffer[1024];
    EXPECT_EQ(101, receiver.TakeSeiPayload(buffer, sizeof(buffer), 101)) << i;
    EXPECT_EQ(0x65, buffer[100]);
    EXPECT_EQ(0, receiver.TakeSeiPayload(buffer, sizeof(buffer), 101));
    EXPECT_EQ(frames[i].key ? 100 : 0, receiver.TakeSeiPayload(buffer, sizeof(buffer), 100)) << i;
    EXPECT_EQ(0, receiver.TakeSeiPayload(buffer, sizeof(buffer), 100));
    EXPECT_EQ(frames[i].key ? 0u : static_cast<uint32_t>(i), receiver.DeclaredReferenceId()) << i;
  }
}

TEST(ParserH264Test, ALostFrameStopsDecodingUntilTheNextKeyFrame) {
  const std::vector<CodedFrame> frames =
      EncodeStream(test::H264(320, 180, 30, "bframes=0:ref=1:keyint=10:min-keyint=10:scenecut=0", "main"));
  Rewriter rewriter;
  rewriter.with_payloads = false;
  const std::vector<CodedFrame> sent = rewriter.Run(frames);
  ParserH264 receiver;
  const size_t lost = 13;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i == lost) continue;
    const bool ok = Check(&receiver, sent[i].data, static_cast<uint32_t>(i + 1));
    const bool expect = i < lost || i >= 20;  // frame 20 is the next key frame
    EXPECT_EQ(expect, ok) << i;
    if (!ok) {
      EXPECT_EQ(static_cast<uint32_t>(i), receiver.DeclaredReferenceId()) << i;
    }
  }
}

TEST(ParserH264Test, ALostSliceMarksOnlyItsPosition) {
  const std::vector<CodedFrame> frames =
      EncodeStream(test::H264(320, 180, 12, "bframes=0:ref=1:slices=4", "main"));
  Rewriter rewriter;
  rewriter.with_payloads = false;
  const std::vector<CodedFrame> sent = rewriter.Run(frames);
  ParserH264 receiver;
  for (size_t i = 0; i < sent.size(); ++i) {
    std::vector<uint8_t> frame = sent[i].data;
    if (i == 5) {
      // Drop the third of the four slices.
      std::vector<std::vector<uint8_t>> units = SplitAnnexB(frame);
      int slice = 0;
      for (auto it = units.begin(); it != units.end(); ++it) {
        if (((*it)[0] & 0x1F) == 1 && slice++ == 2) {
          units.erase(it);
          break;
        }
      }
      frame = AnnexB(units);
    }
    ASSERT_TRUE(Check(&receiver, frame, static_cast<uint32_t>(i + 1))) << i;
    EXPECT_EQ(i < 5 ? 0xFu : 0xBu, receiver.decodable_mask()) << i;
    EXPECT_EQ(i < 5, receiver.AllSlicesDecodable()) << i;
  }
}

TEST(ParserH264Test, BFramesDeclareBothFirstReferences) {
  const std::vector<CodedFrame> frames =
      EncodeStream(test::H264(320, 180, 20, "bframes=2:b-pyramid=none:ref=2:b-adapt=0", "high"));
  Rewriter rewriter;
  rewriter.with_payloads = false;
  const std::vector<CodedFrame> sent = rewriter.Run(frames);
  ParserH264 receiver;
  int b_frames = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(Check(&receiver, sent[i].data, static_cast<uint32_t>(i + 1))) << i;
    if (receiver.FirstSliceType() != kSliceB) continue;
    ++b_frames;
    const auto messages = SeiMessages(SplitAnnexB(sent[i].data)[0]);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(99, messages[0].first);
    EXPECT_EQ(8u, messages[0].second.size()) << i;
  }
  EXPECT_GT(b_frames, 0);
}

TEST(ParserH264Test, RewriteCropsToTheTargetSize) {
  const std::vector<CodedFrame> frames = EncodeStream(test::H264(1280, 736, 3, "bframes=0", "main"));
  ASSERT_EQ(3u, frames.size());
  Rewriter rewriter;
  rewriter.parser.SetTargetWidth(1280);
  rewriter.parser.SetTargetHeight(720);
  const std::vector<CodedFrame> sent = rewriter.Run(frames);
  NaluH264 nalu;
  ASSERT_TRUE(test::LoadUnit(&nalu, test::UnitOfType(sent[0].data, 7)));
  SpsH264 sps(&nalu);
  ASSERT_EQ(0, sps.ParseSps());
  EXPECT_TRUE(sps.frame_cropping_flag);
  EXPECT_EQ(8, sps.frame_crop_bottom_offset);
  const auto decoded = DecodeStream(StreamCodec::kH264, sent);
  ASSERT_EQ(3u, decoded.size());
  EXPECT_EQ(1280, decoded[0].width);
  EXPECT_EQ(720, decoded[0].height);
  EXPECT_EQ(2, decoded[2].frame_number);

  // A target the coded picture cannot crop to, and a matching target, keep
  // the SPS byte for byte.
  for (const auto& target : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{1280, 736}}) {
    Rewriter same;
    same.parser.SetTargetWidth(target.first);
    same.parser.SetTargetHeight(target.second);
    const std::vector<CodedFrame> kept = same.Run(frames);
    EXPECT_EQ(test::UnitOfType(frames[0].data, 7), test::UnitOfType(kept[0].data, 7));
  }
}

TEST(ParserH264Test, RewriteThatDoesNotFitSendsTheFrameUnchanged) {
  ScopedTraceCapture capture;
  const std::vector<CodedFrame> frames = EncodeStream(test::H264(320, 180, 2, "bframes=0", "main"));
  ParserH264 parser;
  const std::vector<uint8_t>& in = frames[0].data;
  ASSERT_EQ(0, parser.ParseFrame(in.data(), static_cast<int>(in.size())));
  std::vector<uint8_t> payload(500, 1);
  parser.SetSeiPayload(payload.data(), 500, 101);
  std::vector<uint8_t> out(in.size() + 10);
  EXPECT_EQ(static_cast<int32_t>(in.size()),
            parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                                static_cast<uint32_t>(in.size()), 1, true));
  EXPECT_EQ(in, std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(in.size())));
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("Fail to parse: copy buffer is too small. (4018)").empty());
  // The payload waits for the next rewrite (the unchanged frame stored no
  // picture, so the key frame is sent again).
  std::vector<uint8_t> roomy(in.size() + 4004);
  ASSERT_EQ(0, parser.ParseFrame(in.data(), static_cast<int>(in.size())));
  const int32_t n = parser.RewriteFrame(roomy.data(), static_cast<uint32_t>(roomy.size()),
                                        in.data(), static_cast<uint32_t>(in.size()), 2, false);
  ASSERT_GT(n, static_cast<int32_t>(in.size() + 500));
  // Not even the unchanged frame fits.
  ASSERT_EQ(0, parser.ParseFrame(in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(-1, parser.RewriteFrame(out.data(), static_cast<uint32_t>(in.size() - 1), in.data(),
                                    static_cast<uint32_t>(in.size()), 3, true));
}

TEST(ParserH264Test, EmptyAndBrokenFrames) {
  ScopedTraceCapture capture;
  ParserH264 parser;
  const std::vector<uint8_t> zeros(8, 0);
  EXPECT_EQ(0, parser.ParseFrame(zeros.data(), static_cast<int>(zeros.size())));
  EXPECT_FALSE(parser.isSliceExist());
  EXPECT_FALSE(Check(&parser, zeros, 1));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Fail to parse: Slice null. (3384)").size());
  EXPECT_EQ(1u, capture.sink().Matching("isSliceExist false").size());
  EXPECT_EQ(-1, parser.ParseFrame(zeros.data(), 0));
  EXPECT_EQ(0, parser.FirstSliceType());
  EXPECT_EQ(0, parser.PictureWidth());
  const std::vector<uint8_t> garbage = {1, 2, 3, 4};
  EXPECT_EQ(-1, parser.ParseFrame(garbage.data(), 4));
  EXPECT_EQ(-1, parser.SplitNalUnits(garbage.data(), 4));
  // A slice before any parameter set.
  const std::vector<CodedFrame> frames = EncodeStream(test::H264(320, 180, 1));
  const std::vector<uint8_t> slice_only = AnnexB({test::UnitOfType(frames[0].data, 5)});
  EXPECT_EQ(-1, parser.ParseFrame(slice_only.data(), static_cast<int>(slice_only.size())));
}

TEST(ParserH264Test, SplitNalUnitsTable) {
  const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 0, 0};
  ParserH264 parser;
  ASSERT_EQ(0, parser.SplitNalUnits(frame.data(), static_cast<int>(frame.size())));
  ASSERT_EQ(3, parser.NalUnitCount());
  EXPECT_EQ(4u, parser.NalUnitOffset(0));
  EXPECT_EQ(3u, parser.NalUnitLength(0));
  EXPECT_EQ(10u, parser.NalUnitOffset(1));
  EXPECT_EQ(2u, parser.NalUnitLength(1));
  EXPECT_EQ(15u, parser.NalUnitOffset(2));
  EXPECT_EQ(3u, parser.NalUnitLength(2));
  EXPECT_EQ(0, parser.SplitNalUnits(frame.data(), 0));
  EXPECT_EQ(3, parser.NalUnitCount());  // a zero length leaves the table
}

TEST(ParserH264Test, FramesOfMoreThanThirtyTwoSlices) {
  test::SpsSpec spec;
  spec.width_mbs = 20;
  spec.height_mbs = 4;
  std::vector<std::vector<uint8_t>> units = {test::MakeSpsUnit(spec), test::MakePpsUnit()};
  for (int i = 0; i < 40; ++i) {
    test::SliceSpec s;
    s.type = 7;
    s.idr = true;
    s.ref_idc = 3;
    s.first_mb = 2 * i;
    units.push_back(test::MakeSliceUnit(s));
  }
  ParserH264 parser;
  ASSERT_TRUE(Check(&parser, AnnexB(units), 1));
  EXPECT_EQ(40, parser.slice_count());
  EXPECT_EQ(0xFFFFFFFFu, parser.decodable_mask());
  EXPECT_FALSE(parser.AllSlicesDecodable());
  units.resize(2 + 32);
  ParserH264 thirty_two;
  ASSERT_TRUE(Check(&thirty_two, AnnexB(units), 1));
  EXPECT_TRUE(thirty_two.AllSlicesDecodable());
}

TEST(ParserH264Test, ADeclaredReferenceThatDoesNotMatchIsNotDecodable) {
  const std::vector<CodedFrame> frames = EncodeStream(test::H264(320, 180, 3, "bframes=0:ref=1", "main"));
  ParserH264 parser;
  ASSERT_TRUE(Check(&parser, frames[0].data, 6));
  EXPECT_FALSE(Check(&parser, frames[1].data, 8, 7));  // declares 7, list 0 holds 6
  EXPECT_EQ(7u, parser.DeclaredReferenceId());
  EXPECT_TRUE(parser.IsIntraOnly() == false);
  ParserH264 matching;
  ASSERT_TRUE(Check(&matching, frames[0].data, 6));
  EXPECT_TRUE(Check(&matching, frames[1].data, 8, 6));
}

TEST(ParserH264Test, StrictPrefixesOfFramesAreRefusedCleanly) {
  const std::vector<CodedFrame> frames = EncodeStream(test::H264(176, 144, 2, "bframes=0", "high"));
  Rewriter rewriter;
  const std::vector<CodedFrame> sent = rewriter.Run(frames);
  for (const CodedFrame& f : sent) {
    const std::vector<std::vector<uint8_t>> units = SplitAnnexB(f.data);
    // Where the last slice's header surely ends: a few bytes into it.
    const size_t slice_start = f.data.size() - units.back().size();
    for (size_t n = 1; n < f.data.size(); ++n) {
      ParserH264 parser;
      if (!f.key) {
        ASSERT_TRUE(Check(&parser, sent[0].data, 1));
      }
      const std::vector<uint8_t> prefix(f.data.begin(), f.data.begin() + static_cast<long>(n));
      const bool ok = Check(&parser, prefix, 2);
      if (n <= slice_start + 1) {
        EXPECT_FALSE(ok) << n;
      }
      std::vector<uint8_t> out(prefix.size() + 4004);
      parser.ParseFrame(prefix.data(), static_cast<int>(prefix.size()));
      parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), prefix.data(),
                          static_cast<uint32_t>(prefix.size()), 3, true);
    }
  }
}

}  // namespace
}  // namespace TavroRTC
