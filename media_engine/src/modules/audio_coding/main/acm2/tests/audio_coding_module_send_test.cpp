// The coding module's send-codec registration and VAD settings over the
// real codec wrappers.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <memory>
#include <vector>

#include "ICMFile.h"

#include "acm_codec_database.h"
#include "audio_coding_module_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_generators.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/scripted_send_codec.h"
#include "media_engine/test_signals.h"
#include "modules/utility/interface/audio_frame.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace acm2 {
namespace {

CodecInst Row(const char* name, int plfreq, int channels) {
  const int index = ACMCodecDB::FindCodec(name, plfreq, channels, -1);
  EXPECT_GE(index, 0) << name;
  CodecInst codec;
  ACMCodecDB::EntryAt(index, &codec);
  return codec;
}

class SendCodecTest : public ::testing::Test {
 protected:
  SendCodecTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    module_.reset(AudioCodingModule::Create(&context_, 7, &clock_));
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  std::unique_ptr<AudioCodingModule> module_;
};

TEST_F(SendCodecTest, RedAndComfortNoiseOnlyStoreAPayloadType) {
  tavro::me_test::ScopedTraceCapture capture;
  CodecInst red = Row("red", -1, 1);
  red.payload_type = 96;
  EXPECT_EQ(0, module_->RegisterSendCodec(red));
  CodecInst cn = Row("CN", 16000, 1);
  cn.payload_type = 97;
  EXPECT_EQ(0, module_->RegisterSendCodec(cn));
  CodecInst none;
  EXPECT_EQ(-1, module_->GetSendCodec(&none));  // still no send codec
  EXPECT_EQ(-1, module_->GetSendSampleRate());

  cn.plfreq = 22050;
  EXPECT_EQ(-1, module_->RegisterSendCodec(cn));
  CodecInst three = Row("OPUS", 16000, 1);
  three.channels = 3;
  EXPECT_EQ(-1, module_->RegisterSendCodec(three));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink()
                    .Matching("Wrong number of channels (3, only mono and stereo are supported) "
                              "for primary encoder")
                    .size());
}

TEST_F(SendCodecTest, StereoCodecSwitchesVadAndDtxOff) {
  tavro::me_test::ScopedTraceCapture capture;
  ASSERT_EQ(0, module_->SetVAD(true, true, 2));
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("AACLC_2ch", 48000, 2)));
  bool dtx = true, vad = true;
  int mode = -1;
  module_->GetVad(&dtx, &vad, &mode);
  EXPECT_FALSE(dtx);
  EXPECT_FALSE(vad);
  EXPECT_EQ(2, mode);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("VAD/DTX is turned off, not supported when sending stereo.").size());
  EXPECT_EQ(-1, module_->SetVAD(false, true, 1));  // stereo send
  EXPECT_EQ(-1, module_->SetVAD(false, false, 4));
}

