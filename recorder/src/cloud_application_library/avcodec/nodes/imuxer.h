// The writer interface, the two stream declarations and the writer settings.
#pragma once

#include <cstdint>

#include "cloud_application_library/avcodec/common/astring.h"
#include "cloud_application_library/avcodec/common/media_packet.h"
#include "cloud_application_library/avcodec/nodes/node.h"

namespace tavro {
namespace avcodec {

struct AudioMetaData {
  const uint8_t* extradata = nullptr;  // AAC: AudioSpecificConfig; not owned
  int32_t extradata_size = 0;
  int32_t num = 1;
  int32_t den = 1000;
  int32_t bitrate = 0;
  int32_t samplerate = 0;
  int32_t channels = 0;
  int32_t bits_per_raw_sample = 0;
  int32_t format = 100;
  AVCodecType codec_type = CODEC_NONE;
  int32_t profile = -99;  // FFmpeg's unknown profile
};

struct VideoMetaData {
  const uint8_t* extradata = nullptr;  // H.264/HEVC: Annex B parameter sets
  int32_t extradata_size = 0;
  int32_t num = 1;
  int32_t den = 1000;
  int32_t bitrate = 500;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  int32_t fps = 15;
  AVCodecType codec_type = CODEC_NONE;
  int32_t profile = 0;
  int32_t level = 0;
};

// Gives the path of the next still image of the raw-frame image path.
class IUrlGenerator {
 public:
  virtual ~IUrlGenerator() = default;
  virtual AString generate() = 0;
};

using ImageFileCallback = void (*)(int32_t callback_id, const uint8_t* data, const char* path,
                                   int32_t width, int32_t height, uintptr_t user_data);
using ImageDataCallback = void (*)(int32_t callback_id, const uint8_t* data, uint64_t size,
                                   int32_t width, int32_t height, int32_t kind,
                                   uintptr_t user_data);

enum MuxerKind : int32_t {
  MUXER_FFMPEG = 0,
  MUXER_MP4V2 = 1,
  MUXER_MEMORY = 3,
  MUXER_RAW = 4,
};

// Creators start from all zero, set param_a and param_b to -1, then type and
// file_name.
struct MuxerConfig {
  int32_t type = 0;
  int32_t callback_id = 0;
  int32_t param_a = 0;
  int32_t param_b = 0;
  int64_t reserved_0 = 0;
  IUrlGenerator* url_generator = nullptr;
  int64_t reserved_1 = 0;
  uintptr_t user_data = 0;
  ImageFileCallback file_callback = nullptr;
  int64_t reserved_2 = 0;
  ImageDataCallback data_callback = nullptr;
  const char* file_name = nullptr;
  uint64_t buffer_size = 0;  // in-memory writer only
};

class IMuxer : public Node {
 public:
  ~IMuxer() override = default;
  virtual const char* getFileName() = 0;
  // Declarations come before start; 0 or more on success.
  virtual int32_t addAudioStream(const AudioMetaData& meta) = 0;
  virtual int32_t addVideoStream(const VideoMetaData& meta) = 0;
  virtual int64_t getFileSize() = 0;
  virtual int64_t getDuration() = 0;
  // A write failed: the file ends where the disk stopped taking it, and
  // getDuration says how long it is.
  virtual bool writeFailed() { return false; }
};

}  // namespace avcodec
}  // namespace tavro
