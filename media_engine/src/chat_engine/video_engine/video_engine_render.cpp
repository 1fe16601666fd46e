// Decoded pictures to the recorder's observer, size and freeze figures,
// render control, and the engine's forwarding callbacks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_capturer/frame_records.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_tracks.h"
#include "chat_engine/vie/vie_packer.h"
#include "chat_engine/vie/vie_render_manager.h"
#include "chat_engine/vie/vie_renderer.h"
#include "common_video/interface/i420_video_frame.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_render/include/video_render.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

int64_t RenderNowMs() { return TavroRTC::TickTime::MillisecondTimestamp(); }

}  // namespace

int64_t VideoEngine::unwrapRenderTime(uint32_t uid, uint32_t timestamp) {
  // One state per user: another user's stamps must not add wraps here.
  std::lock_guard<std::mutex> lock(unwrap_lock_);
  UnwrapState& s = unwrap_[uid];
  if (s.seen && timestamp<s.lastTimestamp&& static_cast<int32_t>(timestamp - s.lastTimestamp)> 0)
    ++s.wraps;
  s.seen = true;
  s.lastTimestamp = timestamp;
  return ((s.wraps << 32) + static_cast<int64_t>(timestamp)) / 90;
}

void VideoEngine::countFreeze(IVideoListener::RemoteVideoStat& s, uint32_t now) {
  const uint32_t last = static_cast<uint32_t>(s.lastRenderTime);
  if (last == 0 || now < last) {
    s.lastRenderTime = static_cast<int32_t>(now);
    return;
  }
  const int32_t gap = static_cast<int32_t>(now - last);
  s.lastRenderTime = static_cast<int32_t>(now);
  if (gap > s.maxRenderGap) s.maxRenderGap = gap;
  if (gap > 300) {
    ++s.freeze300Count;
    s.freeze300Ms += gap;
    if (gap > 500) {
      ++s.freeze500Count;
      s.freeze500Ms += gap;
      if (gap > 600) {
        ++s.freeze600Count;
        s.freeze600Ms += gap;
      }
    }
  }
}

void VideoEngine::reportVideoSize(uint32_t uid, int width, int height, int rotation) {
  if (uid == 0) rotation = prerotation_ ? 0 : capture_rotation_ / 90 * 90;
  int w = 0, h = 0, r = 0;
  if (!table_.GetUserVideoProfile(uid, &w, &h, &r)) return;
  if (w == width && h == height && r == rotation) return;
  if (IVideoListener* l = listener_) l->onVideoSizeChanged(uid, width, height, rotation);
  table_.SetUserVideoProfile(uid, width, height, rotation);
}

bool VideoEngine::ReportFirstFrame(unsigned int uid, int width, int height) {
  bool first = false;
  bool hasView = false;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    if (!p->firstFrameReceived) {
      p->firstFrameReceived = true;
      first = true;
    }
    hasView = p->boundView != nullptr;
    table_.ReleaseParticipant(uid);
  }
  if (first) {
    if (IVideoListener* l = listener_) l->onRemoteFirstFrameDecoded(uid, width, height);
  }
  return hasView;
}

int VideoEngine::enableColorEnhancement(bool enable) {
  trace(TavroRTC::kTraceStateInfo, "%s: enable=%d", "enableColorEnhancement", enable ? 1 : 0);
  color_enhancement_ = enable;
  return 0;
}

int VideoEngine::FrameToRender(unsigned int uid, TavroRTC::I420VideoFrame& frame) {
  // Everyone after this point sees the enhanced picture.
  if (color_enhancement_.load(std::memory_order_relaxed) && !frame.texture_handle())
    TavroRTC::VideoProcessing::ColorEnhancement(&frame);
  if (TavroRTC::DataRecorder::IsEnabled()) {
    char key[32];
    TavroRTC::DataRecorder::Token token = profiling_.Lock();
    std::snprintf(key, sizeof key, "iRenderWidth_%08X", uid);
    profiling_.SetState(token, key, std::to_string(frame.width()));
    std::snprintf(key, sizeof key, "iRenderHeight_%08X", uid);
    profiling_.SetState(token, key, std::to_string(frame.height()));
    std::snprintf(key, sizeof key, "iRenderRotation_%08X", uid);
    profiling_.SetState(token, key, std::to_string(frame.rotation()));
    std::snprintf(key, sizeof key, "iRenderFrames_%08X", uid);
    profiling_.AddToCounter(token, key, 1);
    profiling_.Unlock(token);
  }
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    auto it = remote_stats_.find(uid);
    if (it != remote_stats_.end()) {
      it->second.renderedFrames += 1;
      it->second.renderWidth = frame.width();
      it->second.renderHeight = frame.height();
    }
  }
  reportVideoSize(uid, frame.width(), frame.height(), frame.rotation());

  if (IVideoFrameObserver* observer = currentVideoFrameObserver()) {
    IVideoFrameObserver::VideoFrame record;
    std::memset(&record, 0, sizeof(record));
    record.type = 0;
    record.width = frame.width();
    record.height = frame.height();
    record.yStride = frame.stride(TavroRTC::kYPlane);
    record.uStride = frame.stride(TavroRTC::kUPlane);
    record.vStride = frame.stride(TavroRTC::kVPlane);
    // The planes may be the decoder's own: an observer that may change them
    // gets a writable copy, one that only reads sees them as they are.
    std::shared_ptr<const void> keeper;
    if (observer->readsRenderFramesOnly()) {
      const TavroRTC::I420VideoFrame& planes = frame;
      keeper = planes.SharedPlanesKeeper();
      record.yBuffer = const_cast<uint8_t*>(planes.buffer(TavroRTC::kYPlane));
      record.uBuffer = const_cast<uint8_t*>(planes.buffer(TavroRTC::kUPlane));
      record.vBuffer = const_cast<uint8_t*>(planes.buffer(TavroRTC::kVPlane));
    } else {
      record.yBuffer = frame.buffer(TavroRTC::kYPlane);
      record.uBuffer = frame.buffer(TavroRTC::kUPlane);
      record.vBuffer = frame.buffer(TavroRTC::kVPlane);
      if (!record.yBuffer || !record.uBuffer || !record.vBuffer) return -1;
    }
    record.rotation = frame.rotation();
    record.heldBack = frame.held_back() ? 1 : 0;
    if (readPacketBool("che.audio.new_avsync_method", false)) {
      record.renderTimeMs = unwrapRenderTime(uid, frame.timestamp());
      if (Participant* p = table_.AcquireParticipant(uid)) {
        record.avsyncType = p->avSyncType;
        table_.ReleaseParticipant(uid);
      } else {
        TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideo, engine_id_,
                             "AVSYNC: error!  participant of uid: %u not exist", uid);
        record.avsyncType = 0;
      }
    } else {
      record.renderTimeMs =
          sync_module_ ? sync_module_->ComputeRenderTimeMs(static_cast<int>(uid), frame.timestamp())
                       : RenderNowMs();
      record.avsyncType = 0;
    }
    const bool rendered = keeper ? observer->onRenderVideoFrameHeld(uid, record, keeper)
                                 : observer->onRenderVideoFrame(uid, record);
    if (!rendered) return -1;
  }
  TavroRTC::Trace::Add(TavroRTC::kTraceStream, TavroRTC::kTraceVideo, engine_id_,
                       "%s(timestamp:%u)", "FrameToRender", frame.timestamp());

  if (!ReportFirstFrame(uid, frame.width(), frame.height())) {
    std::lock_guard<std::mutex> lock(stats_lock_);
    auto it = remote_stats_.find(uid);
    if (it != remote_stats_.end()) countFreeze(it->second, static_cast<uint32_t>(RenderNowMs()));
  }
  TavroRTC::StatsCollector::CountDecoderOutputFrame(uid);
  // The render queue releases live pictures early.
  if (engineMode() == 1 && frame.frame_type() == 0) frame.set_frame_type(6);
  // The view's render queue takes the picture's planes: it goes last.
  renderOnTrack(uid, frame);
  renderOnView(uid, frame);
  return 0;
}

