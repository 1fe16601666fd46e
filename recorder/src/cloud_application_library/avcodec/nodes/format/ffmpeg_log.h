// Routes FFmpeg's own log lines to the library's log printer.
#pragma once

#include <cstdint>

namespace tavro {
namespace avcodec {

void InstallFFmpegLogForwarding();
// FFmpeg level -> library level (1 fatal .. 6 debug).
int32_t FFmpegLevelToLogLevel(int ffmpeg_level);

}  // namespace avcodec
}  // namespace tavro
