// libFuzzer entry of the video receiver and its jitter buffer, stateful
// within one input: a mode byte (whole frames or packets, live or not, NACK
// on or off), then a run of steps. A step is a packet of the input's own
// bytes with its header fields, a packet of a real coded stream (H.264,
// H.265 or VP8, cut by the real packetizer), a decode, a process call or a
// clock step. Decoding is on. Oracle, in every mode: after the steps and a
// pause, the good H.264 stream (25 frames a second, a key frame each six)
// goes on from the input's last sequence number and newest time stamp and
// decodes within eight seconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media_engine/coded_streams.h"
#include "modules/video_coding/main/source/tests/frame_test_util.h"
#include "tests/support/fuzz/fuzz_input.h"
#include "tests/support/fuzz/video_receive_rig.h"

namespace {

using namespace TavroRTC;
using TavroRTC::vcm::VideoReceiver;
using tavro::me_test::StreamCodec;
using Bytes = std::vector<uint8_t>;
using tavro::fuzz::Input;

constexpr uint32_t kUid = 70000;  // past 16 bits, as remote uids may be

struct Packet {
  Bytes payload;
  RTPVideoHeader header{};
  bool marker = false;
  bool key = false;
  uint32_t frame = 0;
};

uint8_t PayloadTypeOf(StreamCodec codec) {
  return codec == StreamCodec::kVp8 ? 100 : codec == StreamCodec::kH265 ? 109 : 107;
}

// A short real stream of each codec, cut into packets of at most 600 bytes
// (VP8: one packet a frame).
struct Streams {
  std::vector<Packet> of[3];      // packets
  std::vector<Packet> frames[3];  // whole frames
  Streams() {
    av_log_set_level(AV_LOG_QUIET);
    const StreamCodec codecs[3] = {StreamCodec::kH264, StreamCodec::kH265, StreamCodec::kVp8};
    for (int c = 0; c < 3; ++c) {
      tavro::me_test::StreamOptions options;
      options.codec = codecs[c];
      options.width = 176;
      options.height = 144;
      options.frames = 6;
      options.params = codecs[c] == StreamCodec::kVp8 ? "" : "bframes=0";
      const std::vector<tavro::me_test::CodedFrame> frames = tavro::me_test::EncodeStream(options);
      for (size_t f = 0; f < frames.size(); ++f) {
        Packet whole;
        whole.payload = frames[f].data;
        whole.header.codec = codecs[c] == StreamCodec::kVp8 ? kRtpVideoVp8 : test::RtpKind(codecs[c]);
        whole.header.isFirstPacket = true;
        if (codecs[c] == StreamCodec::kVp8) {
          whole.header.codecHeader.VP8.pictureId = static_cast<int16_t>(f);
          whole.header.codecHeader.VP8.temporalIdx = kNoTemporalIdx;
          whole.header.codecHeader.VP8.keyIdx = kNoKeyIdx;
        }
        whole.marker = true;
        whole.key = frames[f].key;
        whole.frame = static_cast<uint32_t>(f);
        this->frames[c].push_back(whole);
        if (codecs[c] == StreamCodec::kVp8) {
          Packet p;
          p.payload = frames[f].data;
          p.header.codec = kRtpVideoVp8;
          p.header.isFirstPacket = true;
          p.header.codecHeader.VP8.pictureId = static_cast<int16_t>(f);
          p.header.codecHeader.VP8.temporalIdx = kNoTemporalIdx;
          p.header.codecHeader.VP8.keyIdx = kNoKeyIdx;
          p.header.codecHeader.VP8.beginningOfPartition = true;
          p.marker = true;
          p.key = frames[f].key;
          p.frame = static_cast<uint32_t>(f);
          of[c].push_back(p);
          continue;
        }
        for (const test::WirePacket& w : test::CutFrame(test::RtpKind(codecs[c]), frames[f].data, 600)) {
          Packet p;
          p.payload = w.payload;
          p.header = w.header;
          p.marker = w.marker;
          p.key = frames[f].key;
          p.frame = static_cast<uint32_t>(f);
          of[c].push_back(p);
        }
      }
    }
  }
};

const Streams& streams() {
  static const Streams s;
  return s;
}

struct Run : tavro::fuzz::VideoReceiveRig {
  // The sender's stream goes on from the last sequence number and from the
  // newest time stamp (a decoded frame makes older ones stale).
  uint16_t lastSeq = 0;
  uint32_t newestTimestamp = 0;
  uint32_t maxFrame = 0;

