// Where the audio engine wrapper sends every encoded audio packet.
#ifndef TAVRO_MEDIA_ENGINE_IAUDIO_TRANSPORT_H
#define TAVRO_MEDIA_ENGINE_IAUDIO_TRANSPORT_H

namespace tavro {
namespace media {

class IAudioTransport {
 public:
  // Not used by the engine.
  virtual int sendAudioPacket(const unsigned char* data, int length) = 0;
  // data may be null with length 0 (an empty DTX frame); codec is the
  // payload-type byte and may carry bit 0x80.
  virtual int sendAudioFrame(const unsigned char* data, int length,
                             unsigned char codec, int flag, unsigned int timestamp) = 0;

 protected:
  virtual ~IAudioTransport() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IAUDIO_TRANSPORT_H
