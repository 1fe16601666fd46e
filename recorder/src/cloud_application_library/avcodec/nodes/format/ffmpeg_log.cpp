#include "cloud_application_library/avcodec/nodes/format/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"

namespace tavro {
namespace avcodec {

namespace {

// FFmpeg may emit one line in several calls; each thread gathers its own.
thread_local std::string t_pending;
thread_local int t_print_prefix = 1;

void ForwardFFmpegLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > av_log_get_level()) return;
  if (GetLogPrinter() == nullptr) return;
  char part[1024];
  av_log_format_line2(avcl, level, fmt, vl, part, sizeof(part), &t_print_prefix);
  t_pending += part;
  if (t_pending.empty() || t_pending.back() != '\n') {
    if (t_pending.size() < 4096) return;
  }
  while (!t_pending.empty() && (t_pending.back() == '\n' || t_pending.back() == '\r')) {
    t_pending.pop_back();
  }
  if (!t_pending.empty()) {
    AVLOG(FFmpegLevelToLogLevel(level)) << "ffmpeg: " << t_pending;
  }
  t_pending.clear();
}

}  // namespace

int32_t FFmpegLevelToLogLevel(int ffmpeg_level) {
  if (ffmpeg_level <= AV_LOG_FATAL) return AVLOG_FATAL;
  if (ffmpeg_level <= AV_LOG_ERROR) return AVLOG_ERROR;
  if (ffmpeg_level <= AV_LOG_WARNING) return AVLOG_WARN;
  if (ffmpeg_level <= AV_LOG_INFO) return AVLOG_INFO;
  return AVLOG_DEBUG;
}

void InstallFFmpegLogForwarding() { av_log_set_callback(ForwardFFmpegLog); }

}  // namespace avcodec
}  // namespace tavro
