// A remote sender's coded video, cut into RTP packets by the engine's own
// packetizers, through the video engine's receive entry point with its
// built-in modules (the real unpacker, coding module and decoders): the
// pictures reach the frame observer at their size, in order, and the
// frame numbers drawn into them come back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_video_observers.h"
#include "media_engine_api.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace me_test {
namespace {

struct Case {
  const char* name;
  StreamCodec codec;
  uint8_t payloadType;
  uint32_t codecType;  // as the adapter fills it: 1 VP8, 2 H.264 (standard)
  const char* profile;
  const char* params;
};

const Case kCases[] = {
    {"VP8", StreamCodec::kVp8, 100, 1, "", ""},
    {"H.264 baseline", StreamCodec::kH264, 107, 2, "baseline", ""},
    // Real-time senders send no B frames.
    {"H.264 high", StreamCodec::kH264, 107, 2, "high", "bframes=0"},
};

// Twenty 320x180 frames of the case's codec, as its sender codes them.
std::vector<CodedFrame> EncodeCase(const Case& c) {
  StreamOptions options;
  options.codec = c.codec;
  options.width = 320;
  options.height = 180;
  options.frames = 20;
  options.profile = c.profile;
  options.params = c.params;
  return EncodeStream(options);
}

// The case's frames as user `uid` sends them, several packets per frame.
std::vector<RtpVideoPacket> PacketizeCase(const Case& c, const std::vector<CodedFrame>& coded, uint32_t uid) {
  RtpVideoOptions rtp;
  rtp.codec = c.codec;
  rtp.payloadType = c.payloadType;
  rtp.ssrc = uid;
  rtp.maxPayload = 500;
  return PacketizeStream(coded, rtp);
}

class ReceiveRoad {
 public:
  // standard false: the engine's default (evp) mode. `audience`: a live
  // audience, as a recorder starts before the channel's profile is known.
  explicit ReceiveRoad(bool standard = true, bool audience = false) {
    collection_.reset(new media::MediaEngineParameterCollection(&registry_));
    holder_ = collection_.get();
    collection_->writeBool("che.video.standardVP8", standard);
    if (audience) {
      collection_->engineMode = 1;
      collection_->writeBool("che.video.audienceMode", true);
    }
    registerVideoFrameObserver(&frames);
    RegisterICMFileObserver(&files);
    engine_.reset(new media::VideoEngine(&holder_, nullptr, nullptr, &table_));
    engine_->setVideoListener(&listener);
  }
  ~ReceiveRoad() {
    engine_.reset();
    registerVideoFrameObserver(nullptr);
    RegisterICMFileObserver(nullptr);
    TavroRTC::SetEvpCodecMode(true);
  }
  media::VideoEngine& engine() { return *engine_; }
  void WriteBool(const char* key, bool value) { collection_->writeBool(key, value); }
  // As the application sets parameters: bound keys reach the engine.
  int Set(const std::string& json) { return registry_.onSetParameters(nullptr, json, false, false, std::string()); }

  int Deliver(uint32_t uid, const RtpVideoPacket& packet, uint32_t codecType) {
    media::IVideoListener::PacketInfo info;
    std::memset(&info, 0, sizeof(info));
    info.payload = packet.bytes.data();
    info.length = static_cast<uint16_t>(packet.bytes.size());
    info.frameNumber = static_cast<uint32_t>(packet.frame);
    info.packetizerWord1 = static_cast<uint16_t>(packet.count);
    info.packetizerWord2 = static_cast<uint16_t>(packet.index);
    info.codecType = codecType;
    info.frameKind = packet.key ? 3 : 1;  // the wire's kinds: 0 or 3 key, 1 delta
    info.sendMode = 10;
    return engine_->receiveNetPacket(uid, info);
  }

