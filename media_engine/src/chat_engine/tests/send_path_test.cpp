// The engine's send side over the kit's fake modules: the payload framing
// of SendData and SendREDData byte by byte, one engine's packets received by
// a second, capture injection and the call recording read back with FFmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/audio_io_slots.h"
#include "media_engine/decoded_audio_file.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_che_transport.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "media_engine_api.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingAudioFrameObserver;
using tavro::me_test::RecordingCheTransport;
using tavro::me_test::ScopedFakeEngineModules;
using Bytes = std::vector<uint8_t>;

constexpr double kPi = 3.14159265358979323846;
constexpr CodecInst kL16Wide{108, "L16", 16000, 160, 1, 256000};

Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (uint8_t& v : b) v = from++;
  return b;
}

RTPFragmentationHeader Fragments(const std::vector<uint32_t>& lengths,
                                 const std::vector<uint8_t>& types, uint16_t redundantOffset) {
  RTPFragmentationHeader f;
  f.VerifyAndAllocateFragmentationHeader(lengths.size());
  uint32_t at = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    f.fragmentationOffset[i] = at;
    f.fragmentationLength[i] = lengths[i];
    f.fragmentationPlType[i] = types[i];
    f.fragmentationTimeDiff[i] = i == 1 ? redundantOffset : 0;
    at += lengths[i];
  }
  return f;
}

// One engine over the fake modules, reading the test's parameters, with a
// recording transport.
struct Engine {
  explicit Engine(tavro::media::MediaEngineContext* context, ScopedFakeEngineModules& modules) {
    engine = AudioEngine::Create(context);
    impl = dynamic_cast<AudioEngineImpl*>(engine);
    acm = modules.coding;
    apm = modules.processing;
    mixer = modules.mixer;
    if (!impl) return;
    ok = impl->Init(false) == 0 && impl->RegisterChETransport(&transport) == 0;
  }
  ~Engine() {
    if (engine) AudioEngine::Delete(engine);
  }
  // One 10 ms device block.
  void Capture(const std::vector<int16_t>& block, int rate, int channels) {
    uint32_t level = 0;
    impl->RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(rate / 100), 2 * channels,
                                  static_cast<uint8_t>(channels), static_cast<uint32_t>(rate), 0,
                                  0, 0, false, level);
  }
  RecordingCheTransport transport;
  AudioEngine* engine = nullptr;
  AudioEngineImpl* impl = nullptr;
  tavro::me_test::FakeEngineCodingModule* acm = nullptr;
  tavro::me_test::FakeEngineAudioProcessing* apm = nullptr;
  tavro::me_test::FakeEngineOutputMixer* mixer = nullptr;
  bool ok = false;
};

class SendPathTest : public ::testing::Test {
 protected:
  SendPathTest() : collection_(&registry_), context_{&collection_, nullptr} {}
  void SetUp() override { installAudioEngineCreator(); }
  void TearDown() override {
    ::registerAudioFrameObserver(nullptr);
    a_.reset();
    AudioEngine::SetCreator(nullptr);
  }
  Engine& Make() {
    a_.reset(new Engine(&context_, modules_));
    EXPECT_TRUE(a_->ok);
    return *a_;
  }

  ScopedFakeEngineModules modules_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection collection_;
  tavro::media::MediaEngineContext context_;
  std::unique_ptr<Engine> a_;
};

TEST_F(SendPathTest, SingleFramePayloadsCarryTheHeaderAndTheFrame) {
  struct Row {
    const char* name;
    int size;
    int frameType;
    int result;
    int sentFrameType;  // -1: nothing sent
  };
  const Row rows[] = {
      {"largest that fits", 1297, kAudioFrameSpeech, 0, 1},
      {"one byte too many", 1298, kAudioFrameSpeech, -1, -1},
      {"empty frame of type 8", 0, 8, 0, 0},
      {"comfort noise of type 9", 4, 9, 0, 2},
  };
  Engine& e = Make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes payload = Counting(static_cast<size_t>(r.size), 5);
    EXPECT_EQ(r.result, e.impl->SendData(static_cast<FrameType>(r.frameType), 103, 777,
                                         payload.data(), static_cast<uint16_t>(r.size), nullptr, 0));
    const auto sent = e.transport.Take();
    if (r.sentFrameType < 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(static_cast<size_t>(r.size + 3), sent[0].bytes.size());
    EXPECT_EQ(0x10, sent[0].bytes[2]);
    EXPECT_EQ(payload, Bytes(sent[0].bytes.begin() + 3, sent[0].bytes.end()));
    EXPECT_EQ(103, sent[0].payloadType);
    EXPECT_EQ(r.sentFrameType, sent[0].frameType);
    EXPECT_EQ(777u, sent[0].timeStamp);
  }
}

TEST_F(SendPathTest, TheFirstTwoBytesCarryTheProcessingModulesValues) {
  struct Row {
    int level;
    float voice;
    int noise;
    uint8_t byte0;
  };
  const Row rows[] = {{0x41, 0.7f, 77, 0x42}, {0x41, 0.6f, 3, 0x40}, {0x43, 0.1f, 0, 0x40}};
  Engine& e = Make();
  for (const Row& r : rows) {
    e.apm->level_value = r.level;
    e.apm->voice_score = r.voice;
    e.apm->noise_value = r.noise;
    const Bytes payload = Counting(8);
    ASSERT_EQ(0, e.impl->SendData(kAudioFrameSpeech, 103, 1, payload.data(), 8, nullptr, 0));
    const auto sent = e.transport.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(r.byte0, sent[0].bytes[0]) << "level " << r.level << " voice " << r.voice;
    EXPECT_EQ(r.noise, sent[0].bytes[1]);
  }
}