TEST_F(SendCodecTest, SameCodecChangesOnlyWhatDiffers) {
  CodecInst opus = Row("OPUS", 16000, 1);
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  CodecInst got;
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(120, got.payload_type);
  EXPECT_EQ(16000, module_->GetSendSampleRate());
  EXPECT_EQ(16000, module_->GetSendRate());

  opus.payload_type = 101;
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(101, got.payload_type);
  EXPECT_EQ(320, got.pacsize);

  opus.pacsize = 640;  // 40 ms: the encoder is set up again with it
  ASSERT_EQ(0, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(640, got.pacsize);

  EXPECT_EQ(-1, module_->SetSendBitrate(24000));  // the wrapper sets rates at 48 kHz only

  opus.payload_type = 200;
  EXPECT_EQ(-1, module_->RegisterSendCodec(opus));
  ASSERT_EQ(0, module_->GetSendCodec(&got));
  EXPECT_EQ(101, got.payload_type);  // a failed registration keeps the old one
}

TEST_F(SendCodecTest, BitrateOfTheFullBandCodec) {
  EXPECT_EQ(-1, module_->SetSendBitrate(24000));  // no send codec
  EXPECT_EQ(-1, module_->GetSendRate());
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUSFB", 48000, 1)));
  EXPECT_GT(module_->GetSendRate(), 0);
  EXPECT_GE(module_->SetSendBitrate(24000), 0);
  EXPECT_EQ(24000, module_->GetSendRate());
  EXPECT_EQ(0, module_->SetOpusMaxPayloadBytes(255));
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC

// ---------------------------------------------------------------------------
// 10 ms input, encoding and the hand-over of payloads.

namespace TavroRTC {
namespace acm2 {
namespace {

using tavro::me_test::ScriptedSendCodec;

struct SentPayload {
  int frame_type;
  int payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> bytes;
  bool fragmented;
  RTPFragmentationHeader fragmentation;
  int split_flag;
  // The bytes of fragment i of a fragmented payload.
  std::vector<uint8_t> Fragment(int i) const {
    const uint8_t* at = base + fragmentation.fragmentationOffset[i];
    return std::vector<uint8_t>(at, at + fragmentation.fragmentationLength[i]);
  }
  std::vector<uint8_t> packet;  // a fragmented payload's whole buffer
  const uint8_t* base = nullptr;
};

class PayloadLog : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload, uint16_t length,
                   const RTPFragmentationHeader* fragmentation, uint8_t split_flag) override {
    SentPayload p;
    p.frame_type = frame_type;
    p.payload_type = payload_type;
    p.timestamp = timestamp;
    p.bytes.assign(payload, payload + length);
    p.fragmented = fragmentation != nullptr;
    p.split_flag = split_flag;
    if (fragmentation) {
      p.fragmentation = *fragmentation;
      size_t end = 0;
      for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
        end = std::max<size_t>(end, fragmentation->fragmentationOffset[i] +
                                        fragmentation->fragmentationLength[i]);
      }
      p.packet.assign(payload, payload + end);
    }
    sent.push_back(std::move(p));
    sent.back().base = sent.back().packet.data();
    return answer;
  }
  int32_t InFrameType(int16_t frame_type) override {
    encoding_types.push_back(frame_type);
    return 0;
  }
  std::deque<SentPayload> sent;
  std::vector<int> encoding_types;
  int32_t answer = 0;
};

class EncodedAudioLog : public ACMAudioFileCallback {
 public:
  int onDecodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*, unsigned int,
                    int) override {
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char flag, unsigned int channels, unsigned char*,
                    unsigned int length) override {
    flags.push_back(flag);
    channel_counts.push_back(static_cast<int>(channels));
    lengths.push_back(static_cast<int>(length));
    return 0;
  }
  std::vector<int> flags, channel_counts, lengths;
};

// A module whose "SILKWB" row is the kit's scripted encoder.
class ScriptedModule : public AudioCodingModuleImpl {
 public:
  explicit ScriptedModule(const AudioCodingModule::Config& config)
      : AudioCodingModuleImpl(config) {}
  ScriptedSendCodec* scripted = nullptr;

 protected:
  std::unique_ptr<ACMGenericCodec> CreateCodecObject(const CodecInst& codec) override {
    if (strcasecmp(codec.plname, "SILKWB") != 0) {
      return AudioCodingModuleImpl::CreateCodecObject(codec);
    }
    auto made = std::make_unique<ScriptedSendCodec>(ACMCodecDB::kSilkWb);
    scripted = made.get();
    return made;
  }
};

// Interleaved 10 ms blocks of one tone per channel.
std::vector<int16_t> Tones(const std::vector<double>& hz, int rate, size_t frames) {
  const size_t channels = hz.size();
  std::vector<int16_t> out(frames * channels);
  for (size_t c = 0; c < channels; ++c) {
    const auto tone = tavro::me_test::ToS16(tavro::me_test::Tone(hz[c], rate, frames, 0.3));
    for (size_t i = 0; i < frames; ++i) out[i * channels + c] = tone[i];
  }
  return out;
}

class SendPathTest : public ::testing::Test {
 protected:
  SendPathTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    MakeSender();
  }

  // A fresh sending module whose payloads go to the log.
  void MakeSender() {
    AudioCodingModule::Config config;
    config.id = 7;
    config.context = &context_;
    config.clock = &clock_;
    module_.reset(new ScriptedModule(config));
    module_->SetTransportCallback(&log_);
    module_->RegisterVADCallback(&log_);
  }

  // Block n (10 ms) of `signal` with timestamp first_ts + n x rate / 100.
  int AddBlock(const std::vector<int16_t>& signal, int rate, int channels, int n,
               uint32_t first_ts = 32000) {
    const int spc = rate / 100;
    frame_->sample_rate_hz_ = rate;
    frame_->num_channels_ = channels;
    frame_->samples_per_channel_ = spc;
    frame_->timestamp_ = first_ts + static_cast<uint32_t>(n * spc);
    const size_t at = static_cast<size_t>(n) * spc * channels;
    for (int i = 0; i < spc * channels; ++i) {
      frame_->data_[i] = at + i < signal.size() ? signal[at + i] : 0;
    }
    return module_->Add10MsData(*frame_);
  }

  // Adds every block and processes after each; the payloads sent.
  void Run(const std::vector<int16_t>& signal, int rate, int channels, uint32_t first_ts = 32000) {
    const size_t blocks = signal.size() / static_cast<size_t>(rate / 100 * channels);
    for (size_t n = 0; n < blocks; ++n) {
      ASSERT_EQ(0, AddBlock(signal, rate, channels, static_cast<int>(n), first_ts)) << n;
      ASSERT_GE(module_->Process(), 0) << n;
    }
  }

  // Inserts the payloads into a receive-side module and pulls them back.
  std::vector<int16_t> Decode(const CodecInst& codec, int pulls, int rate) {
    std::unique_ptr<AudioCodingModule> receiver(AudioCodingModule::Create(&context_, 8, &clock_));
    EXPECT_EQ(0, receiver->RegisterReceiveCodec(codec));
    std::vector<int16_t> out;
    size_t next = 0;
    uint16_t seq = 100;
    AudioFrame pulled;
    for (int n = 0; n < pulls; ++n) {
      // One packet per packet time, in order.
      while (next < log_.sent.size() &&
             static_cast<int64_t>(log_.sent[next].timestamp - log_.sent[0].timestamp) <=
                 static_cast<int64_t>(n) * rate / 100) {
        const SentPayload& p = log_.sent[next++];
        receiver->IncomingAudioPayload(p.bytes.data(), static_cast<int>(p.bytes.size()),
                                       static_cast<uint8_t>(p.payload_type), p.timestamp, seq++,
                                       0);
      }
      int carried = 0;
      bool first = false;
      if (receiver->PullAudio10Ms(rate, &pulled, carried, first) == 0) {
        out.insert(out.end(), pulled.data_,
                   pulled.data_ + pulled.samples_per_channel_ * pulled.num_channels_);
        channels_ = pulled.num_channels_;
      }
    }
    return out;
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  std::unique_ptr<ScriptedModule> module_;
  PayloadLog log_;
  std::unique_ptr<AudioFrame> frame_{new AudioFrame()};
  int channels_ = 0;
};

TEST_F(SendPathTest, TenMsFramesThatAreRefused) {
  struct Case {
    const char* name;
    int rate;
    int samples;
    int channels;
    const char* text;
  };
  const Case cases[] = {
      {"no samples", 16000, 0, 1, "Cannot Add 10 ms audio, payload length is negative or zero"},
      {"rate above 48 kHz", 48001, 480, 1, "Cannot Add 10 ms audio, input frequency not valid"},
      {"length not 10 ms", 44100, 440, 1,
       "Cannot Add 10 ms audio, input frequency and length doesn't match"},
      {"three channels", 16000, 160, 3, "Cannot Add 10 ms audio, invalid number of channels."},
  };
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::ScopedTraceCapture capture;
    frame_->sample_rate_hz_ = c.rate;
    frame_->samples_per_channel_ = c.samples;
    frame_->num_channels_ = c.channels;
    EXPECT_EQ(-1, module_->Add10MsData(*frame_));
    capture.Flush();
    EXPECT_EQ(1u, capture.sink().Matching(c.text).size());
  }
  // 441 samples at 44100 Hz are exactly 10 ms: resampled and taken.
  const auto tone = Tones({440}, 44100, 441);
  EXPECT_EQ(0, AddBlock(tone, 44100, 1, 0));
  EXPECT_EQ(10, module_->TimeUntilNextProcess());  // 10 ms of the 20 ms frame still missing
}

