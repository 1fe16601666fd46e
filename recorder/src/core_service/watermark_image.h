// Image watermark: a picture file decoded once (first picture, through
// FFmpeg), shrunk to fit its box keeping the aspect ratio, converted to
// I420 plus an alpha plane, centred in the box and alpha-blended onto
// every canvas.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core_service/video_frame.h"
#include "core_service/watermark.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

class ImgWatermarkProcessor : public IYuvProcessor {
 public:
  explicit ImgWatermarkProcessor(base::ConfigManager& cfg_mgr);
  ImgWatermarkProcessor(base::ConfigManager& cfg_mgr,
                        const ImageWatermarkParams& config);
  ~ImgWatermarkProcessor() override;
  ImgWatermarkProcessor(const ImgWatermarkProcessor&) = delete;
  ImgWatermarkProcessor& operator=(const ImgWatermarkProcessor&) = delete;

  // Clips the box to the canvas and prepares the picture.
  bool init(uint32_t width, uint32_t height) override;
  // Always true; a canvas that refuses the blend is logged.
  bool process(video_frame& frame) override;
  // New path and box (not clipped), picture prepared again.
  bool updateWatermarkConfig(const ImageWatermarkParams& config);
  // Caller holds the lock. On failure the previous picture and box stay.
  bool updateWatermarkImage();

  // Decodes the file's first picture into one RGBA picture fitted to the
  // box (data[0] / linesize[0]; free data[0] with av_freep). 0 or -1.
  int ff_load_image(uint8_t* data[4], int linesize[4], uint32_t box_width,
                    uint32_t box_height, const std::string& path,
                    uint32_t& width, uint32_t& height);

  // Shrinks (never enlarges) an image to fit a box, keeping its aspect.
  static void getScaledImageResolution(uint32_t box_width, uint32_t box_height,
                                       uint32_t image_width,
                                       uint32_t image_height, uint32_t& width,
                                       uint32_t& height);

  uint32_t offset_x() const { return offset_x_; }
  uint32_t offset_y() const { return offset_y_; }
  uint32_t wm_width() const { return wm_width_; }
  uint32_t wm_height() const { return wm_height_; }
  const video_frame& picture() const { return picture_; }
  const std::vector<uint8_t>& alpha_plane() const { return alpha_; }

 private:
  base::ConfigManager* cfg_mgr_;
  std::string image_path_;
  uint32_t offset_x_ = 0;
  uint32_t offset_y_ = 0;
  uint32_t wm_width_ = 0;
  uint32_t wm_height_ = 0;
  // Wraps the planes of block_ (one av_image_alloc block we own).
  video_frame picture_;
  uint8_t* block_ = nullptr;
  // One byte per picture pixel, rows of the picture's luma stride.
  std::vector<uint8_t> alpha_;
  std::mutex lock_;
};

}  // namespace recording
}  // namespace tavro
