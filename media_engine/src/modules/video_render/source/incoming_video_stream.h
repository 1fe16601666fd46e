// One render stream: takes decoded pictures, mirrors and queues them, and
// hands each to its output at its due time on "IncomingVideoStreamThread",
// reporting first picture, frozen/running, sizes and delays to a listener.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_render/include/video_render_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {

class RenderStatsDumper;
class VideoRenderFrames;

class IncomingVideoStream : public VideoRenderCallback {
 public:
  IncomingVideoStream(int32_t module_id, uint32_t stream_id);
  ~IncomingVideoStream() override;
  IncomingVideoStream(const IncomingVideoStream&) = delete;
  IncomingVideoStream& operator=(const IncomingVideoStream&) = delete;

  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool QueryViewSizeChange(int* width, int* height) override;
  bool QueryRendererReset(int* value) override;
  int32_t getRenderType() override;
  void setRenderListener(VideoRenderListener* listener) override;
  // Takes ownership of the dump.
  void SetStatisticsDump(RenderStatsDumper* dump) override;

  int32_t SetRenderCallback(VideoRenderCallback* callback);
  VideoRenderCallback* ModuleCallback();
  int32_t SetExternalCallback(VideoRenderCallback* callback);
  int32_t Start();
  int32_t Stop();
  bool IsRunning() const { return running_; }
  int32_t Reset();
  uint32_t IncomingRate() const;
  uint32_t StreamId() const;
  int32_t SetStartImage(const I420VideoFrame& frame);
  int32_t SetTimeoutImage(const I420VideoFrame& frame, uint32_t timeout_ms);
  int32_t GetLastRenderedFrame(I420VideoFrame& frame) const;
  int32_t EnableMirroring(bool enable, bool mirror_x_axis, bool mirror_y_axis);
  int32_t EnableTraceFirstKeyFrame(bool enable);
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  int32_t GetExpectedRenderDelay() const;
  int32_t ChangeModuleId(int32_t id);

  static constexpr int64_t kFrozenAfterMs = 600;
  static constexpr unsigned long kWakeMs = 30;

 private:
  bool IncomingVideoStreamProcess();
  void CalcFrameDelay(int64_t origin_time_ms);
  uint32_t User() const { return stream_id_ == kLocalRenderStreamId ? 0 : stream_id_; }
  bool ReportsFreeze() const { return stream_id_ != 0 && stream_id_ != kLocalRenderStreamId; }

  int32_t module_id_;
  uint32_t stream_id_;
  std::unique_ptr<CriticalSectionWrapper> stream_lock_;
  std::unique_ptr<CriticalSectionWrapper> thread_lock_;
  std::unique_ptr<CriticalSectionWrapper> buffer_lock_;
  ThreadWrapper* render_thread_ = nullptr;
  std::unique_ptr<EventWrapper> deliver_event_;
  bool running_ = false;
  VideoRenderCallback* external_callback_ = nullptr;
  VideoRenderCallback* render_callback_ = nullptr;
  std::unique_ptr<VideoRenderFrames> render_buffers_;
  uint32_t incoming_rate_ = 0;
  int64_t last_rate_time_ms_ = 0;
  int32_t frame_delay_ms_ = 0;
  uint16_t frames_since_rate_ = 0;
  I420VideoFrame last_rendered_frame_;
  I420VideoFrame start_image_;
  I420VideoFrame timeout_image_;
  I420VideoFrame mirror_frame_;
  uint32_t timeout_ms_ = 0;
  int32_t rendered_count_ = 0;
  bool black_frame_sent_ = false;
  bool mirror_enabled_ = false;
  bool mirror_x_axis_ = false;
  bool mirror_y_axis_ = false;
  bool first_frame_reported_ = false;
  bool skip_next_rendered_report_ = true;
  bool view_size_changed_ = false;
  int32_t view_width_ = 0;
  int32_t view_height_ = 0;
  std::unique_ptr<CriticalSectionWrapper> view_lock_;
  VideoRenderListener* render_listener_ = nullptr;
  std::unique_ptr<RenderStatsDumper> statistics_dump_;
  int32_t last_logged_stream_index_ = -1;
  bool frozen_ = false;
  bool state_report_pending_ = true;
  bool trace_first_key_frame_ = true;
};

}  // namespace TavroRTC