TEST_F(SendPathTest, NothingIsEncodedWithoutASendCodec) {
  tavro::me_test::ScopedTraceCapture capture;
  const auto tone = Tones({440}, 16000, 160);
  EXPECT_EQ(-1, AddBlock(tone, 16000, 1, 0));
  EXPECT_EQ(-1, module_->Process());
  EXPECT_EQ(-1, module_->TimeUntilNextProcess());
  EXPECT_EQ(-1, module_->ResetEncoder());
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Add10MsData failed: No send codec is registered.").size());
  EXPECT_EQ(1u,
            capture.sink().Matching("ProcessSingleStream failed: No send codec is registered.").size());
  EXPECT_TRUE(log_.sent.empty());
}

TEST_F(SendPathTest, OpusAtSixteenKilohertzGoesOutEveryTwentyMsAndDecodesToTheTone) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  const auto tone = Tones({440}, 16000, 16000);  // 1 s
  Run(tone, 16000, 1);
  ASSERT_EQ(50u, log_.sent.size());
  for (size_t i = 0; i < log_.sent.size(); ++i) {
    const SentPayload& p = log_.sent[i];
    EXPECT_EQ(120, p.payload_type);
    EXPECT_EQ(kAudioFrameSpeech, p.frame_type);
    EXPECT_EQ(32000u + 320u * i, p.timestamp);
    EXPECT_FALSE(p.fragmented);
    EXPECT_EQ(0, p.split_flag);
    EXPECT_GT(p.bytes.size(), 2u);
  }
  EXPECT_EQ(std::vector<int>(50, kActiveNormalEncoded), log_.encoding_types);

  const auto decoded = Decode(Row("OPUS", 16000, 1), 150, 16000);
  ASSERT_GT(decoded.size(), 8000u);
  // Half a second well inside the decoded stream.
  EXPECT_NEAR(440.0, tavro::me_test::EstimateFrequency(decoded, 16000, 4000, 8000), 2.0);
}

