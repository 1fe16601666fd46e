// The per-user writer interface the per-user stream drives, and the five
// per-user mutexes that keep one user's video, audio, information and file
// list apart when their calls arrive on different threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "ICMFile.h"

namespace tavro {
namespace recording {

// Always taken in this order: av_lock, video_lock, audio_lock, info_lock,
// file_list_lock. Shared by both writers of a user that has two.
struct mediaFileLocker {
  std::mutex av_lock;         // the MP4 file audio and video share
  std::mutex video_lock;      // video state
  std::mutex audio_lock;      // audio state and the AAC encoder
  std::mutex info_lock;       // information-file state
  std::mutex file_list_lock;  // closed files awaiting the account rename
};

class IMediaFile {
 public:
  virtual ~IMediaFile() {}

  virtual int startAudio() = 0;
  virtual int startVideo() = 0;
  virtual int stopAudio() = 0;
  virtual int stopVideo() = 0;
  virtual int cleanupSession() = 0;
  // 10 ms of interleaved 16-bit PCM; length in bytes.
  virtual int WriteAudio(unsigned int ts, unsigned char payloadType, unsigned char* pcm,
                         unsigned int length, unsigned int channels, bool mayStart,
                         int bitrate) = 0;
  virtual int WriteVideo(unsigned int ts, unsigned char payloadType, unsigned char* data,
                         unsigned int length, TavroRTC::VFrameInfo& info) = 0;
  virtual void UpdateUserOfflineStatePerJoin(bool offline, unsigned long time) = 0;
  // Encodes only; out must hold at least 10240 bytes.
  virtual int AacEncode(unsigned char* pcm, unsigned int length, unsigned char* out,
                        unsigned int channels, int bitrate) = 0;
  // The unit the last AacEncode call returned starts this much before the
  // samples that call was given: the unit's time is theirs minus this.
  virtual uint32_t aacEncodeDelayMs() const { return 0; }
  // At the end of the audio: the units AacEncode's encoder still holds (its
  // last samples), one per call into out (as AacEncode's); 0 once none is
  // left. AacEncode then starts a new encoder.
  virtual int AacFlush(unsigned char* out) {
    (void)out;
    return 0;
  }
  virtual int set_video_mute(bool muted) = 0;
  virtual int set_audio_mute(bool muted) = 0;
  virtual int clear_file_info() = 0;
  virtual int getVideoGlicheCnt() = 0;
  virtual int set_split(unsigned long seconds) = 0;
  virtual void releaseAACEncoder() {}
  // A line in the user's information file: its audio codec cannot be
  // decoded here.
  virtual void noteUndecodableAudio() {}
  // A line in the user's information file: its sender sent no key frame for
  // `waitedMs` of requests.
  virtual void noteUnansweredKeyFrame(unsigned int waitedMs) { (void)waitedMs; }
  // A line in the user's information file: its video payload is not of the
  // form of its codec.
  virtual void noteUnreadableVideo() {}
  // A line in the user's information file: its media cannot be decrypted
  // with the session's mode and secret.
  virtual void noteUndecryptableMedia() {}
};

}  // namespace recording
}  // namespace tavro
