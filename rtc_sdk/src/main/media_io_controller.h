// Binds capturers and renderers to the video engine's tracks: the local
// capturer and preview renderer on the send track, one renderer per remote
// user on that user's receive track. Bindings asked for before the video
// engine exists are remembered and applied when it is created.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "IRtcEngineEx.h"
#include "IVideoEngine.h"
#include "video_track_interface.h"

namespace tavro {
namespace rtc {

class MediaIOController {
 public:
  explicit MediaIOController(IRtcEngine* engine);
  ~MediaIOController();
  MediaIOController(const MediaIOController&) = delete;
  MediaIOController& operator=(const MediaIOController&) = delete;

  // The application's objects pass to the controller. 0, or -3 when only
  // remembered (no video engine or send track yet).
  int addVideoCapture(VideoCapturerInterface* capturer, MediaIOType type);
  int addLocalVideoRender(VideoRendererInterface* renderer, MediaIOType type);
  // 0, -1 (no track or refused renderer) or -2 (uid 0, or no renderer for a
  // non-zero type: then only remembered).
  int addVideoReceiveTrack(unsigned int uid, VideoRendererInterface* renderer, MediaIOType type);
  // 0, or -3 without a video engine.
  int removeVideoReceiveTrack(unsigned int uid);

  void onVideoEngineCreated(media::IVideoEngine* videoEngine);
  void onVideoEngineDestroyed(media::IVideoEngine* videoEngine);
  int onRemoteFirstFrameDecoded(unsigned int uid);

  void removeAllLocalTracks();
  void removeAllRemoteTracks();
  void cleanAllTracks();

  VideoReceiveTrack* getVideoReceiveTrack(unsigned int uid) const;
  VideoRendererInterface* getRemoteRender(unsigned int uid) const;
  // 1 for a uid with no recorded type.
  int getRemoteRenderType(unsigned int uid) const;

 private:
  int updateCapturer(VideoCapturerInterface* capturer);
  int updateLocalRender(VideoRendererInterface* renderer);
  int updateRemoteRender(unsigned int uid, VideoRendererInterface* renderer, int type);
  void rememberRemote(unsigned int uid, VideoRendererInterface* renderer, int type);
  // Ownership of the application's local objects; the replaced one is
  // detached from the send track before it is deleted.
  void takeCapturer(VideoCapturerInterface* capturer);
  void takeLocalRenderer(VideoRendererInterface* renderer);

  media::IVideoEngine* video_engine_ = nullptr;
  IRtcEngine* const engine_;
  VideoSendTrack* send_track_ = nullptr;
  std::unique_ptr<VideoCapturerInterface> local_capturer_;
  std::unique_ptr<VideoRendererInterface> local_renderer_;
  int capture_type_ = 1;
  int local_render_type_ = 1;
  VideoCapturerInterface* default_capturer_ = nullptr;
  VideoRendererInterface* default_local_renderer_ = nullptr;
  std::map<unsigned int, VideoReceiveTrack*> receive_tracks_;
  std::map<unsigned int, std::unique_ptr<VideoRendererInterface>> remote_renderers_;
  std::map<unsigned int, int> remote_render_types_;
  std::map<unsigned int, VideoRendererInterface*> default_remote_renderers_;
  std::mutex lock_;
};

}  // namespace rtc
}  // namespace tavro
