// HLS playlist of one stream kind of one user. The playlist is complete at
// every moment: it ends with "#EXT-X-ENDLIST", and each finished segment is
// written in place of that line, which then follows the new lines.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core_service/codec/AVData.h"

namespace tavro {
namespace Corvel2 {

// Receiver of segment notifications, given to the recorder node by the
// customer's side; may be absent.
class SegmentEventHandler {
 public:
  virtual ~SegmentEventHandler() = default;
  virtual void onSegmentEvent(unsigned sid, STREAM_TYPE type,
                              const std::string& filename, long start_utc_ms,
                              long duration_ms) = 0;
  virtual void onSegmentStartEvent(unsigned sid, STREAM_TYPE type,
                                   long discontiue_utc_ms,
                                   long start_utc_ms) = 0;
};

// One finished segment.
struct SegmentInfo {
  uint32_t sid = 0;
  STREAM_TYPE type = _ST_VIDEO;
  std::string filename;  // full path; empty: a mere notification
  int64_t start_utc_ms = 0;
  int64_t duration_ms = 0;
};

// One event collected while the segment was written.
struct TrackEvent {
  enum : uint32_t { kStart = 1, kEnd = 2, kRotate = 3 };

  uint32_t sid = 0;
  STREAM_TYPE track_type = _ST_VIDEO;
  uint32_t event = 0;
  int64_t utc_ms = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotate = 0;
};

using TrackEventList = std::list<TrackEvent>;

class SegmentFileHandler {
 public:
  virtual ~SegmentFileHandler() = default;
  virtual void onSegmentEvent(const SegmentInfo& info,
                              const TrackEventList& events) = 0;
};

class AVHLSRecorder : public SegmentFileHandler {
 public:
  static constexpr const char* kEndList = "#EXT-X-ENDLIST\n";

  // Creates the playlist, or continues an existing one after a
  // discontinuity.
  AVHLSRecorder(const std::string& path, int32_t segment_duration_second,
                SegmentEventHandler* handler);
  ~AVHLSRecorder() override = default;

  AVHLSRecorder(const AVHLSRecorder&) = delete;
  AVHLSRecorder& operator=(const AVHLSRecorder&) = delete;

  void onSegmentEvent(const SegmentInfo& info,
                      const TrackEventList& events) override;

  const std::string& path() const { return path_; }
  // End time of the last segment of a playlist that existed already; 0 when
  // there was none.
  int64_t discontiueUtcMs() const { return discontiue_utc_ms_; }
  bool firstSegment() const { return first_segment_; }

  // End time (name time + duration) of the last listed segment; 0 when
  // the file is missing or lists none.
  static int64_t readLastSegmentEndUtcMs(const std::string& path);
  // The lines of one segment, without line feeds and the closing line.
  static std::list<std::string> segmentLines(const SegmentInfo& info,
                                             const TrackEventList& events);

 private:
  void sendStreamStart(uint32_t sid, STREAM_TYPE type, int64_t start_utc_ms);
  void createOrContinue();

  std::string path_;
  int32_t segment_duration_second_;
  int64_t discontiue_utc_ms_ = 0;
  SegmentEventHandler* handler_;
  bool first_segment_ = true;
};

}  // namespace Corvel2
}  // namespace tavro
