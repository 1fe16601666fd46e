#include "modules/video_coding/codecs/h264/include/avc_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/video_coding/codecs/h264/avc_encoder_handle.h"
#include "system_wrappers/interface/trace.h"

using TavroRTC::avc_enc::FeedbackDecision;

namespace {

constexpr int kMacroblockBudget = 184320;  // reference frames x macroblocks
constexpr int kMaxFeedbackReferences = 16;
constexpr int kMaxSpsId = 31;

void LogToTrace(void* /*opaque*/, int level, const char* format, va_list args) {
  if (level != X264_LOG_ERROR) return;
  char line[1024];
  vsnprintf(line, sizeof(line), format, args);
  size_t n = strnlen(line, sizeof(line));
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoCoding, -1, "%s", line);
}

void TraceError(const char* text) {
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceVideoCoding, -1, "%s", text);
}

int FrameRate(const AvcEncoderParam& p) {
  const int den = std::max(1, static_cast<int>(p.x264.i_fps_den));
  return std::max(1, static_cast<int>(p.x264.i_fps_num / den));
}

bool HasEncoder(const AvcEncoderHandle* h) { return h != nullptr && h->encoder != nullptr; }

// Frames between key frames, within the library's range (0: none).
int KeyInterval(int64_t seconds, int64_t fps) {
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(X264_KEYINT_MAX_INFINITE, seconds * fps)));
}

constexpr int kMaxKbps = 10000000;
constexpr int kMaxFps = 1000;

// Profile corrections after any change of the tools.
void ApplyProfile(AvcEncoderParam* p, bool full) {
  x264_param_t& x = p->x264;
  if (p->config.profile == kAvcProfileBaseline) {
    x.analyse.b_transform_8x8 = 0;
    x.i_cqm_preset = X264_CQM_FLAT;
    x.b_cabac = 0;
    x.b_interlaced = 0;
    x.b_fake_interlaced = 0;
    x.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    if (full) x.i_bframe = 0;
  } else if (p->config.profile == kAvcProfileMain) {
    x.analyse.b_transform_8x8 = 0;
    x.i_cqm_preset = X264_CQM_FLAT;
  }
}

bool MixedScreen(const AvcEncoderParam& p) {
  return p.contentType == kAvcContentScreen && p.screenScenario == kAvcScenarioMixed;
}

// What the library is given: the scroll search runs as its uneven
// multi-hexagon search; IDR frames are scheduled here; the windowed rate
// control is bitrate control with the window as its buffer; a frame rate other
// than the one at open is expressed through the bitrate, since the library
// keeps its frame rate from open.
x264_param_t LibraryView(const AvcEncoderParam& p, int open_fps) {
  x264_param_t v = p.x264;
  v.pf_log = LogToTrace;
  v.p_log_private = nullptr;
  v.i_log_level = X264_LOG_ERROR;
  // One pass, no statistics files; the library also keeps copies of these
  // names that a refused open never frees.
  v.rc.b_stat_write = 0;
  v.rc.b_stat_read = 0;
  v.rc.psz_stat_out = nullptr;
  v.rc.psz_stat_in = nullptr;
  if (v.analyse.i_me_method == kAvcMeScroll) v.analyse.i_me_method = X264_ME_UMH;
  v.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  // IDR frames are asked for by type; any other intra frame stays a plain I
  // frame, so the frames before it remain references.
  v.i_keyint_min = X264_KEYINT_MAX_INFINITE / 4;
  const int fps = FrameRate(p);
  v.i_fps_num = static_cast<uint32_t>(open_fps);
  v.i_fps_den = 1;
  const int method = p.x264.rc.i_rc_method;
  if (method == 2 || method == 3) {
    const int kbps = std::max(1, std::min(kMaxKbps, p.x264.rc.i_bitrate));
    const int rate = static_cast<int>(
        std::max(1L, std::min<long>(kMaxKbps, std::lround(static_cast<double>(kbps) * open_fps / fps))));
    v.rc.i_rc_method = X264_RC_ABR;
    v.rc.i_bitrate = rate;
    v.rc.i_vbv_max_bitrate = rate;
    if (method == 2) {
      v.rc.i_vbv_buffer_size = std::max(1, p.x264.rc.i_vbv_buffer_size);
    } else {
      v.rc.i_vbv_buffer_size =
          std::max(1, static_cast<int>(TavroRTC::avc_enc::WindowFrames(fps) * kbps / fps));
    }
  }
  return v;
}