// The picture itself travels with the record; only a started output adapter
// passes it on to its renderer.
void VideoEngine::renderOnTrack(uint32_t uid, TavroRTC::I420VideoFrame& frame) {
  // Held while the track is used: the worker may destroy it meanwhile.
  std::lock_guard<std::mutex> tracks(receive_track_lock_);
  auto it = receive_tracks_.find(uid);
  if (it == receive_tracks_.end() || it->second->renderingFlag() == 0) return;
  VideoReceiveTrackImpl& track = *it->second;
  std::lock_guard<std::mutex> lock(track.lock());
  TrackVideoFrame record = I420FrameRecord(frame, frame.render_time_ms(), frame.rotation());
  if (TavroRTC::DataRecorder::IsEnabled() && (frame.timestamp() / 10000) % 10 == 2)
    TavroRTC::Trace::Add(TavroRTC::kTraceQuality, TavroRTC::kTraceVideo, engine_id_,
                         "uid:%d   render timestamp:%u\n.", static_cast<int>(uid), frame.timestamp());
  if (TavroVideoOutput* output = track.output()) output->onFrame(record);
}

namespace {
// The device orientation the application reports, in quarter turns; -1
// until it reports one. One for the process, as the device is.
std::atomic<int> g_view_orientation{-1};
}  // namespace

int VideoEngine::captureRotationSteps() const {
  PipelineManager& pipeline = PipelineManager::Instance();
  if (pipeline.hasSource()) return (pipeline.lastRotation() / 90) & 3;
  if (readBool("che.video.enable_external_texture_input", false)) return 0;
  int rotation = 0;
  {
    const int orientation = g_view_orientation.load();
    std::lock_guard<std::mutex> lock(rotation_cache_lock_);
    if (orientation != cached_orientation_) {
      // The front camera (index 0) turns against the orientation.
      const int base = kRotationBase;
      cached_rotation_ = (captureDeviceIndex() != 0 ? orientation * 90 + base : base - orientation * 90 + 360) % 360;
      cached_orientation_ = orientation;
    }
    rotation = cached_rotation_;
  }
  int steps = rotation < 0 ? 0 : rotation / 90;
  if (readBool("che.video.customRotation", false)) steps = capture_rotation_ / 90;
  return steps;
}

int VideoEngine::setViewOrientation(unsigned int uid, int orientation) {
  g_view_orientation.store(orientation);
  trace(TavroRTC::kTraceStateInfo, "%s: called from sdk, uid(%u) ori(%d)", "setViewOrientation", uid,
        orientation);
  camera_capture_.setRotation(captureRotationSteps() * 90);
  return 0;
}

void VideoEngine::OnViewSizeChanged(unsigned int uid, int width, int height) {
  table_.SetViewSize(uid, width, height);
}

bool VideoEngine::OnCaptureFrameHook(TavroRTC::I420VideoFrame* frame) {
  IVideoFrameObserver* observer = currentVideoFrameObserver();
  if (!observer || !frame) return true;
  IVideoFrameObserver::VideoFrame record;
  std::memset(&record, 0, sizeof(record));
  record.width = frame->width();
  record.height = frame->height();
  record.yStride = frame->stride(TavroRTC::kYPlane);
  record.uStride = frame->stride(TavroRTC::kUPlane);
  record.vStride = frame->stride(TavroRTC::kVPlane);
  record.yBuffer = frame->buffer(TavroRTC::kYPlane);
  record.uBuffer = frame->buffer(TavroRTC::kUPlane);
  record.vBuffer = frame->buffer(TavroRTC::kVPlane);
  record.rotation = capture_rotation_ / 90 * 90;
  record.renderTimeMs = frame->render_time_ms();
  return observer->onCaptureVideoFrame(record);
}

// ---- render control -----------------------------------------------------------

int VideoEngine::startRemoteRender(unsigned int uid) {
  if (!initialised_ || !remoteRendererRunning(uid))
    doStartRemoteRender(uid);
  else
    startViewRender(uid);  // a newly bound view takes the stream over
  remote_video_enabled_ = true;
  return 0;
}

int VideoEngine::StartRemoteRender(unsigned int uid) {
  trace(TavroRTC::kTraceStateInfo, "%s: uid %u", "StartRemoteRender", uid);
  if (initialised_ && remote_video_enabled_) doStartRemoteRender(uid);
  return 0;
}

