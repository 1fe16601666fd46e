#include "modules/audio_coding/codecs/aac/aac_interface.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aac/aac_encoder.h"
#include "media_engine/speech_fixture.h"

namespace {

using tavro::me_test::FindDelay;
using tavro::me_test::GenerateSpeech;
using tavro::me_test::SegmentalSnr;

constexpr int kRate = 16000;
constexpr int kBitRate = 25000;
constexpr int kFeed = 320;  // 20 ms per call

using Frame = std::vector<uint8_t>;

// The frame with the adapter's ADTS header in front, as the jitter buffer
// hands it to the decoder.
Frame withAdts(const Frame& raw, int rate, int channels) {
  Frame out(tavro::aac::kAdtsHeaderSize + raw.size());
  EXPECT_EQ(tavro::aac::aac_write_adts_header(out.data(), rate, channels,
                                              static_cast<int>(raw.size())),
            0);
  std::copy(raw.begin(), raw.end(), out.begin() + tavro::aac::kAdtsHeaderSize);
  return out;
}

// Splits an ADTS stream at its frame lengths.
std::vector<Frame> splitAdts(const std::vector<uint8_t>& stream) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos + 7 <= stream.size()) {
    if (stream[pos] != 0xFF || (stream[pos + 1] & 0xF0) != 0xF0) break;
    const size_t len = ((stream[pos + 3] & 3u) << 11) | (stream[pos + 4] << 3) |
                       (stream[pos + 5] >> 5);
    if (len < 7 || pos + len > stream.size()) break;
    frames.emplace_back(stream.begin() + pos, stream.begin() + pos + len);
    pos += len;
  }
  return frames;
}

class AacWrapperTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TavroRtcFDKAAC_FreeEncoder(enc_);
    TavroRtcFDKAAC_FreeDecoder(dec_);
  }
  TavroRtcFDKAACEncInst* enc_ = nullptr;
  TavroRtcFDKAACDecInst* dec_ = nullptr;
};

