// The mixing compositor: the service's observer of the media engine's audio
// and video frames. In mix mode it keeps every user's latest picture and
// draws the composed canvas into the engine's capture picture, and hands the
// engine's mixed playout audio back as its capture audio; in the raw modes
// it turns the same frames into pcm_frame / yuv_frame2 packets for the
// library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "IMediaFrameObserver.h"
#include "base/packer.h"
#include "core_service/audio_frame.h"
#include "core_service/monotonic_clock.h"
#include "cloud_application_library/avcodec/common/audio_resample.h"
#include "core_service/tobrisk/video_mixing_layout2.h"
#include "core_service/user_backgrounds.h"
#include "core_service/user_view.h"
#include "core_service/video_frame.h"
#include "core_service/watermark.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// What the compositor needs of the session that owns it (the service's
// event handler). Called from media-engine threads while the owner's own
// threads run, so every operation must be thread-safe.
class IRtmpRendererHost {
 public:
  // The debug switch: while on, the media callbacks do nothing.
  virtual bool engine_debug_on() const = 0;
  // Set once the first subscribed picture (or, in mix mode, the first
  // user audio) arrived; no canvas is handed out before.
  virtual bool has_user_media() const = 0;
  virtual void set_user_media() = 0;
  // The configured output PCM rate; 0 or less: no resampling.
  virtual int32_t pcm_sample_rate() const = 0;
  virtual bool isVideoSubscribed(uint32_t uid) = 0;
  // The service's packet queue for the library; false when it refused
  // (and destroyed) the packet.
  virtual bool push_packet(std::unique_ptr<base::packet> packet) = 0;

 protected:
  ~IRtmpRendererHost() = default;
};

enum frame_mode : uint32_t {
  FRAME_MODE_CUSTOMIZED = 3,
  FRAME_MODE_CUSTOMIZED2 = 4,
};