namespace {
// The engine's own renderer: its pictures would go to the render module,
// its reports to the engine's render events.
class DefaultVideoRenderer : public VideoRendererInterface {
 public:
  explicit DefaultVideoRenderer(RenderEvents* events) : events_(events) {}
  int type() const override { return 100; }
  RenderEvents* events() const { return events_; }

 private:
  RenderEvents* const events_;
};
}  // namespace

VideoRendererInterface* VideoEngine::CreateTavroDefaultRender(unsigned int, void*) {
  trace(TavroRTC::kTraceStateInfo, "%s", "CreateTavroDefaultRender");
  std::lock_guard<std::mutex> lock(default_render_lock_);
  default_renders_.emplace_back(new DefaultVideoRenderer(this));
  return default_renders_.back().get();
}

void VideoEngine::ReleaseDefaultRender(VideoRendererInterface* renderer) {
  if (!renderer) return;
  // Only a renderer this engine made is destroyed; anything else is left alone.
  std::lock_guard<std::mutex> lock(default_render_lock_);
  for (auto it = default_renders_.begin(); it != default_renders_.end(); ++it) {
    if (it->get() == renderer) {
      default_renders_.erase(it);
      return;
    }
  }
  trace(TavroRTC::kTraceWarning, "%s: renderer %p is not a built-in one", "ReleaseDefaultRender",
        static_cast<void*>(renderer));
}

int VideoEngine::doStartRemoteRender(uint32_t uid) {
  if (!initialised_) return notInitialised("doStartRemoteRender", -1);
  trace(TavroRTC::kTraceStateInfo, "%s: uid %u", "doStartRemoteRender", uid);
  startViewRender(uid);
  return 0;
}

bool VideoEngine::remoteRendererRunning(uint32_t uid) {
  {
    std::lock_guard<std::mutex> lock(view_render_lock_);
    if (view_renders_.count(uid) != 0) return true;
  }
  std::lock_guard<std::mutex> tracks(receive_track_lock_);
  auto it = receive_tracks_.find(uid);
  return it != receive_tracks_.end() && it->second->rendering();
}

namespace {
// A render stream's reports as the engine's render events.
class ViewRenderListener : public TavroRTC::VideoRenderListener {
 public:
  explicit ViewRenderListener(RenderEvents* events) : events_(events) {}
  void OnFirstFrameRendered(uint32_t id, int width, int height) override {
    events_->OnFirstFrame(id == TavroRTC::kLocalRenderStreamId ? 0 : id, width, height);
  }
  void OnFrameRendered(uint32_t id, int width, int height, int delayMs, int64_t bytes) override {
    events_->OnFrameRendered(id, width, height, delayMs, bytes);
  }
  void OnViewSizeChanged(uint32_t user, int width, int height) override {
    events_->OnViewSizeChanged(user, width, height);
  }
  // The local view's picture size is the local video size of the view; a
  // remote picture's size has no report to become.
  void OnFrameSize(uint32_t user, int width, int height) override {
    if (user == 0) events_->OnLocalViewSizeChanged(width, height);
  }
  // The engine's render events have no incoming-picture report: nothing to do.
  void OnFrameIncoming(uint32_t) override {}
  // Nor a renderer-reset report: nothing to do.
  void OnRendererReset(uint32_t, int) override {}
  void OnStreamFrozen(uint32_t id, bool frozen) override { events_->OnVideoFrozen(id, frozen, 0, 0, 0); }

 private:
  RenderEvents* const events_;
};
}  // namespace

std::unique_ptr<TavroRTC::VideoRenderListener> VideoEngine::makeRenderListener() {
  return std::unique_ptr<TavroRTC::VideoRenderListener>(new ViewRenderListener(this));
}

// The view's render module: one stream for the user, started; its render
// thread hands the pictures to the application's renderer when due. The
// local view is the local stream, mirrored as the application asks.
bool VideoEngine::startViewRender(uint32_t uid) {
  // The binding is read under the lock: read before it, a capture start's
  // "unbound" could close the view a bind had started in the meantime.
  std::lock_guard<std::mutex> lock(view_render_lock_);
  void* view = nullptr;
  int mode = 0;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    view = p->boundView;
    mode = p->renderMode;
    table_.ReleaseParticipant(uid);
  }
  // An unbound view stops what it showed.
  if (!view) {
    stopViewRenderLocked(uid);
    return false;
  }
  // Without the application's render factory a view has nothing to draw with.
  if (!getVideoRenderFactory()) return false;
  const int32_t streamId = uid == 0 ? static_cast<int32_t>(TavroRTC::kLocalRenderStreamId)
                                    : static_cast<int32_t>(uid);
  const bool mirrored = uid == 0 && localViewMirrored();
  auto it = view_renders_.find(uid);
  if (it != view_renders_.end()) {
    if (it->second.view == view) return true;
    closeViewRender(it->second);
    view_renders_.erase(it);
    if (uid == 0) local_view_active_ = false;
  }
  TavroRTC::VideoRender* module = TavroRTC::VideoRender::CreateVideoRender(engine_id_, view, false, -1);
  if (!module) return false;
  module->SetRenderListener(render_listener_.get());
  std::string path = "/sdcard/";
  if (MediaEngineParameterCollection* c = collection()) c->readString("che.video.render.profiling.path", &path);
  module->EnableStatisticsDump(readBool("che.video.render.profiling", false), path.c_str());
  TavroRTC::VideoRenderCallback* stream = module->AddIncomingRenderStream(streamId, 0, mode, 0, 0, 1, 1);
  if (stream && mirrored) module->MirrorRenderStream(streamId, true, false, true);
  if (!stream || module->StartRender(streamId) != 0) {
    trace(TavroRTC::kTraceError, "%s: no render stream for uid %u", "startViewRender", uid);
    if (stream) module->DeleteIncomingRenderStream(streamId);
    TavroRTC::VideoRender::DestroyVideoRender(module);
    return false;
  }
  view_renders_[uid] = ViewRender{view, module, stream, streamId};
  if (uid == 0) local_view_active_ = true;
  return true;
}

