#include "base/protocol/command_packets.h"

namespace tavro {
namespace protocol {

void leave_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << reason;
}

void leave_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> reason;
}

void parameters_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << parameters;
}

void parameters_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> parameters;
}

void video_mixing_layout_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << data;
}

void video_mixing_layout_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> data;
}

void user_join_confirm_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void user_join_confirm_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void user_drop_confirm_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void user_drop_confirm_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void start_service_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void start_service_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void stop_service_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void stop_service_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void set_user_background_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << img_path;
}

void set_user_background_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> img_path;
}

void set_log_level_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << level;
}

void set_log_level_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> level;
}

void log_enable_all_modules_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << enable;
}

void log_enable_all_modules_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> enable;
}

void log_enable_module_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << module << enable;
}

void log_enable_module_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> module >> enable;
}

void update_subscribe_uids_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << isAudio << isWhiteList << uids;
}

void update_subscribe_uids_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> isAudio >> isWhiteList >> uids;
}

void update_watermark_config_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << data;
}

void update_watermark_config_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> data;
}

}  // namespace protocol
}  // namespace tavro
