/* The C wrapper over the library's H.264 encoder: one configuration record
 * builds the encoder's parameters, each picture becomes one flat Annex B
 * buffer (or is skipped to protect the rate buffer), and setters and getters
 * change the running encoder and read back per-frame results. Exported with
 * C linkage by the service program. */
#pragma once

#include <stdint.h>
#include <x264.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AVC_ENCODER_EXPORT __attribute__((visibility("default")))

/* 25 fields of 32 bits; copied as one block into the parameters, so order
 * and widths are fixed. */
typedef struct AvcEncoderConfig {
  int32_t profile;         /* 66 baseline, 77 main, 100 high */
  int32_t mode;            /* 1 feedback, 2 fixed reference count, else normal */
  int32_t structure;       /* 256 IPPPP, 257 IPPPI */
  int32_t contentType;     /* 512 camera, 513 screen content, 514 movie */
  int32_t screenScenario;  /* 515 motion, 516 detail, 517 mixed */
  int32_t denoiseSetting;  /* above 1536: denoiser on */
  int32_t bitrateKbps;
  int32_t width;
  int32_t height;
  float maxFrameRate;
  float minFrameRate;
  float frameRate;
  int32_t qpMax;
  int32_t qpMin;
  int32_t rcMethod;        /* 2 bitrate with VBV, 3 windowed */
  int32_t maxVbvSkips;
  int32_t reserved1;
  int32_t reserved2;
  int32_t complexity;      /* preset 1024 to 1028 */
  int32_t spsId;
  int32_t keyFrameInterval; /* seconds, structure IPPPI */
  int32_t referenceCount;  /* mode 2 */
  int32_t reserved3;
  int32_t maxReferences;   /* feedback mode with IPPPI; written back clamped */
  int32_t threads;         /* 0: the library chooses */
} AvcEncoderConfig;

enum {
  kAvcProfileBaseline = 66,
  kAvcProfileMain = 77,
  kAvcProfileHigh = 100,
  kAvcModeFeedback = 1,
  kAvcModeFixedReferences = 2,
  kAvcStructureIpppp = 256,
  kAvcStructureIpppi = 257,
  kAvcContentCamera = 512,
  kAvcContentScreen = 513,
  kAvcContentMovie = 514,
  kAvcScenarioMotion = 515,
  kAvcScenarioDetail = 516,
  kAvcScenarioMixed = 517,
  kAvcDenoiseOff = 1536,
  kAvcDenoiseOn = 1537,
  kAvcComplexityVeryLow = 1024,
  kAvcComplexityLow = 1025,
  kAvcComplexityMedium = 1026,
  kAvcComplexityHigh = 1027,
  kAvcComplexityVeryHigh = 1028,
  /* The scroll search of screen content, kept as this motion-search index in
   * the parameters; the library runs its uneven multi-hexagon search for it. */
  kAvcMeScroll = 3,
  /* getAvcEncFrameType of a frame picked by the reference schedule. */
  kAvcFrameTypeScheduled = 8,
  kAvcFeedbackEntries = 32,
};

/* The caller's picture. */
typedef struct AvcRawPicture {
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  const uint8_t* planeY;
  const uint8_t* planeU;
  const uint8_t* planeV;
  int32_t width;
  int32_t height;
  int64_t captureTimeMs; /* read by the rate-buffer skip decision */
} AvcRawPicture;

/* Long-term marking state of feedback mode kept with the parameters. */
typedef struct AvcFeedbackParam {
  int32_t period;          /* 6 at open, then the reported long-term count + 1, 1..6 */
  int32_t slotBudget;
  int32_t currentSlot;
  int32_t maxAcknowledged; /* -1 at open */
} AvcFeedbackParam;

/* The library's parameters with the wrapper's own beside them. */
typedef struct AvcEncoderParam {
  x264_param_t x264;       /* analyse.i_me_method kAvcMeScroll: the scroll search */
  AvcEncoderConfig config; /* the record's copy */
  int32_t wrapperMode;     /* 1: filled from a configuration record */
  int32_t threads;         /* the record's thread count */
  int32_t contentType;
  int32_t screenScenario;
  int32_t screenEnergies;  /* the two screen-content switches */
  int32_t screenAnalysis;
  int32_t qmltMode;        /* quantiser-model mode, 0 off */
  int32_t denoise;         /* the denoiser switch */
  int32_t keyFrameInterval;
  int32_t feedbackRateControl;
  AvcFeedbackParam feedback;
} AvcEncoderParam;