class rtmp_renderer : public media::IVideoFrameObserver,
                      public media::IAudioFrameObserver {
 public:
  // The magic that starts a tulo SEI layout text.
  static constexpr char s_tulo_magic[] = "tuloa9a427d1vesk";
  static constexpr size_t kTuloMagicSize = 16;
  static constexpr size_t kTuloHeaderSize = 18;
  static constexpr size_t kMaxTextWatermarks = 10;
  static constexpr size_t kMaxTimestampWatermarks = 1;
  static constexpr size_t kMaxImageWatermarks = 4;

  // cfg_mgr may be null (nothing is logged then); owner must outlive the
  // compositor. The clock decides when a user's video counts as stopped.
  rtmp_renderer(base::ConfigManager* cfg_mgr, IRtmpRendererHost* owner,
                const std::string& recording_dir, int32_t avsync_type,
                const MonotonicClock& clock = MonotonicClock::System());
  ~rtmp_renderer();
  rtmp_renderer(const rtmp_renderer&) = delete;
  rtmp_renderer& operator=(const rtmp_renderer&) = delete;

  // Set before the observers are registered.
  void set_decode_video(uint32_t mode) { decode_video_ = mode; }
  void set_decode_audio(uint32_t mode) { decode_audio_ = mode; }
  void set_mix(bool mix) { mix_ = mix; }
  void set_mosaic_always(bool on) { mosaic_always_.store(on); }
  void set_layout_mode(uint32_t mode) { frame_mode_ = mode; }
  void set_canvas_dimension(uint32_t width, uint32_t height);
  // Canvas background and default user background (JPEG files); an empty
  // or unreadable path keeps the earlier picture. Always true.
  bool set_video_bg(const std::string& canvas_path,
                    const std::string& user_path);

  // Set by the owner at any time.
  void activate_session(bool active) { session_active_.store(active); }
  void set_user_joined() { user_joined_.store(true); }

  // IVideoFrameObserver
  bool onCaptureVideoFrame(VideoFrame& frame) override;
  bool onRenderVideoFrame(unsigned int uid, VideoFrame& frame) override;
  // Always true: a user's picture goes into its cell (mix) or is packed for
  // the application (raw); its planes are never written.
  bool readsRenderFramesOnly() const override { return true; }
  // In mix mode an upright picture is kept with its planes, not copied.
  bool onRenderVideoFrameHeld(unsigned int uid, VideoFrame& frame,
                              const std::shared_ptr<const void>& planes) override;
  // IAudioFrameObserver
  bool onRecordAudioFrame(AudioFrame& frame) override;
  bool onPlaybackAudioFrame(AudioFrame& frame) override;
  bool onMixedAudioFrame(AudioFrame& frame) override;
  bool onPlaybackAudioFrameBeforeMixing(unsigned int uid,
                                        AudioFrame& frame) override;

  // RTC notification thread.
  int onUserJoined(uint32_t uid);
  int onUserOffline(uint32_t uid);

  // Main thread: commands of the library.
  bool updateWatermarkConfigs(const std::string& json);
  void updateWatermarks(const std::vector<WatermarkConfig2>& configs);
  bool on_decoded_SEI(const std::string& text);
  bool on_customized_SEI(const std::string& text);
  bool on_tulo_SEI(const char* bytes, size_t length);
  bool set_user_bg(uint32_t uid, const std::string& path);

  // Draws one canvas by the region list; always true.
  bool customized_frame(video_frame& canvas);

  // Snapshots of the layout state.
  std::vector<user_view> regions() const;
  uint32_t background_color() const;
  bool keep_last_frame() const { return keep_last_frame_.load(); }
  // The watermark processors in drawing order; valid until the list is
  // next replaced.
  std::vector<const IYuvProcessor*> watermarks() const;
  bool mosaic_always() const { return mosaic_always_.load(); }

  // "#RRGGBB" to 0xRRGGBB; any other text is black (0).
  static uint32_t parse_background_color(const std::string& text);

 private:
  using user_table = std::unordered_map<uint32_t, std::unique_ptr<video_broadcaster>>;

  // Pushes a packet; a refused one is dropped.
  void push(std::unique_ptr<base::packet> packet);
  void push_pcm(uint32_t uid, const AudioFrame& frame, int32_t avsync_type);
  int ConvertAudioSamples(uint32_t uid, const AudioFrame& frame);
  // With `planes` (and no rotation) the user's cell shows the frame's own
  // planes; otherwise they are copied.
  void store_user_frame(uint32_t uid, const VideoFrame& frame,
                        const std::shared_ptr<const void>& planes);
  // Makes the picture (with the keeper of borrowed planes) the user's
  // latest, or queues a held-back one; the one it replaces comes back in
  // both, to be let go after the lock. Nothing happens for a user without
  // an entry.
  void place_user_picture(uint32_t uid, video_frame& picture,
                          std::shared_ptr<const void>& keeper, bool held_back);
  void send_yuv_frame(uint32_t uid, const VideoFrame& frame);

  // A region's canvas rectangle, clipped; false when it is empty.
  static bool region_rect(const user_view& view, uint32_t W, uint32_t H, uint32_t* x, uint32_t* y, uint32_t* w,
                          uint32_t* h);
  // Caller holds layout_lock_: whether the regions' opaque pictures will
  // overwrite every pixel of the canvas.
  bool regions_cover(const video_frame& canvas);

  // Caller holds users_lock_.
  void UpdateBroadCastersRegionInfo(const std::vector<user_view>& list);
  const video_frame* get_video_frame(uint32_t uid, video_broadcaster& entry,
                                     bool rotate, bool keep_last);

  base::ConfigManager* cfg_mgr_;
  IRtmpRendererHost* owner_;
  const MonotonicClock& clock_;
  uint32_t decode_video_ = 0;
  uint32_t decode_audio_ = 0;
  bool mix_ = false;
  uint32_t frame_mode_ = 1;
  std::atomic<bool> mosaic_always_{false};

  mutable std::mutex users_lock_;
  user_table users_;
  std::unique_ptr<video_frame> canvas_bg_;
  std::unique_ptr<video_frame> default_user_bg_;
  std::unordered_map<uint32_t, std::unique_ptr<video_frame>> user_bgs_;

  // The playout and record callbacks may run on different threads.
  std::mutex audio_lock_;
  audio_frame saved_playout_;

  mutable std::mutex layout_lock_;
  uint32_t canvas_width_ = 0;
  uint32_t canvas_height_ = 0;
  uint32_t background_color_ = 0;
  std::vector<user_view> regions_;
  std::vector<std::unique_ptr<IYuvProcessor>> watermarks_;

  std::string recording_dir_;
  std::atomic<bool> session_active_{false};
  int32_t avsync_type_;
  std::atomic<bool> user_joined_{false};
  std::atomic<bool> keep_last_frame_{false};

  std::mutex resampler_lock_;
  std::unordered_map<uint32_t, avcodec::AudioResample> resamplers_;
};

}  // namespace recording
}  // namespace tavro
