#include "modules/video_processing/main/source/watermark.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "common_video/libyuv/include/video_conversion.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

void trace(TraceLevel level, const char* text) { Trace::Add(level, kTraceVideoPreocessing, -1, "%s", text); }

struct PngFile {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngFile() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) fclose(file);
  }
};

// Decodes into `pixels` (R, G, B, A rows); the result code of SetWatermark.
int32_t decode(PngFile& f, const char* path, std::vector<uint8_t>& pixels, uint32_t& w, uint32_t& h) {
  f.file = fopen(path, "rb");
  if (!f.file) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "[VPMWatermark] File %s could not be opened for reading",
               path);
    return 2;
  }
  unsigned char signature[8];
  if (fread(signature, 1, 8, f.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "[VPMWatermark] File %s is not recognized as a PNG file",
               path);
    return 3;
  }
  f.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!f.png) {
    trace(kTraceError, "[VPMWatermark] png_create_read_struct failed");
    return 4;
  }
  f.info = png_create_info_struct(f.png);
  if (!f.info) {
    trace(kTraceError, "[VPMWatermark] png_create_info_struct failed");
    return 4;
  }
  if (setjmp(png_jmpbuf(f.png))) {
    trace(kTraceError, "[VPMWatermark] Error during init_io");
    return 6;
  }
  png_init_io(f.png, f.file);
  png_set_sig_bytes(f.png, 8);
  png_read_info(f.png, f.info);
  if (png_get_color_type(f.png, f.info) != PNG_COLOR_TYPE_RGB_ALPHA) {
    trace(kTraceError, "[VPMWatermark] Input PNG is Not RGBA");
    return 5;
  }
  w = png_get_image_width(f.png, f.info);
  h = png_get_image_height(f.png, f.info);
  // Outside data: sizes in size_t, and no larger than any picture we send.
  if (w == 0 || h == 0 || w > VPMWatermark::kMaxImageSide || h > VPMWatermark::kMaxImageSide) {
    trace(kTraceError, "[VPMWatermark] Error during read_image");
    return 6;
  }
  png_set_strip_16(f.png);
  png_set_interlace_handling(f.png);
  png_read_update_info(f.png, f.info);
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  if (png_get_rowbytes(f.png, f.info) != rowBytes) {
    trace(kTraceError, "[VPMWatermark] Error during read_image");
    return 6;
  }
  pixels.assign(rowBytes * h, 0);
  std::vector<png_bytep> rows(h);
  for (uint32_t r = 0; r < h; ++r) rows[r] = &pixels[r * rowBytes];
  if (setjmp(png_jmpbuf(f.png))) {
    trace(kTraceError, "[VPMWatermark] Error during read_image");
    return 6;
  }
  png_read_image(f.png, rows.data());
  return 0;
}

}  // namespace

VPMWatermark::VPMWatermark() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
VPMWatermark::~VPMWatermark() = default;

bool VPMWatermark::enabled() const {
  CriticalSectionScoped guard(lock_.get());
  return enabled_;
}

int32_t VPMWatermark::SetWatermark(const char* path, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!path) {
    trace(kTraceStateInfo, "[VPMWatermark] Watermark Disable");
    CriticalSectionScoped guard(lock_.get());
    enabled_ = false;
    return 0;
  }
  // The box is held as one image: no larger than a PNG may be.
  if (x < 0 || y < 0 || width < 1 || height < 1 || static_cast<uint32_t>(width) > kMaxImageSide ||
      static_cast<uint32_t>(height) > kMaxImageSide) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1,
               "[VPMWatermark] Watermark param is invalid: x = %d, y = %d, width = %d, height = %d", x, y, width,
               height);
    return 1;
  }
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  {
    PngFile f;
    const int32_t result = decode(f, path, pixels, w, h);
    if (result != 0) return result;
  }
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  // R, G, B, A to libyuv's B, G, R, A, then premultiplied by alpha.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  libyuv::ARGBAttenuate(pixels.data(), iw * 4, pixels.data(), iw * 4, iw, ih);

  int cropX = 0, cropY = 0, cropW = iw, cropH = ih;
  if (static_cast<int64_t>(iw) * height >= static_cast<int64_t>(ih) * width) {
    cropW = static_cast<int>(static_cast<int64_t>(width) * ih / height);
    cropX = (iw - cropW) / 2;
  } else {
    cropH = static_cast<int>(static_cast<int64_t>(iw) * height / width);
    cropY = (ih - cropH) / 2;
  }
  std::unique_ptr<ArgbImage> fitted(new ArgbImage(width, height));
  const uint8_t* origin = pixels.data() + (static_cast<size_t>(cropY) * iw + cropX) * 4;
  if (libyuv::ARGBScale(origin, iw * 4, std::max(cropW, 1), std::max(cropH, 1), fitted->data.data(), width * 4,
                        width, height, libyuv::kFilterBox) != 0) {
    trace(kTraceError, "[VPMWatermark] Error during read_image");
    return 6;
  }
  {
    CriticalSectionScoped guard(lock_.get());
    image_ = std::move(fitted);
    x_ = x;
    y_ = y;
    frame_width_ = 0;
    frame_height_ = 0;
    enabled_ = true;
  }
  trace(kTraceStateInfo, "[VPMWatermark] Watermark Setting Success");
  return 0;
}

int32_t VPMWatermark::Apply(I420VideoFrame* frame) {
  CriticalSectionScoped guard(lock_.get());
  if (!enabled_ || !image_ || !frame || frame->IsZeroSize()) return 0;
  const int32_t width = frame->width(), height = frame->height();
  if (width != frame_width_ || height != frame_height_) {
    frame_width_ = width;
    frame_height_ = height;
    if (x_ >= width || y_ >= height) {
      Trace::Add(kTraceStateInfo, kTraceVideoPreocessing, -1,
                 "[VPMWatermark] Watermark offset(%d/%d) is out of range(%d/%d)", x_, y_, width, height);
      canvas_.reset();
      return -1;
    }
    visible_width_ = std::min(image_->width, width - x_);
    visible_height_ = std::min(image_->height, height - y_);
    canvas_.reset(new ArgbImage(width, height));
    canvas_offset_ = y_ * width * 4 + x_ * 4;
  } else if (x_ >= width || y_ >= height) {
    return -1;
  }
  if (ConvertFromI420(*frame, kARGB, 0, canvas_->data.data()) < 0) return 0;
  uint8_t* at = canvas_->data.data() + canvas_offset_;
  libyuv::ARGBBlend(image_->data.data(), image_->width * 4, at, width * 4, at, width * 4, visible_width_,
                    visible_height_);
  ConvertToI420(kARGB, canvas_->data.data(), 0, 0, width, height, canvas_->data.size(), kRotateNone, frame);
  return 0;
}

}  // namespace TavroRTC
