// Writes small MPEG-TS fixtures straight through libavformat: H.264, AAC and
// optionally a KLV data stream, with time stamps in the TS clock (1/90000).
#pragma once

#include <string>

namespace tavro {
namespace avcodec {
namespace test {

struct TsContent {
  int video_frames = 0;  // 25 fps, 160x120; frame i at i * 3600 ticks
  int audio_frames = 0;  // AAC-LC 16 kHz mono, 1024 samples each
  int data_packets = 0;  // KLV, one every 200 ms
};

struct TsWritten {
  bool ok = false;
  int video_packets = 0;
  int audio_packets = 0;
  int data_packets = 0;
};

TsWritten WriteTs(const std::string& path, const TsContent& content);

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
