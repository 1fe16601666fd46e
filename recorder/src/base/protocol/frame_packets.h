// Media frames from the service to the library. The data of every record is
// borrowed by the customer's frame record only while the packet is dispatched.
// Fields are declared in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

struct pcm_frame : base::packet {
  uint32_t uid = 0;  // 0 for the mixed audio
  uint64_t frame_ms = 0;
  uint8_t channels = 0;
  uint8_t bits = 0;  // bits per sample
  uint32_t sample_rates = 0;  // Hz
  std::string data;  // interleaved samples
  int32_t avsync_type = 0;

  pcm_frame() : base::packet(PCM_FRAME_URI) {}
  explicit pcm_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct aac_frame : base::packet {
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  std::string data;
  int32_t avsync_type = 0;
  uint32_t channels = 0;
  uint32_t bitrate = 0;  // bit/s

  aac_frame() : base::packet(AAC_FRAME_URI) {}
  explicit aac_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct yuv_frame : base::packet {
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t ystride = 0;
  uint16_t ustride = 0;
  uint16_t vstride = 0;
  std::string data;  // I420: Y, then U, then V

  yuv_frame() : base::packet(YUV_FRAME_URI) {}
  explicit yuv_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct yuv_frame2 : base::packet {
  uint16_t rotation = 0;
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t ystride = 0;
  uint16_t ustride = 0;
  uint16_t vstride = 0;
  std::string data;  // I420: Y, then U, then V
  int32_t avsync_type = 0;

  yuv_frame2() : base::packet(YUV_FRAME2_URI) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct h264_frame : base::packet {
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  uint32_t frame_num = 0;
  std::string data;

  h264_frame() : base::packet(H264_FRAME_URI) {}
  explicit h264_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct h264_frame2 : base::packet {
  uint16_t rotation = 0;
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  uint32_t frame_num = 0;
  std::string data;
  int32_t avsync_type = 0;

  h264_frame2() : base::packet(H264_FRAME2_URI) {}
  explicit h264_frame2(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct h265_frame : base::packet {
  uint16_t rotation = 0;
  uint32_t uid = 0;
  uint64_t frame_ms = 0;
  uint32_t frame_num = 0;
  std::string data;
  int32_t avsync_type = 0;

  h265_frame() : base::packet(H265_FRAME_URI) {}
  explicit h265_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct jpg_frame : base::packet {
  uint16_t rotation = 0;  // always 0
  uint32_t uid = 0;
  uint64_t frame_ms = 0;  // monotonic ms at sending
  std::string data;  // JPEG bytes

  jpg_frame() : base::packet(JPG_FRAME_URI) {}
  explicit jpg_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct jpg_file : base::packet {
  uint16_t rotation = 0;  // always 0
  uint32_t uid = 0;
  uint64_t frame_ms = 0;  // monotonic ms at sending
  std::string file_name;  // full path of the JPEG file

  jpg_file() : base::packet(JPG_FILE_URI) {}
  explicit jpg_file(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

}  // namespace protocol
}  // namespace tavro
