// The video engine's listener and its packet record, the same record for
// received and sent packets.
#ifndef TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H
#define TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H

#include <stdint.h>

namespace tavro {
namespace media {

class IVideoListener {
 public:
  struct PacketInfo {
    const uint8_t* payload;    // not owned; valid for the call
    uint16_t length;
    uint32_t frameNumber;
    uint16_t packetizerWord1;  // set by the sender's packetizer
    uint16_t packetizerWord2;
    uint8_t packetizerByte;    // the high byte of wireWord on the wire
    uint8_t fecMethod;         // three bits on the wire
    uint32_t codecType;        // 1-3 VP8/H.264/H.265 standard; 4-6 the same as "evp"
    uint32_t frameKind;
    uint32_t streamType;       // 0 high, 1 low stream
    uint32_t senderFlags;
    uint32_t sendMode;         // 10 with the new H.264 packetizer, else 1
    uint16_t wireWord;         // 0 on the sending side
  };

 protected:
  virtual ~IVideoListener() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H