TEST_F(SendPathTest, ThreeFramesPerPacketGoOutLengthPrefixedWithTheFirstTimestamp) {
  Engine& e = Make();
  ASSERT_EQ(0, e.impl->SetMultiFrameInterleave(3, 0));
  const std::vector<Bytes> frames = {Counting(10, 1), Counting(11, 50), Counting(12, 100)};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(0, e.impl->SendData(kAudioFrameSpeech, 103, 1000 + 160 * static_cast<uint32_t>(i),
                                  frames[i].data(), static_cast<uint16_t>(frames[i].size()),
                                  nullptr, 0));
    if (i < 2) {
      EXPECT_TRUE(e.transport.Packets().empty()) << "frame " << i;
    }
  }
  const auto sent = e.transport.Take();
  ASSERT_EQ(1u, sent.size());
  Bytes expected = {sent[0].bytes[0], sent[0].bytes[1], 0x30};
  for (const Bytes& f : frames) {
    expected.push_back(static_cast<uint8_t>(f.size()));
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(expected, sent[0].bytes);
  EXPECT_EQ(1000u, sent[0].timeStamp);
  EXPECT_EQ(103, sent[0].payloadType);

  // Streams: bit 7 of the payload type and stream index 1 use the second
  // assembler; any other index is dropped.
  EXPECT_EQ(0, e.impl->SendData(kAudioFrameSpeech, 103, 5, frames[0].data(), 10, nullptr, 7));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, e.impl->SendData(kAudioFrameSpeech, 0x80 | 103, 9, frames[0].data(), 10, nullptr, 0));
  const auto second = e.transport.Take();
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(0x80 | 103, second[0].payloadType);
}

TEST_F(SendPathTest, AFrameTooLongToPackGoesAloneAndPackingStops) {
  Engine& e = Make();
  ASSERT_EQ(0, e.impl->SetMultiFrameInterleave(3, 0));
  const Bytes big = Counting(300, 9);
  EXPECT_EQ(0, e.impl->SendData(kAudioFrameSpeech, 103, 42, big.data(), 300, nullptr, 0));
  const auto sent = e.transport.Take();
  ASSERT_EQ(1u, sent.size());
  ASSERT_EQ(303u, sent[0].bytes.size());
  EXPECT_EQ(0x10, sent[0].bytes[2]);
  EXPECT_EQ(big, Bytes(sent[0].bytes.begin() + 3, sent[0].bytes.end()));
  int frames = 0;
  int interleave = -1;
  e.impl->GetMultiFrameInterleaveStatus(frames, interleave);
  EXPECT_EQ(1, frames);
  EXPECT_EQ(0, interleave);
}

TEST_F(SendPathTest, RedPayloadsFollowTheRedundantBlockLayout) {
  struct Row {
    const char* name;
    std::vector<uint32_t> lengths;  // primary first, as the coding module gives them
    std::vector<uint8_t> types;
    int result;
  };
  const Row rows[] = {
      {"two fragments", {20, 15}, {103, 104}, 0},
      {"one fragment", {30}, {103}, 0},
      {"two fragments filling the buffer", {650, 643}, {103, 103}, 0},
      {"one byte past the buffer", {650, 644}, {103, 103}, -1},
  };
  Engine& e = Make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t total = 0;
    for (uint32_t l : r.lengths) total += l;
    const Bytes payload = Counting(total, 3);
    const RTPFragmentationHeader f = Fragments(r.lengths, r.types, 480);
    EXPECT_EQ(r.result, e.impl->SendData(kAudioFrameSpeech, 127, 900, payload.data(),
                                         static_cast<uint16_t>(total), &f, 0));
    const auto sent = e.transport.Take();
    if (r.result != 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(1u, sent.size());
    const Bytes& p = sent[0].bytes;
    EXPECT_EQ(127, sent[0].payloadType);
    if (r.lengths.size() == 1) {
      ASSERT_EQ(total + 3, p.size());
      EXPECT_EQ(r.types[0], p[2]);
      EXPECT_EQ(payload, Bytes(p.begin() + 3, p.end()));
      continue;
    }
    ASSERT_EQ(2u + 5u + total, p.size());
    EXPECT_EQ(r.types[1] + 128, p[2]);
    const uint32_t header = (480u << 10) + r.lengths[1];
    EXPECT_EQ((Bytes{static_cast<uint8_t>(header >> 16), static_cast<uint8_t>(header >> 8),
                     static_cast<uint8_t>(header)}),
              Bytes(p.begin() + 3, p.begin() + 6));
    EXPECT_EQ(r.types[0], p[6]);
    Bytes blocks(payload.begin() + r.lengths[0], payload.end());  // redundant first
    blocks.insert(blocks.end(), payload.begin(), payload.begin() + r.lengths[0]);
    EXPECT_EQ(blocks, Bytes(p.begin() + 7, p.end()));
  }
  tavro::me_test::ScopedTraceCapture trace;
  const Bytes payload = Counting(4);
  EXPECT_EQ(-1, e.impl->SendData(kAudioFrameSpeech, 127, 1, payload.data(), 4, nullptr, 0));
  bool logged = false;
  for (const auto& line : trace.Flush())
    logged |= line.text.find("fragmentation is NULL") != std::string::npos;
  EXPECT_TRUE(logged);
  // Fragments reaching past the payload are refused, nothing read.
  const RTPFragmentationHeader past = Fragments({4, 4}, {103, 103}, 0);
  EXPECT_EQ(-1, e.impl->SendData(kAudioFrameSpeech, 127, 1, payload.data(), 4, &past, 0));
  EXPECT_TRUE(e.transport.Take().empty());
}

