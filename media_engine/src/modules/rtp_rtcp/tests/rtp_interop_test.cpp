// Real coded video (libx264, libx265, libvpx through FFmpeg) packetized by
// our packetizers, sent over UDP on 127.0.0.1 to libavformat's SDP/RTP
// demuxer, and read back by our own depacketizers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/rtp_packet_builder.h"
#include "modules/rtp_rtcp/source/h265_sps_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/test_time.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace TavroRTC {
namespace {

using Bytes = std::vector<uint8_t>;
using tavro::me_test::StreamCodec;

constexpr size_t kMaxPayload = 1200;
constexpr uint16_t kPort = 5004;
// The demuxer's receive buffer (the system's net.core.rmem_max caps it), and
// what the sender lets wait in it: well below any cap, so that a reader
// waiting for a core loses nothing.
constexpr int kDemuxerBuffer = 4 << 20;
constexpr int64_t kMostQueued = 96 << 10;

struct RtpStream {
  std::vector<Bytes> packets;            // whole RTP packets, in sending order
  std::vector<Bytes> trailer;            // sent after the stream, not compared
  std::vector<std::vector<Bytes>> nals;  // per frame (H.26x), or one entry (VP8)
};

Bytes Concat(const std::vector<Bytes>& units, RTPFragmentationHeader* fragmentation) {
  Bytes out;
  fragmentation->VerifyAndAllocateFragmentationHeader(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    fragmentation->fragmentationOffset[i] = static_cast<uint32_t>(out.size());
    fragmentation->fragmentationLength[i] = static_cast<uint32_t>(units[i].size());
    out.insert(out.end(), units[i].begin(), units[i].end());
  }
  return out;
}

Bytes RtpPacket(uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t size) {
  tavro::me_test::RtpPacketBuilder b;
  b.payload_type = 96;
  b.sequence_number = seq;
  b.timestamp = ts;
  b.ssrc = 0x5A5A0001;
  b.marker = marker;
  b.payload.assign(payload, payload + size);
  return b.Build();
}

RtpStream Packetize(StreamCodec codec, const std::vector<tavro::me_test::CodedFrame>& frames) {
  RtpStream s;
  uint16_t seq = 0;
  Bytes buffer(kMaxPayload);
  for (const auto& frame : frames) {
    const uint32_t ts = static_cast<uint32_t>(frame.pts * 3600);
    if (codec == StreamCodec::kVp8) {
      RTPVideoHeaderVP8 h{};
      h.pictureId = kNoPictureId;
      h.tl0PicIdx = kNoTl0PicIdx;
      h.temporalIdx = kNoTemporalIdx;
      h.keyIdx = kNoKeyIdx;
      RtpFormatVp8 packetizer(frame.data.data(), static_cast<uint32_t>(frame.data.size()), h,
                              static_cast<int>(kMaxPayload));
      int bytes = 0;
      bool last = false;
      while (packetizer.NextPacket(buffer.data(), &bytes, &last, nullptr) >= 0) {
        s.packets.push_back(RtpPacket(seq++, ts, last, buffer.data(), static_cast<size_t>(bytes)));
      }
      s.nals.push_back({frame.data});
      continue;
    }
    const std::vector<Bytes> units = tavro::me_test::SplitAnnexB(frame.data);
    RTPFragmentationHeader fragmentation;
    const Bytes data = Concat(units, &fragmentation);
    std::unique_ptr<RtpPacketizer> packetizer(RtpPacketizer::Create(
        codec == StreamCodec::kH264 ? kRtpVideoH264 : kRtpVideoH265, kMaxPayload, nullptr,
        frame.key ? kVideoFrameKey : kVideoFrameDelta));
    packetizer->SetPayloadData(data.data(), data.size(), 0, &fragmentation);
    size_t bytes = 0;
    bool last = false;
    while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
      s.packets.push_back(RtpPacket(seq++, ts, last, buffer.data(), bytes));
      if (last) break;
    }
    s.nals.push_back(units);
  }
  if (codec != StreamCodec::kVp8) {
    // Access unit delimiters behind the stream: the demuxer hands out a
    // packet's data once the next one arrives.
    const Bytes aud = codec == StreamCodec::kH264 ? Bytes{0x09, 0xF0} : Bytes{0x46, 0x01, 0x50};
    const uint32_t ts = static_cast<uint32_t>((frames.back().pts + 1) * 3600);
    for (int i = 0; i < 3; ++i) s.trailer.push_back(RtpPacket(seq++, ts + i * 3600u, true, aud.data(), aud.size()));
  }
  return s;
}

