#include "modules/video_render/source/incoming_video_stream.h"

#include <cstring>

#include "common_video/libyuv/include/video_conversion.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "modules/video_render/source/render_stats_dumper.h"
#include "modules/video_render/source/video_render_frames.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

int64_t StreamNowMs() { return TickTime::MillisecondTimestamp(); }

constexpr int32_t kMaxFrameDelayMs = 65535;
constexpr int32_t kLongFrameDelayMs = 5000;

}  // namespace

IncomingVideoStream::IncomingVideoStream(int32_t module_id, uint32_t stream_id)
    : module_id_(module_id),
      stream_id_(stream_id),
      stream_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      thread_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      buffer_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      deliver_event_(EventWrapper::Create()),
      render_buffers_(new VideoRenderFrames(stream_id)),
      view_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s created for stream %d",
             "IncomingVideoStream", static_cast<int>(stream_id));
  Trace::Add(kTraceQuality, kTraceVideoRenderer, 0, "[zudaziv] uid %u ready for stream\n",
             stream_id);
}

IncomingVideoStream::~IncomingVideoStream() {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s deleted for stream %d",
             "~IncomingVideoStream", static_cast<int>(stream_id_));
  Stop();
  render_buffers_->ReleaseAllFrames();
  render_buffers_.reset();
  statistics_dump_.reset();
}

int32_t IncomingVideoStream::RenderFrame(uint32_t stream_id, I420VideoFrame& frame) {
  CriticalSectionScoped cs(stream_lock_.get());
  Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s for stream %d, render time: %u",
             "RenderFrame", static_cast<int>(stream_id_),
             static_cast<unsigned>(frame.render_time_ms()));
  (void)stream_id;
  if (stream_id_ != kLocalRenderStreamId && render_listener_ != nullptr) {
    render_listener_->OnFrameIncoming(stream_id_);
  }
  view_lock_->Enter();
  if (view_size_changed_) {
    view_size_changed_ = false;
    const int width = view_width_;
    const int height = view_height_;
    view_lock_->Leave();
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "User %u's view size is changed to %d * %d",
               User(), width, height);
    if (render_listener_ != nullptr) render_listener_->OnViewSizeChanged(User(), width, height);
  } else {
    view_lock_->Leave();
  }
  if (!running_) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Not running", "RenderFrame");
    return -1;
  }
  if (mirror_enabled_ && frame.texture_handle() == nullptr) {
    mirror_frame_.CreateEmptyFrame(frame.width(), frame.height(), frame.stride(kYPlane),
                                   frame.stride(kUPlane), frame.stride(kVPlane));
    // A swap hands over the stamps too: without them a mirrored picture has
    // render time 0, too old to join a queue that holds one.
    mirror_frame_.CopyStamps(frame);
    if (mirror_x_axis_) {
      MirrorUpDown(&frame, &mirror_frame_);
      frame.SwapFrame(&mirror_frame_);
    }
    if (mirror_y_axis_) {
      MirrorLeftRight(&frame, &mirror_frame_);
      frame.SwapFrame(&mirror_frame_);
    }
  }
  ++frames_since_rate_;
  const int64_t now = StreamNowMs();
  if (now - last_rate_time_ms_ >= 1000) {
    incoming_rate_ =
        static_cast<uint32_t>(frames_since_rate_ * 1000 / (now - last_rate_time_ms_));
    last_rate_time_ms_ = now;
    frames_since_rate_ = 0;
  }
  CriticalSectionScoped buffers(buffer_lock_.get());
  if (render_buffers_->AddFrame(&frame) > 0) deliver_event_->Set();
  return 0;
}

bool IncomingVideoStream::QueryViewSizeChange(int*, int*) { return false; }
bool IncomingVideoStream::QueryRendererReset(int*) { return false; }

int32_t IncomingVideoStream::getRenderType() {
  if (external_callback_ != nullptr) return external_callback_->getRenderType();
  if (render_callback_ != nullptr) return render_callback_->getRenderType();
  return -1;
}