TEST_F(SendPathTest, StereoCaptureAtFortyEightKilohertzIsMixedAndResampledForOpus) {
  EncodedAudioLog encoded;
  module_->SetAudioFileCallback(&encoded);
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  // Both channels carry the tone; the mono mix keeps it.
  const auto tone = Tones({440, 440}, 48000, 48000);
  Run(tone, 48000, 2, 96000);
  ASSERT_EQ(50u, log_.sent.size());
  for (size_t i = 0; i < log_.sent.size(); ++i) {
    // Counted at the send rate from the first input timestamp on.
    EXPECT_EQ(96000u + 320u * i, log_.sent[i].timestamp) << i;
  }
  // The mixed 16 kHz frame goes back up to 48 kHz for the file callback.
  EXPECT_EQ(std::vector<int>(100, 960), encoded.lengths);
  EXPECT_EQ(std::vector<int>(100, 1), encoded.channel_counts);

  const auto decoded = Decode(Row("OPUS", 16000, 1), 150, 16000);
  ASSERT_GT(decoded.size(), 12000u);
  EXPECT_NEAR(440.0, tavro::me_test::EstimateFrequency(decoded, 16000, 4000, 8000), 2.0);
}

TEST_F(SendPathTest, RedHoldsTheFirstFrameAndSendsItAsRedundancyOfTheSecond) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  ASSERT_EQ(0, module_->SetRedEnabled(true));
  EXPECT_TRUE(module_->RedEnabled());
  const auto tone = Tones({440}, 16000, 960);  // three frames
  Run(tone, 16000, 1);
  ASSERT_EQ(2u, log_.sent.size());
  EXPECT_EQ(2u, log_.encoding_types.size());  // none for the held frame
  for (size_t i = 0; i < 2; ++i) {
    const SentPayload& p = log_.sent[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(127, p.payload_type);
    EXPECT_EQ(32320u + 320u * i, p.timestamp);
    ASSERT_TRUE(p.fragmented);
    ASSERT_EQ(2, p.fragmentation.fragmentationVectorSize);
    EXPECT_EQ(120, p.fragmentation.fragmentationPlType[0]);
    EXPECT_EQ(120, p.fragmentation.fragmentationPlType[1]);
    EXPECT_EQ(320, p.fragmentation.fragmentationTimeDiff[1]);
    EXPECT_EQ(p.bytes.size(), p.fragmentation.fragmentationLength[0] +
                                  p.fragmentation.fragmentationLength[1]);
    EXPECT_GT(p.fragmentation.fragmentationLength[1], 2u);
  }
  // The second packet's redundancy is the first packet's new payload.
  EXPECT_EQ(log_.sent[0].Fragment(0), log_.sent[1].Fragment(1));

  // A codec change starts over: the next frame is held again, and no Opus
  // payload is sent as redundancy of a G.722 one.
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("G722", 16000, 1)));
  log_.sent.clear();
  Run(tone, 16000, 1, 40000);
  ASSERT_EQ(2u, log_.sent.size());
  EXPECT_EQ(20160u, log_.sent[0].timestamp);  // G.722 counts at half the rate
  EXPECT_EQ(9, log_.sent[0].fragmentation.fragmentationPlType[0]);
  EXPECT_EQ(9, log_.sent[0].fragmentation.fragmentationPlType[1]);
}

// Asks another thread to call into the module from inside SendData.
class CrossThreadLog : public PayloadLog {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload, uint16_t length,
                   const RTPFragmentationHeader* fragmentation, uint8_t split_flag) override {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> rate = answer->get_future();
    AudioCodingModule* target = module;
    std::thread([answer, target] { answer->set_value(target->GetSendSampleRate()); }).detach();
    if (rate.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
      rates.push_back(rate.get());
    } else {
      ++blocked;  // the module lock is held across the hand-over
    }
    return PayloadLog::SendData(frame_type, payload_type, timestamp, payload, length,
                                fragmentation, split_flag);
  }
  AudioCodingModule* module = nullptr;
  std::vector<int> rates;
  int blocked = 0;
};

