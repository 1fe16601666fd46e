// Volume changes of the recording and playout devices and of the
// application, with their mute flags.
#ifndef TAVRO_MEDIA_ENGINE_IAUDIO_VOLUME_CHANGE_NOTIFY_H
#define TAVRO_MEDIA_ENGINE_IAUDIO_VOLUME_CHANGE_NOTIFY_H

namespace tavro {
namespace media {

class IAudioVolumeChangeNotify {
 public:
  virtual void onRecordingDeviceVolumeChanged(int volume, bool muted) = 0;
  virtual void onPlayoutDeviceVolumeChanged(int volume, bool muted) = 0;
  virtual void onApplicationVolumeChanged(int volume, bool muted) = 0;

 protected:
  virtual ~IAudioVolumeChangeNotify() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IAUDIO_VOLUME_CHANGE_NOTIFY_H
