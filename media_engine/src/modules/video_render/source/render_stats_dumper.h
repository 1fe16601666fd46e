// Optional profiling recorder of one render stream: delivery evenness,
// frame rate over windows of at least 3 s and refused or dropped frames,
// written into eleven plain-text files named stem + uid + ".dump".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace TavroRTC {

// One output file. Line files buffer everything until they close; summary
// files write their counters as one line when they close.
class StatsDumpFile {
 public:
  // A path that did not fit (opens nothing) is still named in the trace.
  StatsDumpFile(uint32_t uid, const std::string& path, bool fits, bool buffered);
  virtual ~StatsDumpFile();
  StatsDumpFile(const StatsDumpFile&) = delete;
  StatsDumpFile& operator=(const StatsDumpFile&) = delete;

  void WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static constexpr uint32_t kBufferSize = 2097152;
  static constexpr uint32_t kBufferFillLimit = kBufferSize - 10240;
  static constexpr size_t kPathSize = 128;

 protected:
  void Close();
  uint32_t uid_;

 private:
  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  uint32_t fill_ = 0;
  bool buffered_;
};

class StatsSummaryFile : public StatsDumpFile {
 public:
  StatsSummaryFile(uint32_t uid, const std::string& path, bool fits, int counters,
                   const char* format);
  ~StatsSummaryFile() override;
  uint32_t counters[7] = {0, 0, 0, 0, 0, 0, 0};

 private:
  int count_;
  const char* format_;
};

class RenderStatsDumper {
 public:
  enum FileIndex {
    kDrawCost = 0,
    kDrawCostRegion,
    kRenderUneven,
    kRenderUnevenRegion,
    kRenderTimeUnevenRegion,
    kRenderFps,
    kRenderMissedFrames,
    kOutgoingUneven,
    kOutgoingUnevenRegion,
    kIncomingTimeUevenRegion,
    kOutFps,
    kFileCount,
  };
  static const char* const kStems[kFileCount];

  // A null directory is none; an empty one stands for "/".
  RenderStatsDumper(uint32_t uid, bool enabled, const char* directory);
  virtual ~RenderStatsDumper();
  RenderStatsDumper(const RenderStatsDumper&) = delete;
  RenderStatsDumper& operator=(const RenderStatsDumper&) = delete;

  void RecordDeliveredFrame(bool frame_is_empty, int64_t render_time_ms);
  void RecordMissedFrame(uint32_t reason, int32_t count, int32_t time_ms);
  void RecordDrawnFrame(bool frame_is_empty, int64_t draw_cost_ms, int32_t extra,
                        int64_t render_time_ms);
  void RecordSwapReplacement(bool replaced);

  // The path of a file; false when it does not fit in 127 characters.
  static bool FilePath(const std::string& directory, const char* stem, uint32_t uid,
                       std::string* path);
  static void WriteTextFile(const char* text, const char* path);
  // The directory files go to: "/" for an empty one.
  static std::string UsedDirectory(const std::string& directory);

 private:
  static int64_t NowMs();
  StatsDumpFile* File(FileIndex index) const { return files_[index].get(); }
  StatsSummaryFile* Summary(FileIndex index) const {
    return static_cast<StatsSummaryFile*>(files_[index].get());
  }

  uint32_t uid_;
  bool enabled_;
  uint32_t draw_window_frames_ = 0;
  uint32_t draw_total_frames_ = 0;
  int64_t last_draw_time_ms_ = 0;
  int64_t last_draw_render_time_ms_ = 0;
  int64_t draw_window_start_ms_ = 0;
  uint32_t draw_cost_buckets_[6] = {};
  uint32_t draw_interval_buckets_[5] = {};
  uint32_t draw_render_gap_buckets_[5] = {};
  uint32_t delivery_interval_buckets_[5] = {};
  uint32_t delivery_render_gap_buckets_[5] = {};
  uint32_t swap_window_count_ = 0;
  int64_t last_swap_time_ms_ = 0;
  int64_t swap_window_start_ms_ = 0;
  uint32_t delivered_total_ = 0;
  uint32_t delivered_window_ = 0;
  int64_t last_delivery_time_ms_ = 0;
  int64_t last_delivery_render_time_ms_ = 0;
  int64_t delivery_window_start_ms_ = 0;
  std::string directory_;
  std::unique_ptr<StatsDumpFile> files_[kFileCount];
};

}  // namespace TavroRTC
