// Frame counts from the library to the service. The vectors are parallel:
// element i of every count belongs to uids[i].
// Fields are declared in wire order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

struct media_frame_confirm_packet : base::packet {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> pcmCnts;
  std::vector<uint32_t> yuvCnts;
  std::vector<uint32_t> h264Cnts;  // H.264 and H.265 together
  std::vector<uint32_t> jpgCnts;  // pictures and file notices

  media_frame_confirm_packet() : base::packet(MEDIA_FRAME_CONFIRM) {}
  explicit media_frame_confirm_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct audio_frame_confirm_packet : base::packet {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> pcmCnts;

  audio_frame_confirm_packet() : base::packet(AUDIO_FRAME_CONFIRM) {}
  explicit audio_frame_confirm_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct video_frame_confirm_packet : base::packet {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> yuvCnts;
  std::vector<uint32_t> h264Cnts;
  std::vector<uint32_t> jpgCnts;

  video_frame_confirm_packet() : base::packet(VIDEO_FRAME_CONFIRM) {}
  explicit video_frame_confirm_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

}  // namespace protocol
}  // namespace tavro
