// The video coding module's registry of codecs: the three offered codecs
// with their defaults, the send codec with the encoder built for it, the
// receive codecs by payload type with the decoder of the one received, and
// external encoders and decoders registered in place of the built-in ones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modules/utility/interface/engine_config.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/generic_encoder.h"

namespace TavroRTC {

struct VCMDecoderMapItem {
  VCMDecoderMapItem(const VideoCodec& settings, int numberOfCores, bool requireKeyFrame);
  std::unique_ptr<VideoCodec> settings;
  int numberOfCores;
  bool requireKeyFrame;
};

struct VCMExtDecoderMapItem {
  VideoDecoder* externalDecoderInstance;
  uint8_t payloadType;
  bool internalRenderTiming;
};

struct VCMResolution {
  int id;
  const char* name;
  uint16_t width;
  uint16_t height;
  uint32_t pixels;
};

class VCMCodecDataBase {
 public:
  // Makes the built-in encoder of a send codec; none is installed by default.
  using EncoderCreator = VideoEncoder* (*)(const Config* config, const VideoCodec& settings);
  static void SetEncoderCreator(EncoderCreator creator);
  // The one installed now (a test tool wraps it), or null.
  static EncoderCreator InstalledEncoderCreator();

  VCMCodecDataBase(const Config* config, int32_t id);
  ~VCMCodecDataBase();
  VCMCodecDataBase(const VCMCodecDataBase&) = delete;
  VCMCodecDataBase& operator=(const VCMCodecDataBase&) = delete;

  // Send side.
  static uint8_t CodecCount() { return 3; }
  static bool Codec(const Config* config, int listId, VideoCodec* settings);
  static bool Codec(const Config* config, VideoCodecType codecType, VideoCodec* settings);
  static uint8_t ResolutionCount() { return 11; }
  static bool Resolution(int index, VCMResolution* resolution);
  void ClearSender();
  bool SetSendCodec(const VideoCodec* sendCodec, int numberOfCores, int maxPayloadSize,
                    VCMEncodedFrameCallback* encodedFrameCallback);
  bool SendCodec(VideoCodec* currentSendCodec) const;
  VideoCodecType SendCodecKind() const;
  void AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                          bool internalSource);
  bool DeregisterExternalEncoder(uint8_t payloadType, bool* wasSendCodec);
  VCMEncoderHandle* GetEncoder();
  bool EnablePeriodicKeyFrames(bool enable);

  // Receive side.
  bool AddReceiveCodec(const VideoCodec* receiveCodec, int numberOfCores, bool requireKeyFrame);
  bool RemoveReceiveCodec(uint8_t payloadType);
  bool ReceiveCodec(VideoCodec* currentReceiveCodec) const;
  VideoCodecType ReceiveCodecKind() const;
  void AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                          bool internalRenderTiming);
  bool RemoveExternalDecoder(uint8_t payloadType);
  // The decoder for the payload type, made when the payload type changes.
  VCMGenericDecoder* GetDecoder(uint8_t payloadType, VCMDecodeDoneCallback* decodedFrameCallback);
  // The current decoder, forgotten and released, and a new one made.
  VCMGenericDecoder* ReCreateDecoder(uint8_t payloadType, VCMDecodeDoneCallback* callback);
  VCMGenericDecoder* CloneDecoder();
  void CopyDecoder(const VCMGenericDecoder& decoder);
  void ReleaseDecoder(VCMGenericDecoder* decoder) const;
  bool RendersOnSchedule() const;
  bool HasReceiveCodecs() const { return !decMap_.empty(); }
  void ClearReceiver();
  // Whether H.265 is to be decoded in hardware (never here).
  bool UseH265HardwareDecoder() const { return false; }

 private:
  bool NeedsEncoderRebuild(const VideoCodec& newSendCodec) const;
  VCMGenericDecoder* CreateAndInitDecoder(uint8_t payloadType, VideoCodec* newCodec,
                                          bool* external) const;
  VideoDecoder* CreateDecoder(VideoCodecType type) const;
  const VCMDecoderMapItem* FindDecoderItem(uint8_t payloadType) const;
  const VCMExtDecoderMapItem* FindExternalDecoderItem(uint8_t payloadType) const;
  bool ExternalTextureInput() const;

  const Config* config_;
  int32_t id_;
  int numberOfCores_ = 0;
  int maxPayloadSize_ = 1440;
  bool periodicKeyFrames_ = false;
  bool pendingEncoderReset_ = true;
  bool currentEncIsExternal_ = false;
  VideoCodec sendCodec_;
  VideoCodec receiveCodec_;
  uint8_t externalPayloadType_ = 0;
  VideoEncoder* externalEncoder_ = nullptr;
  bool internalSource_ = false;
  std::unique_ptr<VCMEncoderHandle> ptrEncoder_;
  std::unique_ptr<VideoEncoder> ownedEncoder_;
  VCMGenericDecoder* ptrDecoder_ = nullptr;
  bool currentDecIsExternal_ = false;
  std::map<uint8_t, std::unique_ptr<VCMDecoderMapItem>> decMap_;
  std::map<uint8_t, std::unique_ptr<VCMExtDecoderMapItem>> decExternalMap_;
  bool externalTextureInput_ = false;
  int32_t lastBigUniqueFrameIdx_ = -1;
  int32_t lastSmallUniqueFrameIdx_ = -1;
};

}  // namespace TavroRTC
