#include "modules/video_render/source/render_stats_dumper.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int64_t kWindowMs = 3000;

void Bucket15(uint32_t* buckets, int32_t value) {
  const int32_t q = value / 15;
  buckets[(q >= 0 && q <= 3) ? q : 4] += 1;
}

void Bucket10(uint32_t* buckets, int64_t value) {
  const int64_t q = value / 10;
  int index = 5;
  if (q >= 0 && q <= 3) {
    index = static_cast<int>(q);
  } else if (q == 4 || q == 5) {
    index = 4;
  }
  buckets[index] += 1;
}

uint32_t Fps(uint32_t frames, uint32_t window) { return (frames * 1000 + window / 2) / window; }

const char kUnevenRegionFormat[] = "%02u  %02u  %02u  %02u  %02u  %02u  %02u\n";
const char kEightFormat[] = "%02u  %02u  %02u  %02u  %02u  %02u  %02u  %02u\n";
const char kMissedFormat[] = "%u  %02u  %02u  %02u  %02u  %02u  %02u  %u\n";
const char kUnevenLineFormat[] = "%02u  %lld  %lld  %02d  %02d\n";

}  // namespace

StatsDumpFile::StatsDumpFile(uint32_t uid, const std::string& path, bool fits, bool buffered)
    : uid_(uid), buffered_(buffered) {
  if (fits) file_ = fopen(path.c_str(), "w+");
  if (file_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, static_cast<int32_t>(uid), "open %s failed",
               path.c_str());
    return;
  }
  if (buffered_) {
    buffer_ = static_cast<char*>(malloc(kBufferSize));
    if (buffer_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideoRenderer, static_cast<int32_t>(uid),
                 "malloc dump buffer failed");
    }
  }
}

StatsDumpFile::~StatsDumpFile() { Close(); }

void StatsDumpFile::WriteLine(const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (file_ == nullptr || length < 0) return;
  if (length >= static_cast<int>(sizeof(line))) length = sizeof(line) - 1;
  if (!buffered_) {
    fwrite(line, 1, static_cast<size_t>(length), file_);
    return;
  }
  if (buffer_ == nullptr || fill_ > kBufferFillLimit) return;
  memcpy(buffer_ + fill_, line, static_cast<size_t>(length));
  fill_ += static_cast<uint32_t>(length);
}

void StatsDumpFile::Close() {
  if (file_ == nullptr) return;
  if (buffered_ && buffer_ != nullptr) {
    fwrite(buffer_, 1, fill_, file_);
    free(buffer_);
    buffer_ = nullptr;
  }
  fclose(file_);
  file_ = nullptr;
}

StatsSummaryFile::StatsSummaryFile(uint32_t uid, const std::string& path, bool fits,
                                   int counters, const char* format)
    : StatsDumpFile(uid, path, fits, false), count_(counters), format_(format) {}

StatsSummaryFile::~StatsSummaryFile() {
  (void)count_;
  WriteLine(format_, uid_, counters[0], counters[1], counters[2], counters[3], counters[4],
            counters[5], counters[6]);
  Close();
}

const char* const RenderStatsDumper::kStems[kFileCount] = {
    "DrawCost",       "DrawCostRegion",       "RenderUneven",
    "RenderUnevenRegion", "RenderTimeUnevenRegion", "RenderFps",
    "RenderMissedFrames", "OutgoingUneven",   "OutgoingUnevenRegion",
    "IncomingTimeUevenRegion", "OutFps"};

RenderStatsDumper::RenderStatsDumper(uint32_t uid, bool enabled, const char* directory)
    : uid_(uid), enabled_(enabled), directory_(directory != nullptr ? directory : "") {
  if (!enabled_) return;
  for (int i = 0; i < kFileCount; ++i) {
    std::string path;
    const bool fits = FilePath(UsedDirectory(directory_), kStems[i], uid_, &path);
    switch (i) {
      case kDrawCostRegion:
        files_[i].reset(new StatsSummaryFile(uid_, path, fits, 7, kEightFormat));
        break;
      case kRenderUnevenRegion:
      case kRenderTimeUnevenRegion:
      case kOutgoingUnevenRegion:
      case kIncomingTimeUevenRegion:
        files_[i].reset(new StatsSummaryFile(uid_, path, fits, 6, kUnevenRegionFormat));
        break;
      case kRenderMissedFrames:
        files_[i].reset(new StatsSummaryFile(uid_, path, fits, 7, kMissedFormat));
        break;
      default:
        files_[i].reset(new StatsDumpFile(uid_, path, fits, true));
        break;
    }
  }
}

