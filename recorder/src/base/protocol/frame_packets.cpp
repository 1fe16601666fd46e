#include "base/protocol/frame_packets.h"

namespace tavro {
namespace protocol {

void pcm_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << frame_ms << channels << bits << sample_rates << data << avsync_type;
}

void pcm_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> frame_ms >> channels >> bits >> sample_rates >> data >> avsync_type;
}

void aac_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << frame_ms << data << avsync_type << channels << bitrate;
}

void aac_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> frame_ms >> data >> avsync_type >> channels >> bitrate;
}

void yuv_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << frame_ms << width << height << ystride << ustride << vstride << data;
}

void yuv_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> frame_ms >> width >> height >> ystride >> ustride >> vstride >> data;
}

void yuv_frame2::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << rotation << uid << frame_ms << width << height << ystride << ustride << vstride << data << avsync_type;
}

void yuv_frame2::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> rotation >> uid >> frame_ms >> width >> height >> ystride >> ustride >> vstride >> data >> avsync_type;
}

void h264_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << frame_ms << frame_num << data;
}

void h264_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> frame_ms >> frame_num >> data;
}

void h264_frame2::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << rotation << uid << frame_ms << frame_num << data << avsync_type;
}

void h264_frame2::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> rotation >> uid >> frame_ms >> frame_num >> data >> avsync_type;
}

void h265_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << rotation << uid << frame_ms << frame_num << data << avsync_type;
}

void h265_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> rotation >> uid >> frame_ms >> frame_num >> data >> avsync_type;
}

void jpg_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << rotation << uid << frame_ms << data;
}

void jpg_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> rotation >> uid >> frame_ms >> data;
}

void jpg_file::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << rotation << uid << frame_ms << file_name;
}

void jpg_file::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> rotation >> uid >> frame_ms >> file_name;
}

}  // namespace protocol
}  // namespace tavro
