// Test double: a writer that records every call the multi-target muxer makes,
// installed in place of the real writers through the factory hook.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {
namespace test {

struct RecordedCall {
  std::string file;  // the writer's file name
  std::string what;  // "addVideoStream", "addAudioStream", "start", "stop", "push"
  AVCodecType codec = CODEC_NONE;
  int32_t frame_type = 0;
  int64_t pts = -1;
  std::vector<uint8_t> bytes;  // packet payload or declared extradata
  AudioMetaData audio;
  VideoMetaData video;
};

struct RecordingBook {
  std::mutex mutex;
  std::vector<MuxerConfig> created;    // file_name points into names
  std::vector<std::string> names;
  std::vector<RecordedCall> calls;
  std::map<std::string, int32_t> push_result;  // by file name; default 0
  std::map<std::string, int32_t> stop_result;
  int live_writers = 0;

  std::vector<RecordedCall> CallsOf(const std::string& file);
  std::vector<std::string> WhatOf(const std::string& file);
};

// Installs the recording writers for its lifetime.
class RecordingFactory {
 public:
  RecordingFactory();
  ~RecordingFactory();
  RecordingBook& book() { return book_; }

 private:
  RecordingBook book_;
};

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