TEST_F(SendPathTest, UnderTheNewSyncMethodTheFirstTimestampIsOddAndStopSendResetsIt) {
  collection_.writeBool("che.audio.new_avsync_method", true);
  Engine& e = Make();
  e.acm->send_codec = kL16Wide;
  ASSERT_EQ(0, e.impl->StartSend());
  const std::vector<int16_t> block(160, 100);
  for (int i = 0; i < 3; ++i) e.Capture(block, 16000, 1);
  ASSERT_EQ(3u, e.acm->added.size());
  const uint32_t first = e.acm->added[0].timestamp;
  EXPECT_EQ(1u, first & 1);
  EXPECT_EQ(first + 160, e.acm->added[1].timestamp);
  EXPECT_EQ(first + 320, e.acm->added[2].timestamp);
  ASSERT_EQ(0, e.impl->StopSend());
  EXPECT_EQ(0u, e.impl->sendTimestamp());
  EXPECT_EQ(1, modules_.log().Count("acm:ClearCodecInternalBuffer"));
}

TEST_F(SendPathTest, AListenerSendsNothing) {
  collection_.writeBool("che.audio.audienceMode", true);
  Engine& e = Make();
  ASSERT_EQ(0, e.impl->StartSend());
  const std::vector<int16_t> block(160, 100);
  for (int i = 0; i < 5; ++i) e.Capture(block, 16000, 1);
  EXPECT_TRUE(e.acm->added.empty());
  EXPECT_TRUE(e.transport.Packets().empty());
  EXPECT_EQ(0, e.apm->processed.load());
}

TEST_F(SendPathTest, DeviceBlocksAreProcessedAndConvertedToTheSendCodec) {
  struct Row {
    const char* name;
    int channels;
    CodecInst codec;
    bool stereoCapture;
    int sentChannels;
  };
  const CodecInst stereo{74, "AACLC_2ch", 48000, 960, 2, 192000};
  const Row rows[] = {
      {"mono 48k to 16k", 1, kL16Wide, false, 1},
      {"stereo mixed to mono", 2, kL16Wide, false, 1},
      {"four channels, mono codec", 4, kL16Wide, false, 1},
      {"four channels, stereo codec and capture", 4, stereo, true, 2},
      {"stereo codec keeps a mono block's samples twice", 1, stereo, false, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    collection_.writeBool("che.audio.stereo.capture", r.stereoCapture);
    Engine& e = Make();
    e.acm->send_codec = r.codec;
    const auto tone = tavro::me_test::ToS16(tavro::me_test::Tone(1000, 48000, 4800, 0.25));
    for (int b = 0; b < 10; ++b) {
      const std::vector<int16_t> mono(tone.begin() + b * 480, tone.begin() + (b + 1) * 480);
      e.Capture(tavro::me_test::Interleave(mono, r.channels), 48000, r.channels);
    }
    ASSERT_EQ(10u, e.acm->added.size());
    EXPECT_EQ(10, e.apm->processed.load());
    std::vector<int16_t> first;
    for (const auto& f : e.acm->added) {
      EXPECT_EQ(r.codec.plfreq, f.sampleRate);
      EXPECT_EQ(r.sentChannels, f.channels);
      EXPECT_EQ(r.codec.plfreq / 100, f.samplesPerChannel);
      for (int i = 0; i < f.samplesPerChannel; ++i)
        first.push_back(f.samples[static_cast<size_t>(i * f.channels)]);
    }
    const double db = tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(
        tavro::me_test::FromS16(first), 1000, r.codec.plfreq, first.size() / 5));
    EXPECT_NEAR(-12.04, db, 0.5);
    a_.reset();
  }
}

// The packets of engine A handed to engine B's network entry; B's mixer
// keeps each frame it is given.
class TwoEnginesTest : public SendPathTest {
 protected:
  void Deliver(Engine& from, Engine& to, uint16_t& sequence) {
    ChENetwork* network = ChENetwork::GetInterface(to.engine);
    for (const auto& p : from.transport.Take())
      EXPECT_EQ(0, network->ReceivedRawPacket(9, p.bytes.data(), static_cast<int>(p.bytes.size()),
                                              p.payloadType, p.timeStamp, sequence++));
    network->Release();
  }
};

