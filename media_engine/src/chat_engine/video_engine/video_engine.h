// The video half of the media engine: per-user decoding and rendering of
// received video, the send side's wiring, the "che.video." bindings and the
// task thread "VideoAsyncTask". One object per chat engine object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "IChatEngine.h"
#include "IMediaFrameObserver.h"
#include "IVideoEngine.h"
#include "IVideoListener.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/parameter_slot_holder.h"
#include "chat_engine/pipeline_manager.h"
#include "chat_engine/video_capturer/camera_feedback.h"
#include "chat_engine/video_capturer/tavro_camera_capture.h"
#include "chat_engine/video_capturer/tavro_desktop_capture.h"
#include "chat_engine/video_capturer/tavro_external_capture.h"
#include "chat_engine/video_engine/render_events.h"
#include "chat_engine/video_engine/video_tracks.h"
#include "chat_engine/vie/unpacker_observer.h"
#include "chat_engine/vie/vie_frame_callback.h"
#include "chat_engine/vie/vie_frame_provider_base.h"
#include "chat_engine/vie/vie_packer.h"
#include "chat_engine/vie/vie_sync_module.h"
#include "common_video/interface/i420_video_frame.h"
#include "modules/utility/interface/data_recorder.h"
#include "modules/video_coding/main/interface/streaming_module.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {
class BcManager;
class BitrateController;
class ICMFile;
class ProcessThread;
class ReceiveBitrateEstimatorHolder;
class RemoteBitrateObserver;
class RtcpRateObserver;
class RtpRtcp;
class VideoProcessingModule;
class VieRemb;
class ViEPacker;
class ViEUnpacker;
class VoEVideoSync;
class ViEInputManager;
class ViERenderManager;
class VideoRender;
class VideoRenderCallback;
class VideoRenderListener;
}  // namespace TavroRTC

