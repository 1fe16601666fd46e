// Feeds one packet stream into several container files at once.
#pragma once

#include <cstdint>
#include <string>

#include "cloud_application_library/avcodec/avapp/iavapp.h"

namespace tavro {
namespace avcodec {

struct MultiMuxerConfig {
  enum Mode : int32_t {
    MULTI_MUXER_SEPARATE = 0,  // one stream kind per target file
    MULTI_MUXER_MIXED = 1,     // audio and video into every target file
  };
  enum MuxerType : int32_t {
    MUXER_TYPE_NONE = -1,
    MUXER_TYPE_MP4_MP4V2 = 0,
    MUXER_TYPE_MP4 = 1,
    MUXER_TYPE_TS = 2,
    MUXER_TYPE_WEBM = 3,
    MUXER_TYPE_AAC = 4,
    MUXER_TYPE_MP3 = 5,
  };
  int32_t mode = MULTI_MUXER_SEPARATE;
  int32_t initial_type = MUXER_TYPE_NONE;
  const char* base_file_name = nullptr;  // output path without extension
};

class IMultiMuxer : public IAVAPP {
 public:
  ~IMultiMuxer() override = default;
  // Any type but MUXER_TYPE_NONE is accepted; unknown ones get the FFmpeg
  // writer and the bare base name.
  virtual int32_t addTargetFile(int32_t type) = 0;
  virtual int32_t delTargetFile(int32_t type) = 0;
  // Base name plus the type's extension.
  virtual std::string getFileName(int32_t type) = 0;
  // Mixed mode: the files started past the hold bound with video only, so
  // audio that comes now cannot join them.
  virtual bool startedWithoutAudio() = 0;
  // After stop: the shortest time a target file that failed to write
  // holds (ms), or -1 when every write succeeded.
  virtual int64_t failedWriteDurationMs() = 0;
};

IMultiMuxer* CreateMultiMuxer(const MultiMuxerConfig& config);
void DestoryMultiMuxer(IMultiMuxer** muxer);

// Mixed mode holds video back until the first audio packet declares audio;
// past either bound the files start without audio (their owner opens new
// files for audio that comes later).
constexpr size_t kMultiMuxerMaxHeldVideoPackets = 300;
constexpr int64_t kMultiMuxerMaxHeldVideoMs = 10000;

}  // namespace avcodec
}  // namespace tavro
