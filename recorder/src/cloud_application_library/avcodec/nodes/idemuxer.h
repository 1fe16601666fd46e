// The reading side of the container library.
#pragma once

#include <cstdint>

#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

struct DemuxerConfig {
  int32_t loop = 0;
  int32_t reserved = 0;
  int32_t deferred_open = 0;
  const char* file_path = nullptr;
};

class IDemuxer : public Node {
 public:
  ~IDemuxer() override = default;
  virtual bool isOpen() = 0;
  virtual int32_t pause() = 0;
  virtual int32_t resume() = 0;
  virtual int32_t seek(float pos, int32_t stream_index) = 0;
  virtual int32_t videoStreamIndex() = 0;
  virtual int32_t audioStreamIndex() = 0;
  // On 0 the caller owns *out and frees it with DestoryMediaPacket.
  virtual int32_t readPacket(MediaPacket** out) = 0;
  virtual const AudioMetaData* audioMetaData() = 0;
  virtual const VideoMetaData* videoMetaData() = 0;
  virtual int64_t durationMs(int32_t stream_index) = 0;
  virtual MediaPacket* decodeImage(const char* file, int32_t dest_format) = 0;
};

}  // namespace avcodec
}  // namespace tavro
