// The recorded-stream boundary: the media engine hands every remote user's
// media, and its own sent stream (uid 0), to a per-user file object that the
// recorder owns. Video arrives encoded, before decoding; audio as decoded PCM.
// None of these interfaces has a virtual destructor: the engine never deletes
// a file object or the observer.
#ifndef TAVRO_MEDIA_ENGINE_ICM_FILE_H
#define TAVRO_MEDIA_ENGINE_ICM_FILE_H

namespace TavroRTC {

// Travels by value with every video frame.
struct VFrameInfo {
  int frameType;  // 2 for a key frame (H.264/H.265: the first slice's type, 2 = intra)
  int frameNum;
  unsigned int width;
  unsigned int height;
  int rotation;  // degrees
  unsigned char fromEncoder;  // 1 for the engine's own encoded frames
  int senderFlag;
};

// Payload types of the sending engine's numbering.
enum {
  kVFilePayloadVP8 = 100,
  kVFilePayloadH264 = 107,
  kVFilePayloadH265 = 109,
};

class VCMVideoFileCallback {
 public:
  // A received encoded frame, right before it goes to the decoder; the
  // timestamp is the frame's 90 kHz RTP timestamp.
  virtual int onDecodeVideo(unsigned int timestamp, unsigned char payloadType,
                            unsigned char* data, unsigned int length, VFrameInfo info) = 0;
  // An encoded frame of the engine's own main stream.
  virtual int onEncodeVideo(unsigned int timestamp, unsigned char payloadType,
                            unsigned char* data, unsigned int length, VFrameInfo info) = 0;
  // The private SEI payload of an H.264/H.265 frame, before its onDecodeVideo.
  virtual int onDecodeVideoSEI(const char* data, int length) = 0;

 protected:
  ~VCMVideoFileCallback() {}
};

class ACMAudioFileCallback {
 public:
  // 10 ms of a remote user's decoded playout audio, interleaved 16-bit PCM;
  // length is channels * samples per channel * 2.
  virtual int onDecodeAudio(unsigned int timestamp, unsigned char flag, unsigned int channels,
                            unsigned char* pcm, unsigned int length, int bitrate) = 0;
  // 10 ms of local audio given to the encoder, at 48 kHz: channels * 960 bytes.
  virtual int onEncodeAudio(unsigned int timestamp, unsigned char flag, unsigned int channels,
                            unsigned char* pcm, unsigned int length) = 0;

 protected:
  ~ACMAudioFileCallback() {}
};

class ICMFile : public VCMVideoFileCallback, public ACMAudioFileCallback {
 public:
  virtual int startAudioRecord() = 0;
  virtual int startVideoRecord() = 0;
  virtual int stopAudioRecord() = 0;
  virtual int stopVideoRecord() = 0;
  virtual int setVideoRotation(int degrees) = 0;
  // The user's sender sent no key frame for `waitedMs` of requests: told
  // once per such wait.
  virtual void onKeyFrameUnanswered(unsigned int waitedMs) { (void)waitedMs; }
  // The user's video payload is not of the form its codec is read in: told
  // once per stream.
  virtual void onVideoPayloadUnreadable() {}

 protected:
  ~ICMFile() {}
};

class ICMFileObserver {
 public:
  // The file object of a user (0: the engine's own stream), or null.
  virtual ICMFile* GetICMFileObject(unsigned int uid) = 0;
  virtual int InsertRawAudioPacket(unsigned int uid, const unsigned char* payload,
                                   unsigned short length, int payloadType,
                                   unsigned int timestamp, unsigned short sequenceNumber) = 0;

 protected:
  ~ICMFileObserver() {}
};

}  // namespace TavroRTC

#endif  // TAVRO_MEDIA_ENGINE_ICM_FILE_H
