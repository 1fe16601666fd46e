#include "rtc_sdk_private/src/call_engine/transport_creators.h"

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk_private/src/call_engine/audio_dwlink_rexfer.h"
#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"
#include "rtc_sdk_private/src/call_engine/fec_video_stream.h"
#include "rtc_sdk_private/src/call_engine/encrypted_media_screen.h"
#include "rtc_sdk_private/src/call_engine/packet_encryption.h"
#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/simple_receive_stat.h"
#include "rtc_sdk_private/src/call_engine/stream_message_screener.h"
#include "rtc_sdk_private/src/paced_sender/paced_sender.h"

namespace tavro {
namespace rtc {

namespace {

// A peer's per-kind receive statistics over the 16-bit window machine.
class WindowReceiveStat : public IReceiveStat {
 public:
  explicit WindowReceiveStat(uint32_t deferMs) : stat_(deferMs) {}
  void onReceive(uint16_t seq, uint16_t ts, uint64_t recvMs, uint32_t length) override {
    stat_.onReceive(seq, ts, recvMs, length);
  }
  void reset() override { stat_.reset(); }
  bool calculate(uint64_t nowMs, uint32_t periodMs, int32_t limit, protocol::simple_receive_stat_data& stat) override {
    return stat_.calculate(nowMs, periodMs, limit, stat);
  }

 private:
  commons::ReceiveStat stat_;
};

}  // namespace

void addTransportReceiveCreators(ReceiveFilterCreators& c, const base::IRtcClock* clock) {
  c.packetScreener = [clock](uint32_t holdMs) {
    return std::unique_ptr<rtc::PacketScreener>(new transport::PacketScreener(holdMs, clock));
  };
  c.audioRexfer = [](CallContext& cc, uint32_t uid, int size) {
    return std::unique_ptr<rtc::AudioDLinkRexfer>(new transport::AudioDLinkRexfer(cc, uid, size));
  };
  c.fecVideoStream = [](CallContext& cc, int streamType, uint32_t uid, int holdMs, int depth) {
    return std::unique_ptr<rtc::FecVideoStream>(new transport::FecVideoStream(
        cc, static_cast<uint32_t>(streamType), uid, static_cast<uint32_t>(holdMs), depth));
  };
  c.streamMessageScreener = [](CallContext& cc, uint32_t uid, uint16_t streamId) {
    return std::unique_ptr<rtc::StreamMessageScreener>(new transport::StreamMessageScreener(cc, uid, streamId));
  };
  c.listenerStat2 = [](CallContext& cc) {
    return std::unique_ptr<rtc::ListenerStat2>(new transport::ListenerStat2(cc));
  };
  c.receiveStat = [](uint32_t deferMs) { return std::unique_ptr<IReceiveStat>(new WindowReceiveStat(deferMs)); };
}

std::unique_ptr<IPacketEncryption> createPacketEncryption(CallContext& call) {
  return std::unique_ptr<IPacketEncryption>(new PacketEncryption(call));
}

std::unique_ptr<IEncryptedMediaScreen> createEncryptedMediaScreen(CallContext& call) {
  return std::unique_ptr<IEncryptedMediaScreen>(new EncryptedMediaScreen(call));
}

void addTransportServiceCreators(CallServiceCreators& c) {
  c.audioPacketAssembler = [](CallContext& cc) {
    return std::unique_ptr<IAudioPacketAssembler>(new AudioPacketAssembler(cc.clock()));
  };
  c.videoPacketCache = [](CallContext&) { return std::unique_ptr<IVideoPacketCache>(new VideoPacketCache()); };
  c.dataStreamPacketCache = [](CallContext&) {
    return std::unique_ptr<IDataStreamPacketCache>(new DataStreamPacketCache());
  };
  c.packetEncryption = createPacketEncryption;
  c.encryptedMediaScreen = createEncryptedMediaScreen;
  c.bitrateController = [](CallContext& cc) {
    return std::unique_ptr<IBitrateController>(new pacing::BitrateController(cc));
  };
}

}  // namespace rtc
}  // namespace tavro
