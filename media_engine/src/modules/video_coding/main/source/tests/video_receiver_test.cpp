// The video receiver with real coded streams: whole frames on a delivery
// thread, packets with loss and retransmission on a decoding thread, the
// reference check, SEI and the recorder's file object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/recording_file_object.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "modules/video_coding/main/source/tests/frame_test_util.h"
#include "modules/video_coding/main/source/video_receiver.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace vcm {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::FakeBcManager;
using tavro::me_test::RecordingFileObject;
using tavro::me_test::StreamCodec;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUid = 4242;

// Keeps the frame number of every picture and every SEI payload.
struct Renderer : VCMReceiveCallback {
  int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    uids.insert(uid);
    numbers.push_back(tavro::me_test::ReadFrameNumber(
        frame.buffer(kYPlane), frame.stride(kYPlane), frame.width(), frame.height()));
    sizes.insert(frame.width() * 10000 + frame.height());
    return 0;
  }
  int32_t ReceivedSEI(const uint8_t* payload, int length, uint32_t uid,
                      uint32_t timestamp) override {
    std::lock_guard<std::mutex> lock(mutex);
    seis.push_back({Bytes(payload, payload + length), uid, timestamp});
    return 0;
  }
  std::vector<int> Numbers() {
    std::lock_guard<std::mutex> lock(mutex);
    return numbers;
  }
  struct Sei {
    Bytes data;
    uint32_t uid;
    uint32_t timestamp;
  };
  std::mutex mutex;
  std::set<uint32_t> uids;
  std::set<int> sizes;
  std::vector<int> numbers;
  std::vector<Sei> seis;
};

// What video start does: the engine mode first, then the one codec-mode flag.
void StartVideo(EngineParameters* parameters, int engineMode) {
  ASSERT_EQ(0, parameters->Set("{\"che.engine_mode\":{\"mode\":" + std::to_string(engineMode) +
                               ",\"videoEnabled\":true}}"));
  SetEvpCodecMode(!tavro::media::parameterIsTrue(parameters->collection, "che.video.standardVP8"));
}

RtpVideoCodecTypes KindOf(StreamCodec codec) {
  return codec == StreamCodec::kVp8    ? kRtpVideoVp8
         : codec == StreamCodec::kH265 ? kRtpVideoH265
                                       : kRtpVideoH264;
}

uint8_t PayloadTypeOf(StreamCodec codec) {
  return codec == StreamCodec::kVp8 ? 100 : codec == StreamCodec::kH265 ? 109 : 107;
}

// The header of a whole frame: frame numbers from 1, each referring to the one before.
TavroRtcRTPHeader WholeFrameHeader(StreamCodec codec, const CodedFrame& f, uint32_t number,
                                   int width, int height) {
  TavroRtcRTPHeader rtp{};
  rtp.header.payloadType = PayloadTypeOf(codec);
  rtp.header.timestamp = 90000 + 3600 * number;
  rtp.header.sequenceNumber = static_cast<uint16_t>(number);
  rtp.header.markerBit = true;
  rtp.header.extension.videoRotation = 1;  // a quarter turn
  rtp.frameType = f.key ? kVideoFrameKey : kVideoFrameDelta;
  rtp.type.Video.width = static_cast<uint16_t>(width);
  rtp.type.Video.height = static_cast<uint16_t>(height);
  rtp.type.Video.isFirstPacket = true;
  rtp.type.Video.codec = KindOf(codec);
  if (codec == StreamCodec::kVp8) {
    rtp.type.Video.codecHeader.VP8.pictureId = static_cast<int16_t>(number);
    rtp.type.Video.codecHeader.VP8.temporalIdx = kNoTemporalIdx;
    rtp.type.Video.codecHeader.VP8.keyIdx = kNoKeyIdx;
  } else {
    rtp.type.Video.codecHeader.H26x.frame_number = number;
    rtp.type.Video.codecHeader.H26x.reference_frame_number = number - 1;
  }
  return rtp;
}