RenderStatsDumper::~RenderStatsDumper() {
  for (auto& file : files_) file.reset();
}

bool RenderStatsDumper::FilePath(const std::string& directory, const char* stem, uint32_t uid,
                                 std::string* path) {
  char bounded[StatsDumpFile::kPathSize];
  const int length =
      snprintf(bounded, sizeof(bounded), "%s%s%u.dump", directory.c_str(), stem, uid);
  if (length >= 0 && length < static_cast<int>(sizeof(bounded))) {
    *path = bounded;
    return true;
  }
  // Refused like a file that cannot be opened; named in full for the trace.
  *path = directory + stem + std::to_string(uid) + ".dump";
  return false;
}

void RenderStatsDumper::WriteTextFile(const char* text, const char* path) {
  if (text == nullptr || path == nullptr) return;
  FILE* file = fopen(path, "w+");
  if (file == nullptr) return;
  fwrite(text, 1, strlen(text), file);
  fclose(file);
}

std::string RenderStatsDumper::UsedDirectory(const std::string& directory) {
  return directory.empty() ? std::string("/") : directory;
}

int64_t RenderStatsDumper::NowMs() { return TickTime::MillisecondTimestamp(); }

void RenderStatsDumper::RecordDeliveredFrame(bool frame_is_empty, int64_t render_time_ms) {
  if (frame_is_empty) return;
  if (delivered_total_ > 0) {
    const int32_t interval = static_cast<int32_t>(NowMs() - last_delivery_time_ms_);
    const int32_t gap = static_cast<int32_t>(render_time_ms - last_delivery_render_time_ms_);
    Bucket15(delivery_interval_buckets_, interval);
    Bucket15(delivery_render_gap_buckets_, gap);
    if (enabled_) {
      File(kOutgoingUneven)->WriteLine(kUnevenLineFormat, uid_,
                                       static_cast<long long>(render_time_ms),
                                       static_cast<long long>(NowMs()), interval, gap);
    }
  }
  last_delivery_render_time_ms_ = render_time_ms;
  ++delivered_total_;
  ++delivered_window_;
  last_delivery_time_ms_ = NowMs();
  if (delivery_window_start_ms_ == 0) delivery_window_start_ms_ = last_delivery_time_ms_;
  const int64_t now = NowMs();
  const int32_t window = static_cast<int32_t>(now - delivery_window_start_ms_);
  if (window < kWindowMs) return;
  if (enabled_) {
    const uint32_t w = static_cast<uint32_t>(window);
    File(kOutFps)->WriteLine("%u  %02u  %02u  %02u\n", uid_, Fps(delivered_window_, w),
                             delivered_total_, w);
    StatsSummaryFile* outgoing = Summary(kOutgoingUnevenRegion);
    StatsSummaryFile* incoming = Summary(kIncomingTimeUevenRegion);
    for (int i = 0; i < 5; ++i) {
      outgoing->counters[i] += delivery_interval_buckets_[i];
      incoming->counters[i] += delivery_render_gap_buckets_[i];
    }
    outgoing->counters[5] += w;
    incoming->counters[5] += w;
  }
  delivered_window_ = 0;
  memset(delivery_interval_buckets_, 0, sizeof(delivery_interval_buckets_));
  memset(delivery_render_gap_buckets_, 0, sizeof(delivery_render_gap_buckets_));
  delivery_window_start_ms_ = now;
}

void RenderStatsDumper::RecordMissedFrame(uint32_t reason, int32_t count, int32_t time_ms) {
  if (!enabled_ || !files_[kRenderMissedFrames]) return;
  StatsSummaryFile* missed = Summary(kRenderMissedFrames);
  missed->counters[6] += static_cast<uint32_t>(time_ms);
  if (reason <= 5) missed->counters[reason] += static_cast<uint32_t>(count);
}

