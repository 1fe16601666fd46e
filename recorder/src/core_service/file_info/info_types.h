// Kinds and codecs of the lines of the per-user information files. Shared by
// the codec graph's information file and the legacy writers, which know the
// same kinds under shorter names.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace recording {

enum InfoType : int32_t {
  INFO_NONE = 0,
  INFO_VIDEO_CREATE = 1,
  INFO_VIDEO_CLOSE = 2,
  INFO_VIDEO_INFO = 3,
  INFO_VIDEO_ROTATE = 4,
  // The user's sender answered no key-frame request for a long while.
  INFO_VIDEO_NO_KEY_FRAME = 5,
  // The user's video payload is not of the form of its codec.
  INFO_VIDEO_UNREADABLE = 6,
  // The user's media cannot be decrypted here: none of it is recorded.
  INFO_MEDIA_UNDECRYPTABLE = 7,
  INFO_AUDIO_CREATE = 101,
  INFO_AUDIO_CLOSE = 102,
  INFO_AUDIO_INFO = 103,
  // The user's audio codec cannot be decoded here.
  INFO_AUDIO_UNSUPPORTED = 104,

  VIDEO_CREATE = INFO_VIDEO_CREATE,
  VIDEO_CLOSE = INFO_VIDEO_CLOSE,
  VIDEO_INFO = INFO_VIDEO_INFO,
  VIDEO_ROTATE = INFO_VIDEO_ROTATE,
  VIDEO_NO_KEY_FRAME = INFO_VIDEO_NO_KEY_FRAME,
  VIDEO_UNREADABLE = INFO_VIDEO_UNREADABLE,
  MEDIA_UNDECRYPTABLE = INFO_MEDIA_UNDECRYPTABLE,
  AUDIO_CREATE = INFO_AUDIO_CREATE,
  AUDIO_CLOSE = INFO_AUDIO_CLOSE,
  AUDIO_INFO = INFO_AUDIO_INFO,
  AUDIO_UNSUPPORTED = INFO_AUDIO_UNSUPPORTED,
};

// Only carried and logged by the information files.
enum MediaCodecType : int32_t {
  MEDIA_CODEC_UNKNOWN = -1,
  MEDIA_CODEC_H264 = 0,
  MEDIA_CODEC_VPX = 1,
  MEDIA_CODEC_H265 = 2,
};

// One cached information line: its kind and its text (ends in a newline).
// Shared by the information files of the recorders and the legacy writers.
struct OptString {
  InfoType info_type = INFO_NONE;
  std::string info_string;
};

}  // namespace recording
}  // namespace tavro
