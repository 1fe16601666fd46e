// Records and enumerations of the recording SDK's public interface.
// Customer programs compile against this header (C++11 or later), so it
// uses nothing beyond the standard library and keeps the enumerator values
// and field order fixed: compiled programs depend on them.
#ifndef TAVRO_RECORDING_ENGINE_TYPES_H_
#define TAVRO_RECORDING_ENGINE_TYPES_H_

#include <stdint.h>

namespace tavro {
namespace linuxsdk {

typedef uint32_t uid_t;
typedef uint32_t uint_t;
typedef uint64_t u64_t;
typedef unsigned char uchar_t;

enum ERROR_CODE_TYPE : int {
  ERR_OK = 0,
  ERR_FAILED = 1,
  ERR_INVALID_ARGUMENT = 2,
  ERR_INTERNAL_FAILED = 3,
};

// STAT_POLL_ERR, STAT_POLL_HANG_UP and STAT_POLL_NVAL are poll event bits
// and may arrive combined with other bits. The codes from 64 on are plain
// codes, never combined:
// - STAT_ERR_RECORDING_WRITE_FAILED (onError with ERR_FAILED): a file of the
//   session could not be written (disk full, I/O error, read-only file
//   system), reported within 2 s of the failure, once per file. The session
//   goes on until it is left, but ends as failed: the service exits with a
//   non-zero status and leaves no "recording2-done.txt".
// - STAT_ERR_RECORDING_DIR_UNWRITABLE (onError with ERR_INVALID_ARGUMENT):
//   the service found it cannot create files in the recording folder and
//   ended before joining. joinChannel makes the same check first and then
//   returns JOIN_ERR_RECORDING_DIR_UNWRITABLE without starting the service.
// - STAT_ERR_SERVICE_NOT_RESPONDING (with ERR_INTERNAL_FAILED): the service
//   gave no sign of life for the set wait (configuration file key
//   "Service_Wait_Ms", 15000 by default) and was killed: while ending in
//   release(), or in the session when no restart is left.
enum STAT_CODE_TYPE : int {
  STAT_OK = 0,
  STAT_ERR_FROM_ENGINE = 1,
  STAT_ERR_BRUM_JOIN_CHANNEL = 2,
  STAT_ERR_CREATE_PROCESS = 3,
  STAT_ERR_MIXED_INVALID_VIDEO_PARAM = 4,
  STAT_ERR_NULL_POINTER = 5,
  STAT_ERR_PROXY_SERVER_INVALID_PARAM = 6,
  STAT_POLL_ERR = 8,
  STAT_POLL_HANG_UP = 16,
  STAT_POLL_NVAL = 32,
  STAT_ERR_RECORDING_WRITE_FAILED = 64,
  STAT_ERR_RECORDING_DIR_UNWRITABLE = 65,
  STAT_ERR_SERVICE_NOT_RESPONDING = 1 << 16,
};

// Results of joinChannel and joinChannelWithUserAccount. A refused join
// starts nothing and leaves no folder; its reason, option and value are one
// line on standard error and in the system log.
enum JOIN_RESULT_TYPE : int {
  JOIN_OK = 0,  // the service runs; the join's outcome comes as callbacks
  // The mixed picture (mixResolution) or the codec mode (mixedVideoAudio) is
  // refused, the recording folder cannot be made or written, the engine has
  // joined before (one engine serves one session) or is being released.
  JOIN_ERR_FAILED = -1,
  JOIN_ERR_RECORDING_DIR_UNWRITABLE = -1,
  // Any other refused argument, an application id the service's engine does
  // not take (not 32 characters), or a configuration file that cannot be
  // used whole (missing, a folder, over 2 MiB, not a JSON object, a number
  // out of range).
  JOIN_ERR_INVALID_ARGUMENT = -2,
  // The recorder service cannot be started: no Quintrel in appliteDir (or,
  // without appliteDir, in PATH and <install prefix>/bin), or not executable.
  JOIN_ERR_SERVICE_NOT_STARTED = -3,
};

// onWarning codes; the session goes on.
enum WARN_CODE_TYPE : int {
  WARN_NO_AVAILABLE_CHANNEL = 103,     // no media server for the channel
  WARN_LOOKUP_CHANNEL_TIMEOUT = 104,   // the channel's server lookup had no answer
  WARN_LOOKUP_CHANNEL_REJECTED = 105,  // ... was refused by the server
  WARN_OPEN_CHANNEL_TIMEOUT = 106,     // the media server's login had no answer
  WARN_OPEN_CHANNEL_REJECTED = 107,    // ... was refused by the server
  // The service ended unexpectedly and was started again (3 times at most).
  WARN_RECOVERY_CORE_SERVICE_FAILURE = 108,
  // The service gave no sign of life for the set wait and was killed; a
  // restart (WARN_RECOVERY_CORE_SERVICE_FAILURE) or the error follows as for
  // a crash.
  WARN_SERVICE_NOT_RESPONDING = 109,
  // The user named with it (onWarning(warn, uid)) sends media that cannot be
  // decrypted: a wrong secret or mode, none given in an encrypted channel, or
  // clear media into an encrypted one. None of it is recorded; told once a
  // stay of the user, and noted in its information file.
  WARN_DECRYPTION_FAILED = 120,
};

// Bits: the service ORs together every reason it saw.
enum LEAVE_PATH_CODE : int {
  LEAVE_CODE_INIT = 0,
  LEAVE_CODE_SIG = 1 << 1,
  LEAVE_CODE_NO_USERS = 1 << 2,
  LEAVE_CODE_TIMER_CATCH = 1 << 3,
  LEAVE_CODE_CLIENT_LEAVE = 1 << 4,
};

// FAILED with CODEC_NOT_SUPPORTED: the user's stream uses a codec that
// cannot be decoded here (ZELA, SILK, G.722.1 Annex C audio); told once per
// stay and noted in the user's information file. The rest of the user's
// media is recorded.
enum RemoteStreamState : int {
  REMOTE_STREAM_STATE_RUNNING = 0,
  REMOTE_STREAM_STATE_STOPPED = 1,
  REMOTE_STREAM_STATE_FAILED = 2,
};

enum RemoteStreamStateChangedReason : int {
  REASON_REMOTE_STREAM_STARTED = 0,
  REASON_REMOTE_STREAM_STOPPED = 1,
  REASON_REMOTE_STREAM_CODEC_NOT_SUPPORTED = 2,
};

enum ConnectionStateType : int {
  CONNECTION_STATE_DISCONNECTED = 1,
  CONNECTION_STATE_CONNECTING = 2,
  CONNECTION_STATE_CONNECTED = 3,
  CONNECTION_STATE_RECONNECTING = 4,
  CONNECTION_STATE_FAILED = 5,
};

enum ConnectionChangedReasonType : int {
  CONNECTION_CHANGED_CONNECTING = 0,
  CONNECTION_CHANGED_JOIN_SUCCESS = 1,
  CONNECTION_CHANGED_INTERRUPTED = 2,
  CONNECTION_CHANGED_BANNED_BY_SERVER = 3,
  CONNECTION_CHANGED_JOIN_FAILED = 4,
  CONNECTION_CHANGED_LEAVE_CHANNEL = 5,
};

enum ClientRoleType : int {
  CLIENT_ROLE_BROADCASTER = 1,
  CLIENT_ROLE_AUDIENCE = 2,
};

enum CHANNEL_PROFILE_TYPE : int {
  CHANNEL_PROFILE_COMMUNICATION = 0,
  CHANNEL_PROFILE_LIVE_BROADCASTING = 1,
};

enum TRIGGER_MODE_TYPE : int {
  AUTOMATICALLY_MODE = 0,
  MANUALLY_MODE = 1,
};

enum SERVICE_MODE : int {
  RECORDING_MODE = 0,
  SERVER_MODE = 1,
  IOT_MODE = 2,
};

// 3 is not a mode.
enum MIXED_AV_CODEC_TYPE : int {
  MIXED_AV_DEFAULT = 0,             // audio and video in separate files
  MIXED_AV_CODEC_V1 = 1,            // one file, older codec path
  MIXED_AV_CODEC_V2 = 2,            // one file, newer codec path
  AV_CODEC_INDIVIDUAL_TS_ONLY = 4,
  AV_CODEC_INDIVIDUAL_TS_AND_MP4 = 5,
  AV_CODEC_MIXED_TS_ONLY = 6,
  AV_CODEC_MIXED_TS_AND_MP4 = 7,
};

enum AUDIO_FORMAT_TYPE : int {
  AUDIO_FORMAT_DEFAULT_TYPE = 0,  // files
  AUDIO_FORMAT_AAC_FRAME_TYPE = 1,
  AUDIO_FORMAT_PCM_FRAME_TYPE = 2,
  AUDIO_FORMAT_MIXED_PCM_FRAME_TYPE = 3,
};

enum VIDEO_FORMAT_TYPE : int {
  VIDEO_FORMAT_DEFAULT_TYPE = 0,  // files
  VIDEO_FORMAT_H264_FRAME_TYPE = 1,
  VIDEO_FORMAT_ENCODED_FRAME_TYPE = 1,
  VIDEO_FORMAT_YUV_FRAME_TYPE = 2,
  VIDEO_FORMAT_JPG_FRAME_TYPE = 3,
  VIDEO_FORMAT_JPG_FILE_TYPE = 4,
  VIDEO_FORMAT_JPG_VIDEO_FILE_TYPE = 5,
};

enum AUDIO_FRAME_TYPE : int {
  AUDIO_FRAME_RAW_PCM = 0,
  AUDIO_FRAME_AAC = 1,
};

enum VIDEO_FRAME_TYPE : int {
  VIDEO_FRAME_RAW_YUV = 0,
  VIDEO_FRAME_H264 = 1,
  VIDEO_FRAME_JPG = 2,
  VIDEO_FRAME_H265 = 3,
  VIDEO_JPG_FILE = 4,
};

enum MEMORY_TYPE : int {
  STACK_MEM_TYPE = 0,
  HEAP_MEM_TYPE = 1,
};

enum AUDIO_PROFILE_TYPE : int {
  AUDIO_PROFILE_DEFAULT = 0,
  AUDIO_PROFILE_HIGH_QUALITY = 1,
  AUDIO_PROFILE_HIGH_QUALITY_STEREO = 2,
};

enum REMOTE_VIDEO_STREAM_TYPE : int {
  REMOTE_VIDEO_STREAM_HIGH = 0,
  REMOTE_VIDEO_STREAM_LOW = 1,
};

enum USER_OFFLINE_REASON_TYPE : int {
  USER_OFFLINE_QUIT = 0,
  USER_OFFLINE_DROPPED = 1,
  USER_OFFLINE_BECOME_AUDIENCE = 2,
};

enum LANGUAGE_TYPE : int {
  CPP_LANG = 0,
  JAVA_LANG = 1,
};

enum MAX_USER_ACCOUNT_LENGTH_TYPE : int {
  MAX_USER_ACCOUNT_LENGTH = 256,
};

enum WatermarkType : int {
  WATERMARK_TYPE_LITERA = 0,
  WATERMARK_TYPE_TIMESTAMP = 1,
  WATERMARK_TYPE_IMAGE = 2,
};

// Same numbers as the recorder's own log levels.
enum tavro_log_level : int {
  TAVRO_LOG_LEVEL_FATAL = 1,
  TAVRO_LOG_LEVEL_ERROR = 2,
  TAVRO_LOG_LEVEL_WARN = 3,
  TAVRO_LOG_LEVEL_NOTICE = 4,
  TAVRO_LOG_LEVEL_INFO = 5,
  TAVRO_LOG_LEVEL_DEBUG = 6,
};

struct UserInfo {
  uid_t uid;
  char userAccount[MAX_USER_ACCOUNT_LENGTH];  // at most 255 characters + NUL