void RenderStatsDumper::RecordDrawnFrame(bool frame_is_empty, int64_t draw_cost_ms, int32_t extra,
                                         int64_t render_time_ms) {
  if (frame_is_empty) return;
  if (draw_total_frames_ > 0) {
    const int32_t interval = static_cast<int32_t>(NowMs() - last_draw_time_ms_);
    const int32_t gap = static_cast<int32_t>(render_time_ms - last_draw_render_time_ms_);
    Bucket15(draw_interval_buckets_, interval);
    Bucket15(draw_render_gap_buckets_, gap);
    if (enabled_) {
      File(kRenderUneven)->WriteLine(kUnevenLineFormat, uid_,
                                     static_cast<long long>(render_time_ms),
                                     static_cast<long long>(NowMs()), interval, gap);
    }
  }
  last_draw_render_time_ms_ = render_time_ms;
  last_draw_time_ms_ = NowMs();
  Bucket10(draw_cost_buckets_, draw_cost_ms);
  if (enabled_) {
    File(kDrawCost)->WriteLine(kUnevenLineFormat, uid_, static_cast<long long>(render_time_ms),
                               static_cast<long long>(NowMs()),
                               static_cast<int32_t>(draw_cost_ms), extra);
  }
  ++draw_total_frames_;
  ++draw_window_frames_;
  const int64_t now = NowMs();
  if (draw_window_start_ms_ == 0) draw_window_start_ms_ = now;
  const int32_t window = static_cast<int32_t>(now - draw_window_start_ms_);
  if (window < kWindowMs) return;
  if (enabled_) {
    const uint32_t w = static_cast<uint32_t>(window);
    File(kRenderFps)->WriteLine("%02u  %02u  %02u  %02u\n", uid_, Fps(draw_window_frames_, w),
                                draw_total_frames_, w);
    StatsSummaryFile* cost = Summary(kDrawCostRegion);
    StatsSummaryFile* uneven = Summary(kRenderUnevenRegion);
    StatsSummaryFile* gaps = Summary(kRenderTimeUnevenRegion);
    for (int i = 0; i < 6; ++i) cost->counters[i] += draw_cost_buckets_[i];
    cost->counters[6] += w;
    for (int i = 0; i < 5; ++i) {
      uneven->counters[i] += draw_interval_buckets_[i];
      gaps->counters[i] += draw_render_gap_buckets_[i];
    }
    uneven->counters[5] += w;
    gaps->counters[5] += w;
  }
  draw_window_frames_ = 0;
  memset(draw_cost_buckets_, 0, sizeof(draw_cost_buckets_));
  memset(draw_interval_buckets_, 0, sizeof(draw_interval_buckets_));
  memset(draw_render_gap_buckets_, 0, sizeof(draw_render_gap_buckets_));
  draw_window_start_ms_ = now;
}

void RenderStatsDumper::RecordSwapReplacement(bool replaced) {
  const int64_t now = NowMs();
  if (replaced) {
    ++swap_window_count_;
    Trace::Add(kTraceError, kTraceVideoRenderer, static_cast<int32_t>(uid_),
               "replaced by swap before render. gap=%lld ms. all replaced by swap=%u, stream=%u",
               static_cast<long long>(static_cast<uint32_t>(now - last_swap_time_ms_)),
               swap_window_count_, uid_);
  }
  last_swap_time_ms_ = now;
  if (swap_window_start_ms_ == 0) swap_window_start_ms_ = now;
  const int64_t window = now - swap_window_start_ms_;
  if (window < kWindowMs) return;
  if (enabled_ && files_[kRenderMissedFrames]) {
    StatsSummaryFile* missed = Summary(kRenderMissedFrames);
    missed->counters[6] += static_cast<uint32_t>(window);
    missed->counters[0] += swap_window_count_;
  }
  Trace::Add(kTraceError, kTraceVideoRenderer, static_cast<int32_t>(uid_),
             "Frames replaced by swap=%u, stream=%u", swap_window_count_, uid_);
  swap_window_count_ = 0;
  swap_window_start_ms_ = now;
}

}  // namespace TavroRTC