TEST_F(SendPathTest, PayloadsAreHandedOverWithTheModuleLockReleased) {
  CrossThreadLog log;
  log.module = module_.get();
  module_->SetTransportCallback(&log);
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  Run(Tones({440}, 16000, 640), 16000, 1);
  ASSERT_EQ(0, module_->SetRedEnabled(true));
  Run(Tones({440}, 16000, 960), 16000, 1, 40000);
  CodecInst l16 = Row("L16", 16000, 1);
  l16.pacsize = 320;
  ASSERT_EQ(0, module_->SetRedEnabled(false));
  ASSERT_EQ(0, module_->RegisterSecondaryCodec(l16));
  Run(Tones({440}, 16000, 320), 16000, 1, 50000);
  EXPECT_EQ(0, log.blocked);
  EXPECT_EQ(std::vector<int>(5, 16000), log.rates);  // single, RED and dual-stream payloads
  // A blocked caller finishes once the lock is free; let it before the
  // module goes.
  if (log.blocked > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(SendPathTest, RedAndCodecFecExcludeEachOther) {
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(0, module_->SetCodecFEC(true));  // no send codec: only the switch
  EXPECT_TRUE(module_->CodecFecEnabled());
  EXPECT_EQ(-1, module_->SetRedEnabled(true));
  EXPECT_FALSE(module_->RedEnabled());
  EXPECT_EQ(0, module_->SetCodecFEC(false));
  EXPECT_EQ(0, module_->SetRedEnabled(true));
  EXPECT_EQ(-1, module_->SetCodecFEC(true));
  EXPECT_FALSE(module_->CodecFecEnabled());
  ASSERT_EQ(0, module_->SetRedEnabled(false));
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  EXPECT_EQ(-1, module_->SetCodecFEC(true));  // no wrapper has internal FEC
  capture.Flush();
  EXPECT_EQ(2u, capture.sink().Matching("Codec internal FEC and RED cannot be co-enabled.").size());
  EXPECT_EQ(1u, capture.sink().Matching("Set codec internal FEC failed.").size());
}

TEST_F(SendPathTest, PayloadTypeEightyGoesOutInTwoParts) {
  struct Case {
    const char* name;
    int total;
    int second;
    int first_bytes;
    int second_bytes;
  };
  // L16 carries the samples as big-endian bytes, so the first two samples
  // are the (total, second part) prefix.
  const Case cases[] = {
      {"two parts", 300, 100, 200, 100},
      {"all in the first", 316, 0, 316, 0},
      {"prefix longer than the payload", 400, 100, 316, 0},
      {"second part larger than the total", 50, 100, 316, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.sent.clear();
    CodecInst l16 = Row("L16", 16000, 1);
    l16.payload_type = 80;
    ASSERT_EQ(0, module_->RegisterSendCodec(l16));
    std::vector<int16_t> block(160);
    block[0] = static_cast<int16_t>(c.total);
    block[1] = static_cast<int16_t>(c.second);
    for (int i = 2; i < 160; ++i) block[i] = static_cast<int16_t>(i * 0x0101);
    ASSERT_EQ(0, AddBlock(block, 16000, 1, 0));
    ASSERT_EQ(320, module_->Process());
    ASSERT_EQ(2u, log_.sent.size());
    EXPECT_EQ(80, log_.sent[0].payload_type);
    EXPECT_EQ(80, log_.sent[1].payload_type);
    EXPECT_EQ(0, log_.sent[0].split_flag);
    EXPECT_EQ(1, log_.sent[1].split_flag);
    ASSERT_EQ(static_cast<size_t>(c.first_bytes), log_.sent[0].bytes.size());
    ASSERT_EQ(static_cast<size_t>(c.second_bytes), log_.sent[1].bytes.size());
    // Byte 4 of the payload is sample 2's high byte.
    if (c.first_bytes > 0) {
      EXPECT_EQ(2, log_.sent[0].bytes[0]);
    }
    if (c.second_bytes > 0) {
      const int at = 4 + c.first_bytes;  // sample at / 2, high byte first
      EXPECT_EQ(static_cast<uint8_t>((at / 2 * 0x0101) >> 8), log_.sent[1].bytes[0]);
    }
    ASSERT_EQ(0, module_->ResetSender());
  }
}

TEST_F(SendPathTest, ATrailingRedundantBlockGoesOutUnderTheTopBit) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("SILKWB", 16000, 1)));
  ASSERT_NE(nullptr, module_->scripted);
  struct Case {
    int payload;
    int trailing;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {{40, 12, {28, 12}}, {40, 0, {40}}, {40, 40, {40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trailing);
    log_.sent.clear();
    module_->scripted->payload_bytes = c.payload;
    module_->scripted->trailing_bytes = c.trailing;
    const auto tone = Tones({440}, 16000, 320);
    Run(tone, 16000, 1);
    ASSERT_EQ(c.lengths.size(), log_.sent.size());
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(c.lengths[i], log_.sent[i].bytes.size());
      EXPECT_EQ(i == 0 ? 83 : 83 | 0x80, log_.sent[i].payload_type);
      EXPECT_EQ(log_.sent[0].timestamp, log_.sent[i].timestamp);
    }
    if (c.lengths.size() == 2) {
      EXPECT_EQ(28, log_.sent[1].bytes[0]);  // the payload's tail
    }
  }
}

// Frame types of the comfort-noise pacing: 9 for the first two frames of a
// silence, then 8 with 9 on every (420 / frame ms)th.
int PacedType(int n) { return n <= 2 || n % 21 == 0 ? 9 : 8; }

TEST_F(SendPathTest, ComfortNoisePacingOfGenericDtx) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("G722", 16000, 1)));
  ASSERT_EQ(0, module_->SetVAD(true, true, 3));
  module_->SetSecondaryPlayoutMode(2);
  const std::vector<int16_t> silence(16000 * 2);  // 2 s, 100 frames
  Run(silence, 16000, 1, 100000);
  ASSERT_EQ(100u, log_.sent.size());
  for (size_t i = 0; i < log_.sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(98, log_.sent[i].payload_type);  // comfort noise at 16 kHz
    EXPECT_EQ(PacedType(static_cast<int>(i) + 1), log_.sent[i].frame_type);
    EXPECT_TRUE(log_.sent[i].bytes.empty());
  }
  EXPECT_EQ(kDtxWb, log_.encoding_types.back());

  // Speech ends the run; the next silence counts from 1 again.
  log_.sent.clear();
  Run(Tones({440}, 16000, 3200), 16000, 1, 132000);
  for (const SentPayload& p : log_.sent) EXPECT_EQ(kAudioFrameSpeech, p.frame_type);
  log_.sent.clear();
  Run(std::vector<int16_t>(3200), 16000, 1, 135200);
  std::vector<int> types;
  for (const SentPayload& p : log_.sent) {
    if (p.payload_type == 98) types.push_back(p.frame_type);
  }
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(9, types[0]);
  EXPECT_EQ(9, types[1]);
  EXPECT_EQ(8, types[2]);
}