void VideoEngine::closeViewRender(ViewRender& render) {
  render.module->StopRender(render.streamId);
  render.module->DeleteIncomingRenderStream(render.streamId);
  TavroRTC::VideoRender::DestroyVideoRender(render.module);
  render.module = nullptr;
  render.stream = nullptr;
}

bool VideoEngine::stopViewRender(uint32_t uid) {
  std::lock_guard<std::mutex> lock(view_render_lock_);
  return stopViewRenderLocked(uid);
}

bool VideoEngine::stopViewRenderLocked(uint32_t uid) {
  auto it = view_renders_.find(uid);
  if (it == view_renders_.end()) return false;
  closeViewRender(it->second);
  view_renders_.erase(it);
  if (uid == 0) local_view_active_ = false;
  return true;
}

void VideoEngine::renderOnView(uint32_t uid, TavroRTC::I420VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(view_render_lock_);
  auto it = view_renders_.find(uid);
  if (it != view_renders_.end()) it->second.stream->RenderFrame(it->second.streamId, frame);
}

void VideoEngine::renderLocalView(const TavroRTC::I420VideoFrame& frame) {
  // Nothing but this flag is read per picture while no local view renders.
  if (!local_view_active_.load(std::memory_order_relaxed) || frame.texture_handle()) return;
  std::lock_guard<std::mutex> lock(view_render_lock_);
  auto it = view_renders_.find(0);
  if (it == view_renders_.end() || local_view_frame_.CopyFrame(frame) != 0) return;
  it->second.stream->RenderFrame(it->second.streamId, local_view_frame_);
}

int VideoEngine::stopRemoteRenderWithUid(unsigned int uid) {
  if (!initialised_) return notInitialised("stopRemoteRenderWithUid", -1);
  if (stopViewRender(uid)) {
    trace(TavroRTC::kTraceStateInfo, "%s: success uid=%u", "stopRemoteRenderWithUid", uid);
    return 0;
  }
  VideoReceiveTrackImpl* track = findReceiveTrack(uid);
  if (!track || !track->rendering()) return 0;
  trace(TavroRTC::kTraceStateInfo, "%s: uid: %u", "stopRemoteRenderWithUid", uid);
  trace(TavroRTC::kTraceStateInfo, "%s: success uid=%u", "stopRemoteRenderWithUid", uid);
  return 0;
}

int VideoEngine::setRenderRotation(int rotation) {
  trace(TavroRTC::kTraceStateInfo, "%s: %d", "setRenderRotation", rotation);
  render_rotation_ = rotation;
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  uids.push_back(0);
  TavroRTC::ViERenderManagerScoped scope(*render_manager_);
  for (unsigned int uid : uids) {
    TavroRTC::ViERenderer* renderer = scope.FindRenderer(static_cast<int32_t>(uid));
    if (!renderer) continue;
    // The spare value is the user's render stream value.
    if (Participant* p = table_.AcquireParticipant(uid)) {
      renderer->SetRotateInfo(p->spareValue, rotation);
      table_.ReleaseParticipant(uid);
    }
  }
  return 0;
}

int VideoEngine::SwitchViewByUid(unsigned int uid1, unsigned int uid2) {
  if (uid1 == uid2) {
    trace(TavroRTC::kTraceWarning, "VideoEngine::SwitchViewByUid() passing in two identical uids : %u", uid1);
    reportStatus(1, 21);
    return -22;
  }
  // The local user, if one of the two, comes first.
  if (uid2 == 0) std::swap(uid1, uid2);
  Participant* first = table_.AcquireParticipant(uid1);
  Participant* second = first ? table_.AcquireParticipant(uid2) : nullptr;
  if (!second) {
    if (first) table_.ReleaseParticipant(uid1);
    trace(TavroRTC::kTraceError, "%s empty participant %u", "SwitchViewByUid", first ? uid2 : uid1);
    reportStatus(1, 23);
    return -22;
  }
  std::swap(first->boundView, second->boundView);
  table_.ReleaseParticipant(uid2);
  table_.ReleaseParticipant(uid1);
  if (uid1 != 0) {
    stopRemoteRenderWithUid(uid1);
    stopRemoteRenderWithUid(uid2);
    doStartRemoteRender(uid1);
  } else {
    stopLocalRender();
    stopRemoteRenderWithUid(uid2);
    doStartLocalRender();
  }
  doStartRemoteRender(uid2);
  return 0;
}

int VideoEngine::stopRemoteRender() {
  trace(TavroRTC::kTraceStateInfo, "%s", "stopRemoteRender");
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  // Each decoding thread may be waiting out its turn for a frame: ended
  // together, the waits overlap instead of adding up on the calling thread
  // (the one that also reads the media socket).
  for (unsigned int uid : uids) {
    if (Participant* p = table_.AcquireParticipant(uid)) {
      p->EndDecodingThreadSoon();
      table_.ReleaseParticipant(uid);
    }
  }
  for (unsigned int uid : uids) stopRemoteVideo(uid);
  return 0;
}

int VideoEngine::startLocalRender() {
  // A view bound since the render started takes the local stream over.
  if (local_rendering_ && localViewChanged()) stopLocalRender();
  const int result = doStartLocalRender();
  if (result < 0 && observer_) observer_->OnChatEngineWarning(16);
  return result;
}

bool VideoEngine::localViewChanged() {
  void* bound = nullptr;
  if (Participant* p = table_.AcquireParticipant(0)) {
    bound = p->boundView;
    table_.ReleaseParticipant(0);
  }
  std::lock_guard<std::mutex> lock(view_render_lock_);
  auto it = view_renders_.find(0);
  return it == view_renders_.end() || it->second.view != bound;
}

