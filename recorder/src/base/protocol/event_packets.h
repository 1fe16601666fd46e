// Events from the service to the library.
// Fields are declared in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "base/packer.h"
#include "base/protocol/message_uri.h"
#include "base/protocol/recorder_error3.h"  // recorder_error3 is an event too

namespace tavro {
namespace protocol {

struct user_joined : base::packet {
  uint32_t uid = 0;
  std::string attachment;  // storage directory of the session

  user_joined() : base::packet(USER_JOINED_URI) {}
  explicit user_joined(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_dropped : base::packet {
  uint32_t uid = 0;

  user_dropped() : base::packet(USER_DROPPED_URI) {}
  explicit user_dropped(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct active_speaker : base::packet {
  uint32_t uid = 0;

  active_speaker() : base::packet(ACTIVE_SPEAKER_URL) {}
  explicit active_speaker(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct join_channel_success : base::packet {
  uint32_t uid = 0;
  std::string channelId;

  join_channel_success() : base::packet(JOIN_CHANNEL_SUCCESS) {}
  explicit join_channel_success(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct rejoin_channel_success : base::packet {
  uint32_t uid = 0;
  std::string channel;

  rejoin_channel_success() : base::packet(REJOIN_CHANNEL_SUCCESS_URI) {}
  explicit rejoin_channel_success(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct first_video_decoded : base::packet {
  uint32_t uid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t elapsed = 0;  // ms since the join

  first_video_decoded() : base::packet(FIRST_VIDEO_DECODED_URI) {}
  explicit first_video_decoded(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct first_audio_frame : base::packet {
  uint32_t uid = 0;
  int32_t elapsed = 0;  // ms since the join

  first_audio_frame() : base::packet(FIRST_AUDIO_FRAME_URI) {}
  explicit first_audio_frame(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct receiving_stream_status_changed : base::packet {
  int32_t receivingAudio = 0;
  int32_t receivingVideo = 0;

  receiving_stream_status_changed() : base::packet(RECEIVING_STREAM_STATUS_CHANGED_URI) {}
  explicit receiving_stream_status_changed(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct connection_lost : base::packet {
  int32_t reserve = 0;

  connection_lost() : base::packet(CONNECTION_LOST_URI) {}
  explicit connection_lost(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct connection_interrupted : base::packet {
  int32_t reserve = 0;

  connection_interrupted() : base::packet(CONNECTION_INTERRUPTED_URI) {}
  explicit connection_interrupted(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_event : base::packet {
  uint32_t uid = 0;
  uint32_t type = 0;  // UserEventType
  uint32_t event = 0;  // UserEvent

  user_event() : base::packet(USER_EVENT_URI) {}
  explicit user_event(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct client_role_changed : base::packet {
  uint32_t oldRole = 0;  // ClientRoleType
  uint32_t newRole = 0;  // ClientRoleType

  client_role_changed() : base::packet(CLIENT_ROLE_CHANGED_URI) {}
  explicit client_role_changed(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct connection_state_changed : base::packet {
  uint32_t state = 0;  // ConnectionStateType
  uint32_t reason = 0;  // ConnectionChangedReasonType

  connection_state_changed() : base::packet(CONNECTION_STATE_CHANGED_URI) {}
  explicit connection_state_changed(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct token_privilege_will_expire : base::packet {
  std::string token;

  token_privilege_will_expire() : base::packet(TOKEN_PRIVILEGE_WILL_EXPIRE_URI) {}
  explicit token_privilege_will_expire(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct request_token : base::packet {
  request_token() : base::packet(REQUEST_TOKEN_URI) {}
  explicit request_token(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct remote_video_state_changed : base::packet {
  uint32_t uid = 0;
  uint32_t state = 0;  // RemoteStreamState

  remote_video_state_changed() : base::packet(REMOTE_VIDEO_STATE_CHANGED_URI) {}
  explicit remote_video_state_changed(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct local_user_registered : base::packet {
  uint32_t uid = 0;
  std::string userAccount;

  local_user_registered() : base::packet(LOCAL_USER_REGISTERED_URI) {}
  explicit local_user_registered(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_info_update : base::packet {
  uint32_t uid = 0;
  std::string userAccount;

  user_info_update() : base::packet(USER_INFO_UPDATE_URI) {}
  explicit user_info_update(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct stream_state_changed_event_packet : base::packet {
  uint32_t uid = 0;
  uint32_t type = 0;  // stream_type
  uint32_t id = 0;  // stream_event_id
  int64_t utc_ms = 0;

  stream_state_changed_event_packet() : base::packet(STREAM_STATE_CHANGED_EVENT_URI) {}
  explicit stream_state_changed_event_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

// The customer's onWarning(warn_code, uid); uid 0 when it names no user.
struct recorder_warning : base::packet {
  int32_t warn_code = 0;  // WARN_CODE_TYPE
  uint32_t uid = 0;

  recorder_warning() : base::packet(RECORDER_WARNING_URI) {}
  explicit recorder_warning(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_audio_info_update_packet : base::packet {
  uint32_t uid = 0;
  uint32_t codec = 0;
  uint32_t channels = 0;
  int64_t utc_ms = 0;

  user_audio_info_update_packet() : base::packet(USER_AUDIO_INFO_UPDATE) {}
  explicit user_audio_info_update_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct user_video_info_update_packet : base::packet {
  uint32_t uid = 0;
  uint32_t codec = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rotation = 0;  // degrees
  int64_t utc_ms = 0;

  user_video_info_update_packet() : base::packet(USER_VIDEO_INFO_UPDATE) {}
  explicit user_video_info_update_packet(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

}  // namespace protocol
}  // namespace tavro
