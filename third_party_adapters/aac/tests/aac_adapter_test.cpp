#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tavro {
namespace aac {
namespace {

// The codec's own notes on stderr say nothing the tests check.
const int kQuiet = (av_log_set_level(AV_LOG_ERROR), 0);

std::vector<int16_t> tone(int samples_per_channel, int channels, int rate, long first,
                          double freq = 440.0) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples_per_channel) * channels);
  for (int i = 0; i < samples_per_channel; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq * (first + i) / rate));
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  return pcm;
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/aac_adapter_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// key=value lines of ffprobe for the first audio stream.
std::map<std::string, std::string> probe(const std::string& file) {
  std::map<std::string, std::string> out;
  const std::string cmd = "ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                          "stream=codec_name,profile,sample_rate,channels,nb_read_frames "
                          "-of default=nw=1 '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto eq = s.find('=');
    if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
  }
  pclose(p);
  return out;
}

// Encodes `blocks` blocks of block_samples per channel; returns the frames.
std::vector<std::vector<uint8_t>> encodeBlocks(AacEncoder* enc, int channels, int rate,
                                               int block_samples, int blocks,
                                               std::vector<int>* results = nullptr) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> out(4096);
  for (int b = 0; b < blocks; ++b) {
    auto pcm = tone(block_samples, channels, rate, static_cast<long>(b) * block_samples);
    const int n = aac_enc_encode(enc, pcm.data(), static_cast<int>(pcm.size()), out.data(),
                                 static_cast<int>(out.size()));
    if (results) results->push_back(n);
    if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
  }
  return frames;
}

TEST(AdtsHeader, MatchesTheFieldLayout) {
  struct Case {
    int rate, channels, payload;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // sync, MPEG-4 no CRC, LC + rate index 3 + ch hi, ch lo + len, len, len + fullness, blocks
      {48000, 1, 100, {0xff, 0xf1, 0x4c, 0x40, 0x0d, 0x7f, 0xfc}},
      {44100, 2, 300, {0xff, 0xf1, 0x50, 0x80, 0x26, 0x7f, 0xfc}},
      {16000, 1, 0, {0xff, 0xf1, 0x60, 0x40, 0x00, 0xff, 0xfc}},
  };
  for (const auto& c : cases) {
    uint8_t h[kAdtsHeaderSize] = {};
    ASSERT_EQ(aac_write_adts_header(h, c.rate, c.channels, c.payload), 0);
    EXPECT_EQ(std::vector<uint8_t>(h, h + kAdtsHeaderSize), c.bytes) << c.rate;
  }
  uint8_t h[kAdtsHeaderSize];
  EXPECT_EQ(aac_write_adts_header(h, 47000, 1, 10), -1);
  EXPECT_EQ(aac_write_adts_header(h, 48000, 0, 10), -1);
  EXPECT_EQ(aac_write_adts_header(h, 48000, 1, 0x2000), -1);
}

TEST(AacEncoder, OpenAndInitRefuseWhatTheyCannotServe) {
  AacEncoder* enc = nullptr;
  EXPECT_EQ(aac_enc_open(&enc, 3), -1);
  EXPECT_EQ(enc, nullptr);
  ASSERT_EQ(aac_enc_open(&enc, 1), 0);
  EXPECT_EQ(aac_enc_init(enc, 48000, 2, 64000, AacTransport::kAdts, nullptr), -1);
  EXPECT_EQ(aac_enc_init(enc, 47999, 1, 64000, AacTransport::kAdts, nullptr), -1);
  EXPECT_EQ(aac_enc_init(enc, 48000, 1, 0, AacTransport::kAdts, nullptr), -1);
  int16_t pcm[480] = {};
  uint8_t out[2048];
  EXPECT_EQ(aac_enc_encode(enc, pcm, 480, out, sizeof out), 0);  // not initialised
  EXPECT_EQ(aac_enc_encode(nullptr, pcm, 480, out, sizeof out), 0);
  aac_enc_close(&enc);
  EXPECT_EQ(enc, nullptr);
  aac_enc_close(&enc);
}