TEST_F(SendPathTest, ComfortNoisePacingFollowsTheCodecDtxState) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("SILKWB", 16000, 1)));
  ASSERT_EQ(0, module_->SetVAD(true, false, 0));
  module_->SetSecondaryPlayoutMode(2);
  struct Case {
    int16_t state;
    uint32_t first_ts;
    std::vector<int> types;
    int payload_type;
  };
  const Case cases[] = {
      {1, 100000, {9, 9, 8, 8}, 98},  // a held-back DTX packet
      {2, 200000, {9, 9, 9, 9}, 98},  // a run of inactive frames
      {2, 0, {1, 1, 1, 1}, 98},       // the first second is speech
      {0, 300000, {1, 1, 1, 1}, 83},  // active audio
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    log_.sent.clear();
    module_->scripted->dtx_state = c.state;
    Run(Tones({440}, 16000, 1280), 16000, 1, c.first_ts);
    std::vector<int> types;
    for (const SentPayload& p : log_.sent) {
      types.push_back(p.frame_type);
      EXPECT_EQ(c.payload_type, p.payload_type);
      if (c.payload_type == 98) {
        EXPECT_TRUE(p.bytes.empty());
      }
    }
    EXPECT_EQ(c.types, types);
  }
}

TEST_F(SendPathTest, MixModeAacStereoReachesTheFileCallbackAndDecodesPerChannel) {
  EncodedAudioLog encoded;
  module_->SetAudioFileCallback(&encoded);
  const CodecInst aac = Row("AACLC_2ch", 48000, 2);
  ASSERT_EQ(0, module_->RegisterSendCodec(aac));
  const auto tones = Tones({440, 660}, 48000, 48000 * 2);  // 2 s
  Run(tones, 48000, 2);
  ASSERT_EQ(200u, encoded.lengths.size());
  EXPECT_EQ(std::vector<int>(200, 1920), encoded.lengths);
  EXPECT_EQ(std::vector<int>(200, 2), encoded.channel_counts);
  EXPECT_EQ(std::vector<int>(200, 0), encoded.flags);
  ASSERT_GT(log_.sent.size(), 80u);
  for (const SentPayload& p : log_.sent) EXPECT_EQ(74, p.payload_type);

  const auto decoded = Decode(aac, 300, 48000);
  ASSERT_EQ(2, channels_);
  ASSERT_GT(decoded.size(), 2u * 48000);
  // One second well inside the decoded stream.
  EXPECT_NEAR(440.0, tavro::me_test::EstimateFrequency(decoded, 48000, 24000, 48000, 2, 0), 2.0);
  EXPECT_NEAR(660.0, tavro::me_test::EstimateFrequency(decoded, 48000, 24000, 48000, 2, 1), 2.0);

  // 16 kHz mono input is handed over at 48 kHz, one channel.
  encoded.lengths.clear();
  encoded.channel_counts.clear();
  const auto mono = Tones({440}, 16000, 1600);
  Run(mono, 16000, 1, 200000);
  EXPECT_EQ(std::vector<int>(10, 960), encoded.lengths);
  EXPECT_EQ(std::vector<int>(10, 1), encoded.channel_counts);
}