  // Waits (bounded) until `count` pictures arrived or nothing new came for 2 s.
  std::vector<RecordingVideoFrameObserver::Picture> WaitFor(size_t count) {
    size_t seen = 0;
    auto quiet = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
      const size_t n = frames.Pictures().size();
      if (n >= count) break;
      if (n != seen) seen = n, quiet = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - quiet > std::chrono::seconds(2)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return frames.Pictures();
  }

  RecordingVideoFrameObserver frames;
  RecordingFileObserver files;
  RecordingVideoListener listener;

 private:
  base::ConfigEngine registry_;
  std::unique_ptr<media::MediaEngineParameterCollection> collection_;
  config::IParameterCollection* holder_ = nullptr;
  ParticipantTable table_;
  std::unique_ptr<media::VideoEngine> engine_;
};

TEST(VideoEngineReceiveRoad, CodedFramesOfARemoteSenderComeOutAsTheirPictures) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<CodedFrame> coded = EncodeCase(c);
    ASSERT_EQ(coded.size(), 20u);
    constexpr uint32_t kUid = 4242;
    const std::vector<RtpVideoPacket> packets = PacketizeCase(c, coded, kUid);
    ASSERT_GT(packets.size(), coded.size());

    ReceiveRoad road;
    ASSERT_EQ(0, road.engine().Init());
    for (const RtpVideoPacket& p : packets) {
      EXPECT_EQ(0, road.Deliver(kUid, p, c.codecType));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto pictures = road.WaitFor(coded.size());
    // The last frame may wait for a successor in the jitter buffer.
    ASSERT_GE(pictures.size(), coded.size() - 1);
    std::vector<int> numbers;
    for (const auto& p : pictures) {
      EXPECT_EQ(p.uid, kUid);
      ASSERT_EQ(p.record.width, 320);
      ASSERT_EQ(p.record.height, 180);
      numbers.push_back(ReadFrameNumber(p.y.data(), 320, 320, 180));
    }
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    EXPECT_EQ(road.files.asked(kUid), 1);
    road.engine().terminate();
  }
}