class ReceiverTest : public ::testing::Test {
 protected:
  ReceiverTest() : receiver_(&parameters_.config, kUid, &clock_, nullptr) {}
  ~ReceiverTest() override { SetEvpCodecMode(true); }

  void SetUpReceiver() {
    ASSERT_EQ(0, receiver_.InitializeReceiver());
    for (int i = 0; i < 3; ++i) {
      VideoCodec codec;
      ASSERT_TRUE(VCMCodecDataBase::Codec(&parameters_.config, i, &codec));
      ASSERT_EQ(0, receiver_.AddReceiveCodec(&codec, 1, false));
    }
    ASSERT_EQ(0, receiver_.RegisterReceiveCallback(&renderer_));
    receiver_.SetICMFile(&file_);
    receiver_.SetBcManager(&manager_);
  }

  // Frame f of a 320x180 H.264 stream in packets numbered from *seq on, its
  // time stamp f steps after 90000, each frame referring to the one before;
  // undelivered, its packets are lost.
  void SendSmallH264Frame(const CodedFrame& frame, uint32_t f, uint32_t step, uint16_t* seq, bool deliver) {
    for (const test::WirePacket& w : test::CutFrame(test::RtpKind(StreamCodec::kH264), frame.data, 1100)) {
      TavroRtcRTPHeader rtp{};
      rtp.header.sequenceNumber = (*seq)++;
      rtp.header.timestamp = 90000 + step * f;
      rtp.header.markerBit = w.marker;
      rtp.header.payloadType = 107;
      rtp.frameType = frame.key ? kVideoFrameKey : kVideoFrameDelta;
      rtp.type.Video = w.header;
      rtp.type.Video.width = 320;
      rtp.type.Video.height = 180;
      rtp.type.Video.codecHeader.H26x.frame_number = f + 1;
      rtp.type.Video.codecHeader.H26x.reference_frame_number = f;
      rtp.packetizationVersion = 10;
      if (deliver) receiver_.ReceivePayload(w.payload.data(), static_cast<uint32_t>(w.payload.size()), rtp, 0);
    }
  }

  static std::vector<CodedFrame> Stream(StreamCodec codec, int w, int h, int frames,
                                        const std::string& params) {
    tavro::me_test::StreamOptions options;
    options.codec = codec;
    options.width = w;
    options.height = h;
    options.frames = frames;
    options.params = params;
    return tavro::me_test::EncodeStream(options);
  }

  EngineParameters parameters_;
  RealTimeClock clock_;
  VideoReceiver receiver_;
  Renderer renderer_;
  RecordingFileObject file_;
  FakeBcManager manager_;
};

struct StreamCase {
  StreamCodec codec;
  const char* params;
};