namespace tavro {
class Participant;
class ParticipantTable;
namespace config {
class IParameterCollection;
}  // namespace config

namespace media {

class MediaEngineParameterCollection;

class VideoEngine : public IVideoEngine,
                    public TavroRTC::ViEFrameCallback,
                    public TavroRTC::VCMReceiveCallback,
                    public TavroRTC::VCMFrameTypeCallback,
                    public TavroRTC::VCMReceiveStatisticsCallback,
                    public TavroRTC::VCMDecoderTimingCallback,
                    public TavroRTC::VCMPacketizationCallback,
                    public TavroRTC::VCMSendStatisticsCallback,
                    public TavroRTC::VCMStreamObserver,
                    public TavroRTC::SyncCallback,
                    public IPipelineDestination,
                    public TavroRTC::BcEngineConfig,
                    public TavroRTC::UnpackerObserver,
                    public TavroRTC::ViEFrameProviderBase,
                    public TavroRTC::LargeGroupVideoEngine,
                    public TavroRTC::ViESendObserver,
                    public RenderEvents,
                    public ParameterSlotHolder,
                    public CameraFeedback,
                    public CaptureErrorObserver {
 public:
  enum TASK_TYPE : int32_t { START_CAPTURE = 1, SET_CLIENT_ROLE = 2, SET_CODEC = 3 };

  using CodingModuleHandle = std::shared_ptr<TavroRTC::VideoCodingModule>;

  // Timeouts of the remote stream check.
  static constexpr int64_t kSilenceLimitMs = 4000;
  static constexpr int64_t kLiveDisconnectLimitMs = 15000;
  // isCapturing gives up waiting after this long.
  static constexpr int kCaptureWaitLimitMs = 10000;

  // `table` defaults to the process-wide participant table.
  VideoEngine(config::IParameterCollection** parameters, IChatEngineObserver* observer,
              TavroRTC::VoEVideoSync* videoSync, ParticipantTable* table = nullptr);
  ~VideoEngine() override;
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // ---- IVideoEngine -----------------------------------------------------
  int Init() override;
  int terminate() override;
  int receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) override;
  int receiveBackChannelPacket(unsigned int uid, const uint8_t* data, int length,
                               bool live) override;
  int receiveVideoFeedbackPacket(int type, unsigned int uid, const uint8_t* data,
                                 int length) override;
  int periodicStatistics() override;
  int setVideoListener(IVideoListener* listener) override;
  int clearVideoListener() override;
  int checkRemoteStreams() override;
  int startCapture() override;
  int stopCapture() override;
  bool isCapturing() override;
  bool isCapturingNoWait() override;
  int reserved16() override { return 0; }
  int startRemoteRender(unsigned int uid) override;
  int stopRemoteRender() override;
  bool isRemoteRendering() override { return remote_rendering_; }
  int startLocalRender() override;
  int stopLocalRender() override;
  int doStartLocalRender();
  int numOfCodecs() override;
  int getCodecInfo(int index, char* name, int nameLength, int* payloadType) override;
  int numOfCodecSizes() override;
  int getCodecSizeInfo(int index, char* buffer, int size) override;
  int getVisualQualityStats(VideoQualityStats* stats) override;
  int setCodec(int index) override;
  int setCodecResolution(int width, int height) override;
  int setCodecHardware(bool hardware) override;
  int setMaxVideoBitrate(unsigned int bps) override;
  int getSendTargetBitRate() override;
  int RequestEncodeKeyFrame() override;
  // A receiver's intra request over the back channel: a key frame.
  void answerIntraRequest(unsigned int uid);
  int setVideoParameters(int width, int height, int frameRate, int minFrameRate, int bitrate,
                         int orientationMode, int degradation, int minBitrate) override;
  int updateVideoBitrate(int maxBitrate, int minBitrate) override;
  int setCodecRates(int ignored, int frameRate) override;
  int requestRemoteKeyFrame(unsigned int uid, int streamType) override;
  int numOfCaptureDevices() override;
  int GetDeviceName(int index, char* name, int nameLength, char* uniqueId,
                    int uniqueIdLength) override;
  // The sharing requests take their JSON text (the bindings hand the parsed node).
  int startScreenCaptureScreen(const char* json) override;
  int startScreenCaptureWindow(const char* json) override;
  // Detailed screen content (2) holds the low stream back while sharing.
  int setScreenCaptureContentHint(int hint) override;
  int changeScreenCaptureParameters(const char* json) override;
  int changeScreenCaptureRegion(const char* json) override;
  int stopScreenCapture() override;
  int setCaptureDevice(int index) override;
  int setCaptureDevice(const char* uniqueId) override;
  int requestLowStream(unsigned int uid, int streamType) override;
  int setRemoteVideoStreamType(unsigned int uid, int stream) override;
  int setApplicationMinimumDelay(unsigned int uid, int delayMs) override;
  int setActualSendBitrate(int a, int b) override;
  int notifyNetworkType(unsigned int uid, int networkType) override;
  int getAvSyncFigures(unsigned int uid, int* values, int count) override;
  void setPeerVideoMuteStatus(unsigned int uid, bool muted) override;
  VideoSendTrackImpl* CreateVideoSendTrack() override;
  VideoReceiveTrackImpl* CreateVideoReceiveTrack(unsigned int uid) override;
  int DestroyVideoReceiveTrack(unsigned int uid) override;
  VideoCapturerInterface* CreateTavroDefaultCapture(int type) override;
  void reserved58() override {}
  VideoRendererInterface* CreateTavroDefaultRender(unsigned int uid, void* view) override;
  void destroyAdapter(void*) override {}
  int attachCaptureSource(IVideoCaptureSource* source) override;
  int attachCaptureSource() override;
  int setVideoWatermark(const char* pngPath, int x, int y, int width, int height) override;
  int getSendOptions(VideoSendOptions* options) override;
  int updateCodec(int index, int, int) override;
  int stopRemoteRenderWithUid(unsigned int uid) override;
  // Swaps the views of two users and restarts their rendering; -22 for one
  // uid given twice or a user without a participant.
  int SwitchViewByUid(unsigned int uid1, unsigned int uid2);
  // Stores the rotation (degrees) and gives it to the renderer of every user
  // that has one and a participant; 0.
  int setRenderRotation(int rotation);
  int renderRotation() const { return render_rotation_; }
  // The registry the render settings look renderers up in.
  TavroRTC::ViERenderManager& renderManager() { return *render_manager_; }
  bool isLocalRendering() override { return local_rendering_; }
  int onVideoRexferStatus(bool enabled, int a, int b, int c, int d) override;
  int setRenderMode(unsigned int uid, int mode) override;
  int setViewOrientation(unsigned int uid, int orientation) override;
  int validateVideoParameters(int* width, int* height, int* frameRate, int* bitrate) override;
  int queueSetCodec(int index, uint16_t width, uint16_t height) override;
  int updateCodecRequest(int index) override;
  int setSendFecLevel(int level) override;
  const char* stateJson() override;
  void OnDeviceStateChanged(const char* deviceId, int state) override;
  void DeliverFrame(int captureId, TavroRTC::I420VideoFrame* frame, int csrcCount,
                    const uint32_t* csrcs) override;
  // No source delivers textures on this platform and the software encoders
  // read planes only, so a texture is dropped.
  void DeliverTexture(int, TavroRTC::TextureVideoFrame*, int, const uint32_t*) override {}
  bool OnCaptureFrameHook(TavroRTC::I420VideoFrame* frame) override;
  // As a provider's consumer: the hook is asked before the provider copies
  // the picture for the engine, so a refusal drops it and edits reach it.
  // A texture has no planes for the observer and is not encoded here.
  bool IsTextureSupported(TavroRTC::I420VideoFrame* frame) override {
    return frame && !frame->texture_handle() && OnCaptureFrameHook(frame);
  }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int* width, int* height, int* frameRate) override;
  void ProviderDestroyed(int) override {}
  int setCaptureFollowsCodec(bool follow) override;
  int ResetVideoReceiver(unsigned int uid) override;
  int SendEncodedFrame(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                       const uint8_t* data, uint32_t length, int width, int height, int rotation,
                       uint32_t frameNumber, int qp, int streamIndex) override;
  int EncodedSEI(char** buffer, int* length) override;
  int QuerySEI(char** buffer, int* length, int64_t timestampMs, int frameType, int streamIndex,
               bool shared) override;
  int ReceivedSEI(char* data, int size, unsigned int uid, int64_t timestampMs) override;
  int SendStatistics(uint32_t, uint32_t) override { return 0; }
  // The receive side's own request keeps its default.
  using TavroRTC::VCMFrameTypeCallback::RequestKeyFrame;
  int RequestKeyFrame(unsigned int uid, int streamType) override;
  int SliceLossIndicationRequest(uint64_t) override { return 0; }
  int FrameToRender(unsigned int uid, TavroRTC::I420VideoFrame& frame) override;
  // The user's first picture of its stay (decoded, or recorded undecoded)
  // reported once; answers whether the user has a bound view.
  bool ReportFirstFrame(unsigned int uid, int width, int height);
  int ReceivedDecodedReferenceFrame(uint64_t) override { return 0; }
  void ReceivedDecodedFrame(uint64_t) override {}
  int ReceiveStatistics(uint32_t, uint32_t) override { return 0; }
  void DecoderTiming(int, int, int, int, int, int, int) override {}
  int reserved96() override { return 0; }
  // A described packet: counted, then sent unless held back.
  int OnSendPacket(const IVideoListener::PacketInfo& packet) override;
  // Serves the packer's send observer too.
  int SendRtcp(unsigned int uid, const uint8_t* packet, int length) override;
  // The packer's record of a packet, described for the chat engine.
  int SendPacketRecord(const TavroRTC::RtpPacketInfo& packet) override;
  int IncomingPayload(const uint8_t* payload, int length,
                      const TavroRTC::RTPHeader& header) override;
  int SetUserBackChannel(unsigned int uid, int value) override;
  int reserved101() override { return 0; }
  int OnReceivePayload(unsigned int uid, const uint8_t* payload, int length,
                       const TavroRTC::TavroRtcRTPHeader& header) override;
  int OnEngineObserver(unsigned int uid, int event, int value) override;
  int reserved104() override { return -1; }
  void OnFirstFrame(unsigned int uid, int width, int height) override;
  void OnFrameRendered(unsigned int uid, int width, int height, int value4, int64_t value5) override;
  // Period length in ms and the time of the tick.
  void OnStatisticsReport(unsigned int periodMs, int tickMs) override {
    statisticsReport(static_cast<int>(periodMs), tickMs);
  }
  void OnViewSizeChanged(unsigned int uid, int width, int height) override;
  void OnLocalViewSizeChanged(int width, int height) override;
  void OnFrameDropped(unsigned int uid) override;
  void reserved111() override {}
  void OnVideoFrozen(unsigned int uid, bool frozen, int a, int b, int c) override;
  void OnBandwidthLevel(int level) override;
  int onRequestVideoFrameResize(int width, int height) override;
  void OnAvSyncFlag() override;
  void OnDecodeFailure(unsigned int uid) override;
  void OnDecodeReport(unsigned int uid, int result, int value3, int value4, uint8_t flag) override;
  void OnFrameCount(unsigned int uid, int counted, int failed) override;
  int setQosLog(bool on, int period) override;
  // The send module's dump of the encoded stream.
  int startVideoFile(const char* fileName) override;
  int stopVideoFile() override;
  // The received packets into rtpdump files: the engine's own unpacker's
  // into the named file, each user's own unpacker's into the name followed
  // by "." and the uid (users set up later too). 0, or -1 for an empty name
  // or a file that cannot be written.
  int enableColorEnhancement(bool enable);
  int startRtpDump(const char* fileName);
  int stopRtpDump();
  std::string userRtpDumpName(uint32_t uid);
  void forEachUserUnpacker(const std::function<void(uint32_t, TavroRTC::ViEUnpacker&)>& fn);
  // The text goes to the send encoder as SEI.
  int setCodecSEI(const char* text, int length) override;
  int CurrentVideoDelay(unsigned int uid) override;
  int SetVideoMinimumDelay(unsigned int uid, int delayMs, bool fromAvSync) override;
  int SetUserMaximumPlayoutDelay(unsigned int uid, int delayMs) override;
  int RemoteUids(unsigned int* uids, int* count) override;
  void OnCameraFocusChanged(float x, float y, float width, float height) override {
    cameraAreaReport(x, y, width, height, true);
  }
  void OnCameraExposureChanged(float x, float y, float width, float height) override {
    cameraAreaReport(x, y, width, height, false);
  }
  IVideoCapturer* CreateVideoCapturer(IVideoCaptureSource* source) override;
  IVideoRenderer* CreateVideoRenderer(IVideoRendererSink* renderer) override;
  // The capture source's error state (the statistics report it); state 1
  // is a capture failure.
  void OnCaptureError(int state) override;
  void getCodecTarget(int* width, int* height, int* rotationMode) override {
    *width = codec_width_;
    *height = codec_height_;
    *rotationMode = 0;
  }
  void notifyWebPeerJoined(bool joined) override;
  void notifyPeerCount(int count) override;
  int stopCall() override;
  void disableIntraRequest() override;
  int applyEngineMode(int mode, bool videoEnabled) override;