  explicit Run(uint8_t mode) : VideoReceiveRig(kUid, mode & 1, mode & 2, mode & 4) {}

  void Send(const Packet& p, StreamCodec codec, uint16_t seq, uint32_t timestamp, uint32_t frame) {
    TavroRtcRTPHeader rtp{};
    rtp.header.sequenceNumber = seq;
    rtp.header.timestamp = timestamp;
    rtp.header.markerBit = p.marker;
    rtp.header.payloadType = PayloadTypeOf(codec);
    rtp.frameType = p.key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.type.Video = p.header;
    rtp.type.Video.width = 176;
    rtp.type.Video.height = 144;
    if (codec != StreamCodec::kVp8) {
      rtp.type.Video.codecHeader.H26x.frame_number = frame + 1;
      rtp.type.Video.codecHeader.H26x.reference_frame_number = frame;
    }
    rtp.packetizationVersion = 10;
    lastSeq = seq;
    if (static_cast<int32_t>(timestamp - newestTimestamp) > 0) newestTimestamp = timestamp;
    if (frame > maxFrame && frame < 0x40000000) maxFrame = frame;
    receiver->ReceivePayload(p.payload.data(), static_cast<uint32_t>(p.payload.size()), rtp, 0);
  }
};

const StreamCodec kCodecs[3] = {StreamCodec::kH264, StreamCodec::kH265, StreamCodec::kVp8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const Streams& good = streams();
  Input in(data, size);
  Run run(in.u8());
  for (int step = 0; step < 400 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    const StreamCodec codec = kCodecs[(op >> 3) % 3];
    switch (op & 7) {
      case 0:
      case 1: {  // a packet of the input's own bytes
        Packet p;
        p.marker = op & 0x40;
        p.key = op & 0x80;
        p.header.codec = codec == StreamCodec::kVp8 ? kRtpVideoVp8 : test::RtpKind(codec);
        p.header.isFirstPacket = in.u8() & 1;
        const uint16_t seq = in.u16();
        const uint32_t timestamp = static_cast<uint32_t>(in.u16()) * 3000;
        const uint32_t frame = in.u8();
        p.payload = in.bytes(in.u16() % 1400);
        run.Send(p, codec, seq, timestamp, frame);
        break;
      }
      case 2:
      case 3: {  // a real packet, at numbers the input chooses
        const int c = static_cast<int>((op >> 3) % 3);
        const std::vector<Packet>& list = run.wholeFrames ? good.frames[c] : good.of[c];
        if (list.empty()) break;
        const Packet& p = list[in.u8() % list.size()];
        const uint16_t seq = in.u16();
        run.Send(p, codec, seq, 90000 + 3600 * p.frame, p.frame);
        break;
      }
      case 4:
        run.DecodeAll();
        break;
      case 5:
        run.receiver->Process();
        break;
      case 6:
        run.clock.AdvanceMs(in.u8() * 10);
        break;
      default:
        run.receiver->ResetDecoder();
        break;
    }
  }
  run.DecodeAll();

  // The oracle: a good H.264 stream after whatever came before decodes.
  run.clock.AdvanceMs(5000);
  const int before = run.pictures.count;
  const uint16_t seq0 = static_cast<uint16_t>(run.lastSeq + 100);
  const uint32_t ts0 = run.newestTimestamp + 450000;
  const uint32_t frame0 = run.maxFrame + 100;
  const std::vector<Packet>& h264 = run.wholeFrames ? good.frames[0] : good.of[0];
  // 25 frames a second for eight seconds, a key frame each six: a timing
  // model that the input threw off is reset after five seconds of lateness
  // (with a backlog of more than 50 frames).
  const int64_t start = run.clock.TimeInMilliseconds();
  for (uint32_t group = 0; run.clock.TimeInMilliseconds() - start < 8000 && run.pictures.count == before; ++group) {
    const uint32_t base = ts0 + 6 * 3600 * group;
    for (size_t i = 0; i < h264.size(); ++i) {
      const uint32_t f = h264[i].frame + 6 * group;
      run.Send(h264[i], StreamCodec::kH264, static_cast<uint16_t>(seq0 + i + h264.size() * group),
               base + 3600 * h264[i].frame, frame0 + f);
      if (h264[i].marker) run.DecodeAll();  // 40 ms
    }
  }
  run.DecodeAll();
  if (!h264.empty() && run.pictures.count == before) std::abort();
  return 0;
}
