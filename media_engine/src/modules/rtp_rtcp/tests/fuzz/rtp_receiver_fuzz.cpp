// libFuzzer entry for a received RTP stream: the input is a run of packets,
// each behind a one-byte length, read by the header parser, restored when it
// is RTX and fed to a video and an audio receiver, so payload-type, SSRC,
// CSRC and RED handling carry across packets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/media_engine/rtp_receiver_fakes.h"

namespace {

using namespace TavroRTC;

struct Side {
  explicit Side(bool audio)
      : registry(0, RTPPayloadStrategy::CreateStrategy(audio)),
        receiver(audio ? RtpReceiver::CreateAudioReceiver(0, &clock, nullptr, &data, &feedback,
                                                          &registry)
                       : RtpReceiver::CreateVideoReceiver(0, &clock, &data, &feedback, &registry)) {
    if (audio) {
      receiver->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
      receiver->RegisterReceivePayload("CN", 13, 8000, 1, 0);
      receiver->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
      receiver->RegisterReceivePayload("red", 116, 8000, 1, 0);
    } else {
      receiver->RegisterReceivePayload("VP8", 100, 90000, 1, 0);
      receiver->RegisterReceivePayload("H264", 107, 90000, 1, 0);
      receiver->RegisterReceivePayload("H265", 108, 90000, 1, 0);
      receiver->RegisterReceivePayload("I420", 96, 90000, 1, 0);
      receiver->RegisterReceivePayload("red", 116, 90000, 1, 0);
    }
    registry.SetRtxSsrc(true, 0xAAAA);
  }

  void Feed(const std::vector<uint8_t>& bytes, uint8_t control) {
    std::vector<uint8_t> packet = bytes;
    RTPHeader h{};
    if (!RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h)) return;
    if (control & 1) registry.SetRtxPayloadType(h.payloadType);
    if (registry.IsRtx(h)) {
      std::vector<uint8_t> restored(packet.size());
      size_t length = packet.size();
      if (!registry.RestoreOriginalPacket(restored.data(), restored.size(), packet.data(), &length,
                                          0xBBBB, h)) {
        return;
      }
      restored.resize(length);
      packet = restored;
      h = RTPHeader{};
      if (!RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h)) return;
    }
    registry.SetIncomingPayloadType(h);
    h.payload_type_frequency = registry.GetPayloadTypeFrequency(h.payloadType);
    IncomingPayloadInfo info;
    info.payload = packet.data() + h.headerLength;
    info.payload_length = static_cast<uint32_t>(packet.size() - h.headerLength);
    info.peer_version = static_cast<uint8_t>(control & 2 ? 9 : 10);
    info.frame_kind = (control >> 2) & 3;
    info.receive_mode = static_cast<uint8_t>((control >> 4) & 1);
    PayloadUnion specifics{};
    receiver->IncomingRtpPacket(h, &info, specifics, (control & 0x20) == 0, 42);
    clock.AdvanceMs(control & 0x40 ? 20 : 1);
  }

  SimulatedClock clock{1000000};
  tavro::me_test::RecordingRtpData data;
  tavro::me_test::RecordingRtpFeedback feedback;
  RTPPayloadRegistry registry;
  std::unique_ptr<RtpReceiver> receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Side video(false);
  Side audio(true);
  size_t p = 0;
  // Each packet: a control byte, a length byte, then that many bytes.
  while (p + 2 <= size) {
    const uint8_t control = data[p];
    const size_t length = data[p + 1];
    p += 2;
    const size_t n = length < size - p ? length : size - p;
    const std::vector<uint8_t> packet(data + p, data + p + n);
    p += n;
    video.Feed(packet, control);
    audio.Feed(packet, control);
  }
  return 0;
}