std::string Sdp(StreamCodec codec) {
  const char* name = codec == StreamCodec::kH264 ? "H264" : codec == StreamCodec::kH265 ? "H265" : "VP8";
  std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=interop\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
  sdp += "m=video " + std::to_string(kPort) + " RTP/AVP 96\r\n";
  sdp += std::string("a=rtpmap:96 ") + name + "/90000\r\n";
  if (codec == StreamCodec::kH264) sdp += "a=fmtp:96 packetization-mode=1\r\n";
  return sdp;
}

struct Deadline {
  std::chrono::steady_clock::time_point end;
};

int Interrupt(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

// Sends the packets paced by the demuxer's reading (no more than kMostQueued
// bytes wait in its socket), while it reads; returns what it output.
std::vector<Bytes> SendThroughDemuxer(StreamCodec codec, const RtpStream& stream, size_t expect_bytes) {
  char path[] = "/tmp/rtp_interop_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const std::string sdp = Sdp(codec);
  EXPECT_EQ(static_cast<ssize_t>(sdp.size()), write(fd, sdp.data(), sdp.size()));
  close(fd);

  av_log_set_level(AV_LOG_ERROR);
  Deadline deadline{std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(tavro::test_support::scaled_ms(20000))};
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->interrupt_callback.callback = Interrupt;
  ctx->interrupt_callback.opaque = &deadline;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file,udp,rtp", 0);
  av_dict_set(&options, "reorder_queue_size", "0", 0);
  av_dict_set_int(&options, "buffer_size", kDemuxerBuffer, 0);
  const AVInputFormat* sdp_format = av_find_input_format("sdp");
  std::vector<Bytes> out;
  const int open = avformat_open_input(&ctx, path, sdp_format, &options);
  av_dict_free(&options);
  unlink(path);
  if (open < 0) {
    ADD_FAILURE() << "demuxer did not open: " << open;
    return out;
  }

  std::atomic<bool> stop{false};
  std::thread sender([&stream, &stop] {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<Bytes> all = stream.packets;
    all.insert(all.end(), stream.trailer.begin(), stream.trailer.end());
    for (size_t i = 0; i < all.size() && !stop; ++i) {
      while (!stop && tavro::test_support::udp_socket_queued(kPort) > kMostQueued)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const Bytes& p = all[i];
      sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    close(s);
  });
  size_t got = 0;
  AVPacket* packet = av_packet_alloc();
  while (got < expect_bytes && av_read_frame(ctx, packet) >= 0) {
    out.emplace_back(packet->data, packet->data + packet->size);
    got += static_cast<size_t>(packet->size);
    av_packet_unref(packet);
  }
  if (got < expect_bytes)
    ADD_FAILURE() << "the demuxer gave " << got << " of " << expect_bytes << " bytes"
                  << (std::chrono::steady_clock::now() > deadline.end ? ": " + tavro::test_support::ran_out("", 20000)
                                                                      : std::string());
  stop = true;
  sender.join();
  EXPECT_EQ(0, tavro::test_support::udp_socket_drops(kPort)) << "datagrams the demuxer's socket dropped";
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return out;
}

Bytes AnnexB(const std::vector<std::vector<Bytes>>& frames) {
  Bytes out;
  for (const auto& units : frames) {
    for (const Bytes& u : units) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), u.begin(), u.end());
    }
  }
  return out;
}

// NAL units of an Annex B stream without their trailing zero bytes.
std::vector<Bytes> Units(const Bytes& stream) {
  std::vector<Bytes> units = tavro::me_test::SplitAnnexB(stream);
  for (Bytes& u : units) {
    while (!u.empty() && u.back() == 0) u.pop_back();
  }
  return units;
}

