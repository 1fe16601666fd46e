/* The 3-D denoiser (a spatial low-pass across neighbouring samples and a
 * temporal low-pass against the previous output, both through lookup
 * tables), in two copies: the H.264 encoder's, which runs the spatial pass
 * alone when it is enabled, and the VP8 encoder's, which follows the spatial
 * pass with the temporal one as the published filter does.
 * Samples inside the filter are 8.8 fixed point (s * 256 + 127). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIDEO_DENOISER_EXPORT __attribute__((visibility("default")))

enum { kDenoiserTableSize = 8192, kDenoiserPlanes = 3 };

typedef struct VideoDenoiser {
  double strength[4];     /* luma spatial, luma temporal, chroma spatial, chroma temporal */
  int16_t* coefficients[4]; /* kDenoiserTableSize entries each */
  int32_t width;          /* luma size; chroma planes are width / 2 x height / 2 */
  int32_t height;
  int32_t primed[4];      /* Y, U, V previous frames filled; [3]: strengths set */
  uint16_t* line;         /* previous row's spatial output, width entries */
  uint16_t* previous[kDenoiserPlanes];
} VideoDenoiser;

/* The H.264 encoder's copy. init returns 1, or 0 (everything freed) when the
 * size is not positive or an allocation fails. */
VIDEO_DENOISER_EXPORT int x264_video_denoiser_init(VideoDenoiser* context, int width, int height);
/* 1, or 0 when the context has no tables. */
VIDEO_DENOISER_EXPORT int x264_video_denoiser_set_strength(VideoDenoiser* context,
                                                           double luma_spatial,
                                                           double luma_temporal,
                                                           double chroma_spatial,
                                                           double chroma_temporal);
/* Filters one plane (0 Y, 1 U, 2 V); source and destination may be the same
 * plane. 0, or -1 for a plane index out of range or a context without
 * buffers. */
VIDEO_DENOISER_EXPORT int x264_denoise_component(VideoDenoiser* context, int plane,
                                                 const uint8_t* source, uint8_t* destination,
                                                 int source_stride, int destination_stride);
VIDEO_DENOISER_EXPORT void x264_video_denoiser_destroy(VideoDenoiser* context);
/* Allocates and frees the context block itself (aligned). */
VIDEO_DENOISER_EXPORT VideoDenoiser* hqdn3d_alloc(void);
VIDEO_DENOISER_EXPORT void hqdn3d_free(void* block);

/* The VP8 encoder's copy: the same operations. */
VIDEO_DENOISER_EXPORT int vp8_video_denoiser_init(VideoDenoiser* context, int width, int height);
VIDEO_DENOISER_EXPORT int vp8_video_denoiser_set_strength(VideoDenoiser* context,
                                                          double luma_spatial,
                                                          double luma_temporal,
                                                          double chroma_spatial,
                                                          double chroma_temporal);
VIDEO_DENOISER_EXPORT int vp8_denoise_component(VideoDenoiser* context, int plane,
                                                const uint8_t* source, uint8_t* destination,
                                                int source_stride, int destination_stride);
VIDEO_DENOISER_EXPORT void vp8_video_denoiser_destroy(VideoDenoiser* context);

/* What the VP8 encoder runs before each frame: images of at most 57,600
 * displayed pixels get (17, 0, 12, 0) up to 28,672 pixels and (12, 0, 8, 0)
 * above, and their three planes are filtered in place. 1 filtered, 0 left
 * alone (too large, or a size other than the context's), -1 bad arguments. */
VIDEO_DENOISER_EXPORT int vp8_denoise_image(VideoDenoiser* context, uint8_t* y, int stride_y,
                                            uint8_t* u, int stride_u, uint8_t* v, int stride_v,
                                            int display_width, int display_height);

/* One coefficient table for a strength, as both copies build it. */
VIDEO_DENOISER_EXPORT void video_denoiser_build_table(int16_t* table, double strength);

#ifdef __cplusplus
}
#endif