void ConfigureBucket(AvcEncoderHandle* h) {
  h->bucket.Configure(h->param.x264.rc.i_rc_method, h->param.x264.rc.i_bitrate, FrameRate(h->param));
}

bool Open(AvcEncoderHandle* h) {
  if (h->encoder != nullptr) x264_encoder_close(h->encoder);
  h->open_fps = FrameRate(h->param);
  x264_param_t view = LibraryView(h->param, h->open_fps);
  h->encoder = x264_encoder_open(&view);
  h->applied_view = view;
  h->frames_since_open = 0;
  h->frames_since_idr = 0;
  h->applied_trellis = h->param.x264.analyse.i_trellis;
  return h->encoder != nullptr;
}

// Before the first frame the encoder is opened again, so every parameter
// takes effect; later the library takes what its reconfiguration accepts.
int Apply(AvcEncoderHandle* h, bool reopen) {
  ConfigureBucket(h);
  if (reopen || h->frames_since_open == 0) return Open(h) ? 0 : -1;
  x264_param_t view = LibraryView(h->param, h->open_fps);
  // Byte for byte the view last given: a reconfiguration would change nothing.
  if (std::memcmp(&view, &h->applied_view, sizeof(view)) != 0) {
    x264_encoder_reconfig(h->encoder, &view);
    h->applied_view = view;
  }
  h->applied_trellis = h->param.x264.analyse.i_trellis;
  return 0;
}

void FreeHandle(AvcEncoderHandle* h) {
  if (h->encoder != nullptr) x264_encoder_close(h->encoder);
  if (h->input_allocated) x264_picture_clean(&h->input);
  if (h->denoiser != nullptr) {
    x264_video_denoiser_destroy(h->denoiser);
    hqdn3d_free(h->denoiser);
  }
  delete h;
}

bool ValidPicture(const AvcEncoderHandle* h, const AvcRawPicture* raw) {
  const AvcEncoderConfig& c = h->param.config;
  const int chroma = (c.width + 1) / 2;
  return raw->planeY != nullptr && raw->planeU != nullptr && raw->planeV != nullptr &&
         raw->width == c.width && raw->height == c.height && raw->strideY >= c.width &&
         raw->strideU >= chroma && raw->strideV >= chroma;
}

int ScheduledIndex(const AvcEncoderHandle* h, bool idr) {
  const AvcEncoderParam& p = h->param;
  const int parts = p.config.referenceCount;
  const int keyint = p.x264.i_keyint_max;
  if (p.config.mode != kAvcModeFixedReferences || p.config.structure == kAvcStructureIpppp ||
      parts < 2 || keyint <= 0 || keyint >= X264_KEYINT_MAX_INFINITE || idr) {
    return -1;
  }
  const int step = std::max(1, keyint / parts);
  const int position = h->frames_since_idr;
  if (position % step != 0 || position / step >= parts) return -1;
  return position / step;
}

}  // namespace