void IncomingVideoStream::setRenderListener(VideoRenderListener* listener) {
  CriticalSectionScoped cs(thread_lock_.get());
  render_listener_ = listener;
  if (state_report_pending_ && listener != nullptr) {
    Trace::Add(kTraceStateInfo, kTraceVideoRenderer, module_id_, "%s running for stream %lu",
               "setRenderListener", static_cast<unsigned long>(stream_id_));
    if (ReportsFreeze()) listener->OnStreamFrozen(stream_id_, frozen_);
    state_report_pending_ = false;
  }
}

void IncomingVideoStream::SetStatisticsDump(RenderStatsDumper* dump) {
  CriticalSectionScoped cs(thread_lock_.get());
  {
    // The queue lets go of a replaced dump before it is deleted.
    CriticalSectionScoped buffers(buffer_lock_.get());
    render_buffers_->SetStatisticsDump(dump);
  }
  statistics_dump_.reset(dump);
}

int32_t IncomingVideoStream::SetRenderCallback(VideoRenderCallback* callback) {
  CriticalSectionScoped cs(stream_lock_.get());
  render_callback_ = callback;
  if (callback != nullptr) callback->SetStatisticsDump(statistics_dump_.get());
  return 0;
}

VideoRenderCallback* IncomingVideoStream::ModuleCallback() {
  CriticalSectionScoped cs(stream_lock_.get());
  return this;
}

int32_t IncomingVideoStream::SetExternalCallback(VideoRenderCallback* callback) {
  CriticalSectionScoped cs(stream_lock_.get());
  external_callback_ = callback;
  return 0;
}

int32_t IncomingVideoStream::Start() {
  CriticalSectionScoped cs(stream_lock_.get());
  if (running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Already running", "Start");
    return 0;
  }
  CriticalSectionScoped thread(thread_lock_.get());
  if (render_thread_ != nullptr) {
    AssertionFailed("incoming_render_thread_ == __null", __FILE__, __LINE__, __func__);
  }
  render_thread_ = ThreadWrapper::CreateThread([this] { return IncomingVideoStreamProcess(); },
                                               kRealtimePriority, "IncomingVideoStreamThread");
  if (render_thread_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: No thread", "Start");
    return -1;
  }
  unsigned int thread_id = 0;
  if (!render_thread_->Start(thread_id)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: Could not start send thread",
               "Start");
    delete render_thread_;
    render_thread_ = nullptr;
    return -1;
  }
  running_ = true;
  return 0;
}

int32_t IncomingVideoStream::Stop() {
  CriticalSectionScoped cs(stream_lock_.get());
  if (!running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Not running", "Stop");
    return 0;
  }
  thread_lock_->Enter();
  ThreadWrapper* thread = render_thread_;
  render_thread_ = nullptr;
  if (thread != nullptr) thread->ClearAlive();
  thread_lock_->Leave();
  // Wakes a pass waiting on the event, which follows the fake clock in tests.
  deliver_event_->Set();
  if (thread != nullptr) {
    if (!thread->Stop()) AssertionFailed("false", __FILE__, __LINE__, __func__);
    delete thread;
  }
  running_ = false;
  return 0;
}

int32_t IncomingVideoStream::Reset() {
  CriticalSectionScoped cs(stream_lock_.get());
  CriticalSectionScoped buffers(buffer_lock_.get());
  render_buffers_->ReleaseAllFrames();
  last_logged_stream_index_ = -1;
  return 0;
}

uint32_t IncomingVideoStream::IncomingRate() const {
  CriticalSectionScoped cs(stream_lock_.get());
  return incoming_rate_;
}

uint32_t IncomingVideoStream::StreamId() const {
  CriticalSectionScoped cs(stream_lock_.get());
  return stream_id_;
}

int32_t IncomingVideoStream::SetStartImage(const I420VideoFrame& frame) {
  CriticalSectionScoped cs(thread_lock_.get());
  return start_image_.CopyFrame(frame);
}

int32_t IncomingVideoStream::SetTimeoutImage(const I420VideoFrame& frame, uint32_t timeout_ms) {
  CriticalSectionScoped cs(thread_lock_.get());
  timeout_ms_ = timeout_ms;
  return timeout_image_.CopyFrame(frame);
}

int32_t IncomingVideoStream::GetLastRenderedFrame(I420VideoFrame& frame) const {
  CriticalSectionScoped cs(buffer_lock_.get());
  return frame.CopyFrame(last_rendered_frame_);
}