TEST(AacEncoder, GivesOneAdtsFrameForEvery1024Samples) {
  struct Case {
    int rate, channels, bitrate;
    uint8_t asc0, asc1;
  };
  const Case cases[] = {{48000, 1, 48000, 0x11, 0x88}, {44100, 2, 96000, 0x12, 0x10},
                        {32000, 1, 32000, 0x12, 0x88}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    AacEncoder* enc = nullptr;
    ASSERT_EQ(aac_enc_open(&enc, 2), 0);
    AacEncoderInfo info;
    ASSERT_EQ(aac_enc_init(enc, c.rate, c.channels, c.bitrate, AacTransport::kAdts, &info), 0);
    EXPECT_EQ(info.asc[0], c.asc0);
    EXPECT_EQ(info.asc[1], c.asc1);
    EXPECT_EQ(info.frame_length, 1024);
    const int block = c.rate / 100;  // 10 ms
    std::vector<int> results;
    auto frames = encodeBlocks(enc, c.channels, c.rate, block, 100, &results);
    // Frames come out exactly when 1024 samples per channel have gathered,
    // once the codec's delay is filled.
    int gathered = 0;
    int whole = 0;
    for (size_t i = 0; i < results.size(); ++i) {
      gathered += block;
      if (gathered >= 1024) {
        gathered -= 1024;
        if (whole++ < kAacEncoderDelayFrames) {
          EXPECT_EQ(results[i], 0) << i;
        } else {
          EXPECT_GT(results[i], kAdtsHeaderSize) << i;
        }
      } else {
        EXPECT_EQ(results[i], 0) << i;
      }
    }
    EXPECT_EQ(frames.size(), static_cast<size_t>(100 * block / 1024 - kAacEncoderDelayFrames));
    for (const auto& f : frames) {
      ASSERT_GE(f.size(), 7u);
      EXPECT_EQ(f[0], 0xff);
      EXPECT_EQ(f[1] & 0xf6, 0xf0);
      const int len = ((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5);
      EXPECT_EQ(len, static_cast<int>(f.size()));
      EXPECT_LE(static_cast<int>(f.size()), info.max_out_bytes);
    }
    aac_enc_close(&enc);
  }
}

TEST(AacEncoder, RawModeWritesTheSameAccessUnitsWithoutHeaders) {
  AacEncoder* adts = nullptr;
  AacEncoder* raw = nullptr;
  ASSERT_EQ(aac_enc_open(&adts, 1), 0);
  ASSERT_EQ(aac_enc_open(&raw, 1), 0);
  ASSERT_EQ(aac_enc_init(adts, 48000, 1, 48000, AacTransport::kAdts, nullptr), 0);
  AacEncoderInfo info;
  ASSERT_EQ(aac_enc_init(raw, 48000, 1, 48000, AacTransport::kRaw, &info), 0);
  auto a = encodeBlocks(adts, 1, 48000, 480, 30);
  auto r = encodeBlocks(raw, 1, 48000, 480, 30);
  ASSERT_EQ(a.size(), r.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(std::vector<uint8_t>(a[i].begin() + kAdtsHeaderSize, a[i].end()), r[i]) << i;

  // Raw units decode with the AudioSpecificConfig.
  AacDecoder* dec = nullptr;
  ASSERT_EQ(aac_dec_open(&dec, AacTransport::kRaw, info.asc, 2), 0);
  std::vector<int16_t> pcm(2048);
  int ch = 0;
  EXPECT_EQ(aac_dec_decode(dec, r[1].data(), static_cast<int>(r[1].size()), pcm.data(),
                           static_cast<int>(pcm.size()), &ch),
            1024);
  EXPECT_EQ(ch, 1);
  aac_dec_close(&dec);
  EXPECT_EQ(aac_dec_open(&dec, AacTransport::kRaw), -1);  // raw needs the config
  aac_enc_close(&adts);
  aac_enc_close(&raw);
}

TEST(AacEncoder, RefusesInputBeyondTheQueueAndFramesBeyondTheBuffer) {
  AacEncoder* enc = nullptr;
  ASSERT_EQ(aac_enc_open(&enc, 1), 0);
  ASSERT_EQ(aac_enc_init(enc, 48000, 1, 48000, AacTransport::kAdts, nullptr), 0);
  auto big = tone(2049, 1, 48000, 0);
  uint8_t out[4096];
  EXPECT_EQ(aac_enc_encode(enc, big.data(), 2049, out, sizeof out), -1);
  auto ok = tone(2048, 1, 48000, 0);
  EXPECT_EQ(aac_enc_encode(enc, ok.data(), 2048, out, sizeof out), 0);  // one frame (delay)
  EXPECT_EQ(aac_enc_encode(enc, nullptr, 0, out, sizeof out), 0);      // the queued one
  EXPECT_GT(aac_enc_encode(enc, ok.data(), 1024, out, sizeof out), 0);
  auto more = tone(1024, 1, 48000, 2048);
  EXPECT_EQ(aac_enc_encode(enc, more.data(), 1024, out, 4), -1);  // does not fit
  aac_enc_close(&enc);
}

TEST(AacEncoder, BitRateChangeKeepsTheFrameCadence) {
  AacEncoder* enc = nullptr;
  ASSERT_EQ(aac_enc_open(&enc, 1), 0);
  ASSERT_EQ(aac_enc_init(enc, 48000, 1, 32000, AacTransport::kAdts, nullptr), 0);
  auto low = encodeBlocks(enc, 1, 48000, 1024, 40);
  EXPECT_EQ(aac_enc_set_bitrate(enc, 128000), 0);
  auto high = encodeBlocks(enc, 1, 48000, 1024, 40);
  ASSERT_EQ(low.size(), 40u - kAacEncoderDelayFrames);
  ASSERT_EQ(high.size(), 40u);
  size_t low_bytes = 0, high_bytes = 0;
  for (size_t i = 10; i < 40; ++i) {
    low_bytes += low[i].size();
    high_bytes += high[i].size();
  }
  EXPECT_GT(high_bytes, low_bytes * 2);
  EXPECT_EQ(aac_enc_set_bitrate(enc, 0), -1);
  aac_enc_close(&enc);
}

// ADTS units decoded back to back, each 1024 samples (mono).
std::vector<int16_t> decodeUnits(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<int16_t> decoded;
  AacDecoder* dec = nullptr;
  if (aac_dec_open(&dec, AacTransport::kAdts) != 0) {
    ADD_FAILURE() << "no decoder";
    return decoded;
  }
  std::vector<int16_t> frame(2048);
  for (const auto& u : units) {
    int ch = 0;
    const int n = aac_dec_decode(dec, u.data(), static_cast<int>(u.size()), frame.data(),
                                 static_cast<int>(frame.size()), &ch);
    EXPECT_EQ(n, 1024);
    if (n > 0) decoded.insert(decoded.end(), frame.begin(), frame.begin() + n);
  }
  aac_dec_close(&dec);
  return decoded;
}

// The first sample of a click, -1 for none.
long firstLoud(const std::vector<int16_t>& decoded) {
  for (size_t i = 0; i < decoded.size(); ++i)
    if (std::abs(decoded[i]) > 5000) return static_cast<long>(i);
  return -1;
}

TEST(AacEncoder, EachAccessUnitPlaysAtItsOwnTime) {
  // A click at sample 5000 of silence, at two rates: decoding the returned
  // units back to back puts it at sample 5000 again (not a frame later).
  // With the priming units returned, every frame gives a unit and the click
  // comes after the codec's delay.
  struct Case {
    int rate;
    bool priming;
    size_t units;
    long click;
  } cases[] = {{48000, false, 10, 5000},
               {16000, false, 10, 5000},
               {48000, true, 12, 5000 + kAacEncoderDelayFrames * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.priming ? " with priming" : ""));
    AacEncoder* enc = nullptr;
    ASSERT_EQ(aac_enc_open(&enc, 1), 0);
    EXPECT_EQ(aac_enc_return_priming_units(enc), -1);  // not initialised
    ASSERT_EQ(aac_enc_init(enc, c.rate, 1, 48000, AacTransport::kAdts, nullptr), 0);
    if (c.priming) {
      ASSERT_EQ(aac_enc_return_priming_units(enc), 0);
    }
    std::vector<int16_t> pcm(1024 * 12, 0);
    for (int i = 5000; i < 5100; ++i) pcm[static_cast<size_t>(i)] = 20000;
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> out(4096);
    for (size_t f = 0; f < 12; ++f) {
      const int n = aac_enc_encode(enc, pcm.data() + f * 1024, 1024, out.data(),
                                   static_cast<int>(out.size()));
      ASSERT_GE(n, 0);
      if (n > 0) units.emplace_back(out.begin(), out.begin() + n);
    }
    aac_enc_close(&enc);
    EXPECT_EQ(units.size(), c.units);
    EXPECT_NEAR(firstLoud(decodeUnits(units)), c.click, 40);
  }
}

// The end of a stream: the flush gives the units still held, so that the
// last samples given (a click 200 samples before the end) are heard, at
// their own time; a stream of nothing gives nothing. Without it the codec
// kept the last two frames and the samples of a part frame.
TEST(AacEncoder, TheFlushGivesTheLastSamplesAtTheirTime) {
  for (const int samples : {0, 300, 47520, 1024 * 12, 1024 * 12 + 1}) {
    SCOPED_TRACE(samples);
    AacEncoder* enc = nullptr;
    ASSERT_EQ(aac_enc_open(&enc, 1), 0);
    ASSERT_EQ(aac_enc_init(enc, 48000, 1, 48000, AacTransport::kAdts, nullptr), 0);
    std::vector<int16_t> pcm(static_cast<size_t>(samples), 0);
    const long click = std::max(samples - 200, 0);
    for (long i = click; i < std::min<long>(click + 100, samples); ++i) pcm[static_cast<size_t>(i)] = 20000;
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> out(4096);
    for (int at = 0; at < samples; at += 480) {
      const int n = aac_enc_encode(enc, pcm.data() + at, std::min(480, samples - at), out.data(),
                                   static_cast<int>(out.size()));
      ASSERT_GE(n, 0);
      if (n > 0) units.emplace_back(out.begin(), out.begin() + n);
    }
    int n = 0;
    int flushed = 0;
    while ((n = aac_enc_flush(enc, out.data(), static_cast<int>(out.size()))) > 0 && flushed < 10) {
      units.emplace_back(out.begin(), out.begin() + n);
      ++flushed;
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(aac_enc_flush(enc, out.data(), static_cast<int>(out.size())), 0);
    aac_enc_close(&enc);
    if (samples == 0) {
      EXPECT_TRUE(units.empty());
      continue;
    }
    const std::vector<int16_t> decoded = decodeUnits(units);
    ASSERT_GE(decoded.size(), static_cast<size_t>(samples));
    EXPECT_LT(decoded.size(), static_cast<size_t>(samples) + 2048);
    // A decoder's first frame only fades in.
    if (click >= 2048) {
      EXPECT_NEAR(firstLoud(decoded), click, 40);
    }
  }
}

// Encodes pcm (mono, 48 kHz) in 10 ms calls and decodes it back.
std::vector<int16_t> throughAac(const std::vector<int16_t>& pcm, int bitrate) {
  AacEncoder* enc = nullptr;
  std::vector<int16_t> decoded;
  if (aac_enc_open(&enc, 1) != 0) return decoded;
  aac_enc_init(enc, 48000, 1, bitrate, AacTransport::kAdts, nullptr);
  AacDecoder* dec = nullptr;
  aac_dec_open(&dec, AacTransport::kAdts);
  std::vector<uint8_t> out(4096);
  std::vector<int16_t> frame(2048);
  for (size_t at = 0; at + 480 <= pcm.size(); at += 480) {
    const int n = aac_enc_encode(enc, pcm.data() + at, 480, out.data(), static_cast<int>(out.size()));
    if (n <= 0) continue;
    int ch = 0;
    const int m = aac_dec_decode(dec, out.data(), n, frame.data(), static_cast<int>(frame.size()), &ch);
    if (m > 0) decoded.insert(decoded.end(), frame.begin(), frame.begin() + m);
  }
  aac_enc_close(&enc);
  aac_dec_close(&dec);
  return decoded;
}

// A sender's AAC tone recorded into an AAC file: encoded twice, it keeps its
// level in every 10 ms block (within 3 dB, from half a second on). The
// codec's default two-loop search lifted single blocks by up to 5.5 dB.
TEST(AacEncoder, ASteadyToneKeepsItsLevelInEvery10MsBlock) {
  for (const double freq : {440.0, 660.0, 550.0, 880.0}) {
    SCOPED_TRACE(freq);
    const std::vector<int16_t> sent = throughAac(tone(48000 * 4, 1, 48000, 0, freq), 64000);
    const std::vector<int16_t> recorded = throughAac(sent, 48000);
    ASSERT_GT(recorded.size(), size_t{48000 * 3});
    const double rms = 8000 / std::sqrt(2.0);
    for (size_t at = 24000; at + 480 <= recorded.size(); at += 480) {
      double sum = 0;
      for (size_t i = at; i < at + 480; ++i) sum += double(recorded[i]) * recorded[i];
      const double db = 20 * std::log10(std::sqrt(sum / 480) / rms);
      EXPECT_LT(std::fabs(db), 3.0) << "block at " << at / 48.0 << " ms";
    }
  }
}

// Sharp attacks (a burst of noise every 250 ms over a quiet tone, like
// claps or plosives) come back without their noise smeared ahead of them:
// the error in the 10 ms before each attack stays far below the burst.
TEST(AacEncoder, AttacksComeBackWithoutPreEcho) {
  constexpr int kPeriod = 12000;
  std::vector<int16_t> pcm(48000 * 6);
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<int32_t>(seed) / 2147483648.0;
    const double t = static_cast<double>(i % kPeriod) / 48000;
    const double env = t < 0.0005 ? t / 0.0005 : std::exp(-(t - 0.0005) * 60);
    pcm[i] = static_cast<int16_t>(12000 * env * noise + 1500 * std::sin(2 * M_PI * 300 * i / 48000.0));
  }
  for (const int bitrate : {48000, 64000}) {
    SCOPED_TRACE(bitrate);
    const std::vector<int16_t> decoded = throughAac(pcm, bitrate);
    ASSERT_GT(decoded.size(), pcm.size() - 4096);
    double before = 0;
    double burst = 0;
    for (size_t onset = kPeriod * 2; onset + 4800 < decoded.size(); onset += kPeriod) {
      for (size_t i = onset - 480; i < onset; ++i) {
        const double e = double(decoded[i]) - pcm[i];
        before += e * e;
      }
      for (size_t i = onset; i < onset + 4800; ++i) burst += double(pcm[i]) * pcm[i];
    }
    EXPECT_GT(10 * std::log10(burst / before), 18.0);
  }
}

TEST(AacEncoder, AdtsStreamProbesAsAacLcAndDecodesBack) {
  TempDir dir;
  const std::string file = dir.path + "/tone.aac";
  AacEncoder* enc = nullptr;
  ASSERT_EQ(aac_enc_open(&enc, 2), 0);
  ASSERT_EQ(aac_enc_init(enc, 48000, 2, 96000, AacTransport::kAdts, nullptr), 0);
  auto frames = encodeBlocks(enc, 2, 48000, 480, 200);  // 2 s
  aac_enc_close(&enc);
  {
    std::ofstream f(file, std::ios::binary);
    for (auto& fr : frames) f.write(reinterpret_cast<const char*>(fr.data()), fr.size());
  }
  auto p = probe(file);
  EXPECT_EQ(p["codec_name"], "aac");
  EXPECT_EQ(p["profile"], "LC");
  EXPECT_EQ(p["sample_rate"], "48000");
  EXPECT_EQ(p["channels"], "2");
  EXPECT_EQ(p["nb_read_frames"], std::to_string(frames.size()));

  // Our decoder, mixed down to mono: the tone comes back at its level.
  AacDecoder* dec = nullptr;
  ASSERT_EQ(aac_dec_open(&dec, AacTransport::kAdts), 0);
  ASSERT_EQ(aac_dec_set_output_channels(dec, 1), 0);
  std::vector<int16_t> pcm(2048);
  double energy = 0;
  long samples = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    int ch = 0;
    const int n = aac_dec_decode(dec, frames[i].data(), static_cast<int>(frames[i].size()),
                                 pcm.data(), static_cast<int>(pcm.size()), &ch);
    ASSERT_EQ(n, 1024) << i;
    EXPECT_EQ(ch, 1);
    if (i < 5) continue;
    for (int k = 0; k < n; ++k) energy += double(pcm[k]) * pcm[k];
    samples += n;
  }
  const double rms = std::sqrt(energy / samples);
  EXPECT_NEAR(rms, 8000 / std::sqrt(2.0), 800);
  int ch = 0;
  EXPECT_EQ(aac_dec_decode(dec, frames[6].data(), static_cast<int>(frames[6].size()), pcm.data(),
                           100, &ch),
            -1);  // too small for a frame
  aac_dec_close(&dec);
}