extern "C" {

int32_t configCommonParam(AvcEncoderParam* param, AvcEncoderConfig* config) {
  if (param == nullptr || config == nullptr) return -1;
  AvcEncoderConfig& c = *config;
  x264_param_t& x = param->x264;
  param->config = c;
  param->wrapperMode = 1;
  param->threads = c.threads;
  param->contentType = c.contentType;
  param->screenScenario = c.screenScenario;
  param->screenEnergies = 0;
  param->screenAnalysis = 0;
  param->qmltMode = 0;
  param->feedbackRateControl = 0;

  x.i_csp = X264_CSP_I420;
  x.i_width = c.width;
  x.i_height = c.height;
  // The library keeps only the low five bits (40 would become 8): ids above
  // 31 become 31, as the setter makes them.
  x.i_sps_id = std::max(0, std::min(kMaxSpsId, c.spsId));

  x.analyse.i_me_method = X264_ME_HEX;
  x.analyse.i_subpel_refine = 2;
  x.analyse.b_mixed_references = 0;
  x.analyse.i_trellis = 0;
  x.i_scenecut_threshold = 0;
  x.i_keyint_min = 1;
  x.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  x.rc.b_mb_tree = 0;
  x.i_frame_reference = 1;
  x.i_bframe = 0;
  x.rc.i_lookahead = 0;
  x.i_sync_lookahead = 0;  // with no lookahead, each frame comes out of its own call
  x.b_vfr_input = 0;
  x.rc.f_qcompress = 0.0f;
  x.rc.f_vbv_buffer_init = 0.5f;
  x.b_stitchable = 1;
  x.analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
  x.b_sliced_threads = 1;

  x.rc.i_rc_method = c.rcMethod;
  if (c.rcMethod > 1) {
    const int half = c.bitrateKbps / 2;
    x.rc.i_bitrate = half;
    x.rc.i_vbv_max_bitrate = half;
    x.rc.i_vbv_buffer_size = half;
  }

  x.i_threads = (c.width > 1279 || c.height > 719 || c.threads > 0) ? c.threads : 1;

  x.rc.i_qp_max = c.qpMax;
  x.rc.i_qp_min = c.qpMax >= c.qpMin ? c.qpMin : 0;
  if (c.maxFrameRate < c.minFrameRate) c.minFrameRate = c.maxFrameRate;

  // Out-of-range rates (and NaN) are kept within what an int holds.
  const float rounded = c.frameRate + 0.5f;
  int fps = rounded >= 1.0f && rounded < static_cast<float>(kMaxFps) ? static_cast<int>(rounded) : 0;
  if (rounded >= static_cast<float>(kMaxFps)) fps = kMaxFps;
  if (fps <= 0) fps = 1;
  x.i_fps_num = static_cast<uint32_t>(fps);
  x.i_fps_den = 1;

  if (c.structure != kAvcStructureIpppp) {
    param->keyFrameInterval = c.keyFrameInterval;
    x.i_keyint_max = KeyInterval(c.keyFrameInterval, x.i_fps_num / x.i_fps_den);
  }

  const bool ipppp = c.structure == kAvcStructureIpppp;
  if (c.mode == kAvcModeFeedback) {
    param->feedback.period = 6;
    param->feedback.maxAcknowledged = -1;
    const int64_t mbs = static_cast<int64_t>((c.width + 15) / 16) * ((c.height + 15) / 16);
    const int budget = static_cast<int>(
        std::min<int64_t>(kMaxFeedbackReferences, mbs > 0 ? kMacroblockBudget / mbs : kMaxFeedbackReferences));
    if (ipppp) {
      x.i_frame_reference = std::max(1, budget);
      param->feedbackRateControl = 1;
      param->feedback.slotBudget = budget - 1;
      param->feedback.currentSlot = std::min(budget - 1, 8);
    } else {
      x.i_frame_reference = std::max(1, std::min(c.maxReferences, budget));
      c.maxReferences = x.i_frame_reference;
      param->config.maxReferences = x.i_frame_reference;
      param->feedbackRateControl = 0;
      x.i_scenecut_threshold = 10;
    }
    // Frames kept to fall back on when newer ones are dropped.
    x.i_dpb_size = x.i_frame_reference;
    x.rc.i_qp_step = 2;
  } else if (c.mode == kAvcModeFixedReferences) {
    x.i_frame_reference = std::max(1, c.referenceCount);
    x.rc.i_qp_step = 2;
    if (!ipppp) x.i_scenecut_threshold = 10;
  } else {
    x.rc.i_qp_step = 2;
    if (!ipppp) x.i_scenecut_threshold = 10;
  }

  if (c.contentType == kAvcContentScreen) {
    x.rc.f_rate_tolerance = 0.01f;
    x.rc.i_aq_mode = X264_AQ_AUTOVARIANCE;
    param->screenEnergies = 1;
    param->screenAnalysis = 1;
    x.analyse.intra = X264_ANALYSE_I4x4;
  } else if (c.contentType == kAvcContentMovie) {
    x.i_scenecut_threshold = 10;
  }

  param->denoise = c.denoiseSetting > kAvcDenoiseOff ? 1 : 0;
  ApplyProfile(param, false);
  return 0;
}

int32_t configComplexity(AvcEncoderParam* param, int32_t preset) {
  if (param == nullptr) return -1;
  x264_param_t& x = param->x264;
  const int previous_search = x.analyse.i_me_method;
  x.analyse.i_subpel_refine = 2;
  x.analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
  x.analyse.b_transform_8x8 = 1;
  x.analyse.i_me_method = X264_ME_HEX;
  x.b_cabac = 1;
  x.rc.i_aq_mode = X264_AQ_VARIANCE;
  switch (preset) {
    case kAvcComplexityVeryLow:
      x.analyse.i_subpel_refine = 1;
      x.analyse.inter = 0;
      x.analyse.b_transform_8x8 = 0;
      x.analyse.i_me_method = X264_ME_DIA;
      x.b_cabac = 0;
      x.rc.i_aq_mode = X264_AQ_NONE;
      break;
    case kAvcComplexityLow:
      x.analyse.i_subpel_refine = 1;
      x.analyse.inter = 0;
      x.analyse.b_transform_8x8 = 0;
      x.analyse.i_me_method = X264_ME_DIA;
      break;
    case kAvcComplexityMedium:
      x.analyse.i_subpel_refine = 1;
      x.analyse.inter = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
      x.analyse.i_me_method = X264_ME_DIA;
      break;
    case kAvcComplexityVeryHigh:
      x.analyse.i_subpel_refine = 3;
      break;
    default:
      preset = kAvcComplexityHigh;
      break;
  }
  param->config.complexity = preset;
  if (previous_search == kAvcMeScroll) x.analyse.i_me_method = kAvcMeScroll;
  ApplyProfile(param, true);
  return 0;
}

int32_t configScreenSharingParameters(AvcEncoderParam* param, int32_t content, int32_t scenario) {
  if (param == nullptr) return -1;
  param->contentType = content;
  param->screenScenario = scenario;
  param->config.contentType = content;
  param->config.screenScenario = scenario;
  if (content != kAvcContentScreen) return 0;
  x264_param_t& x = param->x264;
  switch (scenario) {
    case kAvcScenarioMotion:
      x.rc.i_aq_mode = X264_AQ_VARIANCE;
      x.analyse.i_me_method = X264_ME_HEX;
      x.analyse.i_trellis = 0;
      param->screenEnergies = 0;
      param->screenAnalysis = 0;
      break;
    case kAvcScenarioDetail:
      x.rc.i_aq_mode = X264_AQ_NONE;
      x.analyse.i_me_method = kAvcMeScroll;
      x.analyse.i_trellis = 1;
      param->screenEnergies = 1;
      param->screenAnalysis = 1;
      x.analyse.intra = X264_ANALYSE_I4x4;
      break;
    case kAvcScenarioMixed:
      x.rc.i_aq_mode = X264_AQ_AUTOVARIANCE;
      x.analyse.i_me_method = kAvcMeScroll;
      x.analyse.i_trellis = 0;
      param->screenEnergies = 1;
      param->screenAnalysis = 1;
      x.analyse.intra = X264_ANALYSE_I4x4;
      break;
    default:
      break;
  }
  return 0;
}

AvcEncoderHandle* initAvcEncoder(AvcEncoderConfig* config) {
  if (config == nullptr) return nullptr;
  std::unique_ptr<AvcEncoderHandle, void (*)(AvcEncoderHandle*)> h(new AvcEncoderHandle, FreeHandle);
  x264_param_default(&h->param.x264);
  configCommonParam(&h->param, config);
  const AvcEncoderConfig& c = h->param.config;
  if (c.width <= 0 || c.height <= 0) {
    TraceError("initAvcEncoder: no picture size");
    return nullptr;
  }
  if (!Open(h.get())) return nullptr;
  if (x264_picture_alloc(&h->input, X264_CSP_I420, c.width, c.height) < 0) return nullptr;
  h->input_allocated = true;
  x264_picture_init(&h->output);
  h->capacity = static_cast<size_t>(c.width) * c.height * 3 / 2 + 4096;
  ConfigureBucket(h.get());
  h->feedback.Configure(c.structure, std::max(h->param.x264.i_frame_reference, h->param.x264.i_dpb_size));
  if (h->param.denoise) {
    h->denoiser = hqdn3d_alloc();
    if (h->denoiser == nullptr || x264_video_denoiser_init(h->denoiser, c.width, c.height) != 1 ||
        x264_video_denoiser_set_strength(h->denoiser, 12, 0, 8, 0) != 1) {
      TraceError("initAvcEncoder: no memory for the denoiser");
      return nullptr;
    }
    h->denoise_smoothed = 100.0;
  }
  return h.release();
}

int32_t releaseAvcEncoder(AvcEncoderHandle* handle) {
  if (handle != nullptr) FreeHandle(handle);
  return 0;
}

int32_t encodeOneAvcFrame(AvcEncoderHandle* h, const AvcRawPicture* raw, uint8_t* out) {
  if (!HasEncoder(h) || raw == nullptr || out == nullptr) return -1;
  h->current_ms = raw->captureTimeMs;
  AvcEncoderParam& p = h->param;
  const int method = p.x264.rc.i_rc_method;
  const int fps = FrameRate(p);

  if (h->unique_index != 0 && h->vbv_skip != 0 && (method == 2 || method == 3)) {
    TavroRTC::avc_enc::SkipInput in;
    in.rc_method = method;
    in.ratio = h->bucket.Ratio();
    in.fps = fps;
    in.now_ms = h->current_ms;
    in.last_skip_ms = h->last_skip_ms;
    in.aux_delay_ms = 1000 / fps;  // one frame interval
    in.consecutive = h->consecutive_skips;
    in.max_skips = p.config.maxVbvSkips;
    double d = 0;
    if (TavroRTC::avc_enc::DecideSkip(in, &d)) {
      const double rate = p.x264.rc.i_bitrate * 1000.0 - h->aux_bits * 1000.0 / std::max(1, h->aux_window_ms);
      const int64_t refill = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(rate * d)));
      h->skip_time_ms = static_cast<int32_t>(std::min(1e9, h->skip_time_ms + std::trunc(d * 1000.0)));
      if (h->aux_window_ms < h->skip_time_ms) h->aux_bits = 0;
      ++h->total_skips;
      h->skipped = 1;
      ++h->consecutive_skips;
      h->bucket.Credit(refill);
      h->last_skip_ms = h->current_ms;
      return 0;
    }
  }
  h->consecutive_skips = 0;
  h->skipped = 0;

  if (!ValidPicture(h, raw)) {
    TraceError("encodeOneAvcFrame: picture of another size or without planes");
    return -1;
  }
  const AvcEncoderConfig& c = p.config;

  x264_picture_t picture;
  x264_picture_init(&picture);
  picture.img.i_csp = X264_CSP_I420;
  picture.img.i_plane = 3;
  picture.img.plane[0] = const_cast<uint8_t*>(raw->planeY);
  picture.img.plane[1] = const_cast<uint8_t*>(raw->planeU);
  picture.img.plane[2] = const_cast<uint8_t*>(raw->planeV);
  picture.img.i_stride[0] = raw->strideY;
  picture.img.i_stride[1] = raw->strideU;
  picture.img.i_stride[2] = raw->strideV;

  // The caller's planes stay as they are: the filtered luma goes to the
  // wrapper's own picture.
  h->denoised = 0;
  if (h->denoiser != nullptr &&
      TavroRTC::avc_enc::DenoiseFrame(p.wrapperMode != 0, static_cast<int64_t>(c.width) * c.height,
                                      p.x264.rc.i_bitrate, &p.config.denoiseSetting,
                                      &h->denoise_smoothed)) {
    x264_denoise_component(h->denoiser, 0, raw->planeY, h->input.img.plane[0], raw->strideY,
                           h->input.img.i_stride[0]);
    picture.img.plane[0] = h->input.img.plane[0];
    picture.img.i_stride[0] = h->input.img.i_stride[0];
    h->denoised = 1;
  }

  const bool mixed = MixedScreen(p);
  if (mixed) {
    TavroRTC::avc_enc::AnalyseScreenContent(picture.img.plane[0], picture.img.i_stride[0], c.width,
                                            c.height, &h->screen);
    const int cls = TavroRTC::avc_enc::FrameContentClass(h->screen.natural, c.width, c.height);
    h->content_changed = (h->content_class != 0 && cls != h->content_class) ? 1 : 0;
    h->content_class = cls;
    p.x264.analyse.i_trellis = cls == 1 ? 1 : 0;
  }
  if (p.x264.analyse.i_trellis != h->applied_trellis && Apply(h, false) != 0) return -1;
  if (mixed) {
    // After any reconfiguration, from the adaptive quantisation the library
    // now runs (with it off there is nothing to add to).
    const uint8_t* const planes[3] = {picture.img.plane[0], picture.img.plane[1], picture.img.plane[2]};
    const int strides[3] = {picture.img.i_stride[0], picture.img.i_stride[1], picture.img.i_stride[2]};
    TavroRTC::avc_enc::LibraryAqOffsets(planes, strides, c.width, c.height, h->applied_view.rc.i_aq_mode,
                                        h->applied_view.rc.f_aq_strength, &h->library_offsets);
    if (h->applied_view.rc.i_aq_mode != X264_AQ_NONE &&
        TavroRTC::avc_enc::MixedQuantOffsets(h->screen, h->content_class, h->library_offsets,
                                             &h->quant_offsets)) {
      picture.prop.quant_offsets = h->quant_offsets.data();
    }
  }

  bool idr = h->frames_since_open == 0;
  if (h->force_key_frame != 0) {
    idr = true;
    h->force_key_frame = 0;
  }
  const int keyint = p.x264.i_keyint_max;
  if (c.structure != kAvcStructureIpppp && keyint > 0 && h->frames_since_idr >= keyint) idr = true;
  picture.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;

  FeedbackDecision decision;
  const bool feedback = c.mode == kAvcModeFeedback;
  if (feedback) {
    decision = h->feedback.Before(h->unique_index, idr);
    if (decision.force_intra) picture.i_type = X264_TYPE_I;
    if (decision.drop_from_pts >= 0) x264_encoder_invalidate_reference(h->encoder, decision.drop_from_pts);
    p.feedback.maxAcknowledged = h->feedback.max_acknowledged();
    p.feedback.period = h->feedback.period();
  }
  h->scheduled_index = ScheduledIndex(h, idr);

  picture.i_pts = ++h->pts;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int result = x264_encoder_encode(h->encoder, &nals, &count, &picture, &h->output);
  if (result < 0) return -1;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const size_t n = static_cast<size_t>(std::max(0, nals[i].i_payload));
    if (total + n > h->capacity) {
      TraceError("encodeOneAvcFrame: frame larger than the output buffer");
      return -1;
    }
    memcpy(out + total, nals[i].p_payload, n);
    total += n;
  }
  if (result == 0 || total == 0) return 0;

  ++h->frames_since_open;
  const bool out_idr = h->output.i_type == X264_TYPE_IDR;
  const bool out_intra = IS_X264_TYPE_I(h->output.i_type);
  h->frames_since_idr = out_idr ? 1 : h->frames_since_idr + 1;

  const int64_t bits = static_cast<int64_t>(total) * 8;
  h->bucket.AddFrame(bits);
  h->aux_bits = std::max(0.0, h->aux_bits + static_cast<double>(bits) - h->bucket.per_frame());
  h->skip_time_ms = 0;

  if (method == 3 && h->qmlt.mode >= 1) h->qmlt.Update(h->output.i_qpplus1 - 1);

  if (feedback) {
    int32_t ack = decision.ack;
    const bool decided_intra = idr || decision.force_intra;
    if (out_intra && !decided_intra) {
      ack = (c.structure == kAvcStructureIpppp && h->feedback.not_acknowledged()) ? 0 : 2;
    }
    h->feedback.After(h->unique_index, picture.i_pts, out_idr, out_intra, ack);
    h->frame_ack = ack;
  }
  ++h->unique_index;
  return static_cast<int32_t>(total);
}

