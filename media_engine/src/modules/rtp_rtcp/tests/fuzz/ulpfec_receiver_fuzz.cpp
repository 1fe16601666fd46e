// libFuzzer entry of the ULPFEC receiver, stateful within one input: a run
// of steps on one receiver, as the video unpacker drives it (a RED packet
// in, then a decode and delivery run). A step is a generation of the
// input's bytes protected by the real send side (its RED media and FEC
// packets lost, repeated, reordered or flipped by the input); a raw RED or
// RTP packet; a replay of a cut or flipped packet of the last generation;
// or a checked generation. Oracles: every delivery is a version-2 packet of
// 12 to 1500 bytes and there are never more deliveries than media and FEC
// blocks taken in; a checked generation, after a run that brings the
// decoder back to an empty state, delivers each of its media packets once,
// the one lost rebuilt byte-exact from the FEC packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/support/fuzz/fuzz_input.h"
#include "tests/support/media_engine/rtp_packet_builder.h"

namespace {

using namespace TavroRTC;
using Bytes = std::vector<uint8_t>;
using tavro::fuzz::Input;

constexpr uint8_t kRedPt = 116;
constexpr uint8_t kFecPt = 117;
constexpr uint8_t kMediaPt = 100;
constexpr uint32_t kSsrc = 0x5EC0DE01;
constexpr size_t kMaxPayload = 1354 - 12 - 12;  // room for 3 CSRCs

class Sink : public RecoveredPacketReceiver {
 public:
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    if (length < 12 || length > 1500 || (packet[0] & 0xC0) != 0x80) std::abort();
    ++count;
    if (recording) delivered[RtpUtility::ReadUWord16(packet + 2)].push_back(Bytes(packet, packet + length));
    return accept;
  }
  bool accept = true;
  bool recording = false;
  long count = 0;
  std::map<uint16_t, std::vector<Bytes>> delivered;
};

struct Generation {
  std::vector<Bytes> media;  // plain, as sent before RED
  std::vector<Bytes> red;    // the media in RED
  std::vector<Bytes> fec;    // the FEC packets in RED
};

// Splits the frame into up to 48 media packets and protects them as the
// video sender does (one frame per generation).
Generation Protect(const Bytes& frame, size_t chunk, int factor, FecMaskType mask, uint16_t first_seq,
                   uint32_t timestamp, int csrcs) {
  Generation g;
  ForwardErrorCorrection fec(0);
  ProducerFec producer(&fec);
  FecProtectionParams params;
  params.fec_rate = factor;
  params.max_fec_frames = 1;
  params.fec_mask_type = mask;
  producer.SetFecParameters(&params, 0);
  chunk = std::max<size_t>(1, std::min(chunk, kMaxPayload));
  const size_t count = std::min<size_t>(48, std::max<size_t>(1, (frame.size() + chunk - 1) / chunk));
  for (size_t i = 0; i < count; ++i) {
    tavro::me_test::RtpPacketBuilder b;
    b.payload_type = kMediaPt;
    b.sequence_number = static_cast<uint16_t>(first_seq + i);
    b.timestamp = timestamp;
    b.ssrc = kSsrc;
    b.marker = i + 1 == count;
    for (int c = 0; c < csrcs; ++c) b.csrcs.push_back(0xC0 + static_cast<uint32_t>(c));
    const size_t at = std::min(frame.size(), i * chunk);
    b.payload.assign(frame.begin() + static_cast<long>(at),
                     frame.begin() + static_cast<long>(std::min(frame.size(), at + chunk)));
    g.media.push_back(b.Build());
    const Bytes& m = g.media.back();
    const size_t header = 12 + 4 * static_cast<size_t>(csrcs);
    std::unique_ptr<RedPacket> red(producer.BuildRedPacket(m.data(), m.size() - header, header, kRedPt));
    g.red.emplace_back(red->data(), red->data() + red->length());
    if (producer.AddRtpPacketAndGenerateFec(m.data(), m.size() - header, header) != 0) std::abort();
  }
  const size_t header = 12 + 4 * static_cast<size_t>(csrcs);
  for (auto& r : producer.GetFecPackets(kRedPt, kFecPt, static_cast<uint16_t>(first_seq + count), header)) {
    g.fec.emplace_back(r->data(), r->data() + r->length());
  }
  return g;
}

class Harness {
 public:
  Harness() : receiver_(FecReceiver::Create(0, &sink_)) {}