TEST_F(SendPathTest, DualStreamingSendsBothEncodersInOnePacket) {
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(-1, module_->RegisterSecondaryCodec(Row("L16", 16000, 1)));  // no primary
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  EXPECT_EQ(-1, module_->RegisterSecondaryCodec(Row("L16", 32000, 1)));  // another rate
  CodecInst red = Row("red", -1, 1);
  EXPECT_EQ(-1, module_->RegisterSecondaryCodec(red));
  CodecInst l16 = Row("L16", 16000, 1);
  l16.pacsize = 320;
  ASSERT_EQ(0, module_->RegisterSecondaryCodec(l16));
  CodecInst got;
  ASSERT_EQ(0, module_->GetSecondaryCodec(&got));
  EXPECT_EQ(108, got.payload_type);
  EXPECT_EQ(-1, module_->SetVAD(false, true, 1));

  const auto tone = Tones({440}, 16000, 960);
  Run(tone, 16000, 1);
  ASSERT_EQ(3u, log_.sent.size());
  for (size_t i = 0; i < log_.sent.size(); ++i) {
    const SentPayload& p = log_.sent[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(127, p.payload_type);
    EXPECT_EQ(32000u + 320u * i, p.timestamp);
    ASSERT_EQ(2, p.fragmentation.fragmentationVectorSize);
    EXPECT_EQ(120, p.fragmentation.fragmentationPlType[0]);
    EXPECT_EQ(108, p.fragmentation.fragmentationPlType[1]);
    EXPECT_EQ(0, p.fragmentation.fragmentationTimeDiff[1]);
    // The secondary's fragment is the block's samples, big-endian.
    const auto l16_bytes = p.Fragment(1);
    ASSERT_EQ(640u, l16_bytes.size());
    const int16_t first = static_cast<int16_t>((l16_bytes[0] << 8) | l16_bytes[1]);
    EXPECT_EQ(tone[320 * i], first);
    EXPECT_EQ(p.bytes.size(), p.fragmentation.fragmentationLength[0] + 640u);
  }

  // A primary codec of another rate ends dual streaming.
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUSSWB", 32000, 1)));
  EXPECT_EQ(-1, module_->GetSecondaryCodec(&got));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("VAD/DTX not supported when dual-streaming is enabled.").size());
}

TEST_F(SendPathTest, DualStreamingLeavesAnUnencodedPrimaryFrameEmpty) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("SILKWB", 16000, 1)));
  CodecInst l16 = Row("L16", 16000, 1);
  l16.pacsize = 320;
  ASSERT_EQ(0, module_->RegisterSecondaryCodec(l16));
  module_->scripted->payload_bytes = 0;  // comes out as "not encoded"
  Run(Tones({440}, 16000, 640), 16000, 1);
  ASSERT_EQ(2u, log_.sent.size());
  for (const SentPayload& p : log_.sent) {
    ASSERT_EQ(2, p.fragmentation.fragmentationVectorSize);
    EXPECT_EQ(0u, p.fragmentation.fragmentationLength[0]);
    EXPECT_EQ(640u, p.fragmentation.fragmentationLength[1]);
    EXPECT_EQ(640u, p.bytes.size());
  }
}

TEST_F(SendPathTest, ResetSenderForgetsTheCodecUntilTheNextRegistration) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  const auto tone = Tones({440}, 16000, 640);
  Run(tone, 16000, 1);
  ASSERT_EQ(2u, log_.sent.size());
  EXPECT_EQ(0, module_->ResetSender());
  CodecInst got;
  EXPECT_EQ(-1, module_->GetSendCodec(&got));
  EXPECT_EQ(-1, module_->Process());
  EXPECT_EQ(-1, AddBlock(tone, 16000, 1, 0, 50000));
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  log_.sent.clear();
  Run(tone, 16000, 1, 60000);
  EXPECT_EQ(2u, log_.sent.size());
}

TEST_F(SendPathTest, PackingPolicyOnTheModule) {
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(0, module_->AdaptPacketization(0, 0, 0, 1, 0));  // no send codec
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUSFB", 48000, 1)));
  EXPECT_EQ(-1, module_->AdaptPacketization(0, 0, 0, 2, 2));
  module_->AdaptPacketization(0, 100, 0, 1, 0);
  EXPECT_EQ(60, module_->smoothed_loss());
  module_->AdaptPacketization(0, 100, 0, 1, 0);
  EXPECT_EQ(84, module_->smoothed_loss());
  module_->SetExternalLossRate(30);
  module_->SetExternalLossRate(150);
  EXPECT_EQ(30, module_->ExternalLossRate());
  EXPECT_EQ(-1, module_->RedundancyLevel(0, 0));  // only 83, 85 and 120

  EXPECT_TRUE(module_->MultiFrameEnabled());
  module_->SetMultiFrameEnabled(false);
  EXPECT_FALSE(module_->MultiFrameEnabled());
  EXPECT_EQ(-1, module_->PresetBitrate());
  module_->SetPresetBitrate(50000);
  EXPECT_EQ(50000, module_->PresetBitrate());
  EXPECT_FALSE(module_->AudioFallback());
  EXPECT_EQ(0, module_->ConstantQueryZero());
  EXPECT_EQ(1, module_->ConstantQueryOne());

  // The held redundant state lasts 20 s on the module's clock.
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUS", 16000, 1)));
  module_->SetExternalLossRate(20);
  EXPECT_NE(0, module_->RedundancyLevel(0, 0) & 0x40000000);
  module_->SetExternalLossRate(0);
  clock_.AdvanceMs(20000);
  EXPECT_NE(0, module_->RedundancyLevel(0, 0) & 0x40000000);
  clock_.AdvanceMs(1);
  EXPECT_EQ(0, module_->RedundancyLevel(0, 0) & 0x40000000);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Incorrect frameNum and frameInterleave!").size());
}