int32_t setAvcEncComplexity(AvcEncoderHandle* h, int32_t preset) {
  if (!HasEncoder(h)) return -1;
  configComplexity(&h->param, preset);
  Apply(h, false);
  return 0;
}

int32_t setAvcEncFeedbackInfo(AvcEncoderHandle* h, const AvcEncFeedbackEntries* entries,
                              int32_t longTermCount, int32_t notAcknowledged) {
  if (!HasEncoder(h)) return -1;
  if (h->param.config.mode != kAvcModeFeedback) return 0;
  const int count = entries != nullptr ? std::max(0, std::min<int>(entries->count, kAvcFeedbackEntries)) : 0;
  h->feedback.AddReports(entries != nullptr ? entries->entries : nullptr, count, longTermCount, notAcknowledged);
  h->param.feedback.period = h->feedback.period();
  return 0;
}

int32_t setAvcEncSpsId(AvcEncoderHandle* h, int32_t id) {
  if (!HasEncoder(h)) return -1;
  id = std::max(0, std::min(kMaxSpsId, id));
  const bool changed = h->param.x264.i_sps_id != id;
  h->param.x264.i_sps_id = id;
  h->param.config.spsId = id;
  // The library writes its SPS id at open only: a new id opens it again, and
  // the next frame is an IDR carrying it.
  if (changed) Apply(h, true);
  return 0;
}