// A corrupt frame whose program config names more than eight channels: the
// planes past the eighth are read through the frame's extended list.
TEST(AacDecoder, FramesOfMoreThanEightChannelsAreReadWithinTheirPlanes) {
  const std::vector<uint8_t> payload = {
      0x21, 0x10, 0x05, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0x2d, 0x21, 0x10, 0x05, 0xa0, 0xa0,
      0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
      0x55, 0x55, 0x55, 0x55, 0xa0, 0xa0, 0xa0, 0xe7, 0x10, 0x05, 0xa0, 0xa0, 0xa0, 0xa0,
      0xa0, 0xe7, 0xff, 0xff, 0xff, 0xff, 0xe7, 0xff, 0xff, 0xff};
  std::vector<uint8_t> frame(kAdtsHeaderSize);
  ASSERT_EQ(aac_write_adts_header(frame.data(), 48000, 1, static_cast<int>(payload.size())), 0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  for (const int output : {0, 1}) {
    SCOPED_TRACE(output);
    AacDecoder* dec = nullptr;
    ASSERT_EQ(aac_dec_open(&dec, AacTransport::kAdts), 0);
    ASSERT_EQ(aac_dec_set_output_channels(dec, output), 0);
    std::vector<int16_t> pcm(1 << 16);
    int decoded = 0;
    for (int i = 0; i < 2; ++i) {
      int ch = 0;
      const int n = aac_dec_decode(dec, frame.data(), static_cast<int>(frame.size()), pcm.data(),
                                   static_cast<int>(pcm.size()), &ch);
      if (n <= 0) continue;
      ++decoded;
      if (output == 1) EXPECT_EQ(ch, 1);
      else EXPECT_GT(ch, 8);
    }
    EXPECT_GT(decoded, 0) << "the frame decodes";
    aac_dec_close(&dec);
  }
}

}  // namespace
}  // namespace aac
}  // namespace tavro
