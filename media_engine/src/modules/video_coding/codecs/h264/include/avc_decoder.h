/* The C wrapper over the library's H.264/H.265 decoder: open one for a
 * FourCC code, decode one access unit into a picture description, close.
 * Exported with C linkage by the service program. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AVC_DECODER_EXPORT __attribute__((visibility("default")))

typedef struct AvcDecoderHandle AvcDecoderHandle;

/* Filled by decodeOneAvcFrame; the planes are always 8-bit 4:2:0 and stay
 * valid until the next decode call on the same handle. */
typedef struct AvcDecodedPicture {
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  uint8_t* planeY;
  uint8_t* planeU;
  uint8_t* planeV;
  int32_t width;
  int32_t height;
  int32_t pictureType; /* 1: intra */
  int32_t codedPictureNumber;
  int32_t intact; /* 1: the picture may be shown */
  int64_t presentationTime; /* the time given with the unit that carried it; -1 none */
} AvcDecodedPicture;

/* Null for an unknown code or when the decoder cannot be opened. The code's
 * first character is its most significant byte; letters compare upper-cased. */
AVC_DECODER_EXPORT AvcDecoderHandle* initAvcDecoder(uint32_t fourcc);

/* -1 decoding error, 0 no picture, 1 picture filled. */
AVC_DECODER_EXPORT int32_t decodeOneAvcFrame(AvcDecoderHandle* handle, const uint8_t* data,
                                             int32_t size, AvcDecodedPicture* picture);

/* Always 0; null is accepted. */
AVC_DECODER_EXPORT int32_t releaseAvcDecoder(AvcDecoderHandle* handle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <memory>

/* Our side only, not part of the C interface: a reference on the planes of
 * the picture the last decode call filled, which keeps them valid and
 * unchanged through later calls (the library reuses a picture's memory only
 * once nobody refers to it). Null when the planes are the wrapper's own
 * 4:2:0 conversion, which the next call overwrites. Released on any thread. */
std::shared_ptr<const void> holdAvcPicture(AvcDecoderHandle* handle);

/* Our side only: hands out, one a call and in display order, the pictures
 * the decoder still holds back for reordering once no unit follows. 1 picture
 * filled (as by a decode call), 0 none left, -1 error. After the last one the
 * decoder is emptied and takes a new stream from its next key frame. A stream
 * that never reorders holds nothing and is left untouched. */
int32_t drainAvcDecoder(AvcDecoderHandle* handle, AvcDecodedPicture* picture);

/* Our side only: decodeOneAvcFrame with the unit's time (at least 0), which
 * the picture that unit carries comes out with, in presentationTime, when
 * the stream reorders. */
int32_t decodeAvcFrameAt(AvcDecoderHandle* handle, const uint8_t* data, int32_t size,
                         int64_t time, AvcDecodedPicture* picture);
#endif