class WholeFrameTest : public ReceiverTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(WholeFrameTest, EveryFrameHandedOverOnTheDeliveryThreadAndDecodedInOrder) {
  const StreamCase c = GetParam();
  const std::vector<CodedFrame> frames = Stream(c.codec, 1366, 768, 12, c.params);
  ASSERT_EQ(12u, frames.size());
  StartVideo(&parameters_, 0);
  ASSERT_TRUE(IsEvpCodecMode());  // communication: whole frames
  SetUpReceiver();
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "decoding");
    ASSERT_EQ(0, parameters_.Set(std::string("{\"che.video.recording\":") +
                                 (recording ? "true" : "false") + "}"));
    const size_t before = file_.DecodedVideo().size();
    std::vector<int> results;
    std::thread delivery([&] {
      for (size_t i = 0; i < frames.size(); ++i) {
        const TavroRtcRTPHeader rtp =
            WholeFrameHeader(c.codec, frames[i], static_cast<uint32_t>(i + 1), 1366, 768);
        results.push_back(receiver_.ReceivePayload(
            frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()), rtp, 0));
      }
    });
    delivery.join();
    EXPECT_EQ(std::vector<int>(frames.size(), 0), results);
    const std::vector<RecordingFileObject::Video> handed = file_.DecodedVideo();
    ASSERT_EQ(frames.size(), handed.size() - before);
    size_t bytesIn = 0, bytesOut = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const RecordingFileObject::Video& v = handed[before + i];
      bytesIn += frames[i].data.size();
      bytesOut += v.data.size();
      EXPECT_EQ(frames[i].key ? 2 : 0, v.info.frameType == 2 ? 2 : 0) << i;
      EXPECT_EQ(1366u, v.info.width);
      EXPECT_EQ(768u, v.info.height);
      EXPECT_EQ(90, v.info.rotation);
      EXPECT_EQ(0, v.info.fromEncoder);
      EXPECT_EQ(static_cast<int>(i + 1), v.info.frameNum);
      EXPECT_EQ(PayloadTypeOf(c.codec), v.payloadType);
    }
    EXPECT_EQ(bytesIn, bytesOut);
  }
  // Decoded only while not recording, every picture in order.
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(expected, renderer_.Numbers());
  EXPECT_EQ(std::set<uint32_t>{kUid}, renderer_.uids);
  EXPECT_EQ(std::set<int>{1366 * 10000 + 768}, renderer_.sizes);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WholeFrameTest,
                         ::testing::Values(StreamCase{StreamCodec::kH264, "bframes=0"},
                                           StreamCase{StreamCodec::kH265, "bframes=0"},
                                           StreamCase{StreamCodec::kVp8, ""}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return info.param.codec == StreamCodec::kH264   ? std::string("H264")
                                  : info.param.codec == StreamCodec::kH265 ? std::string("H265")
                                                                           : std::string("VP8");
                         });

TEST_F(ReceiverTest, FrameWithALostReferenceIsNeitherDecodedNorHandedOver) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 6, "bframes=0");
  ASSERT_EQ(6u, frames.size());
  StartVideo(&parameters_, 0);
  SetUpReceiver();
  for (uint32_t i = 0; i < 6; ++i) {
    if (i == 2) continue;  // lost
    const TavroRtcRTPHeader rtp = WholeFrameHeader(StreamCodec::kH264, frames[i], i + 1, 320, 180);
    const int32_t result = receiver_.ReceivePayload(frames[i].data.data(),
                                                    static_cast<uint32_t>(frames[i].data.size()),
                                                    rtp, 0);
    EXPECT_EQ(i < 2 ? 0 : -1, result) << i;
  }
  EXPECT_EQ(2u, file_.DecodedVideo().size());
  EXPECT_EQ((std::vector<int>{0, 1}), renderer_.Numbers());
  // Outside live mode each refused frame is reported to the back channel.
  int refused = 0;
  for (const FakeBcManager::Report& r : manager_.reports) refused += r.result == -1 ? 1 : 0;
  EXPECT_EQ(3, refused);
}