TEST_F(TwoEnginesTest, EveryFrameOfTheSenderReachesTheReceiverWithItsTimestamp) {
  struct Row {
    const char* name;
    int frames;
    int interleave;
  };
  const Row rows[] = {{"one frame per packet", 1, 0}, {"three frames", 3, 0},
                      {"three frames, depth 1", 3, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Engine a(&context_, modules_);
    a.acm->send_codec = kL16Wide;
    a.acm->payload_bytes = 30;
    Engine b(&context_, modules_);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(0, b.impl->StartReceive());
    ASSERT_EQ(0, a.impl->SetMultiFrameInterleave(r.frames, r.interleave));
    ASSERT_EQ(0, a.impl->StartSend());
    uint16_t sequence = 0;
    const std::vector<int16_t> block(160, 1000);
    for (int i = 0; i < 30; ++i) {
      a.Capture(block, 16000, 1);
      Deliver(a, b, sequence);
    }
    ASSERT_EQ(30u, a.acm->added.size());
    // Every frame A encoded, by timestamp, with the fake's counting bytes.
    std::map<uint32_t, Bytes> received;
    for (const auto& p : b.mixer->pushed) {
      EXPECT_EQ(108, p.payloadType);
      auto it = received.find(p.timeStamp);
      if (it != received.end()) {
        EXPECT_EQ(it->second, p.bytes) << "repeated frame differs";
      }
      received[p.timeStamp] = p.bytes;
    }
    const uint32_t t0 = a.acm->added[0].timestamp;
    const size_t whole = 30 - 30 % static_cast<size_t>(r.frames - r.interleave);
    for (size_t i = 0; i + static_cast<size_t>(r.interleave) < whole; ++i) {
      const auto it = received.find(t0 + 160 * static_cast<uint32_t>(i));
      ASSERT_NE(received.end(), it) << "frame " << i;
      EXPECT_EQ(Counting(30, static_cast<uint8_t>(30 * i)), it->second) << "frame " << i;
    }
  }
}

TEST_F(TwoEnginesTest, RedAndALongFrameArriveIntact) {
  Engine a(&context_, modules_);
  a.acm->send_codec = kL16Wide;
  Engine b(&context_, modules_);
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(0, b.impl->StartReceive());
  uint16_t sequence = 0;
  const Bytes red = Counting(35);
  const RTPFragmentationHeader f = Fragments({20, 15}, {108, 108}, 160);
  ASSERT_EQ(0, a.impl->SendData(kAudioFrameSpeech, 127, 500, red.data(), 35, &f, 0));
  Deliver(a, b, sequence);
  ASSERT_EQ(1u, b.mixer->pushed.size());
  const Bytes& pushed = b.mixer->pushed[0].bytes;
  ASSERT_EQ(40u, pushed.size());  // the RED payload without flags and level
  EXPECT_EQ(108 + 128, pushed[0]);
  EXPECT_EQ(Bytes(red.begin() + 20, red.end()), Bytes(pushed.begin() + 5, pushed.begin() + 20));
  EXPECT_EQ(Bytes(red.begin(), red.begin() + 20), Bytes(pushed.begin() + 20, pushed.end()));

  ASSERT_EQ(0, a.impl->SetMultiFrameInterleave(3, 0));
  ASSERT_EQ(0, a.impl->StartSend());
  a.acm->next_payload_bytes = {300};
  a.Capture(std::vector<int16_t>(160, 5), 16000, 1);
  Deliver(a, b, sequence);
  ASSERT_EQ(2u, b.mixer->pushed.size());
  EXPECT_EQ(300u, b.mixer->pushed[1].bytes.size());
  EXPECT_EQ(a.acm->added[0].timestamp, b.mixer->pushed[1].timeStamp);
}

AudioFrame* RecordFrame(int rate, int channels, int16_t value) {
  AudioFrame* f = new AudioFrame();
  f->sample_rate_hz_ = rate;
  f->num_channels_ = channels;
  f->samples_per_channel_ = rate / 100;
  for (int i = 0; i < f->samples_per_channel_ * channels; ++i) f->data_[i] = value;
  return f;
}

TEST_F(SendPathTest, InjectionStartsAtTenBlocksAndUsesOnePerFrame) {
  Engine& e = Make();
  std::unique_ptr<AudioFrame> frame(RecordFrame(16000, 1, 7));
  for (int k = 0; k < 9; ++k) {
    const std::vector<int16_t> block(160, static_cast<int16_t>(100 * (k + 1)));
    ASSERT_EQ(0, e.impl->PushInjectedAudio(block.data(), 160, 1, 16000, 0));
  }
  e.impl->InjectQueuedAudio(*frame);
  EXPECT_EQ(7, frame->data_[80]) << "nine blocks inject nothing";
  EXPECT_EQ(9u, e.impl->injectedBlocks());
  const std::vector<int16_t> tenth(160, 1000);
  ASSERT_EQ(0, e.impl->PushInjectedAudio(tenth.data(), 160, 1, 16000, 0));
  for (int k = 0; k < 10; ++k) {
    frame.reset(RecordFrame(16000, 1, 7));
    e.impl->InjectQueuedAudio(*frame);
    EXPECT_EQ(100 * (k + 1), frame->data_[80]) << "frame " << k;
    EXPECT_TRUE(e.impl->audibleInjection());
  }
  frame.reset(RecordFrame(16000, 1, 7));
  e.impl->InjectQueuedAudio(*frame);
  EXPECT_EQ(7, frame->data_[80]) << "empty again: waiting for ten";
  EXPECT_FALSE(e.impl->audibleInjection());

  // Mode 1 and the mix queue add with saturation.
  for (int k = 0; k < 10; ++k) {
    const std::vector<int16_t> block(160, 32000);
    e.impl->PushInjectedAudio(block.data(), 160, 1, 16000, 1);
    e.impl->PushMixedAudio(block.data(), 160, 1, 16000);
  }
  frame.reset(RecordFrame(16000, 1, 7));
  e.impl->InjectQueuedAudio(*frame);
  EXPECT_EQ(32007, frame->data_[80]);
  e.impl->MixQueuedAudio(*frame);
  EXPECT_EQ(32767, frame->data_[80]);
  EXPECT_EQ(0, e.impl->ClearInjectedAudio());
  EXPECT_EQ(0u, e.impl->injectedBlocks());
}

TEST_F(SendPathTest, InjectedStereoAt48kBecomesTheMonoRecordFramesTone) {
  Engine& e = Make();
  const auto tone = tavro::me_test::ToS16(tavro::me_test::Tone(1000, 48000, 4800, 0.25));
  for (int b = 0; b < 10; ++b) {
    const std::vector<int16_t> mono(tone.begin() + b * 480, tone.begin() + (b + 1) * 480);
    const auto stereo = tavro::me_test::Interleave(mono, 2);
    ASSERT_EQ(0, e.impl->PushInjectedAudio(stereo.data(), 480, 2, 48000, 0));
  }
  std::vector<int16_t> out;
  for (int b = 0; b < 10; ++b) {
    std::unique_ptr<AudioFrame> frame(RecordFrame(16000, 1, 0));
    e.impl->InjectQueuedAudio(*frame);
    EXPECT_EQ(160, frame->samples_per_channel_);
    EXPECT_EQ(1, frame->num_channels_);
    out.insert(out.end(), frame->data_, frame->data_ + 160);
  }
  const double db = tavro::me_test::ToDb(
      tavro::me_test::SingleBinLevel(tavro::me_test::FromS16(out), 1000, 16000, 320));
  EXPECT_NEAR(-12.04, db, 0.5);
}

TEST_F(SendPathTest, PublishVolumeScalesPushesRoundingAwayFromZero) {
  Engine& e = Make();
  e.impl->SetInjectionGain(0.5f);
  const std::vector<int16_t> block = {30001, -3, 1, -1};
  ASSERT_EQ(0, e.impl->PushInjectedAudio(block.data(), 4, 1, 400, 0));
  EXPECT_EQ((std::vector<int16_t>{15001, -2, 1, -1}), e.impl->frontInjectedBlock());

  collection_.writeBool("che.audio.audienceMode", true);
  EXPECT_EQ(0, e.impl->PushInjectedAudio(block.data(), 4, 1, 400, 0));
  EXPECT_EQ(0, e.impl->PushMixedAudio(block.data(), 4, 1, 400));
  EXPECT_EQ(1u, e.impl->injectedBlocks()) << "a listener's pushes are dropped";
}

TEST_F(SendPathTest, TheMixersReportsReachTheEngineObserverInSlotOrder) {
  Engine& e = Make();
  RemoteAudioStateObserver* mixerSide = e.impl;
  struct Row {
    const char* name;
    std::function<void()> call;
    std::vector<int> events;
    std::vector<int> warnings;
    std::vector<std::string> notices;
  };
  const Row rows[] = {
      {"file finished", [&] { mixerSide->OnAudioFileFinished(); }, {10}, {}, {}},
      {"effect finished", [&] { mixerSide->OnAudioEffectFinished(4); }, {}, {},
       {"effectFinished(4)"}},
      {"first decoded", [&] { mixerSide->OnFirstRemoteAudioDecoded(7); }, {}, {},
       {"firstDecoded(7)"}},
      {"frozen", [&] { mixerSide->OnRemoteAudioFrozen(7, 2); }, {}, {}, {"frameFrozen(7,1)"}},
      {"player removed", [&] { mixerSide->OnRemoteAudioStateChanged(7, 1, 0); }, {}, {},
       {"playerDestroyed(7,1)"}},
      {"flag set", [&] { mixerSide->OnRemoteFlagSet(); }, {12}, {}, {}},
      {"flag cleared", [&] { mixerSide->OnRemoteFlagCleared(); }, {13}, {}, {}},
      {"file event", [&] { mixerSide->OnAudioFileEvent(711); }, {711}, {}, {}},
      {"file error", [&] { mixerSide->OnAudioFileError(703); }, {703}, {703}, {}},
  };
  // Nothing registered: nothing happens.
  for (const Row& r : rows) r.call();
  tavro::me_test::RecordingAudioEngineObserver observer;
  ASSERT_EQ(0, e.impl->RegisterAudioEngineObserver(&observer));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    observer.events.clear();
    observer.warnings.clear();
    observer.notices.clear();
    r.call();
    EXPECT_EQ(r.events, observer.events);
    EXPECT_EQ(r.warnings, observer.warnings);
    EXPECT_EQ(r.notices, observer.notices);
  }
  e.impl->DeRegisterAudioEngineObserver();

  // The file and effect blocks land in the two queues.
  const std::vector<int16_t> block(160, 9);
  EXPECT_EQ(0, mixerSide->InjectAudio(block.data(), 160, 1, 16000, 1));
  EXPECT_EQ(0, mixerSide->MixAudio(block.data(), 160, 1, 16000));
  EXPECT_EQ(1u, e.impl->injectedBlocks());
}