// Our depacketizers over the same packets: the NAL units and the size read
// from the SPS.
std::vector<Bytes> OurDepacketize(RtpVideoCodecTypes type, const RtpStream& stream, int* width,
                                  int* height) {
  std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(type));
  std::vector<Bytes> units;
  const size_t ap_header = type == kRtpVideoH264 ? 1 : 2;
  for (Bytes packet : stream.packets) {
    RtpDepacketizer::ParsedPayload parsed;
    if (!d->Parse(&parsed, packet.data() + 12, packet.size() - 12, false)) {
      ADD_FAILURE() << "packet refused";
      continue;
    }
    if (parsed.video_header.width) {
      *width = parsed.video_header.width;
      *height = parsed.video_header.height;
    }
    const int kind = parsed.video_header.codecHeader.H26x.packetization_type;
    if (kind == kH26xAggregated) {
      for (size_t off = ap_header; off + 2 <= parsed.payload_length;) {
        const size_t len = (parsed.payload[off] << 8) | parsed.payload[off + 1];
        units.emplace_back(parsed.payload + off + 2, parsed.payload + off + 2 + len);
        off += 2 + len;
      }
    } else if (kind == kH26xFragmented && !parsed.video_header.isFirstPacket) {
      units.back().insert(units.back().end(), parsed.payload, parsed.payload + parsed.payload_length);
    } else {
      units.emplace_back(parsed.payload, parsed.payload + parsed.payload_length);
    }
  }
  return units;
}

class RtpInteropTest : public ::testing::TestWithParam<StreamCodec> {};

TEST_P(RtpInteropTest, DemuxerAndOurDepacketizersRebuildTheStream) {
  if (getenv("TAVRO_NETNS") == nullptr) GTEST_SKIP() << "needs a private network namespace";
  const StreamCodec codec = GetParam();
  tavro::me_test::StreamOptions options;
  options.codec = codec;
  options.width = 640;
  options.height = 360;
  options.frames = 50;
  if (codec == StreamCodec::kH264) options.params = "bframes=0";
  if (codec == StreamCodec::kH265) options.params = "bframes=0";
  const auto frames = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(50u, frames.size());
  const RtpStream stream = Packetize(codec, frames);
  ASSERT_GT(stream.packets.size(), 50u);

  if (codec == StreamCodec::kVp8) {
    size_t total = 0;
    for (const auto& f : frames) total += f.data.size();
    const std::vector<Bytes> got = SendThroughDemuxer(codec, stream, total);
    ASSERT_EQ(frames.size(), got.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].data, got[i]) << "frame " << i;
    RtpUtility::VideoPayloadInfo info{};
    const Bytes& first = stream.packets.front();
    ASSERT_TRUE(RtpUtility::VideoPayloadParser(0, first.data() + 12, static_cast<uint16_t>(first.size() - 12),
                                               kRtpVideoVp8)
                    .Parse(info));
    EXPECT_EQ(640, info.frameWidth);
    EXPECT_EQ(360, info.frameHeight);
    return;
  }

  const Bytes expect = AnnexB(stream.nals);
  const std::vector<Bytes> got = SendThroughDemuxer(codec, stream, expect.size());
  Bytes joined;
  for (const Bytes& p : got) joined.insert(joined.end(), p.begin(), p.end());
  // The demuxer may cut its packets at other points (its parser regroups
  // H.265 into frames, leaving a start code's leading zero behind the
  // previous unit): compare unit for unit.
  EXPECT_EQ(Units(expect), Units(joined));
  EXPECT_GE(joined.size(), expect.size());


  const RtpVideoCodecTypes type = codec == StreamCodec::kH264 ? kRtpVideoH264 : kRtpVideoH265;
  int width = 0, height = 0;
  const std::vector<Bytes> units = OurDepacketize(type, stream, &width, &height);
  std::vector<Bytes> all;
  for (const auto& f : stream.nals) all.insert(all.end(), f.begin(), f.end());
  EXPECT_EQ(all, units);
  if (type == kRtpVideoH265) {
    // The parameter sets aggregate behind the VPS; the SPS alone, as a
    // single-unit payload, gives the size.
    for (Bytes u : units) {
      if (((u[0] >> 1) & 0x3F) != 33) continue;
      std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(type));
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(d->Parse(&parsed, u.data(), u.size(), false));
      width = parsed.video_header.width;
      height = parsed.video_header.height;
      break;
    }
  }
  EXPECT_EQ(640, width);
  EXPECT_EQ(360, height);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpInteropTest,
                         ::testing::Values(StreamCodec::kH264, StreamCodec::kH265, StreamCodec::kVp8),
                         [](const ::testing::TestParamInfo<StreamCodec>& info) {
                           return info.param == StreamCodec::kH264   ? std::string("H264")
                                  : info.param == StreamCodec::kH265 ? std::string("H265")
                                                                     : std::string("VP8");
                         });

}  // namespace
}  // namespace TavroRTC
