// Records and settings shared by every node of a codec graph.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tavro {
namespace Corvel2 {

// Kinds of media in the graph: 0..99 video (99 a decoded picture), above 99
// audio, negative a control record.
enum CODEC_TYPE : int32_t {
  CODEC_TYPE_NONE = -1,
  CODEC_TYPE_VP8 = 0,
  CODEC_TYPE_H264 = 1,
  CODEC_TYPE_H265 = 2,
  CODEC_TYPE_VIDEO_OTHER = 3,
  CODEC_TYPE_RAW_VIDEO = 99,
  CODEC_TYPE_AAC = 100,
  CODEC_TYPE_AAC_DATA = 101,
  CODEC_TYPE_OPUS = 102,
  CODEC_TYPE_MP3 = 103,
  CODEC_TYPE_PCM_WAV = 104,
  CODEC_TYPE_RAW_AUDIO = 105,
};

inline bool isVideoCodecType(int t) { return t >= 0 && t <= 99; }
inline bool isEncodedVideoCodecType(int t) { return t >= 0 && t <= 98; }
inline bool isAudioCodecType(int t) { return t > 99; }

enum STREAM_TYPE : int32_t {
  _ST_VIDEO = 0,
  _ST_AUDIO = 1,
  _ST_ALL = 2,
};

// Control codes carried in AVData::extra_event.
enum EXTRA_EVENT : int32_t {
  EXTRA_EVENT_NONE = 0,
  EXTRA_EVENT_AUDIO_STOPPED = 1,
  EXTRA_EVENT_VIDEO_STOPPED = 2,
  EXTRA_EVENT_SESSION_STOPPED = 3,
  EXTRA_EVENT_SPLIT = 4,
};

// Numbered as FFmpeg's picture types.
enum IAVPictureType : int32_t {
  IAV_PICTURE_TYPE_NONE = 0,
  IAV_PICTURE_TYPE_I = 1,
  IAV_PICTURE_TYPE_P = 2,
  IAV_PICTURE_TYPE_B = 3,
};

// Size of the picture-type side data (AV_PKT_DATA_QUALITY_STATS) on video
// packets: quality (u32 LE, 1), picture type, error count, two reserved.
constexpr int kPictureTypeSideDataSize = 8;

// Writes the picture-type side data onto pkt; -1 when it cannot be added.
int setPictureTypeSideData(AVPacket* pkt, IAVPictureType type);
// The picture type carried by pkt, IAV_PICTURE_TYPE_NONE when absent.
IAVPictureType getPictureTypeSideData(const AVPacket* pkt);

struct MyCodecParam {
  int32_t codec_type = -1;  // AVMediaType; -1 not set
  int32_t codec_id = 0;     // AVCodecID
  int32_t format = -1;      // pixel or sample format
  int64_t bit_rate = 0;
  int32_t profile = -99;
  int32_t level = -99;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t channel_layout = 0;  // channel mask
  int32_t channels = 0;
  int32_t sample_rate = 0;

  int fromContext(const AVCodecContext* ctx);
  int toContext(AVCodecContext* ctx) const;
  void dumpAudio() const;
  void dumpVideo() const;
};

// The record that travels through a graph. Owns frame and packet; never
// owns data, which is only valid during the Push call that carries it.
struct AVData {
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int32_t codecType = CODEC_TYPE_NONE;
  uint32_t sid = 0;
  MyCodecParam param;
  int32_t rotation = 0;
  int32_t width = 0;
  int32_t height = 0;
  AVRational time_base{1, 1000};
  int32_t extra_event = EXTRA_EVENT_NONE;
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int64_t pts = 0;
  // A video frame's presentation time as its sender stamped it, -1: none.
  int64_t shown = -1;

  AVData() = default;
  ~AVData();
  AVData(const AVData&) = delete;
  AVData& operator=(const AVData&) = delete;

  void freeMedia();  // frees frame and packet, keeps the other fields
  // Empties frame and packet (their shells stay for the next use) and sets
  // every other field to its initial value.
  void reset();
};

// Copies every field of in into out; frame and packet become new references
// to in's buffers where both records have one.
void copyAVData(const AVData* in, AVData* out);

// Binary semaphore: taken by the pushing thread, given back by a worker.
class StreamGate {
 public:
  void acquire();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = true;
};

// A node's state for one stream (one sid, one media kind).
struct StreamInfo {
  bool stopped = false;
  STREAM_TYPE kind = _ST_VIDEO;
  void* context = nullptr;  // the concrete node's per-stream object
  StreamGate gate;
  // Empty frame and packet of this stream's last out record, for the next
  // (a stream has one record at a time, so one spare of each suffices).
  std::atomic<AVFrame*> spare_frame{nullptr};
  std::atomic<AVPacket*> spare_packet{nullptr};

  StreamInfo() = default;
  ~StreamInfo();
  StreamInfo(const StreamInfo&) = delete;
  StreamInfo& operator=(const StreamInfo&) = delete;
};

struct VideoConfig {
  int32_t codecType = CODEC_TYPE_NONE;
  int32_t FPS = 0;
  int32_t bitrateKpbs = 0;
};

struct AudioConfig {
  int32_t codecType = CODEC_TYPE_NONE;
  int32_t bitrateKpbs = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  bool raw = false;  // AAC: bare access units, no ADTS headers
};

// The process-wide table from CODEC_TYPE to FFmpeg codec id. Built once, on
// first use or by initCodecTable() at start-up, read-only afterwards.
const std::map<int32_t, AVCodecID>& codecTable();
void initCodecTable();
// AV_CODEC_ID_NONE for a type the table does not hold.
AVCodecID codecIdOf(int32_t codecType);

}  // namespace Corvel2
}  // namespace tavro