// In recording mode ("che.video.recording") each user's coding module hands
// the coded frames to the recorder and decodes none of them.
TEST(VideoEngineReceiveRoad, InRecordingModeFramesReachTheRecorderUndecoded) {
  const Case& c = kCases[1];
  const std::vector<CodedFrame> coded = EncodeCase(c);
  constexpr uint32_t kUid = 4343;
  const std::vector<RtpVideoPacket> packets = PacketizeCase(c, coded, kUid);
  ReceiveRoad road;
  road.WriteBool("che.video.recording", true);
  ASSERT_EQ(0, road.engine().Init());
  for (const RtpVideoPacket& p : packets) {
    EXPECT_EQ(0, road.Deliver(kUid, p, c.codecType));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  size_t handed = 0;
  for (int i = 0; i < 1000 && handed + 1 < coded.size(); ++i) {
    if (RecordingFileObject* file = road.files.file(kUid)) handed = file->DecodedVideo().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(handed + 1, coded.size());
  EXPECT_TRUE(road.frames.Pictures().empty()) << "recording mode decoded pictures";
  road.engine().terminate();
}

// A recorder starts as a live audience and falls back to communication when
// the channel has only that; its live senders never change their form, so
// after the fall-back their standard packets must still be taken and the
// users' decoding must go on: every frame comes out, none is refused.
TEST(VideoEngineReceiveRoad, AFallBackFromAudienceToCommunicationKeepsALiveSendersPictures) {
  const Case& c = kCases[1];
  const std::vector<CodedFrame> coded = EncodeCase(c);
  ASSERT_EQ(coded.size(), 20u);
  constexpr uint32_t kUid = 4243;
  const std::vector<RtpVideoPacket> packets = PacketizeCase(c, coded, kUid);

  ReceiveRoad road(true, true);
  ASSERT_EQ(0, road.engine().Init());
  ASSERT_EQ(road.engine().clientRole(), 3);
  ASSERT_FALSE(TavroRTC::IsEvpCodecMode());
  bool fellBack = false;
  for (const RtpVideoPacket& p : packets) {
    // Half way, between two frames, as the capability change comes in a call.
    if (!fellBack && p.frame >= 10) {
      ASSERT_EQ(road.engine().setClientRole(0, true), 0);
      for (int i = 0; i < 400 && road.engine().pendingTasks() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      fellBack = true;
    }
    EXPECT_EQ(0, road.Deliver(kUid, p, c.codecType)) << "frame " << p.frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(fellBack);
  EXPECT_EQ(road.engine().clientRole(), 0);
  EXPECT_FALSE(TavroRTC::IsEvpCodecMode());
  const auto pictures = road.WaitFor(coded.size());
  ASSERT_GE(pictures.size(), coded.size() - 1);
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_EQ(ReadFrameNumber(pictures[i].y.data(), 320, 320, 180), static_cast<int>(i));
  road.engine().terminate();
}

// With "che.video.color_enhancement" on, every decoded picture reaches the
// observer with its chroma pairs mapped through the enhancement table and
// its luma as decoded; off, as decoded.
TEST(VideoEngineReceiveRoad, EnhancedColoursReachTheObserverWhenAsked) {
  const Case& c = kCases[0];
  const std::vector<CodedFrame> coded = EncodeCase(c);
  constexpr uint32_t kUid = 4244;
  const std::vector<RtpVideoPacket> packets = PacketizeCase(c, coded, kUid);
  std::vector<RecordingVideoFrameObserver::Picture> seen[2];
  for (int enhanced = 0; enhanced < 2; ++enhanced) {
    ReceiveRoad road;
    ASSERT_EQ(0, road.engine().Init());
    ASSERT_EQ(0, road.Set(enhanced ? R"({"che.video.color_enhancement":true})"
                                   : R"({"che.video.color_enhancement":false})"));
    for (const RtpVideoPacket& p : packets) {
      EXPECT_EQ(0, road.Deliver(kUid, p, c.codecType));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    seen[enhanced] = road.WaitFor(coded.size());
    road.engine().terminate();
  }
  ASSERT_GE(seen[0].size(), coded.size() - 1);
  ASSERT_EQ(seen[0].size(), seen[1].size());
  const uint8_t* table = TavroRTC::VideoProcessing::ColorEnhancementTable();
  size_t changed = 0;
  for (size_t i = 0; i < seen[0].size(); ++i) {
    const auto &plain = seen[0][i], &enhanced = seen[1][i];
    ASSERT_EQ(plain.y, enhanced.y) << i;
    ASSERT_EQ(plain.u.size(), enhanced.u.size());
    for (size_t k = 0; k < plain.u.size(); ++k) {
      const uint8_t u = plain.u[k], v = plain.v[k];
      ASSERT_EQ(enhanced.u[k], table[u * 256 + v]) << "picture " << i << " sample " << k;
      ASSERT_EQ(enhanced.v[k], table[v * 256 + u]) << "picture " << i << " sample " << k;
      if (enhanced.u[k] != u || enhanced.v[k] != v) ++changed;
    }
  }
  EXPECT_GT(changed, 0u);
}

// The send side as built in: coded frames handed to the engine leave its
// packer and real RTP module (with its paced sender) as RTP packets at its
// listener, every frame's packets complete and named with the send codec.
TEST(VideoEngineSendRoad, CodedFramesLeaveThePackerAsRtpPacketsOfTheSendCodec) {
  // The engine's default send codec.
  const Case& c = kCases[1];
  SCOPED_TRACE(c.name);
  const std::vector<CodedFrame> coded = EncodeCase(c);
  ASSERT_EQ(coded.size(), 20u);

  ReceiveRoad sender;
  ASSERT_EQ(0, sender.engine().Init());
  for (size_t i = 0; i < coded.size(); ++i) {
    const CodedFrame& f = coded[i];
    sender.engine().SendEncodedFrame(f.key ? 3 : 4, static_cast<uint32_t>(i * 3000), static_cast<int64_t>(i * 33),
                                     f.data.data(), static_cast<uint32_t>(f.data.size()), 320, 180, 0,
                                     static_cast<uint32_t>(i), 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto complete = [&](const std::vector<RecordingVideoListener::SentPacket>& sent) {
    std::map<uint32_t, std::set<uint32_t>> indices;
    for (const auto& p : sent) indices[p.info.frameNumber].insert(p.info.packetizerWord2);
    size_t whole = 0;
    for (const auto& p : sent)
      if (indices[p.info.frameNumber].size() == p.info.packetizerWord1 && p.info.packetizerWord2 == 0) ++whole;
    return whole;
  };
  for (int i = 0; i < 400 && complete(sender.listener.SentPackets()) < coded.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto sent = sender.listener.SentPackets();
  sender.engine().terminate();

  EXPECT_EQ(complete(sent), coded.size());
  for (const auto& p : sent) {
    ASSERT_GE(p.bytes.size(), 12u);
    EXPECT_EQ(p.bytes[0] >> 6, 2);                   // RTP version 2
    EXPECT_EQ(p.info.codecType, c.codecType);        // standard H.264
    EXPECT_LT(p.info.frameNumber, coded.size());
    EXPECT_EQ(p.info.frameKind, coded[p.info.frameNumber].key ? 0u : 1u);  // the wire's kinds
  }
}

// The engine's default mode end to end: a sender engine's packer cuts coded
// frames into video FEC packets, a receiver engine takes them as the network
// hands them over (the sender's packet description unchanged) and its users'
// FEC decoders feed the real coding module: every frame, the first key frame
// included, comes out as its picture.
TEST(VideoEngineReceiveRoad, DefaultModeFramesPassTheFecDecoderIntoTheCodingModule) {
  const Case& c = kCases[1];
  const std::vector<CodedFrame> coded = EncodeCase(c);
  ASSERT_EQ(coded.size(), 20u);

  std::vector<RecordingVideoListener::SentPacket> sent;
  {
    ReceiveRoad sender(false);
    ASSERT_EQ(0, sender.engine().Init());
    for (size_t i = 0; i < coded.size(); ++i) {
      const CodedFrame& f = coded[i];
      sender.engine().SendEncodedFrame(f.key ? 3 : 4, static_cast<uint32_t>(i * 3000),
                                       static_cast<int64_t>(i * 33), f.data.data(),
                                       static_cast<uint32_t>(f.data.size()), 320, 180, 0,
                                       static_cast<uint32_t>(i), 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Bounded wait for the paced sender to hand over the last frame.
    auto frames = [&] {
      std::set<uint32_t> numbers;
      for (const auto& p : sender.listener.SentPackets()) numbers.insert(p.info.frameNumber);
      return numbers.size();
    };
    for (int i = 0; i < 400 && frames() < coded.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sent = sender.listener.SentPackets();
    sender.engine().terminate();
  }
  ASSERT_GT(sent.size(), coded.size());

  constexpr uint32_t kUid = 77;
  ReceiveRoad receiver(false);
  ASSERT_EQ(0, receiver.engine().Init());
  for (auto& p : sent) {
    EXPECT_EQ(p.info.codecType, 5u);  // H.264 of the default mode
    media::IVideoListener::PacketInfo info = p.info;
    info.payload = p.bytes.data();
    info.length = static_cast<uint16_t>(p.bytes.size());
    EXPECT_GE(receiver.engine().receiveNetPacket(kUid, info), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto pictures = receiver.WaitFor(coded.size());
  ASSERT_GE(pictures.size(), coded.size() - 1);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].uid, kUid);
    ASSERT_EQ(pictures[i].record.width, 320);
    ASSERT_EQ(pictures[i].record.height, 180);
    EXPECT_EQ(ReadFrameNumber(pictures[i].y.data(), 320, 320, 180), static_cast<int>(i));
  }
  receiver.engine().terminate();
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