int VideoEngine::doStartLocalRender() {
  if (!local_render_enabled_) {
    trace(TavroRTC::kTraceError, "Enable local renderer first!");
    return 0;
  }
  if (!initialised_) return notInitialised("doStartLocalRender", -1);
  if (local_rendering_) {
    trace(TavroRTC::kTraceWarning, "%s: Local renderer is rendering", "doStartLocalRender");
    reportStatus(1, 3);
    return 0;
  }
  trace(TavroRTC::kTraceStateInfo, "%s: init? %d capture id %d device %d capturing? %d rendering? %d",
        "doStartLocalRender", initialised_ ? 1 : 0, static_cast<int>(TavroRTC::kLocalRenderStreamId),
        capture_device_index_ < 0 ? 0 : static_cast<int>(capture_device_index_), capturing_ ? 1 : 0,
        local_rendering_ ? 1 : 0);
  if (readBool("che.video.audienceMode", false)) {
    trace(TavroRTC::kTraceStateInfo, "%s: Receive Only Mode, local renderer still on.", "doStartLocalRender");
    reportStatus(1, 4);
  }
  // Rendering starts with a bound local view the application can draw.
  if (startViewRender(0)) local_rendering_ = true;
  return 0;
}

int VideoEngine::stopLocalRender() {
  if (!initialised_) return notInitialised("stopLocalRender", -1);
  if (!local_rendering_) {
    reportStatus(1, 1);
    trace(TavroRTC::kTraceStateInfo, "%s: Cannot stop renderer %d (not exist)", "stopLocalRender",
          static_cast<int>(TavroRTC::kLocalRenderStreamId));
    return -1;
  }
  trace(TavroRTC::kTraceStateInfo, "%s", "stopLocalRender");
  local_rendering_ = false;
  stopViewRender(0);
  trace(TavroRTC::kTraceStateInfo, "%s success", "stopLocalRender");
  return 0;
}

int VideoEngine::setRenderMode(unsigned int uid, int mode) {
  return table_.SetRenderMode(uid, mode) != 0 ? -1 : 0;
}

// ---- forwarding callbacks --------------------------------------------------------

int VideoEngine::periodicStatistics() {
  const int64_t now = RenderNowMs();
  const int64_t previous = last_statistics_ms_;
  last_statistics_ms_ = now;
  if (previous > 0) {
    last_interval_ms_ = static_cast<int>(now - previous);
    statisticsReport(last_interval_ms_, now);
    return 0;
  }
  if (bc_manager_) {
    TavroRTC::BcStatistics scratch;
    bc_manager_->GetStatistics(scratch);
  }
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    for (auto& entry : remote_stats_) {
      entry.second.renderedFrames = 0;
      entry.second.countedFrames = 0;
    }
  }
  if (!send_module_) return 0;
  TavroRTC::VCMEncoderStatistics scratch;
  return send_module_->GetEncoderStatistics(&scratch);
}

int VideoEngine::getSendOptions(VideoSendOptions* options) {
  if (!options) return -1;
  const int method = fec_method_;
  options->dynamicPacing = readInt("che.video.set_dynamic_paced_sender_enabled", 0) != 0 && engineMode() == 1;
  options->fecEnabled = method > 0;
  options->fecMethod = method;
  return 0;
}

int VideoEngine::getVisualQualityStats(VideoQualityStats* stats) {
  if (!stats || !send_module_) return -1;
  TavroRTC::VCMEncoderStatistics record;
  std::memset(&record, 0, sizeof(record));
  const int r = send_module_->GetEncoderStatistics(&record);
  if (r != 0) return r;
  // The frame count, then the three sums.
  const int32_t count = record.value[1] < 1 ? 1 : record.value[1];
  const double s1 = record.value[2], s2 = record.value[3];
  stats->values[0] = count;
  stats->values[1] = record.value[4] / count;
  stats->values[2] = static_cast<int32_t>(s1 * 10000 / count);
  stats->values[3] = static_cast<int32_t>(s2 * 10000 / count);
  return 0;
}

int VideoEngine::requestRemoteKeyFrame(unsigned int uid, int) {
  return unpacker_ ? unpacker_->RequestRemoteKeyFrame(uid) : -1;
}

int VideoEngine::RequestKeyFrame(unsigned int uid, int streamType) {
  return requestRemoteKeyFrame(uid, streamType);
}

int32_t VideoEngine::SendData(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                              const uint8_t* data, uint32_t length, int width, int height,
                              int rotation, uint32_t frameNumber, int qp, int streamIndex) {
  return SendEncodedFrame(frameType, timestamp, captureTimeMs, data, length, width, height,
                          rotation, frameNumber, qp, streamIndex);
}

int VideoEngine::SendEncodedFrame(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                                  const uint8_t* data, uint32_t length, int width, int height,
                                  int rotation, uint32_t frameNumber, int, int streamIndex) {
  noteEncodedFrame(frameType, frameNumber, streamIndex);
  return packer_ ? packer_->DeliverEncodedFrame(frameType, timestamp, captureTimeMs, data, length,
                                                width, height, rotation, frameNumber, streamIndex)
                 : 0;
}

void VideoEngine::noteEncodedFrame(int frameType, uint32_t frameNumber, int streamIndex) {
  if (!TavroRTC::IsEvpCodecMode() && streamIndex == 0 && engineMode() == 1 && hardware_encoder_ &&
      bc_manager_) {
    const uint64_t high = frameType != 3 ? 1 : 0;
    bc_manager_->OnEncoderStatus(0, (high << 32) | frameNumber, true);
  }
}

int32_t VideoEngine::SendEncodedData(int frameType, uint8_t payloadType, uint32_t timestamp,
                                     int64_t captureTimeMs, const uint8_t* data, uint32_t length,
                                     const TavroRTC::RTPFragmentationHeader* fragmentation,
                                     const TavroRTC::RTPVideoHeader* videoHeader,
                                     uint32_t frameNumber, int streamIndex, int width, int height,
                                     int rotation) {
  noteEncodedFrame(frameType, frameNumber, streamIndex);
  return packer_ ? packer_->DeliverEncodedImage(frameType, payloadType, timestamp, captureTimeMs,
                                                data, length, fragmentation, videoHeader,
                                                frameNumber, streamIndex, width, height, rotation)
                 : 0;
}

int VideoEngine::EncodedSEI(char** buffer, int* length) {
  IVideoListener* l = listener_;
  return l ? l->onEncodeVideoSEI(buffer, length) : 0;
}