TEST_F(ReceiverTest, LiveModeIntraRequestsAtMostOncePerInterval) {
  SimulatedClock simulated(1000000000);
  VideoReceiver receiver(&parameters_.config, kUid, &simulated, nullptr);
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 24, "bframes=0");
  ASSERT_EQ(24u, frames.size());
  StartVideo(&parameters_, 1);  // live
  SetEvpCodecMode(true);        // whole frames, so each call decodes at a known time
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec h264;
  VCMCodecDataBase::Codec(&parameters_.config, 1, &h264);
  ASSERT_EQ(0, receiver.AddReceiveCodec(&h264, 1, false));
  receiver.SetBcManager(&manager_);
  receiver.SetIntraRequestMode(true);
  // Frame 3 is lost; the 20 frames after it arrive 40 ms apart.
  for (uint32_t i = 0; i < 24; ++i) {
    if (i == 3) continue;
    const TavroRtcRTPHeader rtp = WholeFrameHeader(StreamCodec::kH264, frames[i], i + 1, 320, 180);
    receiver.ReceivePayload(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()),
                            rtp, 0);
    if (i > 3) simulated.AdvanceMs(40);
  }
  // Requests at 0, 280 and 560 ms of the 800 ms: "che.video.min_intra_request_interval" 250.
  EXPECT_EQ(3u, manager_.IntraRequests().size());
  // Without intra request mode a live receiver still asks for the lost
  // reference, spaced by the decode-failure rule (300 ms).
  FakeBcManager quiet;
  receiver.SetBcManager(&quiet);
  receiver.SetIntraRequestMode(false);
  simulated.AdvanceMs(1000);
  receiver.ReceivePayload(frames[5].data.data(), static_cast<uint32_t>(frames[5].data.size()),
                          WholeFrameHeader(StreamCodec::kH264, frames[5], 40, 320, 180), 0);
  EXPECT_EQ(1u, quiet.IntraRequests().size());
  simulated.AdvanceMs(40);
  receiver.ReceivePayload(frames[6].data.data(), static_cast<uint32_t>(frames[6].data.size()),
                          WholeFrameHeader(StreamCodec::kH264, frames[6], 41, 320, 180), 0);
  EXPECT_EQ(1u, quiet.IntraRequests().size());
}

// Classic packet mode, one frame lost for good: the frames after it stay
// undecodable, and the receiver asks for a key frame whether or not the
// sender runs in intra-request mode, at most once per 250 ms; unanswered for
// 10 s it asks every 2 s and tells the user's file object once, and a key
// frame ends the wait.
TEST_F(ReceiverTest, UndecodableFramesAskForAKeyFrameSpacedAndBackOffWhenUnanswered) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 8, "bframes=0");
  ASSERT_EQ(8u, frames.size());
  StartVideo(&parameters_, 0);
  SetEvpCodecMode(false);
  for (bool intraMode : {true, false}) {
    SCOPED_TRACE(intraMode ? "intra-request mode" : "no intra-request mode");
    SimulatedClock simulated(1000000000);
    VideoReceiver receiver(&parameters_.config, kUid, &simulated, nullptr);
    ASSERT_EQ(0, receiver.InitializeReceiver());
    VideoCodec h264;
    VCMCodecDataBase::Codec(&parameters_.config, 1, &h264);
    ASSERT_EQ(0, receiver.AddReceiveCodec(&h264, 1, false));
    FakeBcManager manager;
    receiver.SetBcManager(&manager);
    receiver.SetIntraRequestMode(intraMode);
    RecordingFileObject file;
    receiver.SetICMFile(&file);
    uint16_t seq = 1000;
    uint32_t number = 0;
    // One frame every 40 ms; frame 3 never comes; `key` sends the key frame.
    auto send = [&](bool key) {
      const CodedFrame& f = key ? frames[0] : frames[1 + number % 7];
      ++number;
      for (const test::WirePacket& w :
           test::CutFrame(test::RtpKind(StreamCodec::kH264), f.data, 1100)) {
        TavroRtcRTPHeader rtp{};
        rtp.header.sequenceNumber = seq++;
        rtp.header.timestamp = 90000 + 3600 * number;
        rtp.header.markerBit = w.marker;
        rtp.header.payloadType = 107;
        rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
        rtp.type.Video = w.header;
        rtp.type.Video.codecHeader.H26x.frame_number = number;
        rtp.type.Video.codecHeader.H26x.reference_frame_number = key ? 0 : number - 1;
        rtp.packetizationVersion = 10;
        if (number != 4) {
          receiver.ReceivePayload(w.payload.data(), static_cast<uint32_t>(w.payload.size()), rtp,
                                  0);
        }
      }
      simulated.AdvanceMs(40);
    };
    auto sendFor = [&](int ms) {
      for (int t = 0; t < ms; t += 40) send(false);
    };
    send(true);
    sendFor(2000);
    const size_t stalled = manager.IntraRequests().size();
    EXPECT_GE(stalled, 4u) << "about 1.5 s past the too-long limit";
    EXPECT_LE(stalled, 8u) << "one per 250 ms at most";
    EXPECT_TRUE(file.UnansweredKeyFrames().empty());
    sendFor(10000);
    const size_t beforeBackOff = manager.IntraRequests().size();
    sendFor(8000);
    EXPECT_LE(manager.IntraRequests().size() - beforeBackOff, 5u) << "one per 2 s unanswered";
    EXPECT_GE(manager.IntraRequests().size() - beforeBackOff, 3u);
    const std::vector<unsigned int> told = file.UnansweredKeyFrames();
    ASSERT_EQ(told.size(), 1u) << "once per wait";
    EXPECT_GE(told[0], static_cast<unsigned int>(VideoReceiver::kUnansweredKeyFrameMs));
    EXPECT_LE(told[0], static_cast<unsigned int>(VideoReceiver::kUnansweredKeyFrameMs + 500));
    // Asking again after a quiet while starts a new wait.
    {
      const size_t before = manager.IntraRequests().size();
      simulated.AdvanceMs(5000);
      send(false);
      simulated.AdvanceMs(300);
      send(false);
      EXPECT_EQ(manager.IntraRequests().size(), before + 2);
    }
    // A key frame answers; the next stall asks at the short spacing again.
    send(true);
    sendFor(120);
    number += 1;  // a frame lost for good after the key frame
    const size_t answered = manager.IntraRequests().size();
    sendFor(2000);
    EXPECT_GE(manager.IntraRequests().size() - answered, 4u);
    EXPECT_EQ(file.UnansweredKeyFrames().size(), 1u) << "answered waits are not told";
  }
}