typedef struct AvcEncFeedbackEntries {
  int32_t count;
  int32_t entries[kAvcFeedbackEntries]; /* unique indices of frames decoded well */
} AvcEncFeedbackEntries;

typedef struct AvcEncoderHandle AvcEncoderHandle;

/* Null when the library refuses the parameters or a picture cannot be made.
 * The record's minFrameRate and maxReferences may be written back. */
AVC_ENCODER_EXPORT AvcEncoderHandle* initAvcEncoder(AvcEncoderConfig* config);
/* Byte count, 0 for a skipped frame, -1 on failure (an encoding error, a
 * picture of another size, or output beyond width x height x 3 / 2 + 4096
 * bytes, the size `out` must have). */
AVC_ENCODER_EXPORT int32_t encodeOneAvcFrame(AvcEncoderHandle* handle, const AvcRawPicture* raw,
                                             uint8_t* out);
/* 0; null is accepted. */
AVC_ENCODER_EXPORT int32_t releaseAvcEncoder(AvcEncoderHandle* handle);

/* After the library's defaults; 0, -1 for a null argument. */
AVC_ENCODER_EXPORT int32_t configCommonParam(AvcEncoderParam* param, AvcEncoderConfig* config);
AVC_ENCODER_EXPORT int32_t configComplexity(AvcEncoderParam* param, int32_t preset);
AVC_ENCODER_EXPORT int32_t configScreenSharingParameters(AvcEncoderParam* param, int32_t content,
                                                         int32_t scenario);

/* Setters: 0, -1 for a null handle or one without an encoder. */
AVC_ENCODER_EXPORT int32_t setAvcEncComplexity(AvcEncoderHandle* handle, int32_t preset);
AVC_ENCODER_EXPORT int32_t setAvcEncFeedbackInfo(AvcEncoderHandle* handle,
                                                 const AvcEncFeedbackEntries* entries,
                                                 int32_t longTermCount, int32_t notAcknowledged);
AVC_ENCODER_EXPORT int32_t setAvcEncSpsId(AvcEncoderHandle* handle, int32_t id);
AVC_ENCODER_EXPORT int32_t setAvcEncUniqueFrameIdx(AvcEncoderHandle* handle, int32_t index);
AVC_ENCODER_EXPORT int32_t setAvcEncKeyFrameInterval(AvcEncoderHandle* handle, int32_t seconds);
AVC_ENCODER_EXPORT int32_t setAvcEncRcParameters(AvcEncoderHandle* handle, int32_t kbps,
                                                 int32_t fps);
AVC_ENCODER_EXPORT int32_t setAvcEncVqcInfo(AvcEncoderHandle* handle, int32_t skipSwitch,
                                            int32_t maxVbvSkips, int32_t qpMax);
AVC_ENCODER_EXPORT int32_t setAvcEncScreenSharingParameters(AvcEncoderHandle* handle,
                                                            int32_t content, int32_t scenario);
AVC_ENCODER_EXPORT int32_t setAvcEncKeyFrame(AvcEncoderHandle* handle, int32_t key);
AVC_ENCODER_EXPORT int32_t setPvcQmltInfo(AvcEncoderHandle* handle, int32_t mode);

/* Getters: -1 (or the stated value) for a null handle or one without an
 * encoder. */
AVC_ENCODER_EXPORT int32_t getPvcQmltQpModel(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT int32_t getPvcQmltBitrateDiff(AvcEncoderHandle* handle); /* 0 */
AVC_ENCODER_EXPORT int32_t getAvcEncUniqueFrameIdx(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT int32_t getAvcEncFrameType(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT float getAvcEncVbvRatio(AvcEncoderHandle* handle); /* 0.5 */
AVC_ENCODER_EXPORT int32_t getAvcEncSkip(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT int32_t getAvcEncConnectionState(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT int32_t getAvcEncQp(AvcEncoderHandle* handle);
AVC_ENCODER_EXPORT int32_t getAvcEncFrameContentInfo(AvcEncoderHandle* handle);

#ifdef __cplusplus
}
#endif