  // ---- coding module callbacks -------------------------------------------
  int32_t ReceivedSEI(const uint8_t* payload, int length, uint32_t uid,
                      uint32_t timestamp) override;
  int32_t OnReceiveStatisticsUpdate(uint32_t, uint32_t) override { return 0; }
  void OnDecoderTiming(int, int, int, int, int, int, int) override {}
  int32_t SendData(int frameType, uint32_t timestamp, int64_t captureTimeMs, const uint8_t* data,
                   uint32_t length, int width, int height, int rotation, uint32_t frameNumber,
                   int qp, int streamIndex) override;
  // Keeps the codec information the coding module has for the packer.
  int32_t SendEncodedData(int frameType, uint8_t payloadType, uint32_t timestamp,
                          int64_t captureTimeMs, const uint8_t* data, uint32_t length,
                          const TavroRTC::RTPFragmentationHeader* fragmentation,
                          const TavroRTC::RTPVideoHeader* videoHeader, uint32_t frameNumber,
                          int streamIndex, int width, int height, int rotation) override;
  void OnDecodeFailure(uint32_t uid, int) override { OnDecodeFailure(static_cast<unsigned int>(uid)); }
  void OnDecodeResult(uint32_t uid, int32_t result, int32_t value3, int32_t value4, bool flag) override {
    OnDecodeReport(uid, result, value3, value4, flag ? 1 : 0);
  }
  void OnFrameRecorded(uint32_t uid, int width, int height) override {
    ReportFirstFrame(static_cast<unsigned int>(uid), width, height);
  }
  void OnFrameCount(uint32_t uid, uint32_t counted, uint32_t failed) override {
    OnFrameCount(static_cast<unsigned int>(uid), static_cast<int>(counted), static_cast<int>(failed));
  }

  // ---- synchronisation callback --------------------------------------------
  int GetVideoDelayMs(int uid) override { return CurrentVideoDelay(static_cast<unsigned>(uid)); }
  int SetVideoDelayMs(int uid, int delayMs, int flag) override {
    return SetVideoMinimumDelay(static_cast<unsigned>(uid), delayMs, flag != 0);
  }
  int NotifyNoAudioDelay(int uid, int maxDelayMs) override {
    return SetUserMaximumPlayoutDelay(static_cast<unsigned>(uid), maxDelayMs);
  }
  void GetRemoteUids(std::deque<uint32_t>& uids) override;