  UserInfo() : uid(0) { userAccount[0] = '\0'; }
};

struct UserJoinInfos {
  const char* storageDir;

  UserJoinInfos() : storageDir(0) {}
};

struct AudioVolumeInfo {
  uid_t uid;
  uint_t volume;

  AudioVolumeInfo() : uid(0), volume(0) {}
};

struct RemoteVideoStats {
  int delay;
  int width;
  int height;
  int receivedBitrate;
  int decoderOutputFrameRate;
  REMOTE_VIDEO_STREAM_TYPE rxStreamType;

  RemoteVideoStats()
      : delay(0),
        width(0),
        height(0),
        receivedBitrate(0),
        decoderOutputFrameRate(0),
        rxStreamType(REMOTE_VIDEO_STREAM_HIGH) {}
};

struct RemoteAudioStats {
  int quality;
  int networkTransportDelay;
  int jitterBufferDelay;
  int audioLossRate;

  RemoteAudioStats()
      : quality(0), networkTransportDelay(0), jitterBufferDelay(0), audioLossRate(0) {}
};

struct RecordingStats {
  uint_t duration;
  uint_t rxBytes;
  uint_t rxKBitRate;
  uint_t rxAudioKBitRate;
  uint_t rxVideoKBitRate;
  uint_t lastmileDelay;
  uint_t userCount;
  double cpuAppUsage;
  double cpuTotalUsage;

