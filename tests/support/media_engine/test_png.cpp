#include "media_engine/test_png.h"

#include <cstdint>
#include <cstdio>

namespace tavro {
namespace me_test {

std::string WritePng(const std::string& dir, const std::string& name, int w, int h,
                     const std::function<std::vector<int>(int, int)>& pixel, int colorType, int depth) {
  const std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, palette, 2);
  }
  png_write_info(png, info);
  const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : (colorType == PNG_COLOR_TYPE_RGB ? 3 : 1);
  const int bytes = depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(w) * channels * bytes);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<int> p = pixel(x, y);
      for (int c = 0; c < channels; ++c) {
        const int v = p[c];
        if (bytes == 2) {
          row[(x * channels + c) * 2] = static_cast<uint8_t>(v);
          row[(x * channels + c) * 2 + 1] = static_cast<uint8_t>(v);
        } else {
          row[x * channels + c] = static_cast<uint8_t>(v);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return path;
}

}  // namespace me_test
}  // namespace tavro