int32_t setAvcEncUniqueFrameIdx(AvcEncoderHandle* h, int32_t index) {
  if (!HasEncoder(h)) return -1;
  h->unique_index = index;
  return 0;
}

int32_t setAvcEncKeyFrameInterval(AvcEncoderHandle* h, int32_t seconds) {
  if (!HasEncoder(h)) return -1;
  AvcEncoderParam& p = h->param;
  p.config.keyFrameInterval = seconds;
  p.keyFrameInterval = seconds;
  if (p.config.structure != kAvcStructureIpppp) p.x264.i_keyint_max = KeyInterval(seconds, FrameRate(p));
  Apply(h, false);
  return 0;
}

int32_t setAvcEncRcParameters(AvcEncoderHandle* h, int32_t kbps, int32_t fps) {
  if (!HasEncoder(h)) return -1;
  AvcEncoderParam& p = h->param;
  if (p.config.rcMethod > 1) {
    const int rate = std::max(1, std::min(kMaxKbps, kbps));
    p.x264.rc.i_bitrate = rate;
    p.x264.rc.i_vbv_max_bitrate = rate;
    p.x264.rc.i_vbv_buffer_size = rate;
  }
  if (fps >= 1) {
    p.x264.i_fps_num = static_cast<uint32_t>(std::min(fps, kMaxFps));
    p.x264.i_fps_den = 1;
  }
  if (p.config.structure != kAvcStructureIpppp) p.x264.i_keyint_max = KeyInterval(p.keyFrameInterval, FrameRate(p));
  Apply(h, false);
  return 0;
}