  // ---- receive path (also used by tests) ----------------------------------
  // The codec list index of a packet (0 VP8, 1 H.264, 2 H.265), -1 when
  // unexpected; rewrites payload type 127 of old senders to 107.
  static int FindCodecType(uint8_t* packet, int length, const IVideoListener::PacketInfo& info,
                           bool standardMode);
  // The user's decode module; with `create` makes the participant's module.
  CodingModuleHandle GetCodingModule(uint32_t uid, bool create, int streamType, int codecType);

  // ---- what the receive unpackers hand up ----
  int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint16_t size,
                           const TavroRTC::TavroRtcRTPHeader& header, int value) override;
  void OnUserFecDecoderCreated(uint32_t uid, TavroRTC::BcManager* manager) override;
  int32_t OnInitializeDecoder(int32_t id, int8_t payloadType,
                              const char payloadName[TavroRTC::kRtpPayloadNameSize], int frequency,
                              uint8_t channels, uint32_t rate) override;
  void OnWebStreamRepublished(uint32_t uid) override;
  void OnUnreadablePayload(uint32_t uid) override;

  // ---- the back channel's view of the settings ----
  int engine_mode() const override;
  bool BoolParameter(const char* key) const override;
  int HandleIncomingPacketResult(uint32_t uid, int status);
  int EnableRemoteVideo(uint32_t uid, bool enable);
  int EnableRemoteVideo(bool enable);
  int stopRemoteVideo(uint32_t uid);
  int doStartRemoteRender(uint32_t uid);

  // ---- other engine operations ---------------------------------------------
  bool initialised() const { return initialised_; }
  int pendingTasks() const;
  bool taskQueued(TASK_TYPE type) const;
  bool captureRequested() const { return capture_requested_; }
  void ReleaseDefaultCapture(VideoCapturerInterface* capturer) override;
  void ReleaseDefaultRender(VideoRendererInterface* renderer) override;
  int StartRemoteRender(unsigned int uid) override;
  // As a picture source the engine re-reads no preferences.
  int32_t OnCallbacksChanged() override { return -1; }
  int captureDeviceIndex() const { return capture_device_index_; }
  int clientRole() const { return client_role_; }
  int codecIndex() const { return codec_index_; }
  // The engine's codec size (kept apart from a shared screen's dimension).
  std::pair<int, int> codecSize() const { return {codec_width_, codec_height_}; }
  int defaultLiveVideoDelay() const { return default_live_video_delay_; }
  // A copy of the user's receive record; false when it has none.
  bool remoteStat(uint32_t uid, IVideoListener::RemoteVideoStat* stat) const;
  TavroRTC::ReceiveBitrateEstimatorHolder* bitrateEstimatorHolder() const {
    return estimator_holder_.get();
  }
  TavroRTC::RtpRtcp* rtpRtcp() const { return rtp_rtcp_.get(); }
  // How long isCapturing waits at most (tests shorten it).
  void setCaptureWaitLimitMs(int ms) { capture_wait_limit_ms_ = ms; }
  // Runs `job` as a task of `type` (on the task thread, inline from it).
  int postTask(TASK_TYPE type);
  // For tests of the task thread: queued tasks hold until released.
  void holdTasksForTest(bool hold);
  // The kernel id of the thread that ran the last task (0 before any).
  uint32_t lastTaskRunnerId() const { return last_task_runner_id_; }

  // ---- statistics report ---------------------------------------------------
  // Completes and hands on one period's local and remote records, then
  // starts the next period (the statistics tick's second and later steps).
  void statisticsReport(int periodMs, int64_t tickMs);
  // A copy of the local send block as it stands.
  IVideoListener::LocalVideoStat localStat() const;
  // Cleared while the sent bitrate is out of control: nothing goes out in live mode.
  bool sendingReady() const { return sending_ready_; }
  void SetStreamState(int state, int error);
  int localVideoState() const;
  // The users report and one user line, written into the caller's text
  // (under the report lock, so concurrent callers never share a buffer).
  void usersReport(std::string& out);
  void userLine(uint32_t uid, std::string& out);
  static constexpr int kMaxReportedUsers = 60;
  // The target bitrate (kbit/s) of the last statistics report of any engine;
  // -1 after initialisation until the next report.
  static int lastSendStatistic() { return s_last_send_statistic_; }
  // The engine's profiling figures (written while profiling is on).
  TavroRTC::DataRecorder& profilingData() { return profiling_; }

  // Operations that bindings reach (the capture and send sides build them).
  int setDefaultLiveVideoDelay(int delayMs);
  // The local capture switch starts or stops capture; the send switch
  // reports itself and, when off, forgets the streams' first frames.
  int EnableLocalVideoCapture(bool enable);
  int enableLocalVideoSend(bool enable);
  int enableAvSync(bool enable);
  int setCaptureRotation(int rotation);
  // JSON requests: -22 when a member is missing.
  int setResolutionNode(const void* node);     // {"width", "height"}
  int setVideoBitrateNode(const void* node);   // {"bitrate", "frame_rate"}
  int setRenderModeNode(const void* node);     // {"uid", "mode"}
  int setViewOrientationNode(const void* node);  // {"uid", "orientation"}
  // -1 above 100000000 or when the packer refuses it.
  int setFecProtectionFactor(int factor);
  // 0 off, 1 and 2 on; any other value is kept as 2.
  int setDynamicPacedSending(int mode);
  int cameraFaceDetection(bool enable);
  int cameraFlash(bool enable);
  int cameraZoom(double factor);
  // A reserved device name's kind, the running device's index, or the index
  // of the camera with that unique id; -1 for none.
  int captureIndexFromDeviceId(const char* id);
  int adjustCodecFrameRates(int frameRate);
  // A touch point of the preview: {"x", "y", "preview"}.
  int setCameraFocus(const void* node) { return cameraPointRequest(node, true); }
  int setCameraExposure(const void* node) { return cameraPointRequest(node, false); }
  // The low stream's limits, each brought into its range with a trace.
  int setCodecResolutionLow(int width, int height);
  int setCodecFramerateLow(int frameRate);
  int setMaxVideoBitrateLow(int kbps);
  // {"width", "height", "frameRate", "bitRate"}: every member is needed.
  int setLowStreamParameters(const void* node);
  struct LowStreamLimits {
    int width, height, frameRate, bitrateKbps;
  };
  LowStreamLimits lowStreamLimits() const {
    return {low_width_, low_height_, low_frame_rate_, low_bitrate_kbps_};
  }
  // What the encoder sends: the configured limits, shrunk in large channels.
  LowStreamLimits effectiveLowStream() const {
    return {eff_low_width_, eff_low_height_, eff_low_frame_rate_, eff_low_bitrate_kbps_};
  }
  // ---- the large-group policy's operations ----------------------------------
  // Streams are then assigned by the group policy, not by peers' requests.
  int setLargeGroupVideoCallMode(bool on) override;
  std::string getUsersVideoReport() override;
  // 0 high, 1 low; -22 outside engine modes 0 and 1 or for another stream.
  int selectRemoteStream(unsigned int uid, int streamType) override;
  bool largeGroupMode() const { return large_group_; }
  bool intraRequestMode() const { return intra_request_; }
  bool lowStreamSending() const { return low_stream_sending_; }
  bool lowStreamSuppressed() const { return low_stream_suppressed_; }
  bool autoStreamAssignment() const { return auto_stream_assignment_; }
  // The FEC method parameter, and the RS-FEC a receiver can force.
  int setFecMethod(int value);
  // The media engine mode as the video engine's role (0 communication, 1-2
  // live broadcaster, 3 live audience, 4 game, 5 unified communication);
  // without `switchCodec` only the role is stored.
  int setClientRole(int role, bool switchCodec);
  // The halves of a live role change; -1 outside live mode.
  int LiveModeSwitchToBroadcaster();
  int LiveModeSwitchToAudience();
  int h264WebInteropEnable(bool enable);
  // With "che.video.h265_dec_auto_adjust": every shown user's decoder starts over.
  void CheckForResetDecoder();
  // The dual-stream setting: on sends the low stream, off holds it back.
  int EnableLowBitRateStream(int mode);
  void forceRsFec(bool enable);
  int fecMethod() const { return fec_method_; }
  // Turns a portrait codec size for a running camera that is not pre-rotated.
  void CheckEncoderResolution();
  int stopRemoteVideoBinding(unsigned uid) { return stopRemoteVideo(uid); }

  // ---- capture sources and sharing ------------------------------------------
  // The engine's own sources (tests give them their platform parts).
  TavroCameraCapture& cameraCapture() { return camera_capture_; }
  TavroDesktopCapture& desktopCapture() { return desktop_capture_; }
  TavroRTC::ViEInputManager* inputManager() const { return input_manager_.get(); }
  // The source that belongs to a device kind: the push source for 1024 and
  // 1025, the desktop source for 2048 and 2049, the camera source otherwise.
  VideoCapturerInterface* sourceForKind(int kind);
  // Screen (2048) and window (2049) sharing.
  static bool sharingDevice(int index) { return index == 2048 || index == 2049; }
  // The device name of an index: a reserved name, or the camera's unique id
  // ("TavroCapInvalid" when there is none).
  std::string captureIdFromIndex(int index);
  // JSON members of the sharing requests (a parsed node).
  int startScreenCaptureScreenNode(const void* node);
  int startScreenCaptureWindowNode(const void* node);
  int changeScreenCaptureParametersNode(const void* node);
  int changeScreenCaptureRegionNode(const void* node);
  // The capture region change: stops and restarts a running share.
  int applyScreenCaptureRegion(int x, int y, int width, int height);
  void switchToScreenSharing();
  void switchToWindowSharing();
  void endSharing();
  // Halves both sides once when the larger is above 3000, then takes each
  // down to a multiple of 4.
  static void normaliseCaptureSize(int* width, int* height);
  struct ScreenSettings {
    int regionX, regionY, regionWidth, regionHeight;
    int width, height, frameRate, bitrate;
    bool captureMouseCursor;
    int64_t windowId;
  };
  ScreenSettings screenSettings() const;
  // 0 camera or external, 1 screen, 2 window, 3 sharing ended.
  int captureSourceKind() const { return capture_source_kind_; }
  // A screen or a window is being captured.
  bool sharing() const { return capture_source_kind_ == 1 || capture_source_kind_ == 2; }
  bool noCamera() const { return no_camera_; }
  // The name of the device in use; false while it is "TavroCapInvalid".
  bool currentDeviceName(std::string* name);

  // ---- local video ------------------------------------------------------------
  // The input adapter over a source, reading its settings from the engine.
  TavroVideoInput* makeVideoInput(VideoCapturerInterface* source);
  // Switches the local participant's video; on: capture (queued) and the
  // local render; off: the local render and capture stop. 1 when already
  // capturing, 0 when already off.
  int enableLocalVideo(bool enable);
  // The send codec's size, the pre-rotation feature and the last video
  // parameters' orientation mode; 0, or -1 without a send codec.
  int sendCodecQuery(int* width, int* height, bool* prerotation, int* orientationMode);
  // Crop only: "che.video.camera_capture_mode" absent, 0 or 2.
  bool cameraCaptureModeCheck() const;
  bool newAvSyncMethod() const;
  // The capture devices to the chat engine, marking the chosen one; run when
  // capture starts.
  void reportCameraList(const char* chosenId);
  // The camera's answers (-1 without a camera; profiled when profiling is on).
  float cameraMaxZoom();
  int cameraTorchSupported();
  int cameraFocusSupported();
  int cameraExposureSupported();
  int cameraZoomSupported();
  int cameraAutoFaceFocusSupported();
  // No camera parameters on this side: traced, 0.
  int setCameraParameter(const char* parameters);
  int getCameraParameter(const char* name);

 private:
  struct UnwrapState {
    bool seen = false;
    uint32_t lastTimestamp = 0;
    int64_t wraps = 0;
  };

  MediaEngineParameterCollection* collection() const;
  bool readBool(const char* key, bool fallback) const;
  // A key read per received packet or decoded picture: from its slot,
  // without its lookup by name.
  bool readPacketBool(const char* key, bool fallback) const;
  int readInt(const char* key, int fallback) const;
  int engineMode() const;
  bool standardMode() const;
  void trace(int level, const char* format, ...) const;
  // A broken expectation is traced as an error; the engine goes on.
  static void assertionTrace(const char* text, const char* file, int line);
  int notInitialised(const char* name, int result, bool warning = false) const;

  // Initialisation (the engine's start-up steps) and the bindings.
  int init();
  void bindParameters();
  int registerSendCodec(int index);
  // The queued codec change: registers the list entry at this size with the
  // engine's frame rate and bitrate limits.
  int applySendCodec(int index, int width, int height);
  // A portrait size for a running camera whose pictures are not pre-rotated
  // is registered turned.
  bool swapForCapture(int width, int height);
  // The encoder's content: the sharing device's type, else the engine mode.
  void giveEncoderContentMode(int device);
  // The capture adapter's target follows the codec size (turned to
  // landscape while pictures are pre-rotated); skipped while the capture is
  // being started or stopped.
  void giveCapturerTarget(int width, int height);
  // The target itself, for a caller that holds the capture lock.
  void setCapturerTarget(TavroVideoInput* input, int width, int height);
  // The size or rate change of the frame scaler, under the codec lock.
  int setScalerTarget(int width, int height, int frameRate);
  // Raises both sides to multiples of 4, with the size warning.
  void roundSizeUp4(int* width, int* height) const;
  // The RTP sender's frame-id extension follows the new codec.
  void applyFrameIdExtension(int codecType, bool currentHardware);
  // The RTP sender's generic FEC and the packer follow the method.
  void applyFecMethod();
  int cameraPointRequest(const void* node, bool focus);
  // The local view mirror test of the current capture kind.
  bool localViewMirrored();
  // A camera's focus or exposure area, from the capture image to the view.
  void cameraAreaReport(float x, float y, float width, float height, bool focus);
  // Counts and refuses a packet without listener (result 0) or with local
  // sending off (result 1).
  bool sendRefused(const IVideoListener* listener, int* result);
  // The rotation packets carry, in quarter turns.
  int sendQuarterTurns() const;
  // The back-channel manager's note of a hardware-encoded live frame.
  void noteEncodedFrame(int frameType, uint32_t frameNumber, int streamIndex);

  // Receive side.
  int InitVideoDecodeModule(Participant* participant, uint32_t uid);
  bool decodePass(const std::weak_ptr<TavroRTC::VideoCodingModule>& module);
  void resetParticipantModule(uint32_t uid, bool flush);
  // Stops the user's decoding: its thread, its depacketizers and its
  // back-channel record.
  void stopUserDecoding(uint32_t uid);
  // Decodes at once the user's frames still held for their render time.
  void decodeHeldFrames(uint32_t uid);
  // After a codec mode change: its decoding stops and the next packet
  // builds a new decode module.
  void restartUserDecoding(uint32_t uid);
  int64_t unwrapRenderTime(uint32_t uid, uint32_t timestamp);
  void countFreeze(IVideoListener::RemoteVideoStat& stat, uint32_t nowMs);
  void reportVideoSize(uint32_t uid, int width, int height, int rotation);
  void disconnectUser(uint32_t uid, int64_t now, int64_t decodeUse);
  void clearStatCurrent(uint32_t uid);
  VideoReceiveTrackImpl* findReceiveTrack(uint32_t uid);
  // A decoded picture to the user's receive track while it has a renderer.
  void renderOnTrack(uint32_t uid, TavroRTC::I420VideoFrame& frame);
  void reportStatus(int category, int code);

  // Task thread.
  static bool TaskThreadRun(void* engine);
  bool taskLoop();
  int runTask(TASK_TYPE type);
  int doStartCapture();
  // The capture rotation in quarter turns (0 to 3): from the view
  // orientation once the application set one, else the capture rotation.
  int captureRotationSteps() const;
  // Mix mode: the push source feeds the send track.
  int switchServerMode(bool mosaic);

  config::IParameterCollection** const parameters_;
  // What each user's receive coding module reads its parameters through
  // ("che.video.recording" among them).
  MediaEngineContext receive_context_{nullptr, nullptr};
  TavroRTC::Config receive_config_{&receive_context_};
  IChatEngineObserver* const observer_;
  TavroRTC::VoEVideoSync* const video_sync_;
  ParticipantTable& table_;
  // Static: the provider base is built with it before the members.
  static constexpr int engine_id_ = 0;
  int cores_ = 1;

  std::atomic<IVideoListener*> listener_{nullptr};

  std::atomic<bool> initialised_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> capture_requested_{false};
  std::atomic<bool> remote_video_enabled_{false};
  std::atomic<bool> remote_rendering_{false};
  std::atomic<bool> local_render_enabled_{false};
  // Decoded pictures get their colours enhanced ("che.video.color_enhancement").
  std::atomic<bool> color_enhancement_{false};
  std::atomic<bool> local_rendering_{false};
  std::atomic<bool> local_send_{false};
  std::atomic<bool> local_capture_{false};
  bool keep_prerotation_off_ = true;
  std::atomic<bool> prerotation_{false};
  bool capture_follows_codec_ = true;
  bool hardware_encoder_ = false;
  // The FESK choice of the registered H.264 encoder.
  bool fesk_ = false;
  std::atomic<bool> intra_request_{false};
  // Key frames asked of the encoder (RequestEncodeKeyFrame); -1 none yet.
  static constexpr int64_t kKeyFrameRequestSpacingMs = 300;
  std::atomic<int64_t> last_key_frame_request_ms_{-1};
  // The registered H.264/H.265 encoder's skar choice.
  std::atomic<bool> skar_encode_{false};
  // Set while the unified-communication switch changes the codec: the packer
  // keeps its sending state.
  std::atomic<bool> role5_switching_{false};
  std::atomic<bool> low_stream_enabled_{false};
  std::atomic<bool> new_h264_packetizer_{true};
  // The external-texture-input choice the registered encoder was made for.
  std::atomic<bool> external_texture_input_{false};
  // The content hint stopped the low stream.
  std::atomic<bool> hint_stopped_low_stream_{false};
  bool engine_started_ = false;
  std::atomic<uint32_t> encoded_stream_bits_{0};

  std::atomic<int> client_role_{0};
  std::atomic<int> capture_rotation_{0};
  std::atomic<int> render_rotation_{0};
  // The capture rotation of the last view orientation seen (-1 for none).
  static constexpr int kRotationBase = 90;
  mutable std::mutex rotation_cache_lock_;
  mutable int cached_orientation_ = -1;
  mutable int cached_rotation_ = -1;
  std::atomic<int> codec_index_{-1};
  int codec_width_ = 640;
  int codec_height_ = 360;
  int max_frame_rate_ = 0;
  int codec_frame_rate_ = 0;
  // Guards the frame scaler's target against concurrent size and rate changes.
  std::mutex codec_lock_;
  int max_bitrate_supported_ = 0;
  int max_bitrate_bps_ = 0;
  // The last maximum asked through updateVideoBitrate.
  int requested_max_bitrate_bps_ = 0;
  // Encoded pictures (the sender's frame counter).
  std::atomic<uint32_t> frames_to_encode_{0};
  std::atomic<int> fec_method_{1};
  // -1 while no receiver forced it.
  std::atomic<int> forced_fec_{-1};
  // Configured low-stream limits; 0 leaves them to the encoder.
  std::atomic<int> low_width_{0};
  std::atomic<int> low_height_{0};
  std::atomic<int> low_frame_rate_{0};
  std::atomic<int> low_bitrate_kbps_{0};
  std::atomic<int> eff_low_width_{0};
  std::atomic<int> eff_low_height_{0};
  std::atomic<int> eff_low_frame_rate_{0};
  std::atomic<int> eff_low_bitrate_kbps_{0};
  // Low-stream packets are held back until a peer asks for that stream.
  std::atomic<bool> low_stream_suppressed_{true};
  std::atomic<bool> low_stream_sending_{false};
  // -1 until the first report.
  std::atomic<int> peer_count_{-1};
  // Cleared once the application picks a user's stream itself.
  std::atomic<bool> auto_stream_assignment_{true};
  std::atomic<bool> large_group_{false};
  // The reported bandwidth state (1 good, 0 low) and when a low level was
  // first seen (-1: none since the last good one); the reports' thread, and
  // a capture start resets them.
  std::atomic<int> bandwidth_state_{1};
  std::atomic<int64_t> bandwidth_low_since_ms_{-1};
  std::atomic<int> default_live_video_delay_{200};
  int64_t last_decode_module_init_ms_ = 0;

  // readPacketBool's readers.
  mutable tavro::media::ParameterReaderSet packet_readers_;

  // Statistics.
  mutable std::mutex stats_lock_;
  std::map<uint32_t, IVideoListener::RemoteVideoStat> remote_stats_;
  int64_t last_statistics_ms_ = 0;
  int last_interval_ms_ = 0;
  // Counted by the capture, packer and render threads, reported by the
  // statistics step: under local_stat_lock_.
  mutable std::mutex local_stat_lock_;
  IVideoListener::LocalVideoStat local_stat_;
  uint32_t last_low_frame_number_ = 0;  // under local_stat_lock_
  std::atomic<bool> sending_ready_{true};
  int local_video_state_ = 0;  // under stats_lock_
  std::mutex report_lock_;
  std::string state_json_;  // under report_lock_
  // The statistics trace: on, every n-th report, reports since the last one.
  std::atomic<bool> qos_log_on_{false};
  std::atomic<int> qos_log_period_{1};
  int qos_log_reports_ = 0;  // the statistics tick's thread only
  TavroRTC::DataRecorder profiling_;
  // Profiling figures, written only while profiling is on.
  void profileState(const char* key, const std::string& value);
  void profileState(const char* key, int value) { profileState(key, std::to_string(value)); }
  void profileCount(const char* key, int delta);
  void profileEvent(const char* name, const std::string& value);
  // The role and its profiling figure.
  void storeClientRole(int role);
  static std::atomic<int> s_last_send_statistic_;
  void resetLocalStat(bool all);
  void userLineLocked(uint32_t uid, std::string& out);

  // Receive state.
  std::unordered_map<uint32_t, uint32_t> first_packet_stream_;
  std::mutex unwrap_lock_;
  std::unordered_map<uint32_t, UnwrapState> unwrap_;
  std::atomic<int> remote_network_type_{2};
  std::atomic<int> local_network_type_{2};

  // Capture sources, kept for the engine's life; before the track whose
  // adapter drives them.
  TavroExternalCapture external_capture_;
  TavroCameraCapture camera_capture_;
  TavroDesktopCapture desktop_capture_;
  std::unique_ptr<TavroRTC::ViEInputManager> input_manager_;
  std::atomic<int> capture_source_kind_{0};
  std::atomic<bool> no_camera_{false};
  // The device in use before sharing began.
  std::atomic<int> saved_device_index_{1};
  // The sharing requests' settings, under screen_lock_.
  mutable std::mutex screen_lock_;
  ScreenSettings screen_{0, 0, 0, 0, 0, 0, 0, 0, false, 0};
  int64_t display_id_ = 0;
  int readScreenDimension(const void* node);
  int readScreenRegion(const void* node);
  // Capture starts run on the task thread, stops and source changes on the
  // caller's: one at a time over the send track's adapter.
  std::mutex capture_lock_;
  std::atomic<int> capture_device_index_{1};
  std::atomic<int> capture_error_state_{-1};
  // The last video parameters' orientation mode; -1 before any.
  std::atomic<int> orientation_mode_{-1};
  // The video parameters as last asked.
  struct VideoParameters {
    int width, height, frameRate, minFrameRate, bitrate, degradation;
  };
  VideoParameters video_parameters_{0, 0, 0, 0, 0, 0};
  // A camera's support answer, profiled as "1" for a supported (0) one.
  int cameraSupport(const char* key, int answer);

  // Tracks.
  VideoSendTrackImpl send_track_;
  // The built-in renderers handed out and not yet given back.
  std::mutex default_render_lock_;
  std::vector<std::unique_ptr<VideoRendererInterface>> default_renders_;
  std::mutex receive_track_lock_;
  std::map<uint32_t, std::unique_ptr<VideoReceiveTrackImpl>> receive_tracks_;
  // A user's bound view: a render module for the view with the user's
  // stream started in it; a remote user's pictures reach it after the
  // observer, the local user's (uid 0, the local stream) as they are sent.
  struct ViewRender {
    void* view = nullptr;
    TavroRTC::VideoRender* module = nullptr;  // destroyed by stopViewRender
    TavroRTC::VideoRenderCallback* stream = nullptr;
    int32_t streamId = 0;
  };
  // False when no render started (no view, no render factory, a refusal).
  bool startViewRender(uint32_t uid);
  // False when the user had no view render.
  bool stopViewRender(uint32_t uid);
  bool stopViewRenderLocked(uint32_t uid);  // view_render_lock_ held
  void closeViewRender(ViewRender& render);
  void renderOnView(uint32_t uid, TavroRTC::I420VideoFrame& frame);
  // A copy of each sent picture for the local view: the render queue takes
  // the planes of what it is given.
  void renderLocalView(const TavroRTC::I420VideoFrame& frame);
  bool localViewChanged();
  std::mutex rtp_dump_lock_;
  std::string rtp_dump_name_;  // empty: no dump
  std::atomic<bool> local_view_active_{false};
  TavroRTC::I420VideoFrame local_view_frame_;  // under view_render_lock_
  // A view render or a started track renderer.
  bool remoteRendererRunning(uint32_t uid);
  std::unique_ptr<TavroRTC::VideoRenderListener> makeRenderListener();
  std::mutex view_render_lock_;
  std::map<uint32_t, ViewRender> view_renders_;
  // The render streams' reports, passed on as the engine's render events.
  std::unique_ptr<TavroRTC::VideoRenderListener> render_listener_;
  std::unique_ptr<TavroRTC::ViERenderManager> render_manager_;

  // Task queue.
  mutable std::mutex task_lock_;
  std::deque<TASK_TYPE> tasks_;
  std::unique_ptr<TavroRTC::EventWrapper> task_event_;
  std::unique_ptr<TavroRTC::EventWrapper> sleep_event_;
  std::unique_ptr<TavroRTC::ThreadWrapper> task_thread_;
  std::atomic<uint32_t> task_thread_id_{0};
  std::atomic<uint32_t> last_poster_id_{0};
  std::atomic<uint32_t> last_task_runner_id_{0};
  std::atomic<bool> task_stop_{false};
  int pending_role_ = 0;
  bool pending_video_enabled_ = false;
  int pending_codec_index_ = 0;
  uint16_t pending_codec_width_ = 0;
  uint16_t pending_codec_height_ = 0;
  int capture_wait_limit_ms_ = kCaptureWaitLimitMs;
  std::mutex hold_lock_;
  std::condition_variable hold_changed_;
  bool hold_tasks_ = false;

  // Owned modules.
  CodingModuleHandle send_module_;
  std::unique_ptr<TavroRTC::VideoProcessingModule> vpm_;
  std::unique_ptr<TavroRTC::ViEPacker> packer_;
  std::unique_ptr<TavroRTC::BcManager> bc_manager_;
  std::unique_ptr<TavroRTC::ViEUnpacker> unpacker_;
  std::unique_ptr<TavroRTC::ViESyncModule> sync_module_;
  TavroRTC::ProcessThread* process_thread_ = nullptr;
  std::unique_ptr<TavroRTC::VieRemb> remb_;
  // The send side's rate from the receivers' reports, and the observer the
  // RTP module feeds it through.
  std::unique_ptr<TavroRTC::BitrateController> bitrate_controller_;
  std::unique_ptr<TavroRTC::RtcpRateObserver> rtcp_rate_observer_;
  // The send side's frame size and rate requests to the processing module.
  class QMSettings : public TavroRTC::VCMQMSettingsCallback {
   public:
    explicit QMSettings(TavroRTC::VideoProcessingModule* vpm) : vpm_(vpm) {}
    int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) override;

   private:
    TavroRTC::VideoProcessingModule* const vpm_;
  };
  std::unique_ptr<QMSettings> qm_settings_;
  std::shared_ptr<TavroRTC::RemoteBitrateObserver> remb_observer_;
  std::unique_ptr<TavroRTC::ReceiveBitrateEstimatorHolder> estimator_holder_;
  std::unique_ptr<TavroRTC::RtpRtcp> rtp_rtcp_;
  TavroRTC::ICMFile* icm_file_ = nullptr;
};

IVideoEngine* createVideoEngine(config::IParameterCollection** parameters,
                                IChatEngineObserver* observer, TavroRTC::VoEVideoSync* videoSync);

}  // namespace media
}  // namespace tavro