TEST_F(ReceiverTest, SeiPayloadsGoToTheFileObjectAndTheReceiveCallback) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 3, "bframes=0");
  ASSERT_EQ(3u, frames.size());
  // The key frame carries a 100 payload and a 101 payload.
  const Bytes sei100(100, 0x5A);
  const Bytes sei101 = {'h', 'e', 'l', 'l', 'o'};
  ParserH264 writer;
  ASSERT_EQ(0, writer.ParseFrame(frames[0].data.data(), static_cast<int>(frames[0].data.size())));
  writer.SetSeiPayload(sei100.data(), static_cast<uint32_t>(sei100.size()), 100);
  writer.SetSeiPayload(sei101.data(), static_cast<uint32_t>(sei101.size()), 101);
  Bytes rewritten(frames[0].data.size() + 4096);
  const int32_t length = writer.RewriteFrame(rewritten.data(), static_cast<uint32_t>(rewritten.size()),
                                             frames[0].data.data(),
                                             static_cast<uint32_t>(frames[0].data.size()), 1, false);
  ASSERT_GT(length, static_cast<int32_t>(frames[0].data.size()));
  rewritten.resize(static_cast<size_t>(length));
  StartVideo(&parameters_, 0);
  SetUpReceiver();
  for (uint32_t i = 0; i < 3; ++i) {
    const Bytes& data = i == 0 ? rewritten : frames[i].data;
    TavroRtcRTPHeader rtp = WholeFrameHeader(StreamCodec::kH264, frames[i], i + 1, 320, 180);
    ASSERT_EQ(0, receiver_.ReceivePayload(data.data(), static_cast<uint32_t>(data.size()), rtp, 0));
  }
  EXPECT_EQ((std::vector<std::string>{"sei", "decode", "decode", "decode"}), file_.video_calls);
  ASSERT_EQ(1u, file_.sei.size());
  EXPECT_EQ(std::vector<char>(sei100.begin(), sei100.end()), file_.sei[0]);
  ASSERT_EQ(1u, renderer_.seis.size());
  EXPECT_EQ(sei101, renderer_.seis[0].data);
  EXPECT_EQ(kUid, renderer_.seis[0].uid);
  EXPECT_EQ(90000u + 3600, renderer_.seis[0].timestamp);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), renderer_.Numbers());
}

