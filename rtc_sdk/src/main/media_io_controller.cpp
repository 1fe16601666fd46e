#include "rtc_sdk/src/main/media_io_controller.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;

MediaIOController::MediaIOController(IRtcEngine* engine) : engine_(engine) {
  commons::log(LOG_FILTER_INFO, "[MIO] mediaIO controller created");
}

MediaIOController::~MediaIOController() {
  commons::log(LOG_FILTER_INFO, "[MIO] media io controller destroyed");
  // Nothing goes back to the video engine here.
  receive_tracks_.clear();
  remote_renderers_.clear();
  remote_render_types_.clear();
  default_remote_renderers_.clear();
  local_renderer_.reset();
  local_capturer_.reset();
}

void MediaIOController::takeCapturer(VideoCapturerInterface* capturer) {
  if (local_capturer_.get() == capturer) return;
  // A refused update leaves the old capturer on the track: it leaves the
  // track before it is deleted.
  if (send_track_ && local_capturer_ && send_track_->capturer() == local_capturer_.get())
    send_track_->UpdateCapturer(nullptr);
  local_capturer_.reset(capturer);
}

void MediaIOController::takeLocalRenderer(VideoRendererInterface* renderer) {
  if (local_renderer_.get() == renderer) return;
  if (send_track_ && local_renderer_ && send_track_->renderer() == local_renderer_.get())
    send_track_->UpdateRenderer(nullptr);
  local_renderer_.reset(renderer);
}

int MediaIOController::addVideoCapture(VideoCapturerInterface* capturer, MediaIOType type) {
  std::lock_guard<std::mutex> lock(lock_);
  capture_type_ = static_cast<int>(type);
  if (video_engine_ && send_track_) {
    updateCapturer(capturer);
    takeCapturer(capturer);
    return 0;
  }
  commons::log(LOG_FILTER_INFO,
               "[MIO] Update local capture cached: video engine or video sendTrack is not created!");
  takeCapturer(capturer);
  return -3;
}

int MediaIOController::addLocalVideoRender(VideoRendererInterface* renderer, MediaIOType type) {
  std::lock_guard<std::mutex> lock(lock_);
  local_render_type_ = static_cast<int>(type);
  if (video_engine_ && send_track_) {
    updateLocalRender(renderer);
    takeLocalRenderer(renderer);
    return 0;
  }
  commons::log(LOG_FILTER_INFO,
               "[MIO] Update local video renderer cached: video engine or video sendTrack is not created!");
  takeLocalRenderer(renderer);
  return -3;
}

int MediaIOController::updateCapturer(VideoCapturerInterface* capturer) {
  commons::log(LOG_FILTER_INFO, "[MIO] updateCapturer: (%p), type:(%d)", static_cast<void*>(capturer),
               capture_type_);
  VideoCapturerInterface* previous = default_capturer_;
  VideoCapturerInterface* next = nullptr;
  switch (capture_type_) {
    case 0:
      default_capturer_ = nullptr;
      break;
    case 1:
      default_capturer_ = next = video_engine_->CreateTavroDefaultCapture(0);
      break;
    case 2:
      default_capturer_ = nullptr;
      next = capturer;
      break;
    case 3:
      default_capturer_ = next = video_engine_->CreateTavroDefaultCapture(1);
      break;
    default:
      commons::log(LOG_FILTER_ERROR, "[MIO] updateCapturer failed, unknown capturer type!!");
      return -1;
  }
  send_track_->UpdateCapturer(next);
  if (previous) video_engine_->ReleaseDefaultCapture(previous);
  return 0;
}

int MediaIOController::updateLocalRender(VideoRendererInterface* renderer) {
  commons::log(LOG_FILTER_INFO, "[MIO] updateLocalRender: (%p), type:(%d)", static_cast<void*>(renderer),
               local_render_type_);
  VideoRendererInterface* previous = default_local_renderer_;
  VideoRendererInterface* next = nullptr;
  switch (local_render_type_) {
    case 0:
      default_local_renderer_ = nullptr;
      break;
    case 1:
      default_local_renderer_ = next = video_engine_->CreateTavroDefaultRender(0, nullptr);
      break;
    case 2:
      default_local_renderer_ = nullptr;
      next = renderer;
      break;
    default:
      commons::log(LOG_FILTER_ERROR, "[MIO] updateLocalRender failed: unknown renderer type!!");
      return -1;
  }
  send_track_->UpdateRenderer(next);
  if (previous) video_engine_->ReleaseDefaultRender(previous);
  return 0;
}

void MediaIOController::onVideoEngineCreated(media::IVideoEngine* videoEngine) {
  std::lock_guard<std::mutex> lock(lock_);
  video_engine_ = videoEngine;
  send_track_ = video_engine_ ? video_engine_->CreateVideoSendTrack() : nullptr;
  if (!send_track_) {
    commons::log(LOG_FILTER_ERROR, "[MIO] failed to create VideoSendTrack!!");
    return;
  }
  updateCapturer(local_capturer_.get());
  updateLocalRender(local_renderer_.get());
  commons::log(LOG_FILTER_INFO, "[MIO] video send track prepared !!");
}

void MediaIOController::rememberRemote(unsigned int uid, VideoRendererInterface* renderer, int type) {
  remote_render_types_[uid] = type;
  std::unique_ptr<VideoRendererInterface>& owned = remote_renderers_[uid];
  if (owned.get() == renderer) return;
  // The renderer being replaced may still be on the user's track.
  auto track = receive_tracks_.find(uid);
  if (owned && track != receive_tracks_.end() && track->second->renderer() == owned.get())
    track->second->UpdateRenderer(nullptr);
  owned.reset(renderer);
}