TEST_F(SendPathTest, TheNearEndEffectHookWorksOnTheCapturedBlock) {
  Engine& e = Make();
  e.acm->send_codec = kL16Wide;
  auto HookCalls = [this] {
    std::vector<std::string> out;
    for (const auto& c : modules_.log().Calls())
      if (c.compare(0, 5, "hook:") == 0) out.push_back(c);
    return out;
  };
  EXPECT_EQ(0, e.impl->SetNearEndEffectMode(3)) << "no hook: only the work buffer";
  EXPECT_EQ(-1, e.impl->ApplyNearEndEffect(1, 16000, nullptr));
  auto* hook = new tavro::me_test::FakeNearEndEffectHook(&modules_.log());
  hook->refused = {9};
  e.impl->InstallNearEndEffectHook(std::unique_ptr<NearEndEffectHook>(hook));
  e.impl->SetNearEndEffectParameters(1, 2, 3, 4, 5);
  EXPECT_EQ(0, e.impl->SetNearEndEffectMode(0));
  EXPECT_EQ((std::vector<std::string>{"hook:SetParameters(1,2,3,4,5)", "hook:Stop",
                                      "hook:SetMode(0)"}),
            HookCalls());

  e.Capture(std::vector<int16_t>(160, 1000), 16000, 1);
  ASSERT_EQ(1u, e.acm->added.size());
  EXPECT_EQ(500, e.acm->added[0].samples[80]);
  hook->produce_nothing = true;
  e.Capture(std::vector<int16_t>(160, 1000), 16000, 1);
  EXPECT_EQ(1000, e.acm->added[1].samples[80]);
  EXPECT_EQ(1, modules_.log().Count("hook:Reset"));

  EXPECT_EQ(1, e.impl->SetNearEndEffectMode(9)) << "a refused mode removes the hook";
  EXPECT_FALSE(e.impl->hasNearEndEffectHook());
}