TEST_F(ReceiverTest, ResetOnAnotherThreadWhileWholeFramesDecode) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 20, "bframes=0");
  ASSERT_EQ(20u, frames.size());
  StartVideo(&parameters_, 0);
  SetUpReceiver();
  std::atomic<bool> done{false};
  std::thread resetter([&] {
    while (!done) {
      receiver_.ResetDecoder();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 20; ++i) {
      const TavroRtcRTPHeader rtp = WholeFrameHeader(StreamCodec::kH264, frames[i], i + 1, 320, 180);
      receiver_.ReceivePayload(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()),
                               rtp, 0);
    }
  }
  done = true;
  resetter.join();
  // A reset forgets the references, so later deltas may be refused; nothing may break.
  EXPECT_GE(file_.DecodedVideo().size(), 1u);
  EXPECT_LE(file_.DecodedVideo().size(), 60u);
}

TEST_F(ReceiverTest, SettingsRefusalsAndStateErrors) {
  EXPECT_EQ(-7, receiver_.Decode(0));
  EXPECT_EQ(-7, receiver_.DecodeLiveFrame(0));
  ASSERT_EQ(0, receiver_.InitializeReceiver());
  EXPECT_EQ(-8, receiver_.Decode(0));
  EXPECT_EQ(-4, receiver_.AddReceiveCodec(nullptr, 1, false));
  EXPECT_EQ(-1, receiver_.SetMinPlayoutDelay(5001));
  EXPECT_EQ(0, receiver_.SetMinPlayoutDelay(5000));
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionKeyOnKeyLoss, true));
  EXPECT_EQ(-4, receiver_.SetVideoProtection(kProtectionKeyOnLoss, false));
  EXPECT_EQ(0, receiver_.SetVideoProtection(kProtectionKeyOnKeyLoss, false));
  EXPECT_EQ(-4, receiver_.SetVideoProtection(kProtectionKeyOnKeyLoss, false));
  EXPECT_EQ(-4, receiver_.SetReceiverRobustnessMode(3, 0));
  EXPECT_EQ(1, receiver_.RequestSLI(5));  // no frame-type callback
  EXPECT_EQ(kVideoCodecUnknown, receiver_.CurrentReceiveCodecType());
  VideoCodec none;
  EXPECT_EQ(-4, receiver_.CurrentReceiveCodec(nullptr));
  EXPECT_EQ(-1, receiver_.CurrentReceiveCodec(&none));
}

// Packets: each frame cut by the real packetizer and depacketizer.
struct WirePacketOf {
  test::WirePacket wire;
  uint32_t frame;
  bool key;
};

class PacketModeTest : public ReceiverTest,
                       public ::testing::WithParamInterface<std::tuple<StreamCodec, bool>>,
                       public VCMPacketRequestCallback {
 protected:
  int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint16_t i = 0; i < length; ++i) resend_.push_back(sequenceNumbers[i]);
    return 0;
  }
  std::mutex mutex_;
  std::deque<uint16_t> resend_;
};