int32_t IncomingVideoStream::EnableMirroring(bool enable, bool mirror_x_axis, bool mirror_y_axis) {
  CriticalSectionScoped cs(stream_lock_.get());
  mirror_enabled_ = enable;
  mirror_x_axis_ = mirror_x_axis;
  mirror_y_axis_ = mirror_y_axis;
  return 0;
}

int32_t IncomingVideoStream::EnableTraceFirstKeyFrame(bool enable) {
  CriticalSectionScoped cs(stream_lock_.get());
  if (enable) {
    Trace::Add(kTraceQuality, kTraceVideoRenderer, 0, "[zudaziv] enable uid %u ready for stream\n",
               stream_id_);
  }
  trace_first_key_frame_ = enable;
  return 0;
}

int32_t IncomingVideoStream::SetExpectedRenderDelay(int32_t delay_ms) {
  CriticalSectionScoped cs(buffer_lock_.get());
  return render_buffers_->SetExpectedRenderDelay(delay_ms);
}

int32_t IncomingVideoStream::GetExpectedRenderDelay() const {
  CriticalSectionScoped cs(buffer_lock_.get());
  return render_buffers_->GetExpectedRenderDelay();
}

int32_t IncomingVideoStream::ChangeModuleId(int32_t id) {
  CriticalSectionScoped cs(stream_lock_.get());
  module_id_ = id;
  return 0;
}

