// Message uris of the pipe protocol and the small enumerations carried in
// its packets. Both processes build the same records from these values.
#pragma once

#include <cstdint>

namespace tavro {
namespace protocol {

enum message_uri : uint16_t {
  DEFAULT_MESSAGE_URI = 0,
  LEAVE_URI = 1,
  USER_JOINED_URI = 2,
  USER_DROPPED_URI = 3,
  PCM_FRAME_URI = 4,
  YUV_FRAME_URI = 5,
  RECORDER_ERROR_URI = 6,
  RECORDER_ERROR3_URI = 7,
  H264_FRAME_URI = 8,
  AAC_FRAME_URI = 9,
  YUV_FRAME2_URI = 10,
  H264_FRAME2_URI = 11,
  JPG_FRAME_URI = 12,
  SET_PARAMETERS_URI = 13,
  SET_VIDEO_MIXING_LAYOUT_URI = 14,
  USER_JOIN_CONFIRM = 15,
  USER_DROP_CONFIRM = 16,
  MEDIA_FRAME_CONFIRM = 17,
  AUDIO_FRAME_CONFIRM = 18,
  VIDEO_FRAME_CONFIRM = 19,
  START_SERVICE = 20,
  STOP_SERVICE = 21,
  ACTIVE_SPEAKER_URL = 22,
  SET_USER_BACKGROUND = 23,
  SET_LOG_LEVEL = 24,
  LOG_ENABLE_ALL_MODULES = 25,
  LOG_ENABLE_MODULE = 26,
  JOIN_CHANNEL_SUCCESS = 27,
  AUDIO_VOLUME_INDICATION = 28,
  FIRST_VIDEO_DECODED_URI = 29,
  FIRST_AUDIO_FRAME_URI = 30,
  RECEIVING_STREAM_STATUS_CHANGED_URI = 31,
  CONNECTION_LOST_URI = 32,
  CONNECTION_INTERRUPTED_URI = 33,
  UPDATE_SUBSCRIBE_UIDS_URI = 34,
  USER_EVENT_URI = 35,
  UPDATE_WATERMARK_CONFIG_URI = 36,
  REJOIN_CHANNEL_SUCCESS_URI = 37,
  CLIENT_ROLE_CHANGED_URI = 38,
  CONNECTION_STATE_CHANGED_URI = 39,
  TOKEN_PRIVILEGE_WILL_EXPIRE_URI = 40,
  REQUEST_TOKEN_URI = 41,
  REMOTE_VIDEO_STATE_CHANGED_URI = 42,
  LASTMILE_QUALITY_URI = 43,
  NETWORK_QUALITY_URI = 44,
  RECORDING_STATS = 45,
  REMOTE_VIDEO_STATS_URI = 46,
  REMOTE_AUDIO_STATS_URI = 47,
  LOCAL_USER_REGISTERED_URI = 48,
  USER_INFO_UPDATE_URI = 49,
  H265_FRAME_URI = 50,
  STREAM_STATE_CHANGED_EVENT_URI = 51,
  USER_AUDIO_INFO_UPDATE = 52,
  USER_VIDEO_INFO_UPDATE = 53,
  JPG_FILE_URI = 54,
  // A warning of the channel for the customer (the session goes on).
  RECORDER_WARNING_URI = 55,
  MAX_MESSAGE_URI = 56,  // size of the uri tables
  INTERNAL_MESSAGE_URI = 100,
};

// Carried as plain uint32 on the wire; the fixed underlying type keeps any
// received value a valid enumeration value.
enum stream_type : uint32_t {
  STREAM_TYPE_AUDIO = 0,
  STREAM_TYPE_VIDEO = 1,
};

enum stream_event_id : uint32_t {
  STREAM_EVENT_START = 0,
  STREAM_EVENT_STOP = 1,
  // The user's stream uses a codec that cannot be decoded here.
  STREAM_EVENT_CODEC_NOT_SUPPORTED = 2,
  // The user's media cannot be decrypted here (uid 0: a user the engine
  // did not name); the type says nothing. Told to the customer as
  // WARN_DECRYPTION_FAILED.
  STREAM_EVENT_DECRYPTION_FAILED = 3,
};

enum UserEventType : uint32_t {
  USER_EVENT_TYPE_AUDIO = 0,
  USER_EVENT_TYPE_VIDEO = 1,
};

enum UserEvent : uint32_t {
  USER_EVENT_MUTE_AUDIO = 0,
  USER_EVENT_UNMUTE_AUDIO = 1,
  USER_EVENT_MUTE_VIDEO = 2,
  USER_EVENT_UNMUTE_VIDEO = 3,
  USER_EVENT_ENABLE_VIDEO = 4,
  USER_EVENT_DISABLE_VIDEO = 5,
};

}  // namespace protocol
}  // namespace tavro
