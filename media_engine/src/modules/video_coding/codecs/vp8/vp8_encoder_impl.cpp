#include "modules/video_coding/codecs/vp8/include/vp8_encoder_impl.h"

#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/codecs/h264/include/video_denoiser.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int32_t kEncOutMaster = 2502;
constexpr int32_t kEncOutSmall = 2503;
// The trace module of the encoder's error lines.
constexpr TraceModule kEncoderTrace = static_cast<TraceModule>(19);
// Widest test-file row read whole.
constexpr int kMaxFileRow = 1024;
constexpr double kLadderStep = 0.7071067812;

int RoundLadderSide(double x) { return static_cast<int>(x + 1) & ~1; }

// Digits before the first '.' give the height, the digits before the one
// character in front of them the width ("...640x360.yuv"); false otherwise.
bool ParseSize(const char* path, int* width, int* height) {
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = strchr(base, '.');
  if (dot == nullptr) return false;
  const char* p = dot;
  while (p > base && isdigit(static_cast<unsigned char>(p[-1]))) --p;
  if (p == dot || p - base < 2) return false;
  const int h = atoi(p);
  const char* sep = p - 1;
  const char* q = sep;
  while (q > base && isdigit(static_cast<unsigned char>(q[-1]))) --q;
  if (q == sep) return false;
  const int w = atoi(q);
  if (w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

}  // namespace

// Chooses the references of each frame from the receivers' RPSI and SLI
// reports (feedback mode).
class VP8EncoderImpl::ReferenceFrameSelector {
 public:
  void Reset() { *this = ReferenceFrameSelector(); }
  void ReceivedRPSI(uint64_t pictureId) {
    if ((pictureId & 0x3FFF) == (lastSentRefPictureId_ & 0x3FFF)) {
      receivedAck_ = true;
      establishedGolden_ = updateGoldenNext_;
      updateGoldenNext_ = !updateGoldenNext_;
      establishedRefPictureId_ = lastSentRefPictureId_;
    }
  }
  bool ReceivedSLI(uint32_t now) {
    const bool refresh = now - lastRefreshTime_ > rtt_;
    lastRefreshTime_ = now;
    return refresh;
  }
  int EncodeFlags(uint16_t pictureId, bool sendRefresh, uint32_t now) {
    int flags = 0;
    if (sendRefresh && receivedAck_) {
      flags |= VP8_EFLAG_NO_REF_LAST;
      flags |= establishedGolden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
    }
    const uint32_t interval =
        std::max<uint32_t>(900, static_cast<uint32_t>(kRttConfidence * rtt_));
    if (now - lastRefUpdateTime_ > interval && receivedAck_) {
      flags |= VP8_EFLAG_NO_REF_LAST;
      if (updateGoldenNext_) {
        flags |= VP8_EFLAG_FORCE_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF;
      } else {
        flags |= VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF;
      }
      lastSentRefPictureId_ = pictureId;
      lastRefUpdateTime_ = now;
    } else {
      flags |= establishedGolden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
      flags |= VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    }
    return flags;
  }
  void EncodedKeyFrame(uint16_t pictureId) {
    lastSentRefPictureId_ = pictureId;
    receivedAck_ = false;
  }
  void SetRtt(uint32_t rttTicks) { rtt_ = rttTicks; }

 private:
  static constexpr double kRttConfidence = 1.33;
  bool updateGoldenNext_ = true;
  bool establishedGolden_ = false;
  bool receivedAck_ = false;
  uint32_t lastSentRefPictureId_ = 0;
  uint32_t lastRefUpdateTime_ = 0;
  uint32_t establishedRefPictureId_ = 0;
  uint32_t lastRefreshTime_ = 0;
  uint32_t rtt_ = 0;
};

VP8EncoderImpl::VP8EncoderImpl(Clock* clock) : VP8EncoderImpl(clock, false) {
  customModeGiven_ = false;
}

VP8EncoderImpl::VP8EncoderImpl(Clock* clock, bool customMode)
    : clock_(clock ? clock : Clock::SystemClockInstance()),
      customModeGiven_(true),
      customMode_(customMode),
      selector_(new ReferenceFrameSelector()),
      fileLock_(CriticalSectionWrapper::CreateCriticalSection()) {
  srand(static_cast<unsigned>(clock_->TimeInMilliseconds() / 1000));
}

VP8EncoderImpl::~VP8EncoderImpl() {
  Release();
  StopReadingFromFile();
}

void VP8EncoderImpl::ReleaseDenoiser() {
  if (!denoiser_) return;
  vp8_video_denoiser_destroy(denoiser_);
  hqdn3d_free(denoiser_);
  denoiser_ = nullptr;
}

const I420VideoFrame* VP8EncoderImpl::Denoised(const I420VideoFrame& picture) {
  constexpr int64_t kLargestDenoisedArea = 57600;
  const int w = picture.width(), h = picture.height();
  if (static_cast<int64_t>(w) * h > kLargestDenoisedArea) return &picture;
  if (denoiser_ && (denoiser_->width != w || denoiser_->height != h)) ReleaseDenoiser();
  if (!denoiser_) {
    denoiser_ = hqdn3d_alloc();
    if (!denoiser_) return &picture;
    if (vp8_video_denoiser_init(denoiser_, w, h) != 1) {
      hqdn3d_free(denoiser_);
      denoiser_ = nullptr;
      return &picture;
    }
  }
  // The caller's picture stays as it was given.
  if (denoised_.CopyFrame(picture) != 0) return &picture;
  const int filtered = vp8_denoise_image(denoiser_, denoised_.buffer(kYPlane), denoised_.stride(kYPlane),
                                         denoised_.buffer(kUPlane), denoised_.stride(kUPlane),
                                         denoised_.buffer(kVPlane), denoised_.stride(kVPlane), w, h);
  return filtered == 1 ? &denoised_ : &picture;
}

int64_t VP8EncoderImpl::NowMs() const { return clock_->TimeInMilliseconds(); }

int32_t VP8EncoderImpl::Release() {
  int32_t result = kVideoCodecOk;
  encodedBuffer_.clear();
  encodedImage_.buffer = nullptr;
  encodedImage_.size = 0;
  for (int i = 0; i < 2; ++i) {
    if (encoders_[i]) {
      if (encoders_[i]->iface && vpx_codec_destroy(encoders_[i].get())) result = kVideoCodecMemory;
      encoders_[i].reset();
    }
    configs_[i].reset();
    if (raw_[i]) {
      vpx_img_free(raw_[i]);
      raw_[i] = nullptr;
    }
  }
  temporalLayers_.reset();
  ReleaseDenoiser();
  inited_ = false;
  return result;
}

void VP8EncoderImpl::PrepareCustomBlock(Vp8ExchangeBlock* block) {
  *block = Vp8ExchangeBlock();
  block->width = codec_.width;
  block->height = codec_.height;
  block->targetBitrateKbps = codec_.startBitrate;
  bool ladder = !(codec_.width * codec_.height > 230400 ||
                  (codec_.maxFramerate >= 1 && codec_.maxFramerate <= 10));
  float start;
  if (codec_.maxFramerate >= 1 && codec_.maxFramerate <= 60) {
    start = codec_.maxFramerate;
  } else {
    codec_.maxFramerate = codec_.width <= 640 ? 15 : 30;
    start = codec_.maxFramerate;
  }
  block->startFrameRate = start;
  block->ladderWidth[0] = codec_.width;
  block->ladderHeight[0] = codec_.height;
  block->ladderRate[0] = start;
  if (!ladder) {
    block->ladderFloor[0] = std::min(start, 6.0f);
    return;
  }
  block->ladderFloor[0] = 0.6f * start;
  double scale = 1.0;
  for (int i = 1; i < Vp8ExchangeBlock::kLadderSize; ++i) {
    scale *= kLadderStep;
    const float rate = static_cast<float>(start * scale);
    if (rate < 9.0f) {
      block->ladderRate[i] = 9.0f;
      block->ladderFloor[i] = 5.4f;
    } else {
      block->ladderRate[i] = rate;
      block->ladderFloor[i] = 0.6f * rate;
    }
    block->ladderWidth[i] = RoundLadderSide(codec_.width * scale);
    block->ladderHeight[i] = RoundLadderSide(codec_.height * scale);
  }
}

int32_t VP8EncoderImpl::InitEncode(const VideoCodec* codec, int32_t numberOfCores, uint32_t) {
  if (codec == nullptr || codec->maxFramerate < 1) return kVideoCodecErrParameter;
  if (codec->maxBitrate > 0 && codec->startBitrate > codec->maxBitrate) return kVideoCodecErrParameter;
  if (codec->width < 1 || codec->height < 1 || numberOfCores < 1) return kVideoCodecErrParameter;
  const VideoCodecVP8& vp8 = codec->codecSpecific.VP8;
  if (vp8.resilience == 2 || vp8.resilience < 0 || vp8.resilience > 2) return kVideoCodecErrParameter;
  feedbackMode_ = vp8.feedbackModeOn;
  const int32_t released = Release();
  if (released < 0) return released;
  for (int i = 0; i < 2; ++i) {
    encoders_[i].reset(new vpx_codec_ctx_t());
    configs_[i].reset(new vpx_codec_enc_cfg_t());
  }
  if (codec != &codec_) codec_ = *codec;
  if (!customModeGiven_) customMode_ = IsEvpCodecMode();

  assert(!temporalLayers_);
  const int layers = std::max<int>(codec_.codecSpecific.VP8.numberOfTemporalLayers, 1);
  temporalLayers_.reset(TemporalLayersFactory::Default().Create(layers, static_cast<uint8_t>(rand() & 0xff)));
  pictureId_ = static_cast<uint16_t>(rand() & 0x7FFF);

  const int w = codec_.width, h = codec_.height;
  encodedBuffer_.assign(static_cast<size_t>(w) * h * 3 / 2 + 1024, 0);
  encodedImage_.buffer = encodedBuffer_.data();
  encodedImage_.size = encodedBuffer_.size();
  raw_[0] = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 1);
  raw_[1] = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w / 2, h / 2, 1);
  inputWidth_ = codec_.width;
  inputHeight_ = codec_.height;

  for (int i = 0; i < 2; ++i) {
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), configs_[i].get(), 0)) {
      return kVideoCodecError;
    }
  }
  vpx_codec_enc_cfg_t* cfg = configs_[0].get();
  cfg->g_w = w;
  cfg->g_h = h;
  configs_[1]->g_w = w / 2;
  configs_[1]->g_h = h / 2;
  cfg->rc_target_bitrate = codec_.startBitrate;
  temporalLayers_->ConfigureBitrates(static_cast<int>(codec_.startBitrate),
                                     static_cast<int>(codec_.maxBitrate), codec_.maxFramerate, cfg);
  cfg->g_timebase.num = 1;
  cfg->g_timebase.den = 90000;
  cfg->g_error_resilient = vp8.resilience == 1 ? 1 : (layers > 1 ? 1 : 0);
  cfg->g_lag_in_frames = 0;
  const int pixels = w * h;
  if (pixels > 1280 * 960) {
    cfg->g_threads = numberOfCores >= 6 ? 3 : (numberOfCores >= 3 ? 2 : 1);
  } else if (pixels > 640 * 480) {
    cfg->g_threads = numberOfCores >= 3 ? 2 : 1;
  } else {
    cfg->g_threads = 1;
  }
  cfg->rc_dropframe_thresh = customMode_ ? 0 : (vp8.frameDroppingOn ? 30 : 0);
  cfg->rc_end_usage = VPX_CBR;
  cfg->g_pass = VPX_RC_ONE_PASS;
  cfg->rc_min_quantizer = 2;
  cfg->rc_resize_allowed = vp8.automaticResizeOn ? 1 : 0;
  cfg->rc_undershoot_pct = 100;
  cfg->rc_overshoot_pct = 15;
  cfg->rc_buf_initial_sz = 500;
  cfg->rc_buf_optimal_sz = 600;
  cfg->rc_buf_sz = 1000;
  cfg->rc_max_quantizer = codec_.qpMax;
  if (feedbackMode_ || vp8.keyFrameInterval < 1) {
    cfg->kf_mode = VPX_KF_DISABLED;
  } else {
    cfg->kf_mode = VPX_KF_AUTO;
    cfg->kf_max_dist = static_cast<unsigned>(vp8.keyFrameInterval);
  }

  maxIntraTarget_ = std::max<uint32_t>(300, static_cast<uint32_t>(codec_.maxFramerate * 300 / 10));
  switch (vp8.complexity) {
    case 1:
      cpuSpeed_ = -5;
      break;
    case 2:
      cpuSpeed_ = -4;
      break;
    case 3:
      cpuSpeed_ = -3;
      break;
    default:
      cpuSpeed_ = -6;
  }
  selector_->Reset();

  blocks_[0] = Vp8ExchangeBlock();
  blocks_[1] = Vp8ExchangeBlock();
  blocks_[1].isLowContext = 1;
  if (customMode_) PrepareCustomBlock(&blocks_[0]);

  // Stock libvpx: the extended codec's mode flags are not given.
  for (int i = 0; i < 2; ++i) {
    if (vpx_codec_enc_init(encoders_[i].get(), vpx_codec_vp8_cx(), configs_[i].get(),
                           kOutputPartitionFlag)) {
      Trace::Add(kTraceError, kEncoderTrace, -1,
                 ">>>>Error: libvpx refused to open the encoder");
      return kVideoCodecUninitialized;
    }
  }
  vpx_codec_ctx_t* main = encoders_[0].get();
  vpx_codec_control(main, VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(main, VP8E_SET_CPUUSED, cpuSpeed_);
  vpx_codec_control(main, VP8E_SET_TOKEN_PARTITIONS, static_cast<vp8e_token_partitions>(tokenPartitions_));
  vpx_codec_control(main, VP8E_SET_NOISE_SENSITIVITY, vp8.denoisingOn ? 1 : 0);
  vpx_codec_control(main, VP8E_SET_MAX_INTRA_BITRATE_PCT, maxIntraTarget_);
  inited_ = true;
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  sink_ = callback;
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::SetChannelParameters(uint32_t, int rttMs) {
  selector_->SetRtt(static_cast<uint32_t>(90 * rttMs));
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::SetRates(uint32_t kbps, uint32_t) {
  if (!inited_) return kVideoCodecUninitialized;
  if (encoders_[0]->err) return kVideoCodecError;
  // A rate update without a bitrate (the sender's network update) keeps the
  // target: libvpx refuses a zero target and would hand out stale frames.
  if (kbps == 0) return kVideoCodecOk;
  configs_[0]->rc_target_bitrate = kbps;
  blocks_[0].targetBitrateKbps = kbps;
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::SetRateUpdate(const VideoRateUpdate& update) {
  if (!configs_[0] || !encoders_[0]) return kVideoCodecUninitialized;
  lowStream_ = update.streamCount > 1;
  const uint32_t target =
      lowStream_ ? static_cast<uint32_t>(0.85 * update.targetBitrateKbps) : update.targetBitrateKbps;
  configs_[0]->rc_target_bitrate = target;
  Vp8ExchangeBlock& block = blocks_[0];
  block.targetBitrateKbps = target;
  block.valueA = update.valueA;
  block.observerValue = update.valueB;
  block.frameRateLimiter = update.frameRateLimiter;
  const int n = update.values ? update.count : 0;
  if (n > 0) {
    constexpr int kMax = Vp8ExchangeBlock::kMaxValues;
    if (n >= kMax) {
      block.valueCount = 0;
      memcpy(block.values, update.values + (n - kMax), sizeof(int32_t) * kMax);
      block.valueCount = kMax;
    } else {
      if (block.valueCount + n > kMax) block.valueCount = kMax - n;
      memcpy(block.values + block.valueCount, update.values, sizeof(int32_t) * n);
      block.valueCount += n;
    }
  }
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::GetEncoderStatistics(int32_t* values, int count) {
  if (!inited_) return kVideoCodecError;
  auto put = [&](int index, int32_t value) {
    if (values && index < count) values[index] = value;
  };
  put(kStatAverageValue, frames_ > 0 ? valueSum_ / frames_ : 0);
  put(kStatEncodeTimeMs, encodeTimeMs_);
  put(kStatCalls, calls_);
  put(kStatFrames, frames_);
  put(kStatSkipped, skipped_);
  put(kStatKeyFrames, keyFrames_);
  put(kStatMaxIntervalMs, maxIntervalMs_);
  encodeTimeMs_ = calls_ = skipped_ = frames_ = keyFrames_ = valueSum_ = maxIntervalMs_ = 0;
  return kVideoCodecOk;
}

bool VP8EncoderImpl::LimiterSkips(Vp8ExchangeBlock* block, int64_t nowMs) const {
  const uint32_t b = static_cast<uint32_t>(1000.0 / block->targetFrameRate);
  const uint32_t now = static_cast<uint32_t>(nowMs);
  const uint32_t t0 = block->historyTime[0];
  if (t0 != 0) {
    if (now - t0 < b / 2) return true;
    if (now - t0 > b) return false;
  }
  const uint32_t windowStart = now + b / 8 - 1000;
  uint32_t sum = 0;
  for (int i = 0; i < Vp8ExchangeBlock::kLimiterHistory; ++i) {
    if (block->historyInterval[i] == 0) return false;
    if (static_cast<int32_t>(block->historyTime[i] - windowStart) < 0) {
      if (i == 0) return false;
      return b + sum > b / 8 + 1000;
    }
    sum += block->historyInterval[i];
  }
  return false;
}

void VP8EncoderImpl::PushHistory(Vp8ExchangeBlock* block, int64_t nowMs) {
  constexpr int n = Vp8ExchangeBlock::kLimiterHistory;
  memmove(block->historyTime + 1, block->historyTime, sizeof(uint32_t) * (n - 1));
  memmove(block->historyInterval + 1, block->historyInterval, sizeof(uint32_t) * (n - 1));
  block->historyTime[0] = static_cast<uint32_t>(nowMs);
  block->historyInterval[0] = static_cast<uint32_t>(1000.0 / block->targetFrameRate);
}

void VP8EncoderImpl::EmulateCodecSide(Vp8ExchangeBlock* block) {
  // The stock codec neither drops frames for the wrapper nor marks them.
  ++block->frameNumber;
  block->frameDropped = 0;
}

void VP8EncoderImpl::ApplyResolutionStep(Vp8ExchangeBlock* block) {
  const int step = block->resolutionStep;
  block->resolutionStep = 0;
  if (sizeObserver_ == nullptr || step == 0 || step < -3 || step > 3) return;
  int index = -1;
  for (int i = 0; i < Vp8ExchangeBlock::kLadderSize; ++i) {
    if (block->ladderWidth[i] == inputWidth_) {
      index = i;
      break;
    }
  }
  if (index < 0) return;
  const int next = std::min(3, std::max(0, index - step));
  sizeObserver_->OnEncodedSizeChanged(block->ladderWidth[next], block->ladderHeight[next]);
}

int32_t VP8EncoderImpl::StartReadingFromFile(const char* path) {
  CriticalSectionScoped guard(fileLock_.get());
  if (path == nullptr) return -1;
  int w = 0, h = 0;
  // A name without a size, or rows too wide to read whole, is refused.
  if (!ParseSize(path, &w, &h) || w > kMaxFileRow) return -1;
  if (testFile_ == nullptr) {
    testFile_ = fopen(path, "rb");
    if (testFile_ == nullptr) return -1;
  }
  testSourceActive_ = true;
  fileWidth_ = w;
  fileHeight_ = h;
  Trace::Add(kTraceStateInfo, kTraceChatEngine, -1,
             "Start reading video from file %s, width = %d, height = %d\n", path, w, h);
  return 0;
}

int32_t VP8EncoderImpl::StopReadingFromFile() {
  CriticalSectionScoped guard(fileLock_.get());
  if (testFile_) {
    fclose(testFile_);
    testFile_ = nullptr;
    Trace::Add(kTraceStateInfo, kTraceChatEngine, -1, "Stop reading video from file\n");
  }
  testSourceActive_ = false;
  return 0;
}

// Replaces the picture by the file's next one, centred; false (with result)
// when the file picture is too small.
bool VP8EncoderImpl::ReadTestPicture(I420VideoFrame* picture, int* result) {
  const int w = picture->width(), h = picture->height();
  if (fileWidth_ < w || fileHeight_ < h) {
    Trace::Add(kTraceStateInfo, kEncoderTrace, -1,
               "The input video file's resolution is not legal\n");
    fclose(testFile_);
    testFile_ = nullptr;
    testSourceActive_ = false;
    *result = kVideoCodecError;
    return false;
  }
  uint8_t row[kMaxFileRow];
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool shortRead = false;
    for (int plane = 0; plane < 3 && !shortRead; ++plane) {
      const int fw = plane == 0 ? fileWidth_ : fileWidth_ / 2;
      const int fh = plane == 0 ? fileHeight_ : fileHeight_ / 2;
      const int pw = plane == 0 ? w : w / 2;
      const int ph = plane == 0 ? h : h / 2;
      const int left = (fw - pw) / 2;
      const int top = (fh - ph) / 2;
      const PlaneType type = plane == 0 ? kYPlane : (plane == 1 ? kUPlane : kVPlane);
      for (int y = 0; y < fh; ++y) {
        if (fread(row, 1, static_cast<size_t>(fw), testFile_) != static_cast<size_t>(fw)) {
          shortRead = true;
          break;
        }
        if (y >= top && y < top + ph) {
          memcpy(picture->buffer(type) + (y - top) * picture->stride(type), row + left,
                 static_cast<size_t>(pw));
        }
      }
    }
    if (!shortRead) return true;
    rewind(testFile_);
    if (sizeObserver_) sizeObserver_->OnInputFileRestarted();
  }
  return true;
}

void VP8EncoderImpl::PopulateCodecSpecific(CodecSpecificInfo* info, bool keyFrame, bool droppable,
                                           uint32_t timestamp) {
  assert(info != nullptr);
  info->codecType = kVideoCodecVP8;
  CodecSpecificInfoVP8& vp8 = info->vp8;
  vp8.simulcastIdx = 0;
  vp8.keyIdx = -1;
  vp8.pictureId = static_cast<int16_t>(pictureId_);
  vp8.nonReference = droppable;
  temporalLayers_->PopulateCodecSpecific(keyFrame, &vp8, timestamp);
  pictureId_ = (pictureId_ + 1) & 0x7FFF;
}

int32_t VP8EncoderImpl::GetEncodedPartitions(const I420VideoFrame& picture, bool skipped,
                                             const CodecSpecificInfo*, bool low) {
  encodedImage_.length = 0;
  encodedImage_.frame_type = kDeltaFrame;
  const size_t entries = (1u << tokenPartitions_) + 1;
  fragmentation_.VerifyAndAllocateFragmentationHeader(entries);
  std::fill(fragmentation_.fragmentationOffset.begin(), fragmentation_.fragmentationOffset.end(), 0);
  std::fill(fragmentation_.fragmentationLength.begin(), fragmentation_.fragmentationLength.end(), 0);
  std::fill(fragmentation_.fragmentationTimeDiff.begin(), fragmentation_.fragmentationTimeDiff.end(), 0);
  std::fill(fragmentation_.fragmentationPlType.begin(), fragmentation_.fragmentationPlType.end(), 0);
  CodecSpecificInfo info;
  bool produced = false;
  vpx_codec_iter_t iter = nullptr;
  const vpx_codec_cx_pkt_t* pkt;
  vpx_codec_ctx_t* ctx = encoders_[low ? 1 : 0].get();
  while ((pkt = vpx_codec_get_cx_data(ctx, &iter)) != nullptr) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    assert(encodedImage_.length + pkt->data.frame.sz <= encodedImage_.size);
    if (encodedImage_.length + pkt->data.frame.sz > encodedImage_.size) break;
    memcpy(encodedImage_.buffer + encodedImage_.length, pkt->data.frame.buf, pkt->data.frame.sz);
    encodedImage_.length += pkt->data.frame.sz;
    produced = true;
    if (!(pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT)) {
      const bool key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
      if (key) encodedImage_.frame_type = kKeyFrame;
      if (!low) {
        if (key) selector_->EncodedKeyFrame(pictureId_);
        PopulateCodecSpecific(&info, key, (pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0,
                              picture.timestamp());
      } else {
        info.codecType = kVideoCodecVP8;
      }
      break;
    }
  }
  if (!produced) return kVideoCodecError;
  if (skipped) return kVideoCodecOk;
  const Vp8ExchangeBlock& block = blocks_[0];
  encodedImage_.timestamp = picture.timestamp();
  encodedImage_.render_time_ms = picture.render_time_ms();
  if (blocks_[low ? 1 : 0].frameTypeMarker == 4) {
    encodedImage_.frame_type = static_cast<VideoFrameType>(5);
  }
  if (low) {
    encodedImage_.width = configs_[1]->g_w;
    encodedImage_.height = configs_[1]->g_h;
    encodedImage_.rotation = picture.rotation();
    info.vp8.simulcastIdx = 1;
    if (sink_) sink_->Encoded(encodedImage_, &info, &fragmentation_, static_cast<uint32_t>(block.frameNumber), 1);
    return kVideoCodecOk;
  }
  encodedImage_.width = inputWidth_;
  encodedImage_.height = inputHeight_;
  if (customMode_) valueSum_ += block.perFrameValue;
  ++frames_;
  if (encodedImage_.frame_type == kKeyFrame) ++keyFrames_;
  const int64_t now = NowMs();
  if (lastHandedMs_ != 0) {
    maxIntervalMs_ = std::max<int32_t>(maxIntervalMs_, static_cast<int32_t>(now - lastHandedMs_));
  }
  lastHandedMs_ = now;
  encodedImage_.rotation = picture.rotation();
  if (sink_) sink_->Encoded(encodedImage_, &info, &fragmentation_, static_cast<uint32_t>(block.frameNumber), 0);
  return kVideoCodecOk;
}

int32_t VP8EncoderImpl::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                               const std::vector<VideoFrameType>* frameTypes) {
  ++calls_;
  if (!inited_) return kVideoCodecUninitialized;
  if (frame.IsZeroSize()) return kVideoCodecErrParameter;
  if (sink_ == nullptr) return kVideoCodecUninitialized;
  const int64_t startMs = NowMs();
  bool keyRequested = frameTypes && !frameTypes->empty() && (*frameTypes)[0] == kKeyFrame;

  if (frame.width() != inputWidth_ || frame.height() != inputHeight_) {
    inputWidth_ = static_cast<uint16_t>(frame.width());
    inputHeight_ = static_cast<uint16_t>(frame.height());
    vpx_image_t* raw = raw_[0];
    raw->w = raw->d_w = inputWidth_;
    raw->h = raw->d_h = inputHeight_;
    configs_[0]->g_w = inputWidth_;
    configs_[0]->g_h = inputHeight_;
    if (vpx_codec_enc_config_set(encoders_[0].get(), configs_[0].get())) return kVideoCodecError;
  }
  const I420VideoFrame* picture = &frame;
  {
    CriticalSectionScoped guard(fileLock_.get());
    if (testSourceActive_ && testFile_) {
      testPicture_.CopyFrame(frame);
      int result = 0;
      if (!ReadTestPicture(&testPicture_, &result)) return result;
      picture = &testPicture_;
    }
  }
  picture = Denoised(*picture);
  vpx_image_t* raw = raw_[0];
  raw->planes[VPX_PLANE_Y] = const_cast<uint8_t*>(picture->buffer(kYPlane));
  raw->planes[VPX_PLANE_U] = const_cast<uint8_t*>(picture->buffer(kUPlane));
  raw->planes[VPX_PLANE_V] = const_cast<uint8_t*>(picture->buffer(kVPlane));
  raw->stride[VPX_PLANE_Y] = picture->stride(kYPlane);
  raw->stride[VPX_PLANE_U] = picture->stride(kUPlane);
  raw->stride[VPX_PLANE_V] = picture->stride(kVPlane);
  if (lowStream_) {
    vpx_image_t* low = raw_[1];
    libyuv::I420Scale(raw->planes[0], raw->stride[0], raw->planes[1], raw->stride[1],
                      raw->planes[2], raw->stride[2], static_cast<int>(raw->d_w),
                      static_cast<int>(raw->d_h), low->planes[0], low->stride[0], low->planes[1],
                      low->stride[1], low->planes[2], low->stride[2], static_cast<int>(low->d_w),
                      static_cast<int>(low->d_h), libyuv::kFilterBox);
  }

  long flags = temporalLayers_->EncodeFlags(picture->timestamp());
  if (keyRequested) {
    flags = VPX_EFLAG_FORCE_KF;
  } else if (feedbackMode_ && info && info->codecType == kVideoCodecVP8) {
    const uint32_t now = picture->timestamp();
    if (info->vp8.hasReceivedRPSI) selector_->ReceivedRPSI(info->vp8.pictureIdRPSI);
    const bool refresh = info->vp8.hasReceivedSLI ? selector_->ReceivedSLI(now) : false;
    flags = selector_->EncodeFlags(pictureId_, refresh, now);
  }
  assert(codec_.maxFramerate > 0);
  const uint32_t duration = 90000 / codec_.maxFramerate;

  Vp8ExchangeBlock& main = blocks_[0];
  Vp8ExchangeBlock& lowBlock = blocks_[1];
  bool skippedMark = false;
  bool encoded = false;
  if (customMode_) {
    if (main.frameRateLimiter) {
      main.targetFrameRate = std::min<double>(main.targetFrameRate, codec_.maxFramerate);
      if (!keyRequested && LimiterSkips(&main, startMs)) {
        ++skipped_;
        skippedMark = true;
      } else {
        main.lastAcceptedMs = startMs;
      }
    }
    if (!skippedMark) {
      if (main.frameComplete == 0) {
        main.completeFrameNumber = main.frameNumber;
        main.completeTimeMs = startMs;
        keyRequested = false;
        if (flags == VPX_EFLAG_FORCE_KF) flags = temporalLayers_->EncodeFlags(picture->timestamp());
      }
      main.isLowContext = 0;
      lowBlock.isLowContext = 1;
      if (lowStream_ && !keyRequested && ((main.frameNumber - main.frameCounter3) % 2 == 0) &&
          !fullFrameToggle_) {
        main.alternateFrame = lowBlock.alternateFrame = 1;
      } else {
        main.alternateFrame = lowBlock.alternateFrame = 0;
        fullFrameToggle_ = keyRequested;
      }
      main.savedFrameComplete = main.frameComplete;
    }
  } else if (vpx_codec_enc_config_set(encoders_[0].get(), configs_[0].get())) {
    Trace::Add(kTraceError, kEncoderTrace, -1, ">>>>Error");
    return kVideoCodecError;
  }

  if (!skippedMark) {
    if (customMode_) PushHistory(&main, startMs);
    if (vpx_codec_encode(encoders_[0].get(), raw, durationAccumulator_, duration, flags,
                         VPX_DL_REALTIME)) {
      if (customMode_) main.valueCount = 0;
      Trace::Add(kTraceError, kEncoderTrace, -1, ">>>>Error");
      return kVideoCodecError;
    }
    StatsCollector::Increment(kEncOutMaster);
    if (customMode_) EmulateCodecSide(&main);
    const int64_t pts = durationAccumulator_;
    durationAccumulator_ += duration;
    encoded = true;

    if (lowStream_ && main.frameComplete == 0) {
      main.alternateFrame = lowBlock.alternateFrame = 0;
      flags |= VPX_EFLAG_FORCE_KF;
    }
    lowBlock.frameNumber = main.frameNumber;
    lowBlock.frameCounter2 = main.frameCounter2;
    lowBlock.frameCounter3 = main.frameCounter3;
    lowBlock.targetFrameRate = main.targetFrameRate;
    lowBlock.perFrameValue = main.perFrameValue;
    if (lowStream_) {
      if (main.alternateFrame) {
        lowBlock.isLowContext = 0;
        lowBlock.perFrameReset = 0;
      } else if (!main.frameDropped) {
        if (vpx_codec_encode(encoders_[1].get(), raw_[1], pts, duration, flags, VPX_DL_REALTIME)) {
          return kVideoCodecError;
        }
        StatsCollector::Increment(kEncOutSmall);
      }
    }
  }
  encodeTimeMs_ += static_cast<int32_t>(NowMs() - startMs);

  if (!customMode_) {
    int32_t result = GetEncodedPartitions(*picture, false, info, false);
    // The low stream's frames are handed over in this mode too, with the
    // number of the main frame of the same picture.
    if (lowStream_ && encoded) {
      const int32_t lowResult = GetEncodedPartitions(*picture, false, info, true);
      if (result == 0 && lowResult != 0) result = lowResult;
    }
    if (result == 0) ++main.frameNumber;
    return result;
  }
  if (encoded) {
    main.valueCount = 0;
    if (main.frameDropped > 0) {
      main.frameComplete = main.savedFrameComplete;
      ++skipped_;
      skippedMark = true;
    } else if (frameObserver_) {
      const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(main.observerValue)) << 32) |
                             static_cast<uint32_t>(main.frameNumber);
      frameObserver_->OnEncoderStatus(0, value, main.frameComplete != -1);
    }
  }
  ApplyResolutionStep(&main);
  if (!encoded) return kVideoCodecOk;
  const int32_t result = GetEncodedPartitions(*picture, skippedMark, info, false);
  if (lowStream_ && !main.alternateFrame) {
    const int32_t lowResult = GetEncodedPartitions(*picture, skippedMark, info, true);
    if (result == 0 && lowResult != 0) return lowResult;
  }
  return result;
}

}  // namespace TavroRTC
