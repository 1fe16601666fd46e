#include "base/protocol/confirm_packets.h"

namespace tavro {
namespace protocol {

void media_frame_confirm_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uids << pcmCnts << yuvCnts << h264Cnts << jpgCnts;
}

void media_frame_confirm_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  // The reader appends; a reused record must not keep old elements.
  uids.clear();
  pcmCnts.clear();
  yuvCnts.clear();
  h264Cnts.clear();
  jpgCnts.clear();
  u >> uids >> pcmCnts >> yuvCnts >> h264Cnts >> jpgCnts;
}

void audio_frame_confirm_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uids << pcmCnts;
}

void audio_frame_confirm_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  // The reader appends; a reused record must not keep old elements.
  uids.clear();
  pcmCnts.clear();
  u >> uids >> pcmCnts;
}

void video_frame_confirm_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uids << yuvCnts << h264Cnts << jpgCnts;
}

void video_frame_confirm_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  // The reader appends; a reused record must not keep old elements.
  uids.clear();
  yuvCnts.clear();
  h264Cnts.clear();
  jpgCnts.clear();
  u >> uids >> yuvCnts >> h264Cnts >> jpgCnts;
}

}  // namespace protocol
}  // namespace tavro