  RecordingStats()
      : duration(0),
        rxBytes(0),
        rxKBitRate(0),
        rxAudioKBitRate(0),
        rxVideoKBitRate(0),
        lastmileDelay(0),
        userCount(0),
        cpuAppUsage(0),
        cpuTotalUsage(0) {}
};

struct LiteraWatermarkConfig {
  const char* wm_litera;
  const char* font_file_path;
  uint_t font_size;
  uint_t offset_x;
  uint_t offset_y;
  uint_t wm_width;
  uint_t wm_height;

  LiteraWatermarkConfig()
      : wm_litera(0),
        font_file_path(0),
        font_size(0),
        offset_x(0),
        offset_y(0),
        wm_width(0),
        wm_height(0) {}
};

struct TimestampWatermarkConfig {
  uint_t font_size;
  uint_t offset_x;
  uint_t offset_y;
  uint_t wm_width;
  uint_t wm_height;

  TimestampWatermarkConfig()
      : font_size(0), offset_x(0), offset_y(0), wm_width(0), wm_height(0) {}
};

struct ImageWatermarkConfig {
  const char* image_path;
  uint_t offset_x;
  uint_t offset_y;
  uint_t wm_width;
  uint_t wm_height;

  ImageWatermarkConfig()
      : image_path(0), offset_x(0), offset_y(0), wm_width(0), wm_height(0) {}
};

union WatermarkConfigUnion {
  LiteraWatermarkConfig litera;
  TimestampWatermarkConfig timestamp;
  ImageWatermarkConfig image;