  // One packet as the unpacker hands it over: parsed, split, decoded.
  void Feed(const Bytes& packet) {
    RTPHeader header{};
    if (!RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header)) return;
    if (receiver_->AddReceivedRedPacket(header, packet.data(), packet.size(), kFecPt) != 0) return;
    taken_ += 2;  // a media and an FEC block at most
    const long before = sink_.count;
    const int32_t result = receiver_->ProcessReceivedFec();
    if (sink_.accept && result != 0) std::abort();
    if (sink_.count - before > taken_ || sink_.count > taken_) std::abort();
  }

  void FeedGeneration(const Generation& g, const Bytes& lost, uint8_t fec_lost, uint8_t flip, uint8_t op) {
    std::vector<Bytes> order;
    const bool fec_first = op & 0x04, repeat = op & 0x10, reverse = op & 0x80;
    if (fec_first) order = g.fec;
    for (size_t i = 0; i < g.red.size(); ++i) {
      const bool gone = i / 8 < lost.size() && (lost[i / 8] >> (i % 8)) & 1;
      if (!gone) order.push_back(g.red[i]);
    }
    if (!fec_first) {
      for (size_t i = 0; i < g.fec.size(); ++i) {
        if (i >= 8 || !((fec_lost >> i) & 1)) order.push_back(g.fec[i]);
      }
    }
    if (reverse) std::reverse(order.begin(), order.end());
    if (flip && !order.empty()) {
      Bytes& p = order[flip % order.size()];
      p[12 + flip % (p.size() - 12)] ^= flip;  // past the header, so it still parses
    }
    for (const Bytes& p : order) {
      Feed(p);
      if (repeat) Feed(p);
    }
  }

  // The decoder drops both its lists when, with 48 packets recovered, a
  // packet arrives more than 48 away from the newest: 48 media packets, then
  // packets 200 apart until one such arrives. Each entry left by the input
  // (at most 48 kept and 48 more rebuilt by stored FEC packets) can stop one
  // of them, so 100 are enough.
  void Flush() {
    sink_.accept = true;
    for (int i = 0; i < 48; ++i) Feed(Plain(seq_++));
    for (int i = 0; i < 100; ++i) {
      seq_ = static_cast<uint16_t>(seq_ + 200);
      Feed(Plain(seq_));
    }
    seq_ = static_cast<uint16_t>(seq_ + 200);
  }

  // A generation on an emptied decoder with one media packet lost and every
  // FEC packet received: each media packet comes out once, the lost one as
  // it was sent.
  void Checked(const Bytes& frame, size_t chunk, int factor, uint8_t lost_index, int csrcs) {
    Flush();
    const Generation g = Protect(frame, chunk, factor, kFecMaskRandom, seq_, 0x1000u * seq_, csrcs);
    seq_ = static_cast<uint16_t>(seq_ + g.red.size() + g.fec.size());
    if (g.fec.empty()) std::abort();
    const size_t lost = lost_index % g.red.size();
    sink_.delivered.clear();
    sink_.recording = true;
    for (size_t i = 0; i < g.red.size(); ++i) {
      if (i != lost) Feed(g.red[i]);
    }
    for (const Bytes& f : g.fec) Feed(f);
    sink_.recording = false;
    if (sink_.delivered.size() != g.media.size()) std::abort();
    for (const Bytes& m : g.media) {
      const auto it = sink_.delivered.find(RtpUtility::ReadUWord16(m.data() + 2));
      if (it == sink_.delivered.end() || it->second.size() != 1 || it->second[0] != m) std::abort();
    }
    last_ = g;
  }

  Sink& sink() { return sink_; }
  uint16_t& seq() { return seq_; }
  Generation& last() { return last_; }

 private:
  static Bytes Plain(uint16_t seq) {
    tavro::me_test::RtpPacketBuilder b;
    b.payload_type = kRedPt;
    b.sequence_number = seq;
    b.ssrc = kSsrc;
    b.payload = {kMediaPt, 0x01, 0x02, 0x03};
    return b.Build();
  }

  Sink sink_;
  std::unique_ptr<FecReceiver> receiver_;
  uint16_t seq_ = 1;
  long taken_ = 0;
  Generation last_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Input in(data, size);
  Harness h;
  int checked = 0;
  for (int step = 0; step < 200 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    switch (op & 3) {
      case 0: {  // a protected generation, damaged as the input says
        h.seq() = static_cast<uint16_t>(h.seq() + in.u16());
        const int factor = in.u8();
        const size_t chunk = in.u16();
        const Bytes lost = in.bytes(6);
        const uint8_t fec_lost = in.u8();
        const uint8_t flip = in.u8();
        const Bytes frame = in.bytes(in.u16() % 30000 + 1);
        const Generation g = Protect(frame, chunk, factor, (op & 0x08) ? kFecMaskBursty : kFecMaskRandom, h.seq(),
                                     90u * h.seq(), (op >> 5) & 3);
        h.seq() = static_cast<uint16_t>(h.seq() + g.red.size() + g.fec.size());
        h.FeedGeneration(g, lost, fec_lost, flip, op);
        h.last() = g;
        break;
      }
      case 1: {  // a packet of the input's bytes
        h.sink().accept = !(op & 0x04);
        const int8_t step_seq = static_cast<int8_t>(in.u8());
        const Bytes bytes = in.bytes(in.u16() % 1600);
        if (op & 0x10) {
          h.Feed(bytes);  // a whole RTP packet, header and all
        } else {
          tavro::me_test::RtpPacketBuilder b;
          b.payload_type = kRedPt;
          b.marker = op & 0x08;
          b.sequence_number = static_cast<uint16_t>(h.seq() + step_seq);
          b.ssrc = kSsrc;
          b.payload = bytes;
          h.Feed(b.Build());
        }
        h.sink().accept = true;
        break;
      }
      case 2: {  // a checked generation (a few per input: each costs a flush)
        const int factor = in.u8() % 255 + 1;
        const size_t chunk = in.u16();
        const uint8_t lost = in.u8();
        const Bytes frame = in.bytes(in.u16() % 30000 + 1);
        if (checked++ < 3) h.Checked(frame, chunk, factor, lost, (op >> 2) & 3);
        break;
      }
      default: {  // a packet of the last generation again, cut and flipped
        const Generation& g = h.last();
        const uint8_t index = in.u8();
        const uint16_t cut = in.u16();
        const uint8_t flip = in.u8();
        const size_t total = g.red.size() + g.fec.size();
        if (total == 0) break;
        Bytes p = index % total < g.red.size() ? g.red[index % total] : g.fec[index % total - g.red.size()];
        if (cut) p.resize(std::max<size_t>(12, std::min<size_t>(p.size(), cut)));
        if (flip) p[flip % p.size()] ^= flip;
        h.Feed(p);
        break;
      }
    }
  }

  // The oracle after the input: a clean generation still comes through.
  Bytes clean(3000);
  for (size_t i = 0; i < clean.size(); ++i) clean[i] = static_cast<uint8_t>(i * 7 + 1);
  h.Checked(clean, 700, 128, 2, 1);
  return 0;
}