int VideoEngine::QuerySEI(char** buffer, int* length, int64_t timestampMs, int frameType,
                          int streamIndex, bool shared) {
  if (!local_send_) return -1;
  const uint32_t bits = encoded_stream_bits_;
  if ((shared && (bits & 3u) == 3u) || (!shared && bits != 0)) {
    IVideoListener* l = listener_;
    return l ? l->onSendSEI(buffer, length, timestampMs, streamIndex, shared) : 0;
  }
  if ((frameType == 3 || frameType == 10) && streamIndex >= 0 && streamIndex < 32)
    encoded_stream_bits_.fetch_or(1u << streamIndex);
  return -1;
}

int VideoEngine::ReceivedSEI(char* data, int size, unsigned int uid, int64_t timestampMs) {
  IVideoListener* l = listener_;
  return l ? l->onReceiveSEI(data, size, uid, timestampMs) : 0;
}

// The decoder gives the frame's 90 kHz RTP time; the application gets
// milliseconds, as the sender's metadata was stamped.
int32_t VideoEngine::ReceivedSEI(const uint8_t* payload, int length, uint32_t uid,
                                 uint32_t timestamp) {
  return ReceivedSEI(reinterpret_cast<char*>(const_cast<uint8_t*>(payload)), length, uid,
                     static_cast<int64_t>(timestamp / 90));
}

int VideoEngine::SendRtcp(unsigned int uid, const uint8_t* packet, int length) {
  IVideoListener* l = listener_;
  if (!l) return 0;
  if (engineMode() == 1 && packet && length >= 3 && packet[0] == 0xAA && packet[1] == 0xAA) {
    const uint8_t kind = packet[2];
    if (kind == 3) return l->sendVideoRtcpFeedbackPacket(VIDEO_FEEDBACK_RTCP, uid, packet, length);
    if ((kind & 0x7F) == 4)
      return l->sendVideoRtcpFeedbackPacket(static_cast<VideoFeedbackPacketType>(5), uid, packet,
                                            length);
    if (kind == 8)
      return l->sendVideoRtcpFeedbackPacket(static_cast<VideoFeedbackPacketType>(4), uid, packet,
                                            length);
  }
  return l->sendVideoRtcpPacket(uid, packet, static_cast<unsigned short>(length), false);
}

// The send module's payload input takes the full receive header: this one
// with nothing else known, on the high stream.
int VideoEngine::IncomingPayload(const uint8_t* payload, int length, const TavroRTC::RTPHeader& header) {
  if (!send_module_) return -1;
  TavroRTC::TavroRtcRTPHeader full;
  full.header = header;
  return send_module_->ReceivePayload(payload, static_cast<uint32_t>(length < 0 ? 0 : length), full, 0);
}

// The unpacker stores its engine observer but never calls it, and which
// send-module operation it would reach is not known: nothing to forward.
int VideoEngine::OnEngineObserver(unsigned int, int, int) { return 0; }

int VideoEngine::sendQuarterTurns() const {
  // Pre-rotated pictures carry no rotation.
  return prerotation_ ? 0 : captureRotationSteps();
}

int VideoEngine::SendPacketRecord(const TavroRTC::RtpPacketInfo& record) {
  int refused = 0;
  if (sendRefused(listener_, &refused)) return refused;
  const bool evp = TavroRTC::IsEvpCodecMode();
  const bool low = record.streamSelector != 0;
  const int quarterTurns = sendQuarterTurns();
  IVideoListener::PacketInfo info;
  std::memset(&info, 0, sizeof(info));
  info.payload = record.data;
  // The evp form carries the rotation in the low bits of the payload-type
  // byte, which receivers mask; the packer's buffer stays as it is.
  thread_local std::vector<uint8_t> turned;
  if (evp && record.data && record.length >= 2 && (record.data[1] & 3) != quarterTurns) {
    turned.assign(record.data, record.data + record.length);
    turned[1] = static_cast<uint8_t>((turned[1] & ~3) | quarterTurns);
    info.payload = turned.data();
  } else if (!evp && rtp_rtcp_) {
    rtp_rtcp_->SetVideoRotation(quarterTurns);
  }
  info.length = record.length;
  info.frameNumber = static_cast<uint32_t>(record.frameNumber);
  info.packetizerWord1 = record.packetCount;
  info.packetizerWord2 = record.packetIndex;
  info.packetizerByte = record.fecCount;
  // Receivers read a named method as the packets' form: a frame sent
  // without parity packets names none.
  info.fecMethod = record.fecCount == 0 ? 0 : static_cast<uint8_t>(fec_method_.load());
  // Receivers count codecs from 1 (4 in evp mode); 0 for a packet of no codec.
  int codec = record.codecTag;
  if (codec > 2) codec = codec_index_;
  if (codec >= 0) info.codecType = static_cast<uint32_t>(codec + (evp ? 4 : 1));
  switch (record.frameType) {
    case TavroRTC::kVideoFrameKey: info.frameKind = 0; break;
    case TavroRTC::kVideoFrameB: info.frameKind = 2; break;
    case TavroRTC::kVideoFrameFESK: info.frameKind = 3; break;
    default: info.frameKind = 1; break;
  }
  info.streamType = low ? 1 : 0;
  uint32_t flags = 0;
  if (low_stream_suppressed_) flags |= 1u << 0;
  if (readBool("che.audio.new_avsync_method", false)) flags |= 1u << 1;
  if (hardware_encoder_) flags |= 1u << 2;
  if (intra_request_) flags |= 1u << 4;
  if (readBool("che.video.enable_fesk", false)) flags |= 1u << 5;
  if (skar_encode_) flags |= 1u << 6;
  info.senderFlags = flags;
  return OnSendPacket(info);
}

bool VideoEngine::sendRefused(const IVideoListener* listener, int* result) {
  if (!listener) {
    profileState("bListenerMissing", "true");
    TavroRTC::StatsCollector::Increment(134);
    *result = 0;
    return true;
  }
  if (!local_send_) {
    profileState("bLocalVideoMute", "true");
    TavroRTC::StatsCollector::Increment(133);
    *result = 1;
    return true;
  }
  return false;
}