  // The text watermark is the largest member, so this clears the whole union.
  WatermarkConfigUnion() : litera() {}
};

struct WatermarkConfig {
  WatermarkType type;
  WatermarkConfigUnion config;  // selected by type

  WatermarkConfig() : type(WATERMARK_TYPE_LITERA), config() {}
};

struct VideoMixingLayout {
  struct Region {
    uid_t uid;
    double x;
    double y;
    double width;
    double height;
    double alpha;
    int renderMode;

    // Opaque and fitted unless the customer says otherwise.
    Region() : uid(0), x(0), y(0), width(0), height(0), alpha(1.0), renderMode(1) {}
  };

  int canvasWidth;
  int canvasHeight;
  const char* backgroundColor;
  uint_t regionCount;
  const Region* regions;  // regionCount entries
  const char* appData;
  int appDataLength;
  bool keepLastFrame;
  uint_t wm_num;
  WatermarkConfig* wm_configs;  // wm_num entries

  VideoMixingLayout()
      : canvasWidth(0),
        canvasHeight(0),
        backgroundColor(0),
        regionCount(0),
        regions(0),
        appData(0),
        appDataLength(0),
        keepLastFrame(false),
        wm_num(0),
        wm_configs(0) {}
};

// Frame records handed to the customer's frame callbacks. They never own
// byte buffers: every buffer pointer refers to memory owned elsewhere (the
// received packet, valid only during the callback).

struct AudioPcmFrame {
  u64_t frame_ms_;
  uint_t channels_;
  uint_t sample_bits_;
  uint_t sample_rates_;
  uint_t samples_;
  const uchar_t* pcmBuf_;
  uint_t pcmBufSize_;  // bytes

  AudioPcmFrame(u64_t frame_ms, uint_t sample_rates, uint_t samples)
      : frame_ms_(frame_ms),
        channels_(1),
        sample_bits_(16),
        sample_rates_(sample_rates),
        samples_(samples),
        pcmBuf_(0),
        pcmBufSize_(0) {}
  ~AudioPcmFrame() {}
};

struct AudioAacFrame {
  const uchar_t* aacBuf_;
  u64_t frame_ms_;
  uint_t aacBufSize_;
  uint_t channels_;
  uint_t bitrate_;