TEST_F(SendPathTest, APackingCodeRetunesTheRealEncoder) {
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("OPUSFB", 48000, 1)));
  int configured = 0;
  ASSERT_TRUE(parameters_.readInt("che.audio.codec.bitrate", &configured));
  EXPECT_EQ(configured, module_->GetSendRate());
  ASSERT_GT(configured, 51000);
  // Moderate loss: two frames per packet, one of them redundant, each at
  // (120000 - 18000) / 2.
  EXPECT_EQ(0x21, module_->AdaptPacketization(0, 20, 0, 1, 0));
  EXPECT_EQ(51000, module_->GetSendRate());
  Run(Tones({440}, 48000, 4800), 48000, 1);
  ASSERT_EQ(5u, log_.sent.size());
  // Asked again with the packing in force: nothing to change.
  EXPECT_EQ(0, module_->AdaptPacketization(0, 20, 0, 2, 1));
}

TEST_F(SendPathTest, MonoAacBelowItsMinimumAsksForOpusOnce) {
  tavro::me_test::ScopedTraceCapture capture;
  parameters_.writeBool("che.audio.uplink.allow_codec_change", true);
  parameters_.writeInt("che.audio.codec.bitrate", 24000);
  ASSERT_EQ(0, module_->RegisterSendCodec(Row("AACLC", 48000, 1)));
  EXPECT_EQ(0x7A0010, module_->AdaptPacketization(0, 0, 0, 1, 0));
  EXPECT_NE(0x7A0010, module_->AdaptPacketization(0, 0, 0, 1, 0));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("Change codec to 122!").size());
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC

namespace TavroRTC {
namespace acm2 {
namespace {

// Sender and receiver modules joined without a network: short clicks sent
// at every phase of a codec's frames play out a constant number of samples
// later (no drift, no frame lost or added on the way), and the AAC-LC path
// adds at most its codec's delay and one frame to Opus's. A stream whose
// first packets went missing (the codec's priming units held back) started
// with a frame of concealment and a frame of underflow: 75 ms more than
// Opus for the rest of the stream.
TEST_F(SendPathTest, ClicksPlayOutAConstantLatencyAfterTheyAreSent) {
  struct Case {
    const char* name;
    long lag = -1;
  } cases[] = {{"OPUSFB"}, {"AACLC"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.sent.clear();
    MakeSender();
    std::unique_ptr<AudioCodingModule> receiver(AudioCodingModule::Create(&context_, 8, &clock_));
    const CodecInst codec = Row(c.name, 48000, 1);
    ASSERT_EQ(0, module_->RegisterSendCodec(codec));
    ASSERT_EQ(0, receiver->RegisterReceiveCodec(codec));
    // 4813 samples apart: every phase of 960, 1024 and 480.
    std::vector<size_t> clicks;
    for (size_t at = 48000; at < 48000 * 3; at += 4813) clicks.push_back(at);
    std::vector<int16_t> signal(48000 * 4, 0);
    for (size_t at : clicks)
      for (size_t i = 0; i < 240; ++i)
        signal[at + i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
    std::vector<int16_t> out;
    size_t next = 0;
    uint16_t seq = 1;
    AudioFrame pulled;
    for (int n = 0; n < 400; ++n) {
      ASSERT_EQ(0, AddBlock(signal, 48000, 1, n));
      module_->Process();
      for (; next < log_.sent.size(); ++next) {
        const SentPayload& p = log_.sent[next];
        receiver->IncomingAudioPayload(p.bytes.data(), static_cast<int>(p.bytes.size()),
                                       static_cast<uint8_t>(p.payload_type), p.timestamp, seq++, 0);
      }
      int carried = 0;
      bool first = false;
      if (receiver->PullAudio10Ms(48000, &pulled, carried, first) == 0)
        out.insert(out.end(), pulled.data_, pulled.data_ + pulled.samples_per_channel_);
      else
        out.insert(out.end(), 480, 0);
      clock_.AdvanceMs(10);
    }
    // Each click's first loud sample after 20 ms of quiet.
    std::vector<long> lags;
    int quiet = 960;
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::abs(out[i]) < 8000) {
        ++quiet;
        continue;
      }
      if (quiet >= 960 && lags.size() < clicks.size())
        lags.push_back(static_cast<long>(i) - static_cast<long>(clicks[lags.size()]));
      quiet = 0;
    }
    ASSERT_EQ(lags.size(), clicks.size());
    for (long lag : lags) EXPECT_NEAR(lag, lags[0], 2);
    c.lag = lags[0];
  }
  EXPECT_LE(cases[1].lag - cases[0].lag, 2 * 1024 + 1024)
      << "Opus " << cases[0].lag << ", AAC-LC " << cases[1].lag << " samples";
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
