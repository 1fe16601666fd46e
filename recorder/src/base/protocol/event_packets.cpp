#include "base/protocol/event_packets.h"

namespace tavro {
namespace protocol {

void user_joined::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << attachment;
}

void user_joined::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> attachment;
}

void user_dropped::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void user_dropped::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void active_speaker::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid;
}

void active_speaker::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid;
}

void join_channel_success::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << channelId;
}

void join_channel_success::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> channelId;
}

void rejoin_channel_success::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << channel;
}

void rejoin_channel_success::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> channel;
}

void first_video_decoded::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << width << height << elapsed;
}

void first_video_decoded::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> width >> height >> elapsed;
}

void first_audio_frame::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << elapsed;
}

void first_audio_frame::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> elapsed;
}

void receiving_stream_status_changed::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << receivingAudio << receivingVideo;
}

void receiving_stream_status_changed::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> receivingAudio >> receivingVideo;
}

void connection_lost::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << reserve;
}

void connection_lost::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> reserve;
}

void connection_interrupted::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << reserve;
}

void connection_interrupted::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> reserve;
}

void user_event::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << type << event;
}

void user_event::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> type >> event;
}

void client_role_changed::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << oldRole << newRole;
}

void client_role_changed::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> oldRole >> newRole;
}

void connection_state_changed::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << state << reason;
}

void connection_state_changed::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> state >> reason;
}

void token_privilege_will_expire::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << token;
}

void token_privilege_will_expire::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> token;
}

void request_token::marshall(base::packer& p) const { base::packet::marshall(p); }

void request_token::unmarshall(base::unpacker& u) { base::packet::unmarshall(u); }

void remote_video_state_changed::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << state;
}

void remote_video_state_changed::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> state;
}

void local_user_registered::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << userAccount;
}

void local_user_registered::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> userAccount;
}

void user_info_update::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << userAccount;
}

void user_info_update::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> userAccount;
}

void stream_state_changed_event_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << type << id << utc_ms;
}

void stream_state_changed_event_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> type >> id >> utc_ms;
}

void recorder_warning::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << warn_code << uid;
}

void recorder_warning::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> warn_code >> uid;
}

void user_audio_info_update_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << codec << channels << utc_ms;
}

void user_audio_info_update_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> codec >> channels >> utc_ms;
}

void user_video_info_update_packet::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << codec << width << height << rotation << utc_ms;
}

void user_video_info_update_packet::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> codec >> width >> height >> rotation >> utc_ms;
}

}  // namespace protocol
}  // namespace tavro