TEST_F(SendPathTest, RawCaptureModesShowAndTakeTheBlockInTheObserversFormat) {
  struct Row {
    const char* name;
    int rate;
    int channels;
    int mode;
    int interval;  // per channel; 0: one 10 ms block
    bool external;
    int askedPerTenBlocks;
    std::vector<int16_t> sentFirstSamples;  // sample 0 of each encoded block
  };
  // The device gives block k (from 0) as the constant 100 + k at 16 kHz mono;
  // the observer adds 5000 to what it is shown, or writes 7000 when shown
  // nothing.
  const Row rows[] = {
      {"read only: shown, not taken", 16000, 1, 0, 0, false, 10,
       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
      {"read and write: taken", 16000, 1, 2, 0, false, 10,
       {5100, 5101, 5102, 5103, 5104, 5105, 5106, 5107, 5108, 5109}},
      {"read and write, 20 ms calls: one block late", 16000, 1, 2, 320, false, 5,
       {0, 5100, 5101, 5102, 5103, 5104, 5105, 5106, 5107, 5108}},
      {"write only on the external device", 16000, 1, 1, 0, true, 10,
       {7000, 7000, 7000, 7000, 7000, 7000, 7000, 7000, 7000, 7000}},
      {"calls shorter than 10 ms are refused", 16000, 1, 1, 80, true, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    collection_.writeBool("che.audio.external_device", r.external);
    RecordingAudioFrameObserver observer;
    observer.write_record = [](tavro::media::IAudioFrameObserver::AudioFrame& f) {
      int16_t* s = static_cast<int16_t*>(f.buffer);
      for (int i = 0; i < f.samples * f.channels; ++i)
        s[i] = static_cast<int16_t>(s[i] == 0 ? 7000 : s[i] + 5000);
    };
    ::registerAudioFrameObserver(&observer);
    Engine& e = Make();
    e.acm->send_codec = kL16Wide;
    ASSERT_EQ(0, e.impl->SetCaptureRawAudioFormat(r.rate, r.channels, r.mode));
    if (r.interval) {
      ASSERT_EQ(0, e.impl->SetCaptureRawAudioInterval(r.interval));
    }
    for (int k = 0; k < 10; ++k)
      e.Capture(std::vector<int16_t>(160, static_cast<int16_t>(100 + k)), 16000, 1);
    EXPECT_EQ(static_cast<size_t>(r.askedPerTenBlocks), observer.Calls("record").size());
    std::vector<int16_t> first;
    for (const auto& f : e.acm->added) first.push_back(f.samples[0]);
    EXPECT_EQ(r.sentFirstSamples, first);
    ::registerAudioFrameObserver(nullptr);
    a_.reset();
  }
}

TEST_F(SendPathTest, ThePushBufferFillsTheCaptureInsteadOfTheObserver) {
  collection_.writeBool("che.audio.external_capture", true);
  collection_.writeBool("che.audio.external_device", true);
  CAudioBufferEx push;
  push.resize(131072);
  ASSERT_EQ(0, push.setFormat(1, 16000));
  tavro::media::setExternalCapturePushBuffer(&push);
  // 120 ms pushed before sending starts.
  for (int k = 0; k < 12; ++k) {
    std::vector<int16_t> block(160, static_cast<int16_t>(2000 + k));
    tavro::media::IAudioFrameObserver::AudioFrame frame{0, 160, 2, 1, 16000, block.data(), 0, 0};
    ASSERT_EQ(0, ::pushAudioFrame(&frame));
  }
  RecordingAudioFrameObserver observer;
  ::registerAudioFrameObserver(&observer);
  Engine& e = Make();
  e.acm->send_codec = kL16Wide;
  ASSERT_EQ(0, e.impl->SetCaptureRawAudioFormat(16000, 1, 1));
  ASSERT_EQ(0, e.impl->StartSend());
  EXPECT_EQ(3200u, push.heldBytes()) << "the backlog is trimmed to 100 ms when sending starts";
  for (int k = 0; k < 11; ++k) e.Capture(std::vector<int16_t>(160, 1), 16000, 1);
  std::vector<int16_t> sent;
  for (const auto& f : e.acm->added) sent.push_back(f.samples[0]);
  // The newest ten blocks go out in order; the eleventh read finds nothing
  // and that block ends unsent.
  std::vector<int16_t> expected;
  for (int k = 2; k < 12; ++k) expected.push_back(static_cast<int16_t>(2000 + k));
  EXPECT_EQ(expected, sent);
  EXPECT_TRUE(observer.Calls("record").empty());
  tavro::media::setExternalCapturePushBuffer(nullptr);
}

TEST_F(SendPathTest, StartAndStopSendReportTheLocalAudioState) {
  struct Row {
    const char* name;
    const char* failing;
    int result;
    std::vector<std::vector<int>> states;  // after the start, one block and the stop
    std::vector<int> errors;
  };
  const Row rows[] = {
      {"started, first frame, stopped", "", 0, {{1, 0}, {2, 0}, {0, 0}}, {}},
      // A block that still comes is the first frame after the start.
      {"recording cannot be initialised", "InitRecording", -1, {{3, 1}, {2, 0}}, {-1}},
      {"recording cannot start", "StartRecording", -1, {{3, 1}, {2, 0}}, {-1}},
      {"the coding module refuses each frame", "Add10MsData", 0, {{1, 0}, {3, 5}, {3, 5}, {0, 0}}, {}},
      // The microphone's check and opening before sending: reported, not fatal.
      {"the microphone check fails", "MicrophoneIsAvailable", 0, {{1, 0}, {2, 0}, {0, 0}}, {-1}},
      {"the microphone cannot be opened", "InitMicrophone", 0, {{1, 0}, {2, 0}, {0, 0}}, {-1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    modules_.script.failing = {r.failing};
    Engine& e = Make();
    tavro::me_test::RecordingAudioEngineObserver observer;
    ASSERT_EQ(0, e.impl->RegisterAudioEngineObserver(&observer));
    const size_t before = modules_.log().Calls().size();
    EXPECT_EQ(r.result, e.impl->StartSend());
    const std::vector<std::string> all = modules_.log().Calls();
    std::vector<std::string> calls;
    for (size_t k = before; k < all.size(); ++k)
      if (all[k].rfind("adm:", 0) == 0) calls.push_back(all[k]);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"adm:MicrophoneIsAvailable", "adm:InitMicrophone",
                                        "adm:InitRecording"}),
              std::vector<std::string>(calls.begin(), calls.begin() + 3))
        << "the microphone first, then recording";
    e.Capture(std::vector<int16_t>(160, 1), 16000, 1);
    e.Capture(std::vector<int16_t>(160, 1), 16000, 1);
    e.impl->StopSend();
    EXPECT_EQ(r.states, observer.localStates);
    EXPECT_EQ(r.errors, observer.errors);
    e.impl->DeRegisterAudioEngineObserver();
    a_.reset();
  }
  modules_.script.failing.clear();
}

class CallRecordingTest : public SendPathTest {
 protected:
  void SetUp() override {
    SendPathTest::SetUp();
    char pattern[] = "/tmp/call_recording_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    SendPathTest::TearDown();
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  // One capture block (500 Hz at -6 dBFS, 16 kHz) and one playout pull
  // (1 kHz at -12 dBFS, 48 kHz), both continuing where they left off.
  void Step(Engine& e) {
    std::vector<int16_t> near(160);
    for (int i = 0; i < 160; ++i, ++near_n_)
      near[static_cast<size_t>(i)] =
          static_cast<int16_t>(std::lround(16384 * std::sin(2 * kPi * 500 * near_n_ / 16000.0)));
    e.Capture(near, 16000, 1);
    std::vector<int16_t> played(480);
    uint32_t out = 0;
    e.impl->NeedMorePlayData(480, 2, 1, 48000, played.data(), out);
  }
  void PlayTone(Engine& e) {
    e.mixer->fill = [this](int16_t* s, uint32_t n, int, uint32_t) {
      for (uint32_t i = 0; i < n; ++i, ++far_n_)
        s[i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * kPi * 1000 * far_n_ / 48000.0)));
    };
  }
  std::string dir_;
  long near_n_ = 0;
  long far_n_ = 0;
};