TEST_F(AacWrapperTest, SpeechThroughRawFramesAndTheDecoderFamily) {
  const std::vector<int16_t> speech = GenerateSpeech(kRate);
  ASSERT_GT(speech.size(), static_cast<size_t>(kRate)) << "espeak-ng and sox are needed";
  ASSERT_EQ(TavroRtcFDKAAC_CreateEncoder(&enc_, kBitRate), 0);
  ASSERT_EQ(TavroRtcFDKAAC_EncoderInit(enc_, 2, kRate, 1), 0);

  std::vector<Frame> frames;
  uint8_t out[1024];
  size_t fed = 0;
  for (; fed + kFeed <= speech.size(); fed += kFeed) {
    const int16_t n = TavroRtcFDKAAC_Encode(enc_, speech.data() + fed, kFeed, 0, out);
    ASSERT_GE(n, 0);
    // Nothing before the first whole frame of input.
    if (fed + kFeed < 1024) {
      EXPECT_EQ(n, 0) << "after " << fed + kFeed << " samples";
    }
    if (n > 0) {
      EXPECT_NE(out[0], 0xFF) << "a raw frame carries no ADTS header";
      frames.emplace_back(out, out + n);
    }
  }
  ASSERT_GT(frames.size(), 10u);

  size_t bytes = 0;
  for (const Frame& f : frames) bytes += f.size();
  const double rate = bytes * 8.0 / (frames.size() * 1024.0 / kRate);
  RecordProperty("bit_rate", std::to_string(rate));
  EXPECT_NEAR(rate, kBitRate, 0.15 * kBitRate);

  ASSERT_EQ(TavroRtcFDKAAC_CreateDecoder(&dec_, 1), 0);
  ASSERT_EQ(TavroRtcFDKAAC_DecoderInit(dec_, 1), 0);
  std::vector<int16_t> decoded;
  std::vector<int16_t> pcm(4096);
  for (const Frame& f : frames) {
    const Frame adts = withAdts(f, kRate, 1);
    int16_t type = -1;
    const int16_t n = TavroRtcFDKAAC_Decode(dec_, adts.data(), static_cast<int16_t>(adts.size()),
                                            pcm.data(), &type);
    ASSERT_EQ(n, 1024);
    EXPECT_EQ(type, 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  const int delay = FindDelay(speech, decoded, 3000);
  const double snr = SegmentalSnr(speech, decoded, delay, kFeed);
  RecordProperty("segmental_snr_db", std::to_string(snr));
  EXPECT_GE(snr, 6.0) << "delay " << delay;
}

bool runQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(AacWrapperTest, StereoAdtsStreamFromFfmpeg) {
  char dir_template[] = "/tmp/tavro_aac_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::string file = (dir / "tone.aac").string();
  ASSERT_TRUE(runQuiet("ffmpeg -nostdin -loglevel error -f lavfi -i "
                       "'sine=frequency=440:sample_rate=48000:duration=1' -ac 2 -c:a aac "
                       "-b:a 128k -f adts '" + file + "'"));
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove_all(dir);
  const std::vector<Frame> frames = splitAdts(stream);
  ASSERT_GT(frames.size(), 20u);

  ASSERT_EQ(TavroRtcFDKAAC_CreateDecoder(&dec_, 1), 0);
  ASSERT_EQ(TavroRtcFDKAAC_DecoderInit(dec_, 2), 0);
  TavroRtcFDKAACDecInst* mono = nullptr;
  ASSERT_EQ(TavroRtcFDKAAC_CreateDecoder(&mono, 1), 0);
  ASSERT_EQ(TavroRtcFDKAAC_DecoderInit(mono, 1), 0);

  std::vector<int16_t> pcm(4096, 0);
  std::vector<int16_t> mono_pcm(4096, 0x5555);
  double left = 0, right = 0;
  for (const Frame& f : frames) {
    int16_t type = -1;
    ASSERT_EQ(TavroRtcFDKAAC_Decode(dec_, f.data(), static_cast<int16_t>(f.size()), pcm.data(),
                                    &type),
              1024);
    for (int i = 0; i < 1024; ++i) {
      left += std::abs(pcm[2 * i]);
      right += std::abs(pcm[2 * i + 1]);
    }
    ASSERT_EQ(TavroRtcFDKAAC_Decode(mono, f.data(), static_cast<int16_t>(f.size()),
                                    mono_pcm.data(), &type),
              1024);
    EXPECT_EQ(mono_pcm[1024], 0x5555) << "mono output wrote past one channel";
  }
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
  TavroRtcFDKAAC_FreeDecoder(mono);
}

TEST_F(AacWrapperTest, RefusedInputs) {
  ASSERT_EQ(TavroRtcFDKAAC_CreateEncoder(&enc_, kBitRate), 0);
  // HE-AAC has no encoder here; nor has a third channel mode.
  EXPECT_EQ(TavroRtcFDKAAC_EncoderInit(enc_, 5, kRate, 1), -1);
  EXPECT_EQ(TavroRtcFDKAAC_EncoderInit(enc_, 2, kRate, 3), -1);
  std::vector<int16_t> pcm(4097, 0);
  uint8_t out[1024];
  EXPECT_EQ(TavroRtcFDKAAC_Encode(enc_, pcm.data(), 320, 0, out), -1);  // not initialised
  ASSERT_EQ(TavroRtcFDKAAC_EncoderInit(enc_, 2, kRate, 1), 0);
  EXPECT_EQ(TavroRtcFDKAAC_Encode(enc_, pcm.data(), 4097, 0, out), -1);
  EXPECT_EQ(TavroRtcFDKAAC_Encode(enc_, pcm.data(), -1, 0, out), -1);
  EXPECT_EQ(TavroRtcFDKAAC_SetEncoderBitrate(enc_, 16000), 0);
  // A file's encoder holds the priming back; a stream's gives a unit from
  // the first frame on.
  EXPECT_EQ(TavroRtcFDKAAC_Encode(enc_, pcm.data(), 1024, 0, out), 0);
  ASSERT_EQ(TavroRtcFDKAAC_EncoderInit(enc_, 2, kRate, 1), 0);
  ASSERT_EQ(TavroRtcFDKAAC_ReturnPrimingUnits(enc_), 0);
  EXPECT_GT(TavroRtcFDKAAC_Encode(enc_, pcm.data(), 1024, 0, out), 0);

  // Raw access units would need an AudioSpecificConfig.
  TavroRtcFDKAACDecInst* raw = reinterpret_cast<TavroRtcFDKAACDecInst*>(0x1);
  EXPECT_EQ(TavroRtcFDKAAC_CreateDecoder(&raw, 0), -1);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(TavroRtcFDKAAC_CreateEncoder(nullptr, kBitRate), -1);

  ASSERT_EQ(TavroRtcFDKAAC_CreateDecoder(&dec_, 1), 0);
  std::vector<uint8_t> big(4097, 0);
  std::vector<int16_t> decoded(4096);
  int16_t type = -1;
  EXPECT_EQ(TavroRtcFDKAAC_Decode(dec_, big.data(), 4097, decoded.data(), &type), -1);

  // A garbage frame, bare and behind a valid header, decodes to nothing.
  Frame garbage(200);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(TavroRtcFDKAAC_Decode(dec_, garbage.data(), static_cast<int16_t>(garbage.size()),
                                  decoded.data(), &type),
            -1);
  const Frame wrapped = withAdts(garbage, kRate, 1);
  EXPECT_EQ(TavroRtcFDKAAC_Decode(dec_, wrapped.data(), static_cast<int16_t>(wrapped.size()),
                                  decoded.data(), &type),
            -1);
  EXPECT_EQ(TavroRtcFDKAAC_Decode(dec_, garbage.data(), 0, decoded.data(), &type), -1);
  EXPECT_EQ(TavroRtcFDKAAC_Version(), 0);
}

}  // namespace