int32_t setAvcEncVqcInfo(AvcEncoderHandle* h, int32_t skipSwitch, int32_t maxVbvSkips, int32_t qpMax) {
  if (!HasEncoder(h)) return -1;
  h->vbv_skip = skipSwitch;
  h->param.config.maxVbvSkips = maxVbvSkips;
  h->param.config.qpMax = qpMax;
  return 0;
}

int32_t setAvcEncScreenSharingParameters(AvcEncoderHandle* h, int32_t content, int32_t scenario) {
  if (!HasEncoder(h)) return -1;
  configScreenSharingParameters(&h->param, content, scenario);
  Apply(h, false);
  return 0;
}

int32_t setAvcEncKeyFrame(AvcEncoderHandle* h, int32_t key) {
  if (!HasEncoder(h)) return -1;
  h->force_key_frame = key;
  return 0;
}

int32_t setPvcQmltInfo(AvcEncoderHandle* h, int32_t mode) {
  if (h == nullptr) return -1;
  h->qmlt.mode = mode;
  h->param.qmltMode = mode;
  return 0;
}

int32_t getPvcQmltQpModel(AvcEncoderHandle* h) { return HasEncoder(h) ? h->qmlt.model : -1; }

int32_t getPvcQmltBitrateDiff(AvcEncoderHandle* h) { return HasEncoder(h) ? h->qmlt.BitrateDiff() : 0; }