int MediaIOController::addVideoReceiveTrack(unsigned int uid, VideoRendererInterface* renderer,
                                            MediaIOType type) {
  std::lock_guard<std::mutex> lock(lock_);
  const int kind = static_cast<int>(type);
  if ((!renderer && kind != 0) || uid == 0) {
    rememberRemote(uid, renderer, kind);
    return -2;
  }
  const int result = updateRemoteRender(uid, renderer, kind);
  if (result == 0 && kind != 0 && video_engine_) video_engine_->StartRemoteRender(uid);
  rememberRemote(uid, renderer, kind);
  return result;
}

int MediaIOController::updateRemoteRender(unsigned int uid, VideoRendererInterface* renderer, int type) {
  if (!video_engine_) return -2;
  commons::log(LOG_FILTER_INFO, "[MIO] updateRemoteRenderer for uid(%u) with render(%p), type(%d)", uid,
               static_cast<void*>(renderer), type);
  VideoReceiveTrack*& track = receive_tracks_[uid];
  if (!track) track = video_engine_->CreateVideoReceiveTrack(uid);
  if (!track) {
    receive_tracks_.erase(uid);
    commons::log(LOG_FILTER_ERROR, "[MIO] Create receive track failed, sign...");
    return -1;
  }
  auto found = default_remote_renderers_.find(uid);
  VideoRendererInterface* previous = found == default_remote_renderers_.end() ? nullptr : found->second;
  if (previous && previous == track->renderer() && type == 1) {
    commons::log(LOG_FILTER_INFO, "[MIO] use the same default remote render");
    return 0;
  }
  switch (type) {
    case 0:
      default_remote_renderers_[uid] = nullptr;
      track->UpdateRenderer(nullptr);
      break;
    case 1: {
      VideoRendererInterface* built = video_engine_->CreateTavroDefaultRender(uid, nullptr);
      default_remote_renderers_[uid] = built;
      track->UpdateRenderer(built);
      break;
    }
    case 2:
      if (!renderer) {
        commons::log(LOG_FILTER_ERROR, "[MIO] updateRemoteRender failed: render=nullptr");
        return -1;
      }
      default_remote_renderers_[uid] = nullptr;
      track->UpdateRenderer(renderer);
      break;
    default:
      commons::log(LOG_FILTER_ERROR, "[MIO] updateRemoteRender failed: unknown renderer type");
      return -1;
  }
  if (previous) video_engine_->ReleaseDefaultRender(previous);
  return 0;
}

int MediaIOController::onRemoteFirstFrameDecoded(unsigned int uid) {
  auto type = remote_render_types_.find(uid);
  auto renderer = remote_renderers_.find(uid);
  return updateRemoteRender(uid, renderer == remote_renderers_.end() ? nullptr : renderer->second.get(),
                            type == remote_render_types_.end() ? 1 : type->second);
}

int MediaIOController::removeVideoReceiveTrack(unsigned int uid) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!video_engine_) return -3;
  auto it = receive_tracks_.find(uid);
  if (it != receive_tracks_.end()) {
    receive_tracks_.erase(it);
    video_engine_->DestroyVideoReceiveTrack(uid);
    remote_renderers_.erase(uid);
    commons::log(LOG_FILTER_INFO, "[MIO] video receive track for uid[%u] been removed", uid);
  }
  return 0;
}

void MediaIOController::removeAllLocalTracks() {
  if (send_track_) {
    send_track_->UpdateCapturer(nullptr);
    send_track_->UpdateRenderer(nullptr);
  }
  local_capturer_.reset();
  local_renderer_.reset();
  if (video_engine_) {
    if (default_capturer_) video_engine_->ReleaseDefaultCapture(default_capturer_);
    if (default_local_renderer_) video_engine_->ReleaseDefaultRender(default_local_renderer_);
  }
  default_capturer_ = nullptr;
  default_local_renderer_ = nullptr;
}

void MediaIOController::removeAllRemoteTracks() {
  if (video_engine_) {
    for (const auto& entry : receive_tracks_) video_engine_->DestroyVideoReceiveTrack(entry.first);
  }
  receive_tracks_.clear();
  remote_renderers_.clear();
  if (video_engine_) {
    for (const auto& entry : default_remote_renderers_)
      if (entry.second) video_engine_->ReleaseDefaultRender(entry.second);
  }
  default_remote_renderers_.clear();
}

void MediaIOController::cleanAllTracks() {
  removeAllLocalTracks();
  removeAllRemoteTracks();
}

void MediaIOController::onVideoEngineDestroyed(media::IVideoEngine* videoEngine) {
  if (!videoEngine) return;
  if (videoEngine != video_engine_) {
    commons::log(LOG_FILTER_ERROR, "[MIO] Failed to clean video engine in onVideoEngineDestroyed");
    return;
  }
  cleanAllTracks();
  send_track_ = nullptr;
  video_engine_ = nullptr;
}

VideoReceiveTrack* MediaIOController::getVideoReceiveTrack(unsigned int uid) const {
  auto it = receive_tracks_.find(uid);
  return it == receive_tracks_.end() ? nullptr : it->second;
}

VideoRendererInterface* MediaIOController::getRemoteRender(unsigned int uid) const {
  auto it = remote_renderers_.find(uid);
  return it == remote_renderers_.end() ? nullptr : it->second.get();
}

int MediaIOController::getRemoteRenderType(unsigned int uid) const {
  auto it = remote_render_types_.find(uid);
  return it == remote_render_types_.end() ? 1 : it->second;
}

}  // namespace rtc
}  // namespace tavro