TEST_P(PacketModeTest, LostPacketsComeBackByNackAndFramesReachTheFileObjectIntact) {
  const StreamCodec codec = std::get<0>(GetParam());
  const bool live = std::get<1>(GetParam());
  const std::vector<CodedFrame> frames = Stream(codec, 1366, 768, 16, "bframes=0");
  ASSERT_EQ(16u, frames.size());
  // Engine mode 3 (live audience) through the collection, then the flag.
  StartVideo(&parameters_, live ? 3 : 0);
  if (!live) SetEvpCodecMode(false);  // classic packet mode
  ASSERT_FALSE(IsEvpCodecMode());
  SetUpReceiver();
  ASSERT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, true));
  receiver_.SetNackSettings(250, 450, 0);
  ASSERT_EQ(0, receiver_.SetNackRequestCallback(this));
  ASSERT_EQ(0, receiver_.SetMinPlayoutDelay(0));

  std::vector<WirePacketOf> packets;
  std::vector<Bytes> expected;
  for (size_t f = 0; f < frames.size(); ++f) {
    expected.push_back(test::AnnexB4(frames[f].data));
    for (const test::WirePacket& w : test::CutFrame(test::RtpKind(codec), frames[f].data, 1100)) {
      packets.push_back({w, static_cast<uint32_t>(f), frames[f].key});
    }
  }
  auto header = [&](size_t i) {
    TavroRtcRTPHeader rtp{};
    rtp.header.sequenceNumber = static_cast<uint16_t>(65500 + i);  // across the wrap
    rtp.header.timestamp = 90000 + 3600 * packets[i].frame;
    rtp.header.markerBit = packets[i].wire.marker;
    rtp.header.payloadType = PayloadTypeOf(codec);
    rtp.frameType = packets[i].key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.type.Video = packets[i].wire.header;
    rtp.type.Video.width = 1366;
    rtp.type.Video.height = 768;
    rtp.type.Video.codecHeader.H26x.frame_number = packets[i].frame + 1;
    rtp.type.Video.codecHeader.H26x.reference_frame_number = packets[i].frame;
    rtp.packetizationVersion = 10;
    return rtp;
  };
  auto send = [&](size_t i) {
    const TavroRtcRTPHeader rtp = header(i);
    receiver_.ReceivePayload(packets[i].wire.payload.data(),
                             static_cast<uint32_t>(packets[i].wire.payload.size()), rtp, 0);
  };

  std::atomic<bool> stop{false};
  std::thread process([&] {
    while (!stop) {
      receiver_.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread decoding([&] {
    while (!stop) {
      const int32_t r = live ? receiver_.DecodeLiveFrame(50) : receiver_.Decode(200);
      if (live && r == kVCMFrameNotReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Delivery: every 7th packet is lost once and comes back when asked for.
  std::set<uint16_t> lost;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i % 7 == 3 && i + 1 < packets.size()) {
      lost.insert(static_cast<uint16_t>(65500 + i));
    } else {
      send(i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    std::deque<uint16_t> asked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked.swap(resend_);
    }
    for (uint16_t seq : asked) {
      if (lost.erase(seq)) send(static_cast<uint16_t>(seq - 65500));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (file_.DecodedVideo().size() < frames.size() && std::chrono::steady_clock::now() < deadline) {
    std::deque<uint16_t> asked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked.swap(resend_);
    }
    for (uint16_t seq : asked) {
      if (lost.erase(seq)) send(static_cast<uint16_t>(seq - 65500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  decoding.join();
  process.join();
  EXPECT_TRUE(lost.empty());
  const std::vector<RecordingFileObject::Video> handed = file_.DecodedVideo();
  ASSERT_EQ(frames.size(), handed.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(expected[f], handed[f].data) << f;
    EXPECT_EQ(90000u + 3600 * f, handed[f].timestamp);
    EXPECT_EQ(1366u, handed[f].info.width);
  }
  std::vector<int> numbers;
  for (int i = 0; i < 16; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers, renderer_.Numbers());
}

// A live stream that stops (its user mutes or leaves) while its last second
// waits for its render time: asked for them, the receiver decodes the held
// frames at once and in order, its decoding thread running beside, and a
// reset after that loses none.
TEST_F(ReceiverTest, HeldFramesAreDecodedAtOnceInOrderWhenTheStreamStops) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 12, "bframes=0");
  ASSERT_EQ(12u, frames.size());
  StartVideo(&parameters_, 3);
  SetUpReceiver();
  ASSERT_EQ(0, receiver_.SetMinPlayoutDelay(1000));
  std::atomic<bool> stop{false};
  std::thread decoding([&] {
    while (!stop) {
      if (receiver_.DecodeLiveFrame(50) == kVCMFrameNotReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  uint16_t seq = 2000;
  for (uint32_t f = 0; f < frames.size(); ++f) {
    SendSmallH264Frame(frames[f], f, 3000, &seq, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  // Well inside the second the frames wait.
  const size_t before = file_.DecodedVideo().size();
  EXPECT_LT(before, frames.size());
  EXPECT_EQ(static_cast<int32_t>(frames.size() - before), receiver_.DecodeHeldFrames());
  EXPECT_EQ(0, receiver_.ResetReceiveState());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  decoding.join();
  const std::vector<RecordingFileObject::Video> handed = file_.DecodedVideo();
  ASSERT_EQ(frames.size(), handed.size());
  for (uint32_t f = 0; f < frames.size(); ++f) EXPECT_EQ(90000u + 3000 * f, handed[f].timestamp) << f;
  std::vector<int> numbers;
  for (int i = 0; i < 12; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers, renderer_.Numbers());
  EXPECT_EQ(0, receiver_.DecodeHeldFrames()) << "nothing left to take";
}

// A user's video stops while its decoding thread waits in Decode(200) for
// a frame that no longer comes: the stopper ends the wait, and the pass
// returns at once instead of after up to 200 ms (leaving users, stopped one after another, held the stopping
// thread that long each); later passes wait no more either.
TEST_F(ReceiverTest, APassWaitingForAFrameReturnsAtOnceWhenItsWaitsEnd) {
  StartVideo(&parameters_, 0);
  SetEvpCodecMode(false);  // classic packet mode
  SetUpReceiver();
  std::atomic<bool> stop{false};
  std::thread decoding([&] {
    while (!stop) receiver_.Decode(200);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  const auto start = std::chrono::steady_clock::now();
  receiver_.EndDecodeWaits();
  decoding.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kVCMFrameNotReady, receiver_.Decode(200));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 100);
}

// Live packet mode without NACK: one frame never arrives. The frames after it
// wait incomplete; once that lasts too long each insert asks for a key frame,
// and the live interval lets one request through per 250 ms.
TEST_F(ReceiverTest, LivePacketModeStopsAtALostReferenceAndSpacesIntraRequests) {
  const std::vector<CodedFrame> frames = Stream(StreamCodec::kH264, 320, 180, 40, "bframes=0");
  ASSERT_EQ(40u, frames.size());
  ASSERT_TRUE(frames[0].key);
  for (size_t f = 1; f < frames.size(); ++f) ASSERT_FALSE(frames[f].key) << f;
  StartVideo(&parameters_, 3);
  ASSERT_FALSE(IsEvpCodecMode());
  SetUpReceiver();
  receiver_.SetIntraRequestMode(true);
  ASSERT_EQ(0, receiver_.SetMinPlayoutDelay(0));
  std::atomic<bool> stop{false};
  std::thread decoding([&] {
    while (!stop) {
      if (receiver_.DecodeLiveFrame(50) == kVCMFrameNotReady) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  uint16_t seq = 1000;
  for (uint32_t f = 0; f < frames.size(); ++f) {
    SendSmallH264Frame(frames[f], f, 3600, &seq, f != 3);  // frame 3 lost for good
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  stop = true;
  decoding.join();
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), renderer_.Numbers());
  ASSERT_EQ(3u, file_.DecodedVideo().size());
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(90000u + 3600 * f, file_.DecodedVideo()[f].timestamp);
  const size_t requests = manager_.IntraRequests().size();
  EXPECT_GE(requests, 2u);  // about 1 s past the too-long limit
  EXPECT_LE(requests, static_cast<size_t>(1 + elapsedMs / 250));
}

INSTANTIATE_TEST_SUITE_P(Modes, PacketModeTest,
                         ::testing::Combine(::testing::Values(StreamCodec::kH264, StreamCodec::kH265),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<StreamCodec, bool>>& info) {
                           return std::string(std::get<0>(info.param) == StreamCodec::kH264 ? "H264"
                                                                                            : "H265") +
                                  (std::get<1>(info.param) ? "Live" : "Classic");
                         });

}  // namespace
}  // namespace vcm
}  // namespace TavroRTC