int VideoEngine::OnSendPacket(const IVideoListener::PacketInfo& packet) {
  IVideoListener* l = listener_;
  int refused = 0;
  if (sendRefused(l, &refused)) return refused;
  const bool low = packet.streamType != 0;
  TavroRTC::StatsCollector::Increment(low ? 2505 : 2504);
  // The period's sent figures of the stream.
  std::unique_lock<std::mutex> counting(local_stat_lock_);
  const uint32_t lastFrame = low ? local_stat_.lowLastFrameNumber : local_stat_.highLastFrameNumber;
  const bool newFrame = packet.frameNumber != lastFrame;
  if (!low) {
    local_stat_.highBytesSent += packet.length;
    local_stat_.highPacketsSent += 1;
    local_stat_.highLastFrameNumber = packet.frameNumber;
  } else {
    local_stat_.lowBytesSent += packet.length;
    local_stat_.lowPacketsSent += 1;
    if (packet.frameNumber != last_low_frame_number_) local_stat_.lowFrames += 1;
    last_low_frame_number_ = packet.frameNumber;
    local_stat_.lowLastFrameNumber = packet.frameNumber;
  }
  counting.unlock();
  if (newFrame) profileCount(low ? "iFrameToSend1" : "iFrameToSend0", 1);
  profileCount(low ? "iBytes1" : "iBytes0", packet.length);
  // Out of bitrate control: nothing is sent in live mode until a report
  // finds it back under the limit.
  if (engineMode() == 1 && !sending_ready_) return 0;
  // No peer asked for the low stream yet.
  if (low && low_stream_suppressed_) return 0;
  const int result = l->sendVideoPacket(packet);
  if (result != 0) return result;
  if (newFrame) profileCount(low ? "iFrameSent1" : "iFrameSent0", 1);
  TavroRTC::StatsCollector::Increment(low ? 2507 : 2506);
  return 0;
}

int VideoEngine::onVideoRexferStatus(bool enabled, int a, int, int, int) {
  IVideoListener* l = listener_;
  return l ? l->onVideoRexferStatus(enabled, a) : 0;
}

void VideoEngine::OnVideoFrozen(unsigned int uid, bool frozen, int, int, int) {
  if (IVideoListener* l = listener_) l->onVideoFrameFrozen(uid, frozen);
}

void VideoEngine::OnAvSyncFlag() {
  if (video_sync_) video_sync_->SetAvSyncFlag();
}

void VideoEngine::OnDeviceStateChanged(const char* deviceId, int state) {
  if (observer_) observer_->OnVideoDeviceStateChange(deviceId, 3, state);
}

// A low level must hold for 500 ms before it is reported; a good one is
// reported at once.
void VideoEngine::OnBandwidthLevel(int level) {
  if (level < 1) return;
  int wanted = bandwidth_state_;
  if (level >= 81) {
    bandwidth_low_since_ms_ = -1;
    wanted = 1;
  } else if (bandwidth_low_since_ms_ < 0) {
    bandwidth_low_since_ms_ = RenderNowMs();
    return;
  } else if (RenderNowMs() - bandwidth_low_since_ms_ >= 500) {
    wanted = 0;
  }
  IVideoListener* l = listener_;
  if (wanted == bandwidth_state_ || !l) return;
  const int previous = bandwidth_state_;
  bandwidth_state_ = wanted;
  l->onBandWidthLevelChanged(wanted, previous);
}

void VideoEngine::OnLocalViewSizeChanged(int width, int height) {
  if (Participant* p = table_.AcquireParticipant(0)) {
    p->videoWidth = width;
    p->videoHeight = height;
    table_.ReleaseParticipant(0);
  }
}

// Where the video sits in the view (view = offset + video * scale): mode 1
// fills the view (the video overflows it and is cut), mode 2 fits the video
// into it (bands around it); other modes have no placement.
static bool ViewPlacement(int renderMode, int viewW, int viewH, int videoW, int videoH, double* scale,
                          double* offsetX, double* offsetY) {
  const double sx = static_cast<double>(viewW) / videoW, sy = static_cast<double>(viewH) / videoH;
  if (renderMode == 1)
    *scale = sx > sy ? sx : sy;
  else if (renderMode == 2)
    *scale = sx < sy ? sx : sy;
  else
    return false;
  *offsetX = (viewW - videoW * *scale) / 2;
  *offsetY = (viewH - videoH * *scale) / 2;
  return true;
}