TEST_F(CallRecordingTest, NearFarAndCallFilesHoldTheirTonesAt32kMono) {
  Engine& e = Make();
  e.acm->send_codec = kL16Wide;
  PlayTone(e);
  ASSERT_EQ(0, e.impl->StartSend());
  EXPECT_EQ(0, e.impl->StartAudioFileRecording((dir_ + "/call.Wav").c_str(), 1));
  EXPECT_EQ(0, e.impl->StartNearendRecording((dir_ + "/near.wav").c_str()));
  EXPECT_EQ(0, e.impl->StartFarendRecording((dir_ + "/far.wav").c_str()));
  EXPECT_EQ(0, e.impl->StartNearendRecording((dir_ + "/other.AAC").c_str()));
  EXPECT_EQ(-1, e.impl->StartAudioFileRecording(nullptr, 1));
  for (int i = 0; i < 200; ++i) Step(e);
  EXPECT_EQ(0, e.impl->StopAudioFileRecording());
  EXPECT_EQ(0, e.impl->StopNearendRecording());
  EXPECT_EQ(0, e.impl->StopFarendRecording());
  EXPECT_TRUE(Exists("call.wav"));
  EXPECT_FALSE(Exists("call.Wav"));
  EXPECT_FALSE(Exists("other.aac"));
  EXPECT_FALSE(Exists("other.AAC"));

  struct Expect {
    const char* file;
    double near_db;  // 500 Hz; below -60: absent
    double far_db;   // 1 kHz
  };
  const Expect expects[] = {
      {"near.wav", -6.02, -100}, {"far.wav", -100, -12.04}, {"call.wav", -6.02, -12.04}};
  for (const Expect& x : expects) {
    SCOPED_TRACE(x.file);
    const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(dir_ + "/" + x.file);
    EXPECT_EQ("wav", d.format);
    EXPECT_EQ(32000, d.rate);
    EXPECT_EQ(1, d.channels);
    ASSERT_GE(d.samples.size(), 32000u * 19 / 10);
    // Past the resamplers' start.
    const size_t start = 3200;
    const size_t length = 32000;
    const double near = tavro::me_test::ToDb(
        tavro::me_test::SingleBinLevel(d.samples, 500, 32000, start, length));
    const double far = tavro::me_test::ToDb(
        tavro::me_test::SingleBinLevel(d.samples, 1000, 32000, start, length));
    if (x.near_db > -60) {
      EXPECT_NEAR(x.near_db, near, 0.5);
    } else {
      EXPECT_LT(near, -60);
    }
    if (x.far_db > -60) {
      EXPECT_NEAR(x.far_db, far, 0.5);
      EXPECT_NEAR(1000, tavro::me_test::PeakFrequency(d.samples, 32000, start, length), 2);
    } else {
      EXPECT_LT(far, -60);
    }
  }
}