  explicit AudioAacFrame(u64_t frame_ms)
      : aacBuf_(0), frame_ms_(frame_ms), aacBufSize_(0), channels_(0), bitrate_(0) {}
  ~AudioAacFrame() {}
};

struct AudioFrame {
  AUDIO_FRAME_TYPE type;
  union {
    AudioPcmFrame* pcm;
    AudioAacFrame* aac;
  } frame;
  MEMORY_TYPE mType;

  AudioFrame() : type(AUDIO_FRAME_RAW_PCM), mType(STACK_MEM_TYPE) { frame.pcm = 0; }

  // A heap frame owns its kind record (never the bytes it points to).
  ~AudioFrame() {
    if (mType != HEAP_MEM_TYPE) return;
    if (type == AUDIO_FRAME_RAW_PCM) {
      delete frame.pcm;
      frame.pcm = 0;
    } else if (type == AUDIO_FRAME_AAC) {
      delete frame.aac;
      frame.aac = 0;
    }
  }
};

struct VideoYuvFrame {
  u64_t frame_ms_;
  const uchar_t* ybuf_;
  const uchar_t* ubuf_;
  const uchar_t* vbuf_;
  uint_t width_;
  uint_t height_;
  uint_t ystride_;
  uint_t ustride_;
  uint_t vstride_;
  const uchar_t* buf_;  // the whole picture
  uint_t bufSize_;

  VideoYuvFrame(u64_t frame_ms, uint_t width, uint_t height, uint_t ystride,
                uint_t ustride, uint_t vstride)
      : frame_ms_(frame_ms),
        ybuf_(0),
        ubuf_(0),
        vbuf_(0),
        width_(width),
        height_(height),
        ystride_(ystride),
        ustride_(ustride),
        vstride_(vstride),
        buf_(0),
        bufSize_(0) {}
  ~VideoYuvFrame() {}
};

struct VideoH264Frame {
  u64_t frame_ms_;
  uint_t frame_num_;
  const uchar_t* buf_;
  uint_t bufSize_;

  VideoH264Frame() : frame_ms_(0), frame_num_(0), buf_(0), bufSize_(0) {}
  ~VideoH264Frame() {}
};

struct VideoH265Frame {
  u64_t frame_ms_;
  uint_t frame_num_;
  const uchar_t* buf_;
  uint_t bufSize_;

  VideoH265Frame() : frame_ms_(0), frame_num_(0), buf_(0), bufSize_(0) {}
  ~VideoH265Frame() {}
};

struct VideoJpgFrame {
  u64_t frame_ms_;
  const uchar_t* buf_;
  uint_t bufSize_;

  VideoJpgFrame() : frame_ms_(0), buf_(0), bufSize_(0) {}
  ~VideoJpgFrame() {}
};

struct VideoJpgFile {
  u64_t frame_ms_;
  const char* file_name_;  // path of a JPEG file the service wrote

  VideoJpgFile() : frame_ms_(0), file_name_(0) {}
  ~VideoJpgFile() {}
};

struct VideoFrame {
  VIDEO_FRAME_TYPE type;
  union {
    VideoYuvFrame* yuv;
    VideoH264Frame* h264;
    VideoJpgFrame* jpg;
    VideoH265Frame* h265;
    VideoJpgFile* jpg_file;
  } frame;
  int rotation_;
  MEMORY_TYPE mType;

  VideoFrame() : type(VIDEO_FRAME_RAW_YUV), rotation_(0), mType(STACK_MEM_TYPE) {
    frame.yuv = 0;
  }

  // A heap frame owns its kind record (never the bytes it points to).
  ~VideoFrame() {
    if (mType != HEAP_MEM_TYPE) return;
    switch (type) {
      case VIDEO_FRAME_RAW_YUV:
        delete frame.yuv;
        frame.yuv = 0;
        break;
      case VIDEO_FRAME_H264:
        delete frame.h264;
        frame.h264 = 0;
        break;
      case VIDEO_FRAME_JPG:
        delete frame.jpg;
        frame.jpg = 0;
        break;
      case VIDEO_FRAME_H265:
        delete frame.h265;
        frame.h265 = 0;
        break;
      case VIDEO_JPG_FILE:
        delete frame.jpg_file;
        frame.jpg_file = 0;
        break;
    }
  }
};

}  // namespace linuxsdk
}  // namespace tavro

#endif  // TAVRO_RECORDING_ENGINE_TYPES_H_
