// Coded frames through the whole send side to UDP on loopback: the module,
// the pacer on a real process thread, retransmission on NACK datagrams, and
// the receive side rebuilding the stream.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/rtp_receiver_fakes.h"
#include "media_engine/udp_rtp_transport.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/process_thread.h"
#include "network/loopback_socket.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using Bytes = std::vector<uint8_t>;
using tavro::me_test::CodedFrame;
using tavro::me_test::StreamCodec;

constexpr uint16_t kFirstSequenceNumber = 1000;
constexpr int8_t kH264Type = 107;

class PacerToModule : public PacedSender::Callback {
 public:
  ModuleRtpRtcpImpl* module = nullptr;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override {
    return module->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
  }
  int TimeToSendPadding(int bytes) override { return module->TimeToSendPadding(bytes); }
};

void Put32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

Bytes Nack(uint32_t media_ssrc, uint16_t sequence_number) {
  Bytes b{0x81, 205, 0x00, 0x03};
  Put32(&b, 0x5EED0001);
  Put32(&b, media_ssrc);
  Put32(&b, uint32_t{sequence_number} << 16);
  return b;
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// The frame's NAL units (without start codes) and its fragment table.
struct SendFrame {
  Bytes payload;
  RTPFragmentationHeader fragmentation;
  std::vector<Bytes> units;
};

SendFrame ToSendFrame(const CodedFrame& frame) {
  SendFrame f;
  f.units = tavro::me_test::SplitAnnexB(frame.data);
  for (Bytes& u : f.units) {
    while (!u.empty() && u.back() == 0) u.pop_back();
  }
  f.fragmentation.VerifyAndAllocateFragmentationHeader(f.units.size());
  for (size_t i = 0; i < f.units.size(); ++i) {
    f.fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(f.payload.size());
    f.fragmentation.fragmentationLength[i] = static_cast<uint32_t>(f.units[i].size());
    f.payload.insert(f.payload.end(), f.units[i].begin(), f.units[i].end());
  }
  return f;
}

TEST(RtpSendLoopbackTest, DroppedPacketsComeBackOnNackAndTheStreamDecodes) {
  if (getenv("TAVRO_NETNS") == nullptr) GTEST_SKIP() << "needs a private network namespace";
  const bool evp = IsEvpCodecMode();
  SetEvpCodecMode(false);

  tavro::me_test::StreamOptions options;
  options.codec = StreamCodec::kH264;
  options.frames = 30;
  options.params = "bframes=0";
  const std::vector<CodedFrame> frames = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(30u, frames.size());

  uint16_t rtp_port = 0, rtcp_port = 0;
  const int rtp_fd = tavro::test_support::open_loopback_udp(&rtp_port);
  const int rtcp_fd = tavro::test_support::open_loopback_udp(&rtcp_port);
  ASSERT_GE(rtp_fd, 0);
  ASSERT_GE(rtcp_fd, 0);

  tavro::me_test::UdpRtpTransport transport(rtp_port);
  PacerToModule pacer_callback;
  PacedSender pacer(&pacer_callback, 2000, 1.6f);
  RtpRtcp::Config config;
  config.id = 0;
  config.transport = &transport;
  config.pacedSender = &pacer;
  std::unique_ptr<ModuleRtpRtcpImpl> module(static_cast<ModuleRtpRtcpImpl*>(RtpRtcp::Create(config)));
  pacer_callback.module = module.get();
  ASSERT_EQ(0, module->RegisterSendVideoPayload("H264", kH264Type, 0, 1));
  module->SetH264PacketizationMode(true);
  module->SetStorePacketsStatus(true, 600);
  module->SetPacedSenderStatus(true);
  module->SetPacedSenderMode(1);
  module->SetSequenceNumber(kFirstSequenceNumber);
  module->SetSendingStatus(true);
  const uint32_t ssrc = module->SSRC();

  ProcessThread* process_thread = ProcessThread::CreateProcessThread("PacerThread");
  process_thread->RegisterModule(&pacer);
  process_thread->Start();

  // The sender's RTCP intake.
  std::atomic<bool> stop{false};
  std::thread rtcp_reader([&] {
    uint8_t buffer[1500];
    while (!stop) {
      if (!Readable(rtcp_fd, 20)) continue;
      const ssize_t n = recv(rtcp_fd, buffer, sizeof(buffer), 0);
      if (n > 0) module->IncomingRtcpPacket(buffer, static_cast<uint16_t>(n));
    }
  });

  // The receiver: drops every tenth packet (offset 3) once and asks for the
  // missing ones every 30 ms.
  std::mutex mutex;
  std::map<uint16_t, Bytes> received;
  std::set<uint16_t> dropped;
  std::atomic<int> last_sequence_number{-1};
  std::atomic<bool> complete{false};
  std::thread receiver([&] {
    const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rtcp_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t buffer[1500];
    auto last_nack = std::chrono::steady_clock::now();
    int highest = -1;
    while (!stop && !complete) {
      if (Readable(rtp_fd, 10)) {
        const ssize_t n = recv(rtp_fd, buffer, sizeof(buffer), 0);
        if (n >= 12) {
          const uint16_t seq = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
          const int offset = static_cast<uint16_t>(seq - kFirstSequenceNumber);
          std::lock_guard<std::mutex> lock(mutex);
          if (offset % 10 == 3 && dropped.insert(seq).second) continue;
          received[seq] = Bytes(buffer, buffer + n);
          highest = std::max(highest, offset);
        }
      }
      if (std::chrono::steady_clock::now() - last_nack > std::chrono::milliseconds(30)) {
        last_nack = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        // Once the sender's last number is known a dropped last packet is
        // asked for too: no later packet would reveal the gap.
        const int last = last_sequence_number;
        const int end = last >= 0 ? std::max(highest, last - kFirstSequenceNumber) : highest;
        for (int i = 0; i <= end; ++i) {
          const uint16_t seq = static_cast<uint16_t>(kFirstSequenceNumber + i);
          if (received.count(seq)) continue;
          const Bytes nack = Nack(ssrc, seq);
          sendto(out, nack.data(), nack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        if (last >= 0 && static_cast<int>(received.size()) == last - kFirstSequenceNumber + 1) {
          complete = true;
        }
      }
    }
    close(out);
  });

  std::vector<SendFrame> sent_frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    sent_frames.push_back(ToSendFrame(frames[i]));
    const SendFrame& f = sent_frames.back();
    ASSERT_EQ(0, module->SendOutgoingData(frames[i].key ? kVideoFrameKey : kVideoFrameDelta, kH264Type,
                                          static_cast<uint32_t>(3600 * i),
                                          Clock::SystemClockInstance()->TimeInMilliseconds(),
                                          f.payload.data(), static_cast<uint32_t>(f.payload.size()),
                                          &f.fragmentation, nullptr, static_cast<int32_t>(i), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  last_sequence_number = module->SequenceNumber() - 1;
  for (int waited = 0; waited < 20000 && !complete; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  receiver.join();
  rtcp_reader.join();
  process_thread->Stop();
  process_thread->UnregisterModule(&pacer);
  ProcessThread::DestroyProcessThread(process_thread);
  close(rtp_fd);
  close(rtcp_fd);
  SetEvpCodecMode(evp);

  ASSERT_TRUE(complete) << received.size() << " of " << last_sequence_number - kFirstSequenceNumber + 1;
  ASSERT_FALSE(dropped.empty());
  for (uint16_t seq : dropped) EXPECT_EQ(1u, received.count(seq)) << seq;

  // The receive side: the RTP receiver and its depacketizer, in order.
  SimulatedClock clock(1000000);
  tavro::me_test::RecordingRtpData data;
  tavro::me_test::RecordingRtpFeedback feedback;
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
  std::unique_ptr<RtpReceiver> rtp_receiver(
      RtpReceiver::CreateVideoReceiver(0, &clock, &data, &feedback, &registry));
  ASSERT_EQ(0, rtp_receiver->RegisterReceivePayload("H264", kH264Type, 90000, 1, 0));
  for (auto& entry : received) {
    Bytes& packet = entry.second;
    RTPHeader header;
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header));
    header.payload_type_frequency = 90000;
    IncomingPayloadInfo info;
    info.payload = packet.data() + header.headerLength;
    info.payload_length = static_cast<uint32_t>(packet.size() - header.headerLength);
    info.peer_version = 10;  // a standard H.264 payload, not the generic form
    PayloadUnion specifics{};
    ASSERT_TRUE(rtp_receiver->IncomingRtpPacket(header, &info, specifics, true, 0));
  }
  std::map<uint32_t, std::vector<Bytes>> units_by_timestamp;
  for (const auto& p : data.payloads) {
    std::vector<Bytes>& units = units_by_timestamp[p.header.header.timestamp];
    const int kind = p.header.type.Video.codecHeader.H26x.packetization_type;
    if (kind == kH26xAggregated) {
      for (size_t off = 1; off + 2 <= p.bytes.size();) {
        const size_t len = (p.bytes[off] << 8) | p.bytes[off + 1];
        units.emplace_back(p.bytes.begin() + static_cast<long>(off + 2),
                           p.bytes.begin() + static_cast<long>(off + 2 + len));
        off += 2 + len;
      }
    } else if (kind == kH26xFragmented && !p.header.type.Video.isFirstPacket) {
      units.back().insert(units.back().end(), p.bytes.begin(), p.bytes.end());
    } else {
      units.push_back(p.bytes);
    }
  }
  ASSERT_EQ(frames.size(), units_by_timestamp.size());
  std::vector<CodedFrame> rebuilt;
  size_t index = 0;
  for (const auto& entry : units_by_timestamp) {
    EXPECT_EQ(sent_frames[index].units, entry.second) << "frame " << index;
    CodedFrame f;
    for (const Bytes& u : entry.second) {
      f.data.insert(f.data.end(), {0, 0, 0, 1});
      f.data.insert(f.data.end(), u.begin(), u.end());
    }
    f.pts = static_cast<int64_t>(index++);
    rebuilt.push_back(std::move(f));
  }
  bool sent_ok = false, rebuilt_ok = false;
  const auto want = tavro::me_test::DecodeStream(StreamCodec::kH264, frames, &sent_ok);
  const auto got = tavro::me_test::DecodeStream(StreamCodec::kH264, rebuilt, &rebuilt_ok);
  ASSERT_TRUE(sent_ok);
  ASSERT_TRUE(rebuilt_ok);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].checksum, got[i].checksum) << "picture " << i;
    EXPECT_EQ(static_cast<int>(i), got[i].frame_number);
  }
}

}  // namespace
}  // namespace TavroRTC