int32_t getAvcEncUniqueFrameIdx(AvcEncoderHandle* h) { return HasEncoder(h) ? h->unique_index - 1 : -1; }

int32_t getAvcEncFrameType(AvcEncoderHandle* h) {
  if (!HasEncoder(h)) return -1;
  return h->scheduled_index >= 0 ? kAvcFrameTypeScheduled : h->output.i_type;
}

float getAvcEncVbvRatio(AvcEncoderHandle* h) {
  return HasEncoder(h) ? static_cast<float>(h->bucket.Ratio()) : 0.5f;
}

int32_t getAvcEncSkip(AvcEncoderHandle* h) { return HasEncoder(h) ? h->skipped : -1; }

int32_t getAvcEncConnectionState(AvcEncoderHandle* h) {
  if (!HasEncoder(h)) return -1;
  return h->param.config.mode == kAvcModeFeedback ? h->feedback.ConnectionState() : 0;
}

int32_t getAvcEncQp(AvcEncoderHandle* h) {
  if (!HasEncoder(h)) return -1;
  return std::max(0, h->output.i_qpplus1 - 1);
}

int32_t getAvcEncFrameContentInfo(AvcEncoderHandle* h) {
  if (!HasEncoder(h)) return -1;
  return (h->content_class << 16) | (h->content_changed & 0xFFFF);
}

}  // extern "C"