int VideoEngine::cameraPointRequest(const void* node, bool focus) {
  const char* const verb = focus ? "setFocus" : "setExposure";
  trace(TavroRTC::kTraceDebug, focus ? "setCameraFocus called " : "setCameraExposure called ");
  const cJSON* json = static_cast<const cJSON*>(node);
  const cJSON* xItem = json ? cJSON_GetObjectItemCaseSensitive(json, "x") : nullptr;
  const cJSON* yItem = json ? cJSON_GetObjectItemCaseSensitive(json, "y") : nullptr;
  const cJSON* previewItem = json ? cJSON_GetObjectItemCaseSensitive(json, "preview") : nullptr;
  const int x = cJSON_IsNumber(xItem) ? xItem->valueint : 0;
  const int y = cJSON_IsNumber(yItem) ? yItem->valueint : 0;
  const char* const preview = cJSON_IsTrue(previewItem) ? "true" : "false";
  if (!cJSON_IsNumber(xItem) || !cJSON_IsNumber(yItem) || !previewItem) {
    trace(TavroRTC::kTraceStateInfo, "%s failed x/y (%d/%d) inPreview %s", verb, x, y, preview);
    return -22;
  }
  trace(TavroRTC::kTraceStateInfo, "%s x/y (%d/%d) inPreview %s", verb, x, y, preview);
  Participant* local = table_.AcquireParticipant(0);
  if (!local) {
    trace(TavroRTC::kTraceStateInfo, "warning local participant is null");
    return -1;
  }
  const int viewW = local->viewWidth, viewH = local->viewHeight;
  const int videoW = local->videoWidth, videoH = local->videoHeight;
  const int renderMode = local->renderMode;
  table_.ReleaseParticipant(0);
  if (viewW <= 0 || viewH <= 0 || videoW <= 0 || videoH <= 0) {
    trace(TavroRTC::kTraceError, "setFocus wrong size, view w = %d h = %d, video w = %d h = %d",
          viewW, viewH, videoW, videoH);
    return -1;
  }
  const int captureW = camera_capture_.capturedWidth(), captureH = camera_capture_.capturedHeight();
  if (captureW <= 0 || captureH <= 0) {
    trace(TavroRTC::kTraceError, "setFocus capture not launched yet, capture w = %d h = %d ",
          captureW, captureH);
    return -1;
  }
  // This host has no screen orientation of its own: the bar stays at 0 and
  // the point needs no turn.
  const int barOrientation = 0;
  trace(TavroRTC::kTraceStateInfo,
        "%s gBarOrientation %d view w = %d h = %d, video w = %d h = %d, capture w = %d h = %d ",
        verb, barOrientation, viewW, viewH, videoW, videoH, captureW, captureH);
  double scale, offsetX, offsetY;
  if (!ViewPlacement(renderMode, viewW, viewH, videoW, videoH, &scale, &offsetX, &offsetY)) return -1;
  double vx = (x - offsetX) / scale, vy = (y - offsetY) / scale;
  if (vx < 0 || vy < 0 || vx >= videoW || vy >= videoH) {
    trace(TavroRTC::kTraceStateInfo, "Info: %s failed touch point is not in preview area", verb);
    return -1;
  }
  if (!focus && localViewMirrored()) vx = videoW - vx;
  // Video to capture: the video is the middle of the capture image cut to
  // the video's aspect.
  const double videoAspect = static_cast<double>(videoW) / videoH;
  const double captureAspect = static_cast<double>(captureW) / captureH;
  double nx = vx / videoW, ny = vy / videoH;
  if (captureAspect > videoAspect) {
    const double used = captureH * videoAspect;
    nx = ((captureW - used) / 2 + nx * used) / captureW;
  } else if (captureAspect < videoAspect) {
    const double used = captureW / videoAspect;
    ny = ((captureH - used) / 2 + ny * used) / captureH;
  }
  const float fx = static_cast<float>(nx), fy = static_cast<float>(ny);
  return focus ? camera_capture_.setFocusPosition(fx, fy)
               : camera_capture_.setExposurePosition(fx, fy);
}

void VideoEngine::cameraAreaReport(float x, float y, float width, float height, bool focus) {
  const char* const name = focus ? "OnCameraFocusChanged" : "OnCameraExposureChanged";
  const char* const area = focus ? "OnCameraFocusAreaChanged" : "OnCameraExposureAreaChanged";
  TavroRTC::Trace::Add(TavroRTC::kTraceStream, TavroRTC::kTraceVideo, engine_id_,
                       "%s called, x = %f y = %f, w = %f, h = %f", name, x, y, width, height);
  Participant* local = table_.AcquireParticipant(0);
  if (!local) {
    trace(TavroRTC::kTraceStateInfo, "%s warning local participant is null", area);
    return;
  }
  const int viewW = local->viewWidth, viewH = local->viewHeight;
  const int videoW = local->videoWidth, videoH = local->videoHeight;
  const int renderMode = local->renderMode;
  table_.ReleaseParticipant(0);
  const int captureW = camera_capture_.capturedWidth(), captureH = camera_capture_.capturedHeight();
  const int barOrientation = 0;  // as for the requests
  trace(TavroRTC::kTraceStateInfo,
        "%s gBarOrientation %d view w = %d h = %d, video w = %d h = %d, capture w = %d h = %d ",
        focus ? "setFocus" : "setExposure", barOrientation, viewW, viewH, videoW, videoH, captureW, captureH);
  if (viewW <= 0 || viewH <= 0 || videoW <= 0 || videoH <= 0 || captureW <= 0 || captureH <= 0) return;
  // Capture to video: the video is the middle of the capture image cut to
  // the video's aspect; a rectangle starting in a cut band is not shown.
  double vx = x, vy = y, vw = width, vh = height;
  const double videoAspect = static_cast<double>(videoW) / videoH;
  const double captureAspect = static_cast<double>(captureW) / captureH;
  if (captureAspect - videoAspect >= 0.001) {
    const double used = captureH * videoAspect / captureW, band = (1 - used) / 2;
    if (vx < band || vx >= 1 - band) return;
    vx = (vx - band) / used;
    vw /= used;
  } else if (videoAspect - captureAspect >= 0.001) {
    const double used = captureW / videoAspect / captureH, band = (1 - used) / 2;
    if (vy < band || vy >= 1 - band) return;
    vy = (vy - band) / used;
    vh /= used;
  }
  double scale, offsetX, offsetY;
  if (!ViewPlacement(renderMode, viewW, viewH, videoW, videoH, &scale, &offsetX, &offsetY)) {
    trace(TavroRTC::kTraceWarning, "Warning renderMode %d is not supported!", renderMode);
    return;
  }
  if (!focus && localViewMirrored()) vx = 1 - vx - vw;
  const int px = static_cast<int>(std::lround(offsetX + vx * videoW * scale));
  const int py = static_cast<int>(std::lround(offsetY + vy * videoH * scale));
  const int pw = static_cast<int>(std::lround(vw * videoW * scale));
  const int ph = static_cast<int>(std::lround(vh * videoH * scale));
  IVideoListener* l = listener_;
  if (!l) return;
  if (focus)
    l->onCameraFocusAreaChanged(px, py, pw, ph);
  else
    l->onCameraExposureAreaChanged(px, py, pw, ph);
}

bool VideoEngine::localViewMirrored() {
  MediaEngineParameterCollection* c = collection();
  std::string setting;
  if (c && c->readString("che.video.localViewMirrorSetting", &setting)) {
    if (setting == "forceMirror") return true;
    if (setting == "disableMirror") return false;
  }
  const int kind = capture_device_index_;
  if (kind == 2048 || kind == 2049) return false;
  return readBool("che.video.enableLocalViewMirror", false);
}

int VideoEngine::setSendFecLevel(int) {
  if (!initialised_) return notInitialised("setSendFecLevel", -1);
  trace(TavroRTC::kTraceError, "%s not supported", "setSendFecLevel");
  return 0;
}

int VideoEngine::setCaptureFollowsCodec(bool follow) {
  capture_follows_codec_ = follow;
  return 0;
}

}  // namespace media
}  // namespace tavro