TEST_F(CallRecordingTest, TheFarEndRecordsTheMixersRecordFrameOnAnyDeviceLayout) {
  // The device block is something else (a 4-channel spread, a failed pull);
  // the far end is the mixer's record frame: 1 kHz at -12 dBFS, 48 kHz mono.
  struct Row {
    const char* name;
    int channels;
    int pullResult;
  };
  const Row rows[] = {{"4 channels", 4, 0}, {"6 channels", 6, 0}, {"failed pull", 2, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Engine& e = Make();
    AudioFrame record;
    record.sample_rate_hz_ = 48000;
    record.samples_per_channel_ = 480;
    record.num_channels_ = 1;
    e.mixer->record_frame = &record;
    e.mixer->pull_result = row.pullResult;
    e.mixer->fill = [&](int16_t* s, uint32_t n, int channels, uint32_t) {
      for (uint32_t i = 0; i < n * static_cast<uint32_t>(channels); ++i) s[i] = 3000;
      for (int i = 0; i < 480; ++i, ++far_n_)
        record.data_[i] =
            static_cast<int16_t>(std::lround(8192 * std::sin(2 * kPi * 1000 * far_n_ / 48000.0)));
    };
    const std::string name = dir_ + "/far" + std::to_string(row.channels) + ".wav";
    ASSERT_EQ(0, e.impl->StartFarendRecording(name.c_str()));
    std::vector<int16_t> played(480 * static_cast<size_t>(row.channels));
    for (int i = 0; i < 200; ++i) {
      uint32_t out = 0;
      e.impl->NeedMorePlayData(480, static_cast<uint8_t>(2 * row.channels),
                               static_cast<uint8_t>(row.channels), 48000, played.data(), out);
    }
    ASSERT_EQ(0, e.impl->StopFarendRecording());
    const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(name);
    ASSERT_GE(d.samples.size(), 32000u * 19 / 10);
    EXPECT_NEAR(-12.04,
                tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(d.samples, 1000, 32000, 3200,
                                                                     32000)),
                0.5);
    a_.reset();
  }
}

TEST_F(CallRecordingTest, ANearEndRunningAheadIsEmptiedPast127999Samples) {
  Engine& e = Make();
  e.acm->send_codec = kL16Wide;
  ASSERT_EQ(0, e.impl->StartAudioFileRecording((dir_ + "/call.wav").c_str(), 0));
  const std::vector<int16_t> block(160, 10);
  for (int i = 0; i < 400; ++i) e.Capture(block, 16000, 1);
  EXPECT_EQ(128000, e.impl->nearEndFifoSamples());
  e.Capture(block, 16000, 1);
  EXPECT_EQ(320, e.impl->nearEndFifoSamples());
  EXPECT_EQ(0, e.impl->farEndFifoSamples());
}

TEST_F(CallRecordingTest, TheMixedFrameReachesTheObserverOncePerBlockInItsFormat) {
  struct Row {
    int rate;
    int samples;
    int calls;  // per 10 blocks
  };
  const Row rows[] = {{16000, 160, 10}, {32000, -1, 10}, {16000, 320, 5}, {16000, 100, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    SCOPED_TRACE(r.samples);
    RecordingAudioFrameObserver observer;
    ::registerAudioFrameObserver(&observer);
    Engine& e = Make();
    e.acm->send_codec = kL16Wide;
    PlayTone(e);
    if (r.samples > 0) {
      ASSERT_EQ(0, e.impl->SetMixedRawAudioFormat(r.rate, r.samples));
    }
    for (int i = 0; i < 10; ++i) Step(e);
    const auto mixed = observer.Calls("mixed");
    EXPECT_EQ(static_cast<size_t>(r.calls), mixed.size());
    for (const auto& m : mixed) {
      EXPECT_EQ(r.rate, m.sampleRate);
      EXPECT_EQ(1, m.channels);
      EXPECT_EQ(r.samples > 0 ? r.samples : r.rate / 100, m.samples);
    }
    ::registerAudioFrameObserver(nullptr);
    a_.reset();
  }
}

}  // namespace
}  // namespace TavroRTC