bool IncomingVideoStream::IncomingVideoStreamProcess() {
  if (deliver_event_->Wait(kWakeMs) == kEventError) return true;
  thread_lock_->Enter();
  if (render_thread_ == nullptr) {
    thread_lock_->Leave();
    return false;
  }
  I420VideoFrame* frame = nullptr;
  {
    CriticalSectionScoped buffers(buffer_lock_.get());
    frame = render_buffers_->FrameToRender();
  }
  const bool last_frame_mode = tavro::media::getRenderLastFrameMode() != 0;
  if (frame == nullptr) {
    if (render_callback_ != nullptr) {
      if (!last_frame_mode && rendered_count_ == 0 && !black_frame_sent_) {
        I420VideoFrame black;
        black.CreateEmptyFrame(8, 8, 8, 4, 4);
        memset(black.buffer(kYPlane), 16, black.stride(kYPlane) * black.height());
        memset(black.buffer(kUPlane), 128, black.stride(kUPlane) * black.height() / 2);
        memset(black.buffer(kVPlane), 128, black.stride(kVPlane) * black.height() / 2);
        render_callback_->RenderFrame(stream_id_, black);
        black_frame_sent_ = true;
      }
      if (last_frame_mode && last_rendered_frame_.render_time_ms() == 0 &&
          !start_image_.IsZeroSize()) {
        render_callback_->RenderFrame(stream_id_, start_image_);
        I420VideoFrame shown;
        shown.SwapFrame(&start_image_);
      }
    }
    const int64_t last_dequeue = render_buffers_->LastDequeueTime();
    if (!frozen_ && last_dequeue != 0 && StreamNowMs() - last_dequeue > kFrozenAfterMs) {
      Trace::Add(kTraceStateInfo, kTraceVideoRenderer, module_id_, "%s frozen for stream %lu",
                 "IncomingVideoStreamProcess", static_cast<unsigned long>(stream_id_));
      if (ReportsFreeze() && render_listener_ != nullptr) {
        render_listener_->OnStreamFrozen(stream_id_, true);
      }
      frozen_ = true;
      state_report_pending_ = false;
    }
    thread_lock_->Leave();
    return true;
  }

  if (frozen_) {
    frozen_ = false;
    Trace::Add(kTraceStateInfo, kTraceVideoRenderer, module_id_, "%s running for stream %lu",
               "IncomingVideoStreamProcess", static_cast<unsigned long>(stream_id_));
    if (ReportsFreeze() && render_listener_ != nullptr) {
      render_listener_->OnStreamFrozen(stream_id_, false);
    }
  }
  if (!tavro::media::getStreamSwitchFlag() && frame->stream_index() >= 0 &&
      frame->stream_index() != last_logged_stream_index_) {
    Trace::Add(kTraceStateInfo, kTraceVideoRenderer, 0, "[divaded] Render 1st frame from stream %d.\n",
               frame->stream_index());
    last_logged_stream_index_ = frame->stream_index();
  }
  if (trace_first_key_frame_ && frame->frame_type() == 1) {
    Trace::Add(kTraceQuality, kTraceVideoRenderer, 0,
               "[zudaziv] uid %u Render 1st frame from stream %d\n", stream_id_,
               frame->stream_index());
    trace_first_key_frame_ = false;
  }
  // A texture picture is never empty and is never kept as the last picture.
  const bool empty = IsEmptyPicture(*frame);
  int64_t render_time = 0;
  if (external_callback_ != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_,
               "%s: executing external renderer callback to deliver frame",
               "IncomingVideoStreamProcess");
    if (statistics_dump_) statistics_dump_->RecordDeliveredFrame(empty, frame->render_time_ms());
    external_callback_->RenderFrame(stream_id_, *frame);
  } else if (render_callback_ != nullptr) {
    const int width = frame->width();
    const int height = frame->height();
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Render frame %d * %d, time: %d",
               "IncomingVideoStreamProcess", width, height,
               static_cast<int>(frame->render_time_ms()));
    if (last_frame_mode && last_rendered_frame_.IsZeroSize() && frame->texture_handle() == nullptr) {
      last_rendered_frame_.CopyFrame(*frame);
    }
    ++rendered_count_;
    int view_width = -2;
    int view_height = -2;
    if (render_callback_->QueryViewSizeChange(&view_width, &view_height)) {
      CriticalSectionScoped view(view_lock_.get());
      view_size_changed_ = true;
      view_width_ = view_width;
      view_height_ = view_height;
      Trace::Add(kTraceStateInfo, kTraceVideoRenderer, module_id_,
                 "%s: width=%d,height=%d,view size changed.", "IncomingVideoStreamProcess",
                 view_width, view_height);
    }
    int reset_value = 0;
    if (render_callback_->QueryRendererReset(&reset_value)) {
      Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "User %u's renderer should be reset",
                 User());
      if (render_listener_ != nullptr) render_listener_->OnRendererReset(User(), reset_value);
    }
    if (render_listener_ != nullptr) render_listener_->OnFrameSize(User(), width, height);
    render_time = frame->render_time_ms();
    if (stream_id_ != kLocalRenderStreamId) {
      if (skip_next_rendered_report_) {
        skip_next_rendered_report_ = false;
      } else if (render_listener_ != nullptr) {
        render_listener_->OnFrameRendered(stream_id_, width, height, frame_delay_ms_,
                                          render_buffers_->PoolBytes());
      }
    }
    if (statistics_dump_) statistics_dump_->RecordDeliveredFrame(empty, frame->render_time_ms());
    render_callback_->RenderFrame(stream_id_, *frame);
    CalcFrameDelay(frame->origin_time_ms());
    if (!first_frame_reported_ && render_listener_ != nullptr) {
      first_frame_reported_ = true;
      render_listener_->OnFirstFrameRendered(stream_id_, width, height);
    }
    StatsCollector::SetRenderOutput(stream_id_, width, height);
  }
  thread_lock_->Leave();

  CriticalSectionScoped buffers(buffer_lock_.get());
  if (last_frame_mode && !empty && frame->texture_handle() == nullptr) {
    last_rendered_frame_.SwapFrame(frame);
    last_rendered_frame_.set_render_time_ms(render_time);
  }
  render_buffers_->ReturnFrame(frame);
  return true;
}

void IncomingVideoStream::CalcFrameDelay(int64_t origin_time_ms) {
  if (origin_time_ms == 0) return;
  const int64_t now = StreamNowMs();
  int64_t delay = now - origin_time_ms;
  if (delay < 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: Render stream %d frame delayed %d",
               "CalcFrameDelay", static_cast<int>(stream_id_), static_cast<int>(delay));
  } else if (delay > kLongFrameDelayMs) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_,
               "%s: Render stream %d frame delayed %d too long ts %lld now %lld", "CalcFrameDelay",
               static_cast<int>(stream_id_), static_cast<int>(delay),
               static_cast<long long>(origin_time_ms), static_cast<long long>(now));
    if (delay > kMaxFrameDelayMs) delay = kMaxFrameDelayMs;
  }
  frame_delay_ms_ = static_cast<int32_t>(delay);
}

}  // namespace TavroRTC
