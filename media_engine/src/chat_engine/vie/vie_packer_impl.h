// The video send side: registers the send payloads, hands each encoded frame
// to the send RTP/RTCP module, passes the coding module's FEC requests on,
// feeds bandwidth estimates to the coding module and the paced sender (not
// in EVP mode) and turns RTCP key-frame requests into the coding module's
// key-frame requests, at most one per SSRC every 300 ms. It is the RTP
// sender's outgoing transport and owns the paced sender of its stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "chat_engine/vie/vie_packer.h"
#include "modules/remote_bitrate_estimator/include/bitrate_controller.h"
#include "modules/rtp_rtcp/interface/rtp_transport.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/video_coding/interface/video_codec.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace TavroRTC {

class CriticalSectionWrapper;
class ProcessThread;
class RTPFragmentationHeader;
class RtpRtcp;
class VideoCodingModule;
struct Config;
struct RTPVideoHeader;

class ViEPackerImpl : public ViEPacker, public VCMProtectionCallback, public Transport {
 public:
  static constexpr uint32_t kMaxEstimateBps = 3000000;
  static constexpr int64_t kIntraRequestIntervalMs = 300;
  static constexpr int64_t kPaddingIdleMs = 2000;
  static constexpr int kMaxCsrcs = 15;

  struct Protection {
    int32_t method;
    bool enable;
  };
  struct Padding {
    uint32_t maxPaddingKbps;
    uint32_t padUpToKbps;
  };

  ViEPackerImpl(int32_t engineId, int32_t channelId, const Config* configuration,
                ProcessThread* processThread, VideoCodingModule* codingModule);
  ~ViEPackerImpl() override;
  ViEPackerImpl(const ViEPackerImpl&) = delete;
  ViEPackerImpl& operator=(const ViEPackerImpl&) = delete;

  // Set by the engine after construction (not owned).
  void SetSendModule(RtpRtcp* module) { sendModule_ = module; }
  void SetBandwidthController(BitrateController* controller) override { bandwidthController_ = controller; }

  // ViEPacker: 0 for success, -1 for failure.
  int32_t Init() override;
  int32_t DeliverEncodedFrame(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                              const uint8_t* data, uint32_t length, int width, int height,
                              int rotation, uint32_t frameNumber, int streamIndex) override;
  // restart: stop the module's sending first.
  int32_t SetSendCodec(const VideoCodec& codec, bool restart) override;
  void SetSendObserver(ViESendObserver* observer) override;
  void UpdateProtectionMethod(bool nackEnabled) override { RefreshProtection(nackEnabled); }
  bool ForwardEncoderSetting(int value) override;
  uint16_t MaxDataPayloadLength() override;
  int32_t SetCSRCs(const uint32_t* csrcs, int count) override;
  Transport* SendTransport() override { return this; }
  PacedSender* SendPacer() override { return pacer_.get(); }
  void AttachSendModule(RtpRtcp* module) override { SetSendModule(module); }

  int32_t DeliverEncodedImage(int frameType, uint8_t payloadType, uint32_t timestamp,
                              int64_t captureTimeMs, const uint8_t* data, uint32_t length,
                              const RTPFragmentationHeader* fragmentation,
                              const RTPVideoHeader* videoHeader, uint32_t frameNumber,
                              int streamIndex, int width, int height, int rotation) override;
  int32_t RefreshProtection(bool nackEnabled);
  // frameNumber -1 when the encoder gave none; streamSelector 0 for the primary stream.
  int32_t DeliverEncodedData(int frameType, int8_t payloadType, uint32_t timestamp,
                             int64_t captureTimeMs, const uint8_t* payload, uint32_t size,
                             const RTPFragmentationHeader* fragmentation,
                             const RTPVideoHeader* videoHeader, int32_t frameNumber = -1,
                             int streamSelector = 0);
  // VCMProtectionCallback.
  int ProtectionRequest(const FecProtectionParams* deltaParams, const FecProtectionParams* keyParams,
                        uint32_t* sentVideoRateBps, uint32_t* sentNackRateBps,
                        uint32_t* sentFecRateBps) override;
  // Transport: the packetizer's record and the messages go to the send
  // observer unchanged; 0 without one.
  int SendPacket(int channel, const RtpPacketInfo* packet) override;
  int SendMessage(uint32_t target, const uint8_t* data, uint16_t length) override;

  // RTCP key-frame observer.
  void OnReceivedIntraFrameRequest(uint32_t ssrc);
  void HandleSliceLoss(uint32_t ssrc, uint8_t pictureId);
  void HandleReferencePicture(uint32_t ssrc, uint64_t pictureId);
  void HandleLocalSsrcChange(uint32_t oldSsrc, uint32_t newSsrc);

  // Bandwidth estimate (bit/s); nothing in EVP mode.
  void HandleNetworkEstimate(uint32_t bitrateBps, uint8_t fractionLost, int64_t rttMs);

  // The paced sender: true resumes, false pauses; the age of its oldest queued packet.
  void SetPacerActive(bool active);
  int64_t PacerQueuingDelayMs() const;

  static std::vector<uint32_t> SplitStreamBitrates(uint32_t totalBps, const VideoCodec& codec);
  static Protection ChooseProtection(bool fec, bool nack, int fecMode);
  static Padding PaddingFor(const VideoCodec& codec, const std::vector<uint32_t>& split,
                            uint32_t estimateKbps, bool suspended, int64_t lastFrameAgeMs);
  // At most 15 sources; 1 stands for the module's own SSRC.
  static std::vector<uint32_t> CsrcList(const uint32_t* csrcs, int count, uint32_t ownSsrc);

  // The send module's Config takes this pacer; it calls back into the module.
  PacedSender* pacer() { return pacer_.get(); }

  // Read by the tests.
  std::map<uint32_t, int32_t> ssrc_streams() const;
  PacedSender::Callback* pacer_callback();
  bool padding_allowed() const { return paddingAllowed_; }

 private:
  class BitrateAdapter;
  class PacingAdapter;
  void RegisterOwnSsrc();

  const int32_t engineId_;
  const Config* configuration_;
  ViESendObserver* sendObserver_ = nullptr;
  RtpRtcp* sendModule_ = nullptr;
  BitrateController* bandwidthController_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> callbackLock_;
  std::unique_ptr<CriticalSectionWrapper> dataLock_;
  std::unique_ptr<BitrateAdapter> bitrateObserver_;
  std::unique_ptr<PacingAdapter> pacingAdapter_;
  std::unique_ptr<PacedSender> pacer_;
  bool pacerRegistered_ = false;
  int64_t lastFrameTimeMs_ = 0;
  bool paddingAllowed_ = false;
  std::map<uint32_t, int64_t> lastIntraRequestMs_;
  bool fecEnabled_ = false;
  bool nackEnabled_ = false;
  int fecMode_ = 0;
  ProcessThread* processThread_;
  VideoCodingModule* codingModule_;
  bool sliceLossReceived_ = false;
  uint8_t sliceLossPictureId_ = 0;
  bool referencePictureReceived_ = false;
  uint64_t referencePictureId_ = 0;
  std::map<uint32_t, int32_t> ssrcStreams_;
  bool videoSuspended_ = false;
  int8_t sendPayloadType_ = 0;
  // The send codec's tag (0 VP8, 1 H.264, 2 H.265; -1 none): a frame's
  // packets the RTP module sends untagged (RED-wrapped, FEC) carry it.
  int32_t sendCodecTag_ = -1;
};

}  // namespace TavroRTC
