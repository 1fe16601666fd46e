#include "foreign_sender/foreign_sender.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "tools/capture_rtp.h"

namespace tavro {
namespace test_support {

using me_test::CodedFrame;
using me_test::StreamCodec;

bool MakeForeignVideo(const ForeignVideoOptions& options, ForeignVideo* out, std::string* why) {
  if (options.parts.empty()) {
    *why = "no pictures";
    return false;
  }
  const StreamCodec codec = options.parts[0].codec;
  // Every picture in decode order: its coded bytes, its presentation slot
  // (90 kHz) and its decode slot.
  std::vector<tools::RtpFrame> frames;
  std::vector<CodedFrame> coded;
  int64_t partStart = 0;  // presentation slots of the parts before
  for (const me_test::StreamOptions& part : options.parts) {
    const std::vector<CodedFrame> made = me_test::EncodeStream(part);
    if (made.empty() || part.codec != codec) {
      *why = "the encoder made nothing of a part";
      return false;
    }
    // Decode slots run behind presentation by the deepest reordering, so
    // that no picture is decoded after it is shown.
    int64_t delay = 0;
    for (size_t i = 0; i < made.size(); ++i) delay = std::max<int64_t>(delay, static_cast<int64_t>(i) - made[i].pts);
    const int64_t step = 90000 / part.fps;
    for (size_t i = 0; i < made.size(); ++i) {
      tools::RtpFrame f;
      f.pts = (partStart + made[i].pts + delay) * step;
      f.dts = (partStart + static_cast<int64_t>(i)) * step;
      f.atMs = f.dts / 90;
      f.bytes.assign(made[i].data.begin(), made[i].data.end());
      f.key = made[i].key;
      frames.push_back(std::move(f));
      coded.push_back(made[i]);
    }
    partStart += static_cast<int64_t>(made.size()) + delay;
  }
  if (options.skipPictures >= static_cast<int>(frames.size())) {
    *why = "every picture skipped";
    return false;
  }
  frames.erase(frames.begin(), frames.begin() + options.skipPictures);
  coded.erase(coded.begin(), coded.begin() + options.skipPictures);
  const int64_t firstMs = frames.front().atMs;
  for (tools::RtpFrame& f : frames) f.atMs -= firstMs;

  tools::RtpStream rtp;
  tools::RtpMuxOptions mux;
  mux.maxPacket = options.maxPacket;
  mux.h264Mode0 = options.h264Mode0;
  mux.width = options.parts[0].width;
  mux.height = options.parts[0].height;
  const bool h264 = codec == StreamCodec::kH264;
  if (!tools::PacketiseRtp(h264 ? "h264" : "vp8", 90000, frames, h264 ? 107 : 100, mux, &rtp, why)) return false;

  std::map<int, int> perFrame;
  for (const tools::RtpDatagram& d : rtp.packets) ++perFrame[d.frame];
  out->envelopes.clear();
  uint16_t seq = 1;
  int index = 0, last = -1;
  for (const tools::RtpDatagram& d : rtp.packets) {
    index = d.frame == last ? index + 1 : 0;
    last = d.frame;
    rtc::protocol::PVideoData4 v;
    v.seq = seq++;
    v.frameId = static_cast<uint32_t>(d.frame + 1);
    v.packetCount = static_cast<uint16_t>(perFrame[d.frame]);
    v.packetIndex = static_cast<uint16_t>(index);
    // Stream type 0 (high); frame type 0 a key frame, 1 another.
    v.streamInfo = static_cast<uint8_t>((frames[static_cast<size_t>(d.frame)].key ? 0 : 1) << 4);
    v.videoInfo3 = options.codecVariant;
    v.payload = d.bytes;
    out->envelopes.push_back({d.atMs, commons::packed_bytes(v)});
    out->lastSendMs = d.atMs;
  }
  // What FFmpeg decodes of the same pictures, from the first key frame sent.
  const auto key = std::find_if(coded.begin(), coded.end(), [](const CodedFrame& f) { return f.key; });
  bool decoded = false;
  out->reference = me_test::DecodeStream(codec, std::vector<CodedFrame>(key, coded.end()), &decoded);
  if (!decoded || out->reference.empty()) {
    *why = "FFmpeg does not decode the pictures sent";
    return false;
  }
  return true;
}

bool WriteForeignVideo(const ForeignVideo& video, const std::string& path) {
  tools::SenderCapture c;
  c.datagrams = video.envelopes;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = tools::SerializeCapture(c);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace test_support
}  // namespace tavro
