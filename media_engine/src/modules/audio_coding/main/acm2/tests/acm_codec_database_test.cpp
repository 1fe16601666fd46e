#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "audio_coding_module.h"
#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace acm2 {
namespace {

CodecInst Inst(int pt, const char* name, int freq, int pacsize, int channels, int rate) {
  CodecInst c;
  memset(&c, 0, sizeof c);
  c.payload_type = pt;
  strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

TEST(ACMCodecDBTest, FindCodecMatchesNameRateChannelsAndBitRate) {
  struct Row {
    const char* name;
    int freq, channels, rate, expected;
  } rows[] = {
      {"l16", 16000, 1, -1, 1},       {"L16", 16000, 2, -1, -1},
      {"G7221c", 32000, 1, -1, 5},    {"G7221c", 32000, 1, 24000, 7},
      {"G7221c", -1, 1, 32000, 6},    {"opus", 16000, 2, -1, 8},
      {"OPUSFB", 48000, 2, -1, 10},   {"OPUSSWB", 32000, 2, -1, -1},
      {"opus", 16000, 3, -1, -1},     {"CN", 48000, 1, -1, 14},
      {"red", -1, 1, -1, 15},         {"aaclc_2CH", 48000, 2, -1, 24},
      {"G722_2ch", 16000, 1, -1, -1}, {"nosuch", -1, 1, -1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, ACMCodecDB::FindCodec(r.name, r.freq, r.channels, r.rate))
        << r.name << " " << r.freq << " " << r.channels << " " << r.rate;
  }
  EXPECT_EQ(-1, ACMCodecDB::FindCodec(nullptr, -1, 1, -1));
}

TEST(ACMCodecDBTest, ValidateResults) {
  EXPECT_EQ(8, ACMCodecDB::Validate(Inst(120, "opus", 16000, 320, 1, 16000), nullptr));
  EXPECT_EQ(-40, ACMCodecDB::Validate(Inst(120, "opus", 16000, 400, 1, 16000), nullptr));
  EXPECT_EQ(-10, ACMCodecDB::Validate(Inst(120, "opus", 16000, 320, 1, 20000), nullptr));
  EXPECT_EQ(-50, ACMCodecDB::Validate(Inst(120, "opus", 16000, 320, 1, -1), nullptr));
  int mirror = -1;
  EXPECT_EQ(11, ACMCodecDB::Validate(Inst(13, "CN", 8000, 0, 1, 0), &mirror));
  EXPECT_EQ(11, mirror);
  EXPECT_EQ(-30, ACMCodecDB::Validate(Inst(200, "CN", 8000, 0, 1, 0), nullptr));
  EXPECT_EQ(-30, ACMCodecDB::Validate(Inst(-1, "CN", 8000, 0, 1, 0), nullptr));
  EXPECT_EQ(-50, ACMCodecDB::Validate(Inst(107, "L16", 8000, 160, 1, -1), nullptr));
  EXPECT_EQ(0, ACMCodecDB::Validate(Inst(107, "L16", 8000, 160, 1, 128000), nullptr));
  // A name filling the whole field without a terminator is read within it.
  CodecInst unterminated = Inst(107, "L16", 8000, 160, 1, 128000);
  memset(unterminated.plname, 'A', sizeof unterminated.plname);
  EXPECT_EQ(-10, ACMCodecDB::Validate(unterminated, nullptr));
}

TEST(ACMCodecDBTest, LookupsByIdAndFrontDoors) {
  CodecInst c = Inst(1, "x", 1, 1, 1, 1);
  EXPECT_EQ(-1, ACMCodecDB::EntryAt(25, &c));
  EXPECT_EQ(-1, ACMCodecDB::EntryAt(-1, &c));
  EXPECT_EQ(1, c.payload_type);  // untouched
  EXPECT_EQ(0, ACMCodecDB::EntryAt(24, &c));
  EXPECT_STREQ("AACLC_2ch", c.plname);
  EXPECT_EQ(32000, ACMCodecDB::SampleRateOf(5));
  EXPECT_EQ(-1, ACMCodecDB::SampleRateOf(25));
  EXPECT_EQ(1440, ACMCodecDB::CodingBlockOf(14));
  EXPECT_EQ(0, ACMCodecDB::CodingBlockOf(8));
  EXPECT_EQ(-1, ACMCodecDB::CodingBlockOf(-1));
  EXPECT_EQ(33, ACMCodecDB::DecoderKinds()[10]);
  EXPECT_EQ(46, ACMCodecDB::DecoderKinds()[24]);
  EXPECT_FALSE(ACMCodecDB::OwnsDecoder(3));
  EXPECT_TRUE(ACMCodecDB::IsValidPayloadType(127));
  EXPECT_FALSE(ACMCodecDB::IsValidPayloadType(128));

  EXPECT_EQ(25, AudioCodingModule::NumberOfCodecs());
  EXPECT_EQ(0, AudioCodingModule::Codec("SILKWB", &c, 16000, 1, -1));
  EXPECT_EQ(83, c.payload_type);
  EXPECT_EQ(320, c.pacsize);
  c.channels = 7;
  EXPECT_EQ(-1, AudioCodingModule::Codec("SILKWB", &c, 8000, 1, -1));
  EXPECT_EQ(-1, c.payload_type);
  EXPECT_EQ('\0', c.plname[0]);
  EXPECT_EQ(0, c.rate);
  EXPECT_EQ(7, c.channels);  // untouched
  EXPECT_EQ(0, AudioCodingModule::Codec("opus", &c, 16000, 2, -1));
  EXPECT_EQ(2, c.channels);  // the requested count
  EXPECT_EQ(17, AudioCodingModule::Codec("SILKWB", 16000, 1, -1));
  EXPECT_EQ(0, AudioCodingModule::Codec(3, &c));
  EXPECT_STREQ("G722", c.plname);
}

TEST(ACMCodecDBTest, IsCodecValidTracesRefusals) {
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_TRUE(AudioCodingModule::IsCodecValid(Inst(9, "G722", 16000, 320, 1, 64000)));
  EXPECT_FALSE(AudioCodingModule::IsCodecValid(Inst(9, "G722", 16000, 100, 1, 64000)));
  bool found = false;
  for (const auto& r : capture.Flush()) {
    if (r.text.find("Invalid codec setting") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(ACMCodecDBTest, CreateCodecInstancePicksTheWrapper) {
  for (int id = 0; id < ACMCodecDB::kNumCodecs; ++id) {
    CodecInst c;
    ASSERT_EQ(0, ACMCodecDB::EntryAt(id, &c));
    std::unique_ptr<ACMGenericCodec> codec = ACMCodecDB::CreateCodecInstance(c, nullptr);
    ASSERT_NE(nullptr, codec) << id;
    EXPECT_EQ(id, codec->codec_id()) << c.plname;
  }
  EXPECT_EQ(nullptr, ACMCodecDB::CreateCodecInstance(Inst(13, "CN", 22050, 0, 1, 0), nullptr));
  EXPECT_EQ(nullptr,
            ACMCodecDB::CreateCodecInstance(Inst(89, "G7221c", 32000, 640, 1, 1), nullptr));
  EXPECT_EQ(nullptr,
            ACMCodecDB::CreateCodecInstance(Inst(1, "iLBC", 8000, 240, 1, 13300), nullptr));
  EXPECT_EQ(9, ACMCodecDB::CreateCodecInstance(Inst(121, "opusswb", 32000, 640, 1, 25000), nullptr)
                   ->codec_id());
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
