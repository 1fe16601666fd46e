// The writer settings the service's event handler fills from its command
// line and hands to every per-user stream and writer.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace recording {

struct CfgSetting {
  std::string recording_dir;     // "recording_file_dir"; names are appended directly
  uint32_t mixedVideoAudio = 0;  // non-zero: AAC goes into the MP4 file
  bool audio_only = false;
  bool video_only = false;
  uint32_t triggerMode = 0;  // 0 automatic, 1 manual
  uint32_t serviceMode = 0;  // kept apart from triggerMode
  int32_t avSyncType = 2;
  bool live = false;
  bool mix = false;
};

}  // namespace recording
}  // namespace tavro
