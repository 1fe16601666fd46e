// The codec settings record of the video coding module, shared by the codec
// database, the encoders and the decoders.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct Config;

enum VideoCodecType : int32_t {
  kVideoCodecVP8 = 0,
  kVideoCodecH264 = 1,
  kVideoCodecH265 = 2,
  kVideoCodecUnknown = 7,
};

constexpr int kPayloadNameSize = 32;
constexpr int kMaxSimulcastStreams = 4;

struct VideoCodecVP8 {
  bool pictureLossIndicationOn;
  bool feedbackModeOn;
  int32_t complexity;
  int32_t resilience;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int32_t keyFrameInterval;
};

struct VideoCodecH264 {
  int32_t profile;
  bool frameDroppingOn;
  int32_t keyFrameInterval;
  int32_t reserved[4];
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecH264 H264;
};

struct SimulcastStream {
  uint16_t width;
  uint16_t height;
  uint8_t numberOfTemporalLayers;
  uint32_t maxBitrate;     // kbit/s
  uint32_t targetBitrate;  // kbit/s
  uint32_t minBitrate;     // kbit/s
  uint32_t qpMax;
};

struct VideoCodec {
  VideoCodecType codecType;
  char plName[kPayloadNameSize];
  uint8_t plType;
  uint8_t plTypeFlag;  // 1 in the encoder wrapper's low-stream copy
  uint16_t width;
  uint16_t height;
  uint32_t startBitrate;  // kbit/s
  uint32_t maxBitrate;    // kbit/s
  uint32_t minBitrate;    // kbit/s
  uint8_t minFramerate;
  uint8_t maxFramerate;
  uint8_t targetFramerate;
  VideoCodecUnion codecSpecific;
  uint8_t qpMax;
  uint8_t qpMin;
  uint8_t numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
  int32_t mode;
  uint8_t hardwareEncoding;
  uint8_t controllerMode;  // cleared by the H.264 encoder wrapper
  // Low-stream overrides (0 = derive).
  uint16_t lowWidth;
  uint16_t lowHeight;
  uint16_t lowFramerate;
  uint32_t lowBitrate;
  int32_t vqcValue;       // read by the quality controller; -1 in the H.264 and H.265 defaults
  int32_t lowStreamFlag;  // 1 in the low-stream copy
  Config* extra_options;
};

}  // namespace TavroRTC
